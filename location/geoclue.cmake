# The GeoClue-backed location manager: the location backend of the shipped Linux library.
# Included from location/CMakeLists.txt; libhxgeo links the object library hxgeo_geoclue.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

add_library(hxgeo_geoclue OBJECT ${CMAKE_CURRENT_LIST_DIR}/geoclue_manager.cpp)
target_include_directories(hxgeo_geoclue PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(hxgeo_geoclue PUBLIC PkgConfig::GIO PRIVATE halvix_warnings)
set_target_properties(hxgeo_geoclue PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
