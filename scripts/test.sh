#!/usr/bin/env bash
# Installs what is missing (Debian packages only), builds everything and runs
# every test. Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libgtest-dev libgmock-dev libpng-dev pkg-config netpbm python3 python3-pil
          libasan8 libubsan1 libtsan2 groff-base libsdl2-dev xvfb xdotool x11-apps)
scripts/install-packages.sh "${packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"

# The input layer's stress test again, built alone under the address and
# undefined-behaviour sanitizers and under the thread sanitizer: real
# asynchronous interrupts while the main program works, with no fault.
for sanitize in address,undefined thread; do
  dir="build-sanitize-${sanitize%%,*}"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKAM_SANITIZE="$sanitize"
  cmake --build "$dir" -j"$jobs" --target test_stress
  "$dir/tests/test_stress"
done
