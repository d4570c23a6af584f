#!/usr/bin/env bash
# Installs what the benchmark needs (Debian packages only), builds kam and
# pcxdecode in Release mode and times them against netpbm and ImageMagick on
# large pictures made with netpbm, on all cores and on one, then converts a
# batch of 200 pictures with xargs -P (bench/batch.py). Pictures and results
# go to build-bench/; the results table is also written to
# build-bench/work/results.md. Options are passed on to bench/bench.py
# (--runs N, --batch-runs N, --no-batch).
# Usage: bench/run.sh [--runs N] [--batch-runs N] [--no-batch]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake g++ make libpng-dev pkg-config netpbm imagemagick time python3
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc 2>/dev/null || echo 2)" --target kam pcxdecode >/dev/null
exec python3 bench/bench.py --build build-bench --work build-bench/work "$@"
