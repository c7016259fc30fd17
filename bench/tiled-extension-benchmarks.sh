#!/usr/bin/env bash
# Times the Tiled extension (tiled/) on a 10^6-tile map (1000x1000) inside one Tiled process under
# Xvfb, side by side with Tiled's own TMX format on the same map:
#   - open: tiled.open of big.map through the extension, against tiled.open of the TMX that
#     `dravel-map convert` made of it;
#   - save: the extension's write of the map it opened, against Tiled's TMX write of that map.
# Each target: at most 1.5 times Tiled's own. The jobs run REPETITIONS times each (default 9) in
# shuffled order, timed inside Tiled by the test driver (tests/dravel-map/tiled_extension_driver.js);
# the ratios use the medians. The extension runs build-bench/dravel-map (or $DRAVEL_BENCH_BUILD's),
# through DRAVEL_MAP; what starting that process costs is measured beside it, as the median of
# `dravel-map --help` against /bin/true. Exits non-zero if a target is missed.
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
bench_build dravel-map
bench_work tiled
mkdir -m 700 "$work/home" "$work/runtime" "$work/tmp"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$work/tmp"  # Where the extension's TMX files on the way go
export DRAVEL_MAP="$build/dravel-map"
"$root/scripts/install-tiled-extension.sh" > /dev/null
mkdir -p "$XDG_CONFIG_HOME/tiled/extensions/zz-test-driver" "$work/maps/assets"
cp "$root/tests/dravel-map/tiled_extension_driver.js" "$XDG_CONFIG_HOME/tiled/extensions/zz-test-driver/"
cp -r "$root/assets/textures" "$work/maps/assets/"

bench_python - "$build/dravel-map" "$work" "${REPETITIONS:-9}" <<'PY'
import json, os, random, signal, statistics, subprocess, sys, time

from big_map import write_big_map  # The map of bench/convert-benchmarks.sh
from bench_targets import check_targets

tool, work, repetitions = sys.argv[1], sys.argv[2], int(sys.argv[3])
maps = os.path.join(work, "maps")
big_map = os.path.join(maps, "big.map")
write_big_map(big_map)
big_tmx = os.path.join(maps, "big.tmx")
subprocess.run([tool, "convert", big_map, big_tmx, "--textures",
                os.path.join(maps, "assets", "textures")], check=True)

jobs = []
for i in range(repetitions):
    pair = [{"kind": "dravel", "input": big_map, "tmx": os.path.join(maps, "out%d.tmx" % i),
             "map": os.path.join(maps, "out%d.map" % i)},
            {"kind": "tmx", "input": big_tmx}]
    random.Random(i).shuffle(pair)
    jobs += pair
with open(os.path.join(work, "jobs.json"), "w") as f:
    json.dump(jobs, f)
proc = subprocess.Popen(["xvfb-run", "-a", "tiled", "--new-instance"], stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        start_new_session=True)
deadline = time.monotonic() + 900
while not os.path.exists(os.path.join(work, "done")) and time.monotonic() < deadline:
    time.sleep(0.2)
os.killpg(proc.pid, signal.SIGTERM)  # Tiled 1.8.2 does not quit when a script asks it to
proc.wait(60)
results = json.load(open(os.path.join(work, "results.json")))
failed = [r for r in results if "exception" in r or r.get("mapError")]
if len(results) != len(jobs) or failed:
    sys.exit("the Tiled jobs failed: %r" % (failed or results[-1:]))
with open(big_map, "rb") as f:
    original = f.read()
for r in results:
    if r["job"]["kind"] == "dravel":
        with open(r["job"]["map"], "rb") as f:
            if f.read() != original:
                sys.exit("the extension did not save the map it opened byte for byte")

times = {
    "open big.map through the extension": [r["openMs"] for r in results if r["job"]["kind"] == "dravel"],
    "open big.tmx (Tiled's TMX reader)": [r["openMs"] for r in results if r["job"]["kind"] == "tmx"],
    "save big.map through the extension": [r["saveMs"] for r in results if r["job"]["kind"] == "dravel"],
    "save as TMX (Tiled's TMX writer)": [r["tmxMs"] for r in results if r["job"]["kind"] == "dravel"],
}
median = {name: statistics.median(t) for name, t in times.items()}
print("\n%-40s %10s %10s %10s  runs" % ("Inside Tiled 1.8.2, 10^6 tiles", "median ms", "min ms",
                                         "max ms"))
for name, t in times.items():
    print("  %-38s %10.0f %10.0f %10.0f  %d" % (name, median[name], min(t), max(t), len(t)))
print("  (files: %.1f MB .map, %.1f MB .tmx)" % (os.path.getsize(big_map) / 1e6,
                                                 os.path.getsize(big_tmx) / 1e6))
def start_ms(argv):
    runs = []
    for _ in range(41):
        began = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs.append((time.perf_counter() - began) * 1000)
    return statistics.median(runs)


tool_start, true_start = start_ms([tool, "--help"]), start_ms(["/bin/true"])
print("  process start: dravel-map --help %.1f ms, /bin/true %.1f ms (median of 41)"
      % (tool_start, true_start))
check_targets([("open: extension / TMX", median["open big.map through the extension"]
                / median["open big.tmx (Tiled's TMX reader)"], "<=", 1.5),
               ("save: extension / TMX", median["save big.map through the extension"]
                / median["save as TMX (Tiled's TMX writer)"], "<=", 1.5)])
PY
