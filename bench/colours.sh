#!/usr/bin/env bash
# Builds the tools in Release mode and times true colour reduced to 256
# colours in the virtual screen (chosen for the picture, and given palettes
# that repeat a colour against one that does not), and pcx2png against
# netpbm; then measures how close the reduction stays to the picture (PSNR,
# largest error) beside pngquant, netpbm's pnmquant and ImageMagick.
# Installs nothing: the tools it needs are checked first (scripts/test.sh
# installs them all). Pictures and results go to build-bench/work/ (shared
# with bench/run.sh); the table is also written to
# build-bench/work/colours-results.md.
# Usage: bench/colours.sh [--runs N] [--quality] [--palettes]
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
for tool in cmake g++ make pkg-config python3 /usr/bin/time ppmpat ppmtopcx pcxtoppm pnmquant \
            pnmtopng pngtopnm convert pngquant; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "bench/colours.sh: missing ${missing[*]} (Debian packages: cmake g++ make pkg-config" \
       "libpng-dev netpbm imagemagick pngquant time python3)" >&2
  exit 1
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target pcxcanvas pcx2png >/dev/null
exec python3 bench/colours.py --build build-bench --work build-bench/work "$@"
