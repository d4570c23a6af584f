#!/usr/bin/env bash
# Builds the Debian package build-package/kam_<version>_amd64.deb: installs
# what it needs (Debian packages only), builds kam, the tools and the library
# in Release mode for /usr with Debian's hardening flags (dpkg-buildflags),
# packs them with CPack (cmake/KamPackage.cmake) and checks the package with
# lintian, which must find no error. Install it with
#   sudo apt install ./build-package/kam_<version>_amd64.deb
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake g++ make pkg-config libpng-dev libsdl2-dev libsdl2-ttf-dev \
  libx11-dev dpkg-dev lintian

eval "$(dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS: _FORTIFY_SOURCE goes with the compiler's flags.
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-package -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -f build-package/kam_*.deb
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls build-package/kam_*_amd64.deb)
lintian --fail-on error "$deb"
echo "wrote $deb"
