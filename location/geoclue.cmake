# The shipped libhxgeo: the coordinator around the GeoClue2 location manager (GIO/D-Bus).
pkg_check_modules(HXGEO_GIO REQUIRED IMPORTED_TARGET gio-2.0)
hxgeo_add_library(hxgeo geoclue_manager.cpp)
target_link_libraries(hxgeo PRIVATE PkgConfig::HXGEO_GIO)
install(TARGETS hxgeo LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/hxgeo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The example host: loads the shipped libhxgeo at run time and runs a GLib main loop.
add_executable(hxgeo_example ${CMAKE_CURRENT_LIST_DIR}/example/hxgeo_example.c)
target_include_directories(hxgeo_example PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(hxgeo_example PRIVATE PkgConfig::HXGEO_GLIB ${CMAKE_DL_LIBS} halvix_warnings)
add_dependencies(hxgeo_example hxgeo)
install(TARGETS hxgeo_example RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
