#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the format check, the whole suite
# in Release, the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the map, TMX and JSON fuzzers for a minute. Any failure or sanitizer finding fails the run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== Format"
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.c' 2>/dev/null || find src tests bench fuzz -name '*.cpp' -o -name '*.h' -o -name '*.c')
clang-format --dry-run --Werror "${sources[@]}"

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVEL_SANITIZE=ON -DDRAVEL_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=abort_on_error=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== Map, TMX and JSON fuzzers, 20 seconds each"
if [ ! -x fuzz/run-fuzzer.sh ]; then
  echo "fuzz/run-fuzzer.sh is missing or not executable" >&2
  exit 1
fi
fuzz/run-fuzzer.sh 60
echo "All tests passed"
