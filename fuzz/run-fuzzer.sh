#!/usr/bin/env bash
# Usage: fuzz/run-fuzzer.sh SECONDS
# Builds map_fuzzer with clang, AddressSanitizer and UndefinedBehaviorSanitizer (in build-fuzz/,
# or $DRAVEL_FUZZ_BUILD) if needed, and fuzzes the map reader and writer for SECONDS seconds from
# fuzz/seed/ plus any tests/data/**/*.map. A finding fails the run; its input is copied to
# fuzz/findings/. Prints the number of inputs executed.
set -euo pipefail
seconds=${1:?usage: $0 SECONDS}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${DRAVEL_FUZZ_BUILD:-$root/build-fuzz}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DDRAVEL_FUZZ=ON -DDRAVEL_SANITIZE=ON -DDRAVEL_TESTS=OFF -DDRAVEL_BENCHMARKS=OFF
fi
cmake --build "$build" --target map_fuzzer -j "$(nproc)"

work=$build/fuzz
seeds=$work/seeds        # Refreshed every run: the seed files and the test fixtures
corpus=$work/corpus      # Kept between runs: what libFuzzer found interesting
artifacts=$work/artifacts
rm -rf "$seeds" "$artifacts"
mkdir -p "$seeds" "$corpus" "$artifacts"
cp "$root"/fuzz/seed/* "$seeds"/
if [ -d "$root/tests/data" ]; then
  find "$root/tests/data" -name '*.map' -type f -print0 |
    while IFS= read -r -d '' f; do
      cp "$f" "$seeds/tests_$(echo "${f#"$root"/tests/data/}" | tr / _)"
    done
fi
echo "Seeds: $(find "$seeds" -type f | wc -l) files; corpus: $(find "$corpus" -type f | wc -l) files"

log=$work/last-run.log
status=0
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/map_fuzzer" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" "$seeds" > "$log" 2>&1 || status=$?
grep -E '^(INFO: Seed|#[0-9]+ +(INITED|DONE)|stat::)' "$log" || true

executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
echo "Executed inputs: ${executed:-unknown}"
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
  mkdir -p "$root/fuzz/findings"
  cp "$artifacts"/* "$root/fuzz/findings/" 2>/dev/null || true
  tail -n 60 "$log" >&2
  echo "FUZZER FINDING (exit $status); inputs copied to fuzz/findings/, log in $log" >&2
  exit 1
fi
