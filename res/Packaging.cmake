# cpack -G DEB from the build directory.
set(KURZO_MAINTAINER "Kurzo developers <kurzo@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kurzo)
set(CPACK_PACKAGE_VENDOR "Kurzo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "short-link generator for the Linux desktop")
# Lines under 80 characters: lintian reads the description as dpkg shows it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "short-link generator for the Linux desktop
 Kurzo turns a long web address into a short link through a share service.
 It ships the window program kurzo (with a history of the links made and
 their QR codes), the command-line client kurzo-cli and the local share
 service kurzo-share, started on demand by a systemd user socket.")
set(CPACK_PACKAGE_CONTACT "${KURZO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KURZO_MAINTAINER}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kurzo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kurzo.example.org/")
# Library dependencies come from dpkg-shlibdeps; what is loaded at run time
# (libcurl, the X11 platform plugin, the SQLite driver of the history) is
# listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite, libcurl4 (>= 7.85)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-arphic-uming, qt6-translations-l10n, xdg-utils")
# Files under /usr only: no conffiles, no maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
