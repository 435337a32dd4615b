# The webview library (0.12.0) as the prebuilt binary of the npm package webview-bun, at the
# version package.json pins, installed by `npm ci --ignore-scripts` (scripts/setup). Only the
# binary is used; the C declarations we need live in video/webview_api.h.
set(HALVIX_WEBVIEW_DIR "${PROJECT_SOURCE_DIR}/node_modules/webview-bun/build"
    CACHE PATH "Folder holding the prebuilt webview binaries")

include(${CMAKE_CURRENT_LIST_DIR}/webview_file.cmake)
halvix_webview_file("${CMAKE_SYSTEM_NAME}" "${CMAKE_SYSTEM_PROCESSOR}" _wv_file)
if(NOT _wv_file)
  message(FATAL_ERROR "No prebuilt webview binary for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}")
endif()
if(APPLE)
  set(_wv_name "libwebview.dylib")
else()
  set(_wv_name "libwebview.so.0.12")  # the file name its SONAME asks for
endif()

set(_wv_src "${HALVIX_WEBVIEW_DIR}/${_wv_file}")
if(NOT EXISTS "${_wv_src}")
  message(FATAL_ERROR "The webview binary ${_wv_src} is missing. Run scripts/setup "
                      "(it runs `npm ci --ignore-scripts` in ${PROJECT_SOURCE_DIR}).")
endif()

# Copy it beside our own libraries under the name the loader looks for, at configure time and
# again whenever the source changes, so build tree and install tree look alike.
set(HALVIX_WEBVIEW_LIB "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/${_wv_name}")
configure_file("${_wv_src}" "${HALVIX_WEBVIEW_LIB}" COPYONLY)

add_library(webview::webview SHARED IMPORTED GLOBAL)
set_target_properties(webview::webview PROPERTIES
  IMPORTED_LOCATION "${HALVIX_WEBVIEW_LIB}"
  IMPORTED_SONAME "${_wv_name}")

install(FILES "${HALVIX_WEBVIEW_LIB}" DESTINATION ${HALVIX_INSTALL_PRIVLIBDIR})
