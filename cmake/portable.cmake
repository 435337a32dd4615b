# The portability check (HALVIX_PORTABLE_CHECK; scripts/test builds it in build-portable/): every
# platform-free source compiled, not linked, with clang and libc++ and -Werror, the compiler and
# standard library family of the desktop platforms other than Linux. Build the target
# halvix_portable alone; nothing else of the configuration needs clang.
#
# The sources are those of the platform-free libraries themselves (video/'s hxvideo_core,
# location/'s hxgeo_logic) plus the C boundary of libhxgeo, so a unit added to one of those
# libraries is checked with no second list to keep.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "HALVIX_PORTABLE_CHECK needs clang: configure with CXX=clang++ (scripts/test does)")
endif()
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-stdlib=libc++")
check_cxx_source_compiles("#include <string>\nint main() { return std::string(\"x\").size() == 1 ? 0 : 1; }"
                          HALVIX_HAVE_LIBCXX)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT HALVIX_HAVE_LIBCXX)
  message(FATAL_ERROR "clang cannot compile with -stdlib=libc++: run scripts/setup (Debian packages "
                      "libc++-dev and libc++abi-dev)")
endif()

set(_portable_sources "${PROJECT_SOURCE_DIR}/location/exports.cpp")
foreach(_lib hxvideo_core hxgeo_logic)
  get_target_property(_dir ${_lib} SOURCE_DIR)
  get_target_property(_sources ${_lib} SOURCES)
  foreach(_s IN LISTS _sources)
    cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY "${_dir}")
    list(APPEND _portable_sources "${_s}")
  endforeach()
endforeach()

add_library(halvix_portable OBJECT EXCLUDE_FROM_ALL ${_portable_sources})
target_include_directories(halvix_portable PRIVATE
  $<TARGET_PROPERTY:hxvideo_core,INCLUDE_DIRECTORIES> $<TARGET_PROPERTY:hxgeo_logic,INCLUDE_DIRECTORIES>)
target_compile_options(halvix_portable PRIVATE -stdlib=libc++ -Werror)
target_link_libraries(halvix_portable PRIVATE halvix_warnings)
