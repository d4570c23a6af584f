#!/usr/bin/env bash
# Builds the Python package kam into a virtual environment of Debian's
# Python (build-python/venv, made with --system-site-packages so that
# Debian's NumPy, Pillow, Dask and pytest serve it; nothing is fetched), as
# the README's "Python" section does by hand, and with --test runs its tests
# against the C++ programs of build/ (scripts/test.sh builds them first).
# Installs nothing: scripts/test.sh installs the Debian packages.
# Usage: scripts/python.sh [--test] [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

test=0
if [ "${1:-}" = "--test" ]; then
  test=1
  shift
fi

venv=build-python/venv
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
# The library is compiled once, in parallel and through ccache where there
# is one (see setup.py).
"$venv/bin/pip" install --quiet --no-build-isolation --no-cache-dir --force-reinstall --no-deps .
"$venv/bin/python" -c 'import kam, kam.pillow, kam.batch; print("kam", kam.__version__, "for Python in", kam.__file__)'
((test)) || exit 0

# The package tested is the one installed: the source tree's python/ is not
# on the path.
export KAM_BUILD_DIR=${KAM_BUILD_DIR:-$PWD/build}
exec "$venv/bin/python" -m pytest -p no:cacheprovider python/tests "$@"
