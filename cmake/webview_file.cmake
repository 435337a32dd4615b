# The one map from a system and processor to the prebuilt webview binary in webview-bun's build/
# folder. cmake/webview.cmake includes it; scripts/setup runs it to name the binary it checks:
#   cmake -DSYSTEM=Linux -DPROCESSOR=x86_64 -P cmake/webview_file.cmake   prints libwebview-x64.so
# (nothing, and status 1, where there is none).

# halvix_webview_file(<system> <processor> <out>): the file name, or empty.
function(halvix_webview_file system processor out)
  set(file "")
  if(system STREQUAL "Darwin")
    set(file "libwebview.dylib")  # universal: x86_64 + arm64
  elseif(system STREQUAL "Linux")
    if(processor MATCHES "^(x86_64|AMD64|amd64)$")
      set(file "libwebview-x64.so")
    elseif(processor MATCHES "^(aarch64|arm64)$")
      set(file "libwebview-arm64.so")
    endif()
  endif()
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  halvix_webview_file("${SYSTEM}" "${PROCESSOR}" _file)
  if(NOT _file)
    message(FATAL_ERROR "no prebuilt webview binary for ${SYSTEM} on ${PROCESSOR}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${_file}")
endif()
