#!/usr/bin/env bash
# Installs what is missing (Debian packages only), builds everything and runs
# every test:
#   1. the normal build (build/) and its tests;
#   2. the Python package built into a virtual environment (scripts/python.sh,
#      build-python/) and its tests (python/tests: the Pillow plugin on the
#      real pictures, a Dask cluster, the README's parallel -S recipe over a
#      local sshd) against the programs of step 1;
#   3. the web page: the WebAssembly build (scripts/web.sh, build-web/) and
#      its tests in headless Chromium against the programs of step 1
#      (tests/web/test_web.py, axe-core among them), and its Lighthouse
#      scores (tests/web/test_lighthouse.py);
#   4. the whole suite built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (build-sanitize-address/);
#   5. the input layer's stress test under ThreadSanitizer
#      (build-sanitize-thread/);
#   6. the whole suite with the portable code paths alone, no SSE2 or vector
#      code (build-portable/);
#   7. a short run of each fuzz target (scripts/fuzz.sh, build-fuzz/).
# Every test has a time limit. Usage: scripts/test.sh [--quick]
#   --quick   the normal build and its tests only (step 1), installing only
#             what they need
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--quick" ] && quick=1

# What the normal build and its tests need (all that --quick installs): the
# peers netpbm, Pillow and ImageMagick, groff and man for the manual pages,
# SDL2, an X server and a window manager for the window, bash-completion
# for the completion,
# script(1) for runs on a terminal, dpkg-dev and lintian for the Debian
# package, GNU parallel for the README's batch recipes.
packages=(cmake g++ make libgtest-dev libgmock-dev libpng-dev pkg-config netpbm python3 python3-pil
          imagemagick groff-base man-db libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core libx11-dev
          xvfb xdotool x11-apps openbox bash-completion bsdutils dpkg-dev lintian parallel)
# What the other steps add: the sanitizers, the fuzzers, the web page (and
# pngquant, which bench/colours.sh compares with), the Python package (its
# build tools, NumPy, Dask, pytest; sshd and rsync for the parallel -S
# recipe).
((quick)) || packages+=(libasan8 libubsan1 libtsan2 clang libclang-rt-dev pngquant
                        emscripten node-acorn nodejs chromium chromium-driver python3-selenium
                        python3-dev python3-venv python3-setuptools python3-wheel python3-pip
                        pybind11-dev python3-pybind11 python3-numpy python3-pytest
                        python3-pytest-timeout python3-dask python3-distributed
                        openssh-server openssh-client rsync)
scripts/install-packages.sh "${packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
# A test still running after this many seconds fails (tests also carry a
# TIMEOUT property of their own).
timeout=300
stage() { echo "== $* ($(date -u +%H:%M:%S))"; }

suite() {  # build directory, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DBUILD_TESTING=ON "$@"
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$jobs" --timeout "$timeout" \
    ${ctest_exclude:+-E "$ctest_exclude"}
}
ctest_exclude=""

stage "normal build and tests"
suite build -DCMAKE_BUILD_TYPE=Release
((quick)) && exit 0

# The Python package from this tree, in a virtual environment of Debian's
# Python, tested against the programs just built.
stage "Python package: built into a virtual environment, and its tests"
scripts/python.sh --test

# The page in a real browser; the tests serve build-web/site/ themselves and
# drive Debian's Chromium with Debian's python3 and its selenium, and
# Lighthouse (npm, with the test packages of web/package-lock.json).
stage "web page: WebAssembly build and tests in headless Chromium"
scripts/web.sh --test-packages
timeout "$((2 * timeout))" /usr/bin/python3 tests/web/test_web.py -v
timeout "$timeout" /usr/bin/python3 tests/web/test_lighthouse.py -v

stage "whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The suppressions are not counted on standard error: the tests read it.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0
# The install and package tests build a consumer against the installed
# library, which here carries the sanitizers' instrumentation; the normal
# build checks the installed kit and the package.
ctest_exclude='^(install|package)\.'
suite build-sanitize-address -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAM_SANITIZE=address,undefined
ctest_exclude=""

# The input layer's stress test under the thread sanitizer: real
# asynchronous interrupts while the main program works, with no fault.
stage "input stress test under ThreadSanitizer"
cmake -S . -B build-sanitize-thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DKAM_SANITIZE=thread
cmake --build build-sanitize-thread -j"$jobs" --target test_stress
timeout "$timeout" build-sanitize-thread/tests/test_stress

stage "portable code paths alone and tests"
suite build-portable -DCMAKE_BUILD_TYPE=Release -DKAM_PORTABLE=ON

stage "fuzz targets, ${KAM_FUZZ_SECONDS:-60} s each"
scripts/fuzz.sh --time "${KAM_FUZZ_SECONDS:-60}"
stage "done"
