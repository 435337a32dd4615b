# Tests of the GeoClue manager and the rig they run on. Included from tests/location/CMakeLists.txt.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)

# The shipped manager's source once more, for programs that drive it directly.
add_library(hxgeo_geoclue STATIC ${PROJECT_SOURCE_DIR}/location/geoclue_manager.cpp)
target_include_directories(hxgeo_geoclue PUBLIC ${PROJECT_SOURCE_DIR}/location)
target_link_libraries(hxgeo_geoclue PUBLIC PkgConfig::GIO_UNIX PRIVATE halvix_warnings)

# The rig's non-interactive agent.
add_executable(geoclue_agent ${PROJECT_SOURCE_DIR}/tests/support/geoclue_agent.c)
target_link_libraries(geoclue_agent PRIVATE PkgConfig::GIO_UNIX halvix_warnings)

# The manager driven directly, for the rig tests below.
add_executable(geoclue_probe ${CMAKE_CURRENT_LIST_DIR}/geoclue_probe.cpp)
target_link_libraries(geoclue_probe PRIVATE hxgeo_geoclue halvix_warnings)

add_executable(geoclue_desktop_id_test ${CMAKE_CURRENT_LIST_DIR}/geoclue_desktop_id_test.cpp)
target_link_libraries(geoclue_desktop_id_test PRIVATE hxgeo_geoclue GTest::gtest_main halvix_warnings)
gtest_discover_tests(geoclue_desktop_id_test PROPERTIES LABELS unit)

# A host driven line by line, for the tests that change the decision while it runs.
add_executable(geoclue_driver ${CMAKE_CURRENT_LIST_DIR}/geoclue_driver.c)
target_include_directories(geoclue_driver PRIVATE ${PROJECT_SOURCE_DIR}/location/include)
target_link_libraries(geoclue_driver PRIVATE PkgConfig::HXGEO_GLIB ${CMAKE_DL_LIBS} halvix_warnings)

set(_rig_env "HALVIX_GEOCLUE_AGENT=$<TARGET_FILE:geoclue_agent>" "HALVIX_GEOCLUE_PROBE=$<TARGET_FILE:geoclue_probe>"
    "HALVIX_GEOCLUE_DRIVER=$<TARGET_FILE:geoclue_driver>" "HALVIX_HXGEO_EXAMPLE=$<TARGET_FILE:hxgeo_example>"
    "HALVIX_HXGEO=$<TARGET_FILE:hxgeo>")
add_test(NAME geoclue_manager_rig
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/geoclue_manager_test.py)
set_tests_properties(geoclue_manager_rig PROPERTIES ENVIRONMENT "${_rig_env}" SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL ON LABELS e2e)

# The shipped library, loaded by the example host, against the real daemon.
add_test(NAME e2e_geoclue
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_geoclue_test.py)
set_tests_properties(e2e_geoclue PROPERTIES ENVIRONMENT "${_rig_env}" SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL ON LABELS e2e)
