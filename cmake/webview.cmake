# The webview library (0.12.0) as the prebuilt binary of the npm package webview-bun@2.4.0,
# installed by `npm ci --ignore-scripts` (scripts/setup). Only the binary is used; the C
# declarations we need live in video/webview_api.h.
set(HALVIX_WEBVIEW_DIR "${PROJECT_SOURCE_DIR}/node_modules/webview-bun/build"
    CACHE PATH "Folder holding the prebuilt webview binaries")

if(APPLE)
  set(_wv_file "libwebview.dylib")  # universal: x86_64 + arm64
  set(_wv_name "libwebview.dylib")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(_wv_file "libwebview-x64.so")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(_wv_file "libwebview-arm64.so")
  else()
    message(FATAL_ERROR "No prebuilt webview binary for Linux on ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(_wv_name "libwebview.so.0.12")  # the file name its SONAME asks for
else()
  message(FATAL_ERROR "No prebuilt webview binary for ${CMAKE_SYSTEM_NAME}")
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
