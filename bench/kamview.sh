#!/usr/bin/env bash
# Installs what the viewer benchmark needs (Debian packages only), builds
# kamview in Release mode, and measures on a 12000 x 8000 16-colour picture:
# peak memory while it is viewed and scrolled end to end, headless with
# screens of 640 x 480 to 3840 x 2160 and in a window as large as a 1920 x
# 1080 and a 3840 x 2160 display under Xvfb, the time from an injected
# event to the changed screen (in the window at 1920 x 1080), the processor
# time the window takes while idle, and how quickly a start without a
# display ends. Pictures and results go to build-bench/work/; the table is
# also written to build-bench/work/kamview-results.md.
# Usage: bench/kamview.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake g++ make libpng-dev pkg-config libsdl2-dev libsdl2-ttf-dev \
  fonts-dejavu-core libx11-dev xvfb xdotool time python3
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target kamview testcard >/dev/null
exec python3 bench/kamview.py --build build-bench --work build-bench/work "$@"
