#!/usr/bin/env bash
# Installs what the PNG size benchmark needs (Debian packages only), builds
# the tools in Release mode and compares pcx2png's PNGs with netpbm's
# pnmtopng on drawings and on the big benchmark pictures (sizes and times).
# Pictures and results go to build-bench/work/ (shared with bench/run.sh);
# the table is also written to build-bench/work/pngsize-results.md.
# Usage: bench/pngsize.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake g++ make libpng-dev pkg-config netpbm imagemagick python3 time
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target pcx2png testcard kam >/dev/null
exec python3 bench/pngsize.py --build build-bench --work build-bench/work "$@"
