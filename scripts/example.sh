#!/usr/bin/env bash
# Installs what it needs (Debian packages only), builds kam and the two
# picture tools, and runs kam on the bundled example both ways:
#   - with the header template: examples/testcard.pcx is converted to
#     examples/testcard-bw.pcx inside examples/, so that examples/color.sys
#     (palette entry 0 black, entry 1 white) is "color.sys", as the install's
#     share/kam/color.sys is once copied where one converts;
#   - without one, in a folder of its own: the result keeps the source's
#     palette entries 0 and 1, the EGA colours' black and dark blue.
# Both results and the source are rendered to PNG in examples/.
# Usage: scripts/example.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# What the main job needs: a compiler, CMake and libpng (for the PNG renders).
# The test framework is not needed: the tests are not configured here.
scripts/install-packages.sh cmake g++ make libpng-dev pkg-config

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target kam pcx2png testcard >/dev/null
build=$PWD/build
cd examples
[ -f testcard.pcx ] || "$build/testcard" testcard.pcx
"$build/kam" testcard.pcx testcard-bw.pcx
"$build/pcx2png" testcard.pcx testcard.png
"$build/pcx2png" testcard-bw.pcx testcard-bw.png

bare=$(mktemp -d)
trap 'rm -rf "$bare"' EXIT
cp testcard.pcx "$bare/"
(cd "$bare" && "$build/kam" testcard.pcx testcard-bw.pcx >/dev/null)
"$build/pcx2png" "$bare/testcard-bw.pcx" testcard-bw-no-template.png
echo "wrote examples/testcard-bw.pcx and examples/testcard.png"
echo "examples/testcard-bw.png: with examples/color.sys as the template, black and white"
echo "examples/testcard-bw-no-template.png: without a template, the source's black and dark blue"
