# Install layout. By default `cmake --install build --prefix P` gives P/bin/halvix-video,
# P/lib/libwebview.so.0.12, P/lib/libhxgeo.so and P/include/hxgeo.h. The Debian package
# (scripts/package) moves the program and the webview binary out of the public paths: nothing but
# halvix-video loads libwebview, and hosts start halvix-video by its full path.
set(HALVIX_INSTALL_HELPERDIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING
    "Where halvix-video is installed, relative to the prefix")
set(HALVIX_INSTALL_PRIVLIBDIR "${CMAKE_INSTALL_LIBDIR}" CACHE STRING
    "Where the webview binary is installed, relative to the prefix")

# halvix-video's RPATH after installation: the webview binary's folder, relative to its own.
file(RELATIVE_PATH _halvix_rel "/${HALVIX_INSTALL_HELPERDIR}" "/${HALVIX_INSTALL_PRIVLIBDIR}")
if(_halvix_rel STREQUAL "")
  set(HALVIX_RPATH "$ORIGIN")
else()
  set(HALVIX_RPATH "$ORIGIN/${_halvix_rel}")
endif()
# Relative build RPATHs too, so the build tree can move and no build path ends up in a binary.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# halvix_check_libs(TARGET...): after TARGETs are (re)built, fail the build with one line per
# shared library that the loader cannot find for them.
function(halvix_check_libs)
  set(files "")
  foreach(t IN LISTS ARGN)
    list(APPEND files "$<TARGET_FILE:${t}>")
  endforeach()
  set(stamp "${PROJECT_BINARY_DIR}/check_libs.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-libs" ${files}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${ARGN} "${PROJECT_SOURCE_DIR}/scripts/check-libs"
    COMMENT "Checking that the shared libraries of ${ARGN} resolve"
    VERBATIM)
  add_custom_target(check_libs ALL DEPENDS "${stamp}")
endfunction()
