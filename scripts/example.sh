#!/usr/bin/env bash
# Installs what it needs (Debian packages only), builds kam and the two
# picture tools, and runs kam on the bundled example: examples/testcard.pcx is
# converted to examples/testcard-bw.pcx (with examples/color.sys as the
# header template, since kam reads "color.sys" from the current directory),
# and both pictures are rendered to PNG beside them.
# Usage: scripts/example.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# What the main job needs: a compiler, CMake and libpng (for the PNG renders).
# The test framework is not needed: the tests are not configured here.
scripts/install-packages.sh cmake g++ make libpng-dev pkg-config

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target kam pcx2png testcard >/dev/null
cd examples
[ -f testcard.pcx ] || ../build/testcard testcard.pcx
../build/kam testcard.pcx testcard-bw.pcx
../build/pcx2png testcard.pcx testcard.png
../build/pcx2png testcard-bw.pcx testcard-bw.png
echo "wrote examples/testcard-bw.pcx, examples/testcard.png and examples/testcard-bw.png"
