# What ships besides the binaries (a pkg-config file for hxgeo, the documentation), and the
# Debian package that scripts/package builds with CPack.
configure_file("${CMAKE_CURRENT_LIST_DIR}/hxgeo.pc.in" "${PROJECT_BINARY_DIR}/hxgeo.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/hxgeo.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
install(FILES README.md docs/benchmarks.md docs/fuzzing.md docs/geoclue.md
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvix-helpers)
set(CPACK_PACKAGE_VENDOR "Halvix")
set(CPACK_PACKAGE_CONTACT "Halvix developers <dev@halvix.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "native helpers of the Halvix desktop application")
set(CPACK_PACKAGE_DESCRIPTION "halvix-video shows the Halvix web video page in one native window \
for the host application. libhxgeo gives the host location permission and one coarse location fix.")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_SOURCE_DIR}/out")
set(CPACK_STRIP_FILES ON)
# The package is built against one release's libraries (its Depends are computed from them), so
# its version names the release, as Debian's own stable updates do: 0.4.0+deb12 and 0.4.0+deb13
# cannot be confused, and the newer release's sorts higher for a machine that is upgraded.
file(STRINGS /etc/os-release HALVIX_OS_ID REGEX "^ID=")
file(STRINGS /etc/os-release HALVIX_OS_VERSION_ID REGEX "^VERSION_ID=")
string(REGEX REPLACE "^ID=\"?([^\"]*)\"?$" "\\1" HALVIX_OS_ID "${HALVIX_OS_ID}")
string(REGEX REPLACE "^VERSION_ID=\"?([^\"]*)\"?$" "\\1" HALVIX_OS_VERSION_ID "${HALVIX_OS_VERSION_ID}")
if(HALVIX_OS_ID STREQUAL "debian" AND HALVIX_OS_VERSION_ID)
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}+deb${HALVIX_OS_VERSION_ID}")
elseif(HALVIX_OS_ID AND HALVIX_OS_VERSION_ID)
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}+${HALVIX_OS_ID}${HALVIX_OS_VERSION_ID}")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: computed from the binaries by dpkg-shlibdeps; the webview binary is private, so it is
# looked up in its own folder, and what it needs (WebKitGTK, GTK, libvulkan1) is computed too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
# Recommends: what no binary shows. GeoClue answers libhxgeo over D-Bus; the GStreamer plugins
# are what WebKitGTK itself recommends and what MP4 (H.264/AAC), HLS and MSE pages need.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "geoclue-2.0, gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-gl")
# libhxgeo.so lands in the multiarch library folder: refresh the loader's cache.
file(WRITE "${PROJECT_BINARY_DIR}/debian/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian/triggers")
include(CPack)
