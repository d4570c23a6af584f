#!/usr/bin/env bash
# Installs what the batch benchmark needs (Debian packages only), builds kam
# and pcxdecode in Release mode, makes 200 pictures of mixed sizes with
# netpbm and converts them all with xargs -P "$(nproc)", by kam and by the
# netpbm pipeline (bench/batch.py says how). Pictures and results go to
# build-bench/; the results table is also written to
# build-bench/work/batch-results.md. Options are passed on to bench/batch.py
# (--runs N).
# Usage: bench/batch.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake g++ make libpng-dev pkg-config netpbm findutils python3
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc 2>/dev/null || echo 2)" --target kam pcxdecode >/dev/null
exec python3 bench/batch.py --build build-bench --work build-bench/work "$@"
