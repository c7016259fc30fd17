# Sourced by the bench/*.sh scripts: what each of them sets up the same way.
#   bench_build TARGET...  configures $build (build-bench/, or $DRAVEL_BENCH_BUILD) in Release if
#                          it is not yet, then builds the TARGETs (BENCH_JOBS jobs, default 6)
#   bench_work NAME        makes $work, a private folder that is removed when the script exits
#   bench_python ARG...    python3 with bench/ importable: big_map.py (the 10^6-tile map) and
#                          bench_targets.py (the "Targets" table every script ends with)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${DRAVEL_BENCH_BUILD:-$root/build-bench}")

bench_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDRAVEL_TESTS=OFF \
      -DDRAVEL_BENCHMARKS=ON
  fi
  cmake --build "$build" --target "$@" -j "${BENCH_JOBS:-6}"
}

bench_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/dravel-$1-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

bench_python() {
  PYTHONPATH="$root/bench${PYTHONPATH:+:$PYTHONPATH}" python3 "$@"
}
