#!/usr/bin/env bash
# Installs what the web page's benchmark needs (Debian packages only),
# builds kam in Release mode (build-bench/) and the page (scripts/web.sh,
# build-web/site/), and measures in headless Chromium (bench/web.py): the
# download's size, page load to first picture, the conversion in the page
# of the 4096 x 4096 noise picture against native kam (the medians of 5 of
# each; the goal: at most 1.5 times) and of the camouflage picture, a 57 MiB
# picture opened, converted and saved while the page is clicked (long tasks, the
# slowest answer), memory over four rounds of it, the largest picture the
# viewer takes, and Convert all. Pictures and results go to
# build-bench/work/; the tables are also written to
# build-bench/work/web-results.md.
# Usage: bench/web.sh [--runs N] [--big-runs N] [--conversion-runs N] [--conversion-only]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake g++ make libpng-dev pkg-config netpbm python3 \
  chromium chromium-driver python3-selenium
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target kam testcard >/dev/null
scripts/web.sh >/dev/null
exec /usr/bin/python3 bench/web.py --build build-bench --web build-web/site --work build-bench/work "$@"
