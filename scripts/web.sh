#!/usr/bin/env bash
# Builds the web page into build-web/: the library compiled to WebAssembly
# with Debian's emscripten, the page's npm packages (web/package-lock.json,
# installed by `npm ci` into build-web/npm/) and the site, build-web/site/,
# which holds only the page's files and is served as it is. Installs what it
# needs (Debian packages; npm packages at the versions of the lock file).
# Usage: scripts/web.sh [--clean] [--test-packages] [--serve [PORT]]
#   --clean          start from an empty build-web/
#   --test-packages  also install the packages the page's tests use
#                    (axe-core, Lighthouse)
#   --serve [PORT]   then serve build-web/site/ on 127.0.0.1:PORT (8000 by
#                    default) until Ctrl+C: open http://127.0.0.1:PORT/
set -euo pipefail
cd "$(dirname "$0")/.."

clean=0
dev=0
serve=""
while (($#)); do
  case "$1" in
    --clean) clean=1 ;;
    --test-packages) dev=1 ;;
    --serve)
      serve=8000
      if [[ "${2:-}" =~ ^[0-9]+$ ]]; then serve=$2; shift; fi
      ;;
    *) echo "usage: scripts/web.sh [--clean] [--test-packages] [--serve [PORT]]" >&2; exit 2 ;;
  esac
  shift
done

((clean)) && rm -rf build-web

scripts/install-packages.sh cmake make python3 emscripten node-acorn nodejs
command -v npm >/dev/null || scripts/install-packages.sh npm

# The npm packages, as the lock file pins them; installed again only when
# the lock file changed (or the test packages are wanted and missing).
# Install scripts are not run: none of these packages needs one.
npm_dir=build-web/npm
want_dev_missing() { ((dev)) && [ ! -d "$npm_dir/node_modules/lighthouse" ]; }
if ! cmp -s web/package-lock.json "$npm_dir/package-lock.json" ||
   [ ! -f "$npm_dir/node_modules/fflate/umd/index.js" ] || want_dev_missing; then
  mkdir -p "$npm_dir"
  cp web/package.json web/package-lock.json "$npm_dir/"
  omit=(--omit=dev)
  ((dev)) && omit=()
  (cd "$npm_dir" && npm ci --ignore-scripts --no-audit --no-fund "${omit[@]}")
fi

# Debian's emscripten wants its own node modules and Debian's python3 (not
# one that comes first on PATH from elsewhere).
export NODE_PATH=/usr/share/nodejs
export PATH=/usr/bin:$PATH
jobs=$(nproc 2>/dev/null || echo 2)

emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release
cmake --build build-web -j"$jobs"
ls -l build-web/site/index.html build-web/site/kamweb.js build-web/site/kamweb.wasm

if [ -n "$serve" ]; then
  echo "serving build-web/site/ at http://127.0.0.1:$serve/ (Ctrl+C stops)"
  exec /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory build-web/site "$serve"
fi
