# cpack -G DEB from the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kurzo)
set(CPACK_PACKAGE_VENDOR "Kurzo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Short-link generator for the Linux desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Kurzo turns a long web address into a short link through a share service.\nIt ships the window program, the command-line client and the local share service.")
set(CPACK_PACKAGE_CONTACT "Kurzo developers <kurzo@localhost>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kurzo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; what is loaded at run time
# (the X11 platform plugin) or only used is listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time, so shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libcurl4 (>= 7.85)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-arphic-uming, xdg-utils")

include(CPack)
