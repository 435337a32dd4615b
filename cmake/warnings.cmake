# Warnings for our own targets; CI turns them into errors.
add_library(halvix_warnings INTERFACE)
target_compile_options(halvix_warnings INTERFACE -Wall -Wextra)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  target_compile_options(halvix_warnings INTERFACE -Werror)
endif()
