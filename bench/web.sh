#!/usr/bin/env bash
# Installs what the web page's benchmark needs (Debian packages only),
# builds kam in Release mode (build-bench/) and the page (scripts/web.sh,
# build-web/), and measures in headless Chromium: the download's size, page
# load to first picture for a 640 x 480 and a 4096 x 4096 picture, and the
# 4096 x 4096 camouflage picture's conversion in the page against native
# kam. Pictures and results go to build-bench/work/; the tables are also
# written to build-bench/work/web-results.md.
# Usage: bench/web.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake g++ make libpng-dev pkg-config netpbm python3 \
  chromium chromium-driver python3-selenium
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target kam testcard >/dev/null
scripts/web.sh >/dev/null
exec /usr/bin/python3 bench/web.py --build build-bench --web build-web --work build-bench/work "$@"
