# The example host: loads the shipped libhxgeo at run time and runs a GLib main loop.
# Included from location/CMakeLists.txt, which builds the GeoClue manager into hxgeo.
if(TARGET hxgeo)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HXGEO_EXAMPLE_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  add_executable(hxgeo_example ${CMAKE_CURRENT_LIST_DIR}/example/hxgeo_example.c)
  target_include_directories(hxgeo_example PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(hxgeo_example PRIVATE PkgConfig::HXGEO_EXAMPLE_GLIB ${CMAKE_DL_LIBS} halvix_warnings)
  add_dependencies(hxgeo_example hxgeo)
endif()
