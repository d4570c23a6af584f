#!/usr/bin/env bash
# Installs what the canvas benchmark needs (Debian packages only), builds
# pcxcanvas in Release mode and times it against netpbm on an 8192 x 8192
# picture. Pictures and results go to build-bench/work/ (shared with
# bench/run.sh); the table is also written to build-bench/work/canvas-results.md.
# Usage: bench/canvas.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake g++ make libpng-dev pkg-config netpbm time python3
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target pcxcanvas >/dev/null
exec python3 bench/canvas.py --build build-bench --work build-bench/work "$@"
