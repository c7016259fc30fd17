#!/usr/bin/env bash
# Times the Tiled extension (tiled/) on a 10^6-tile map (1000x1000) inside one Tiled process under
# Xvfb, side by side with Tiled's own TMX format on the same map:
#   - open: tiled.open of big.map through the extension, against tiled.open of the TMX that
#     `dravel-map convert` made of it (CSV), and beside tiled.open of convert's zstd TMX, the
#     one the extension itself has Tiled read;
#   - save: the extension's write of the map it opened, against Tiled's TMX write of big.tmx
#     opened (CSV, as Tiled writes it by default), and beside Tiled's TMX write of the map the
#     extension opened (its document's layer format, zlib, the TMX Save writes on the way);
#   - the same open and save of that map with 10^4 enemies.
# Each target: at most 1.5 times Tiled's own (CSV) TMX. The jobs run REPETITIONS times each (default 9) in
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
textures = os.path.join(maps, "assets", "textures")
big_tmx = os.path.join(maps, "big.tmx")
subprocess.run([tool, "convert", big_map, big_tmx, "--textures", textures], check=True)
big_zstd = os.path.join(maps, "big_zstd.tmx")
subprocess.run([tool, "convert", big_map, big_zstd, "--textures", textures, "--layer-format",
                "zstd"], check=True)
# The same map with 10^4 enemies, an imp on every tenth cell of every tenth row.
enemies_map = os.path.join(maps, "enemies.map")
with open(big_map, "rb") as f:
    level = f.read()
assert level.endswith(b"\nENDMAP\n")
with open(enemies_map, "wb") as f:
    f.write(level[:-len(b"ENDMAP\n")] + b"ENEMYS\n" + b"".join(
        b"ENEMY imp_%d_%d\n" % (x, y) for y in range(0, 1000, 10) for x in range(0, 1000, 10))
        + b"ENDMAP\n")
enemies_tmx = os.path.join(maps, "enemies.tmx")
subprocess.run([tool, "convert", enemies_map, enemies_tmx, "--textures", textures], check=True)

jobs = []
for i in range(repetitions):
    group = [{"kind": "dravel", "input": big_map, "tmx": os.path.join(maps, "out%d.tmx" % i),
              "map": os.path.join(maps, "out%d.map" % i)},
             {"kind": "tmx", "input": big_tmx, "tmx": os.path.join(maps, "tmx%d.tmx" % i)},
             {"kind": "zstd", "input": big_zstd},
             {"kind": "dravel-enemies", "input": enemies_map,
              "tmx": os.path.join(maps, "enemies%d.tmx" % i),
              "map": os.path.join(maps, "enemies%d.map" % i)},
             {"kind": "tmx-enemies", "input": enemies_tmx,
              "tmx": os.path.join(maps, "tmx-enemies%d.tmx" % i)}]
    random.Random(i).shuffle(group)
    jobs += group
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
for kind, source in (("dravel", big_map), ("dravel-enemies", enemies_map)):
    with open(source, "rb") as f:
        original = f.read()
    for r in results:
        if r["job"]["kind"] == kind:
            with open(r["job"]["map"], "rb") as f:
                if f.read() != original:
                    sys.exit("the extension did not save %s byte for byte" % source)

def of(kind, key):
    return [r[key] for r in results if r["job"]["kind"] == kind]

times = {
    "open big.map through the extension": of("dravel", "openMs"),
    "open big.tmx (Tiled's TMX reader)": of("tmx", "openMs"),
    "open big_zstd.tmx (convert's zstd)": of("zstd", "openMs"),
    "save big.map through the extension": of("dravel", "saveMs"),
    "save big.tmx (Tiled's TMX writer)": of("tmx", "tmxMs"),
    "save big.map's document as TMX": of("dravel", "tmxMs"),
    "open enemies.map (10^4 enemies)": of("dravel-enemies", "openMs"),
    "open enemies.tmx (Tiled's reader)": of("tmx-enemies", "openMs"),
    "save enemies.map through the extension": of("dravel-enemies", "saveMs"),
    "save enemies.tmx (Tiled's writer)": of("tmx-enemies", "tmxMs"),
    "save enemies.map's document as TMX": of("dravel-enemies", "tmxMs"),
}
median = {name: statistics.median(t) for name, t in times.items()}
print("\n%-42s %10s %10s %10s  runs" % ("Inside Tiled 1.8.2, 10^6 tiles", "median ms", "min ms",
                                         "max ms"))
for name, t in times.items():
    print("  %-40s %10.0f %10.0f %10.0f  %d" % (name, median[name], min(t), max(t), len(t)))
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
def ratio(a, b):
    return median[a] / median[b]

print("  open: extension / convert's zstd TMX %.2f (the TMX Tiled reads on the way)"
      % ratio("open big.map through the extension", "open big_zstd.tmx (convert's zstd)"))
print("  save: extension / the document's own TMX %.2f, with 10^4 enemies %.2f (its layer format,"
      " which Tiled writes on the way)"
      % (ratio("save big.map through the extension", "save big.map's document as TMX"),
         ratio("save enemies.map through the extension", "save enemies.map's document as TMX")))
check_targets([("open: extension / TMX", ratio("open big.map through the extension",
                                                "open big.tmx (Tiled's TMX reader)"), "<=", 1.5),
               ("save: extension / TMX", ratio("save big.map through the extension",
                                                "save big.tmx (Tiled's TMX writer)"), "<=", 1.5),
               ("open, 10^4 enemies: extension / TMX",
                ratio("open enemies.map (10^4 enemies)", "open enemies.tmx (Tiled's reader)"),
                "<=", 1.5),
               ("save, 10^4 enemies: extension / TMX",
                ratio("save enemies.map through the extension",
                      "save enemies.tmx (Tiled's writer)"), "<=", 1.5)])
PY
