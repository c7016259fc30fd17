#!/usr/bin/env bash
# Times dravel-map convert on a 10^6-tile map (1000x1000), either way, side by side with
#   - the baseline: the same map loaded and saved in dravel's own format (bench/map_load_save),
#   - Tiled: `tiled --export-map` reading the TMX that convert made and writing it again, and
#     the same for the JSON that convert made,
# and checks the targets: each conversion at most 3 times the baseline, and at least 5 times
# faster than Tiled. The commands run REPETITIONS times each (default 9; Tiled 5) in random
# interleaved order and the ratios use the medians of whole-process wall times. Builds in
# build-bench/ (or $DRAVEL_BENCH_BUILD) in Release. Exits non-zero if a target is missed.
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
bench_build dravel-map map_load_save
bench_work convert
mkdir -m 700 "$work/home" "$work/runtime"

bench_python - "$build/dravel-map" "$build/bench/map_load_save" "$root/assets/textures" "$work" \
  "${REPETITIONS:-9}" <<'PY'
import os, random, shutil, statistics, subprocess, sys, time

from big_map import write_big_map
from bench_targets import check_targets

tool, baseline, textures, work, repetitions = sys.argv[1:6]
repetitions = int(repetitions)

big_map = os.path.join(work, "big.map")
write_big_map(big_map)
big_tmx = os.path.join(work, "big.tmx")
subprocess.run([tool, "convert", big_map, big_tmx, "--textures", textures], check=True)
big_json = os.path.join(work, "big.json")
subprocess.run([tool, "convert", big_map, big_json, "--textures", textures], check=True)

env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=os.path.join(work, "home"),
           XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
commands = {
    "load+save .map (baseline)": [baseline, big_map, os.path.join(work, "baseline.map")],
    "convert .map -> .tmx": [tool, "convert", big_map, os.path.join(work, "out.tmx"),
                             "--textures", textures],
    "convert .tmx -> .map": [tool, "convert", big_tmx, os.path.join(work, "out.map")],
    "tiled --export-map .tmx -> .tmx": ["tiled", "--export-map", big_tmx,
                                        os.path.join(work, "tiled.tmx")],
    "convert .map -> .json": [tool, "convert", big_map, os.path.join(work, "out.json"),
                              "--textures", textures],
    "tiled --export-map .json -> .json": ["tiled", "--export-map", big_json,
                                          os.path.join(work, "tiled.json")],
}
commands["convert .json -> .map"] = [tool, "convert", big_json,
                                     os.path.join(work, "out-json.map")]
if not shutil.which("tiled"):
    del commands["tiled --export-map .tmx -> .tmx"]
    del commands["tiled --export-map .json -> .json"]

plan = []
for name in commands:
    plan += [name] * (repetitions if not name.startswith("tiled") else min(repetitions, 5))
random.seed(1)
random.shuffle(plan)
times = {name: [] for name in commands}
for name in plan:
    start = time.perf_counter()
    res = subprocess.run(commands[name], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if res.returncode != 0:
        sys.exit("%s failed: %s" % (name, res.stderr.decode(errors="replace")))
    times[name].append(elapsed)

# The conversions are right, too: back to the very bytes of the map.
with open(big_map, "rb") as a, open(os.path.join(work, "out.map"), "rb") as b:
    if a.read() != b.read():
        sys.exit("convert .tmx -> .map did not give the original map back")
with open(big_map, "rb") as a, open(os.path.join(work, "out-json.map"), "rb") as b:
    if a.read() != b.read():
        sys.exit("convert .json -> .map did not give the original map back")

median = {name: statistics.median(t) for name, t in times.items()}
print("\n%-36s %10s %10s %10s  runs" % ("Whole process, 10^6 tiles", "median ms", "min ms",
                                         "max ms"))
for name, t in times.items():
    print("  %-34s %10.1f %10.1f %10.1f  %d" % (name, median[name] * 1e3, min(t) * 1e3,
                                               max(t) * 1e3, len(t)))
print("  (files: %.1f MB .map, %.1f MB .tmx, %.1f MB .json)" % (
    os.path.getsize(big_map) / 1e6, os.path.getsize(big_tmx) / 1e6,
    os.path.getsize(big_json) / 1e6))

base = median["load+save .map (baseline)"]
tiled = median.get("tiled --export-map .tmx -> .tmx")
targets = []
for name in ("convert .map -> .tmx", "convert .tmx -> .map"):
    targets.append(("%s / baseline" % name, median[name] / base, "<=", 3))
    targets.append(("tiled / %s" % name, tiled / median[name] if tiled else None, ">=", 5))
tiled_json = median.get("tiled --export-map .json -> .json")
for name in ("convert .map -> .json", "convert .json -> .map"):
    targets.append(("%s / baseline" % name, median[name] / base, "<=", 3))
    targets.append(("tiled json / %s" % name, tiled_json / median[name] if tiled_json else None,
                    ">=", 5))
check_targets(targets)
PY
