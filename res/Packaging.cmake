# cpack -G DEB from the build directory.
set(KURZO_MAINTAINER "Kurzo developers <kurzo@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

# Installing and packing take what is built (the programs, as scripts/build.sh
# builds them) rather than building every test and benchmark first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON CACHE BOOL "install and cpack do not build all first")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kurzo)
set(CPACK_PACKAGE_VENDOR "Kurzo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "short-link generator for the Linux desktop")
# cpack puts the summary first and indents these lines; each under 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kurzo turns a long web address into a short link through a share service.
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
# Depends: dpkg-shlibdeps on the programs at pack time, merged with what is
# loaded at run time (libcurl, the X11 platform plugin, the SQLite driver of
# the history) so that no package is named twice; see Depends.cmake.in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(KURZO_PACKAGED_PROGRAMS "")
foreach(program kurzo kurzo-cli kurzo-share)
  if(TARGET ${program})
    list(APPEND KURZO_PACKAGED_PROGRAMS "$<TARGET_FILE:${program}>")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/Depends.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/Depends.cmake.gen @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/Depends.cmake
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/Depends.cmake.gen)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/Depends.cmake)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-arphic-uming, qt6-translations-l10n, xdg-utils")
# Files under /usr only: no conffiles, no maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
