# The Debian package: `cpack -G DEB` in a build tree (scripts/package.sh
# makes one configured for /usr) writes kam_<version>_amd64.deb, holding what
# `cmake --install` installs under /usr: the programs, the library kit, the
# manual pages (gzipped, as Debian wants them), the bash completion, the
# documentation and share/kam/color.sys, plus the copyright file and the
# changelog Debian asks of every package. Its dependencies (libpng, SDL2,
# SDL2_ttf and the C and C++ libraries) come from dpkg-shlibdeps.
set(KAM_PACKAGE_MAINTAINER "kam team <kam-team@example.org>"
    CACHE STRING "The Debian package's maintainer, \"name <address>\"")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kam)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KAM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "16-colour PCX pictures to black and white, and a PCX toolkit")
# Debian's extended description: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "kam turns a 16-colour PCX picture into a black-and-white PCX picture of"
  "the same size through a halftone pattern for each colour, streaming one"
  "scan line at a time."
  "The package also holds the tools built on its library (pcx2png, testcard,"
  "pcxdecode, pcxshow, pcxcanvas, inputscript and the picture viewer"
  "kamview), the static library libkam.a with its headers, CMake package and"
  "pkg-config file, the manual pages, bash completion and the black-and-white"
  "header template /usr/share/kam/color.sys.")
# The MIT licence; the Debian package carries it in its copyright file
# (cmake/deb/copyright, in Debian's format, where it is named Expat).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# What Debian wants that a plain install does not: gzipped manual pages,
# the copyright file and the changelog, done in the staged tree.
set(kam_deb_changelog ${PROJECT_BINARY_DIR}/deb/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in ${kam_deb_changelog} @ONLY)
set(CPACK_KAM_DEB_FILES ${CMAKE_CURRENT_LIST_DIR}/deb/copyright ${kam_deb_changelog})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb/DebianFiles.cmake)
include(CPack)
