#!/usr/bin/env bash
# Builds the web page into build-web/: the library compiled to WebAssembly
# with Debian's emscripten (kamweb.js, kamweb.wasm) and the page's own files
# (index.html, kamweb-page.js, kamweb.css) beside it. The folder is the
# site: serve it as static files, for example
#   python3 -m http.server -d build-web 8000
# and open http://127.0.0.1:8000/. Installs what it needs (Debian packages).
# Usage: scripts/web.sh [--clean]
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${1:-}" = "--clean" ] && rm -rf build-web

scripts/install-packages.sh cmake make python3 emscripten node-acorn

# Debian's emscripten wants its own node modules and Debian's python3 (not
# one that comes first on PATH from elsewhere).
export NODE_PATH=/usr/share/nodejs
export PATH=/usr/bin:$PATH
jobs=$(nproc 2>/dev/null || echo 2)

emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release
cmake --build build-web -j"$jobs"
ls -l build-web/index.html build-web/kamweb.js build-web/kamweb.wasm
