#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build-fuzz/ and runs each for a while.
# Usage: scripts/fuzz.sh [--time SECONDS] [--build DIR] [TARGET...]
#   --time   seconds per target (60)
#   TARGET   convert expand stream screen pcxrgb vscreen input memory (all when none is named)
# Each target starts from its seeds (fuzz/corpus/<target>/) and keeps what it
# finds in DIR/corpus/<target>/. A crash, leak, timeout or broken check stops
# the target, leaves the input in DIR/artifacts/<target>/ and makes the
# script fail; copy it to tests/data/fuzz-regressions/<target>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
build=build-fuzz
targets=()
while (($#)); do
  case "$1" in
    --time) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=(convert expand stream screen pcxrgb vscreen input memory)

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKAM_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

# Scratch files of the targets go to memory where there is a RAM disk.
scratch=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  echo "== fuzz_$t for ${seconds}s"
  # -timeout: one input may take at most 10 s; -malloc_limit_mb: no single
  # allocation above 256 MiB, whatever a header claims.
  if TMPDIR=$scratch "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=256 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" "fuzz/corpus/$t" \
      >"$build/fuzz_$t.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$build/fuzz_$t.log" || true
    grep -E '^Done' "$build/fuzz_$t.log" || true
    grep -oE 'cov: [0-9]+ ft: [0-9]+' "$build/fuzz_$t.log" | tail -n 1 || true
  else
    echo "fuzz_$t FAILED; see $build/fuzz_$t.log and $build/artifacts/$t/"
    grep -E 'ERROR|SUMMARY|fuzz check failed|Test unit written' "$build/fuzz_$t.log" || true
    failed+=("$t")
  fi
done
((${#failed[@]} == 0)) || { echo "fuzz targets that failed: ${failed[*]}"; exit 1; }
