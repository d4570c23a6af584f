#!/usr/bin/env bash
# Builds kam and pcxdecode in Release mode (build-bench/) and the Python
# package into its virtual environment (scripts/python.sh, build-python/),
# then times the package against them and counts the real pictures Pillow
# reads exactly, with and without the plugin (bench/python.py). Installs
# nothing: the tools it needs are checked first (scripts/test.sh installs
# them all). Pictures and results go to build-bench/work/ (shared with
# bench/run.sh); the table is also written to
# build-bench/work/python-results.md.
# Usage: bench/python.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
for tool in cmake g++ make pkg-config /usr/bin/python3 ppmpat pnmremap ppmtopcx pcxtoppm; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c 'import pybind11, numpy, PIL' 2>/dev/null || missing+=("pybind11, NumPy, Pillow")
if ((${#missing[@]})); then
  echo "bench/python.sh: missing ${missing[*]} (Debian packages: cmake g++ make pkg-config" \
       "libpng-dev netpbm python3-dev python3-venv pybind11-dev python3-pybind11" \
       "python3-numpy python3-pil)" >&2
  exit 1
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target kam pcxdecode >/dev/null
scripts/python.sh >/dev/null
exec build-python/venv/bin/python bench/python.py --build build-bench --work build-bench/work "$@"
