#!/usr/bin/env bash
# Installs what the colour benchmark needs (Debian packages only), builds the
# tools in Release mode and times true colour reduced to 256 colours in the
# virtual screen, and pcx2png against netpbm. Pictures and results go to
# build-bench/work/ (shared with bench/run.sh); the table is also written to
# build-bench/work/colours-results.md.
# Usage: bench/colours.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake g++ make libpng-dev pkg-config netpbm time python3
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target pcxcanvas pcx2png >/dev/null
exec python3 bench/colours.py --build build-bench --work build-bench/work "$@"
