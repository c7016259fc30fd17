#!/usr/bin/env bash
# Usage: fuzz/run-fuzzer.sh SECONDS [map|tmx|json]
# Builds the fuzzers with clang, AddressSanitizer and UndefinedBehaviorSanitizer (in build-fuzz/,
# or $DRAVEL_FUZZ_BUILD) if needed, and runs them for SECONDS seconds between them (a third
# each), or only the one named:
# - map_fuzzer, the map reader and writer, from fuzz/seed/ plus any tests/data/**/*.map;
# - tmx_fuzzer, convert's TMX reader, from fuzz/tmx_seed/, any tests/dravel-map/data/**/*.tmx
#   and Tiled's example maps (copied from /usr/share/doc/tiled/examples when it is there);
# - json_fuzzer, convert's JSON reader, from fuzz/json_seed/ and any tests/dravel-map/data/**/*.tmj.
# No TMX or JSON input may take more than $DRAVEL_FUZZ_TIMEOUT seconds (5) or $DRAVEL_FUZZ_RSS_MB MB
# (1024, the sanitizers' own memory included). A finding fails the run; its input is copied to
# fuzz/findings/. Prints the number of inputs executed.
set -euo pipefail
seconds=${1:?usage: $0 SECONDS [map|tmx|json]}
only=${2:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${DRAVEL_FUZZ_BUILD:-$root/build-fuzz}
timeout=${DRAVEL_FUZZ_TIMEOUT:-5}
rss=${DRAVEL_FUZZ_RSS_MB:-1024}
tiled_examples=/usr/share/doc/tiled/examples

case "$only" in
  "") targets=(map tmx json); each=$(( (seconds + 2) / 3 )) ;;
  map | tmx | json) targets=("$only"); each=$seconds ;;
  *) echo "usage: $0 SECONDS [map|tmx|json]" >&2; exit 2 ;;
esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DDRAVEL_FUZZ=ON -DDRAVEL_SANITIZE=ON -DDRAVEL_TESTS=OFF -DDRAVEL_BENCHMARKS=OFF
fi
cmake --build "$build" $(printf -- '--target %s_fuzzer ' "${targets[@]}") -j "$(nproc)"

# Copies the files under $1 named like $2 into $3, named by their path below $1 after prefix $4.
copy_seeds() {
  local from=$1 pattern=$2 to=$3 prefix=$4
  [ -d "$from" ] || return 0
  find "$from" -name "$pattern" -type f -print0 |
    while IFS= read -r -d '' f; do
      cp "$f" "$to/${prefix}$(echo "${f#"$from"/}" | tr / _)"
    done
}

# Tiled's example maps, unpacked; one that names a tileset file gets the first of them after
# the line the TMX fuzzer reads every tileset from.
copy_tiled_examples() {
  local to=$1
  [ -d "$tiled_examples" ] || return 0
  find "$tiled_examples" \( -name '*.tmx' -o -name '*.tmx.gz' \) -type f -print0 |
    while IFS= read -r -d '' f; do
      local name out tsx
      name=$(echo "${f#"$tiled_examples"/}" | tr / _)
      out="$to/tiled_${name%.gz}"
      zcat -f "$f" > "$out"
      tsx=$(grep -o 'source="[^"]*\.tsx"' "$out" | head -n 1 | sed 's/^source="//; s/"$//' || true)
      if [ -n "$tsx" ] && [ -f "$(dirname "$f")/$tsx" ]; then
        printf '\n<!--tsx-->\n' >> "$out"
        cat "$(dirname "$f")/$tsx" >> "$out"
      fi
    done
}

failed=0
for target in "${targets[@]}"; do
  fuzzer=${target}_fuzzer
  work=$build/fuzz/$target
  seeds=$work/seeds        # Refreshed every run: the seed files and the test fixtures
  corpus=$work/corpus      # Kept between runs: what libFuzzer found interesting
  artifacts=$work/artifacts
  rm -rf "$seeds" "$artifacts"
  mkdir -p "$seeds" "$corpus" "$artifacts"
  bounds=()
  if [ "$target" = map ]; then
    cp "$root"/fuzz/seed/* "$seeds"/
    copy_seeds "$root/tests/data" '*.map' "$seeds" tests_
  elif [ "$target" = json ]; then
    cp "$root"/fuzz/json_seed/* "$seeds"/
    copy_seeds "$root/tests/dravel-map/data" '*.tmj' "$seeds" tests_
    bounds=(-timeout="$timeout" -rss_limit_mb="$rss")
  else
    cp "$root"/fuzz/tmx_seed/* "$seeds"/
    copy_seeds "$root/tests/dravel-map/data" '*.tmx' "$seeds" tests_
    copy_tiled_examples "$seeds"
    bounds=(-timeout="$timeout" -rss_limit_mb="$rss")
  fi
  echo "== $fuzzer, $each seconds. Seeds: $(find "$seeds" -type f | wc -l) files;" \
    "corpus: $(find "$corpus" -type f | wc -l) files"

  log=$work/last-run.log
  status=0
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$fuzzer" -max_total_time="$each" -max_len=65536 "${bounds[@]}" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds" > "$log" 2>&1 ||
    status=$?
  grep -E '^(INFO: Seed|#[0-9]+ +(INITED|DONE)|stat::)' "$log" || true

  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "Executed inputs: ${executed:-unknown}"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    mkdir -p "$root/fuzz/findings"
    cp "$artifacts"/* "$root/fuzz/findings/" 2>/dev/null || true
    tail -n 60 "$log" >&2
    echo "FUZZER FINDING in $fuzzer (exit $status); inputs copied to fuzz/findings/, log in $log" >&2
    failed=1
  fi
done
exit "$failed"
