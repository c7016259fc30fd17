#!/usr/bin/env bash
# Whole-process timings of dravel-map's render, check and info, side by side in one run with
# their baselines: tmxrasterizer (Tiled 1.8.2) on the TMX that `dravel-map convert` makes of
# the same map, and a program that only loads the map (dravel_map_load). Peak memory is each
# process's maximum resident set, as /usr/bin/time reports it. Every command runs REPETITIONS
# times (default 5; 3 for tmxrasterizer, TMX_REPETITIONS) interleaved with its baseline, and
# the ratios use the medians. Builds in build-bench/ (or $DRAVEL_BENCH_BUILD) if needed.
# Exits non-zero if a target is missed or could not be measured.
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
bench_build dravel-map dravel_map_load
bench_work render
mkdir -p "$work/assets/textures"
cp "$root/assets/textures/wall_brick.png" "$root/assets/textures/floor.png" "$work/assets/textures/"

bench_python - "$build" "$work" <<'PY'
import os, random, re, statistics, subprocess, sys, tempfile, time

from bench_targets import check_targets

build, work = sys.argv[1], sys.argv[2]
tool = os.path.join(build, "dravel-map")
load = os.path.join(build, "bench", "dravel_map_load")
reps = int(os.environ.get("REPETITIONS", "5"))
tmx_reps = int(os.environ.get("TMX_REPETITIONS", "3"))
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
env.setdefault("XDG_RUNTIME_DIR", work)

def make_map(path, side):
    """A side x side dungeon: mostly floor and wall, a few doors and empty cells."""
    rnd = random.Random(side)
    names = rnd.choices(["FLOOR", "WALL", "DOOR", ""], weights=[60, 36, 3, 1], k=side * side)
    with open(path, "w") as f:
        f.write("MAPNAME bench\nMAPVERS 1\nMAPAUTH bench\nMAPSIZE %dx%d\nMAPSCAL 1x1\nMAP\n"
                % (side, side))
        f.write("".join("TILE %s\n" % n for n in names))
        f.write("ENEMYS\nENEMY imp_1_1\nENDMAP\n")

def run(argv):
    """(seconds, peak resident set in bytes) of one run; fails loudly on a non-zero exit."""
    with tempfile.NamedTemporaryFile("r", dir=work) as rss:
        start = time.perf_counter()
        res = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + argv, cwd=work,
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        if res.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (res.returncode, " ".join(argv),
                                              res.stderr.decode(errors="replace")[-2000:]))
        return seconds, int(rss.read().split()[-1]) * 1024

results = {}
def measure(group, repetitions):
    """Runs the commands of group (name -> argv) interleaved; medians into results."""
    samples = {name: [] for name in group}
    for _ in range(repetitions):
        for name, argv in group.items():
            samples[name].append(run(argv))
    for name, runs in samples.items():
        results[name] = (statistics.median(s for s, _ in runs), max(m for _, m in runs))

print("Making maps of 10^6 and 10^7 tiles ...", flush=True)
make_map(os.path.join(work, "m6.map"), 1000)
make_map(os.path.join(work, "m7.map"), 3163)
run([tool, "convert", "m6.map", "m6.tmx"])
# tmxrasterizer draws 8 pixels a cell as render --tile 8 does: its scale is 8 over the TMX's
# grid, which is the images' own size.
with open(os.path.join(work, "m6.tmx"), encoding="utf-8") as f:
    grid = int(re.search(r'<map [^>]*tilewidth="(\d+)"', f.read()).group(1))
scale = "%g" % (8 / grid)
run([tool, "check", "m6.map"])  # Warm the page cache and the binaries

print("Timing ...", flush=True)
measure({
    "tmxrasterizer, 8 pixels a cell, 10^6": ["tmxrasterizer", "--scale", scale, "m6.tmx",
                                             "t6.png"],
    "render --tile 8, 10^6": [tool, "render", "m6.map", "r6.png", "--tile", "8"],
}, tmx_reps)
measure({
    "load, 10^6": [load, "m6.map"],
    "check, 10^6": [tool, "check", "m6.map"],
    "info, 10^6": [tool, "info", "m6.map"],
}, max(reps, 11))
measure({
    "render --tile 8, 10^7": [tool, "render", "m7.map", "r7.png", "--tile", "8"],
    "info, 10^7": [tool, "info", "m7.map"],
}, max(1, reps // 2))

print("\n%-36s %10s %10s" % ("Median of the runs", "seconds", "peak MB"))
for name, (seconds, peak) in results.items():
    print("  %-34s %10.3f %10.1f" % (name, seconds, peak / 1e6))

def t(name):
    return results[name][0]

def m(name):
    return results[name][1]

MB = 1 << 20
targets = [
    ("tmxrasterizer / render time, 10^6", t("tmxrasterizer, 8 pixels a cell, 10^6") /
     t("render --tile 8, 10^6"), ">=", 10),
    ("render / tmxrasterizer peak, 10^6", m("render --tile 8, 10^6") /
     m("tmxrasterizer, 8 pixels a cell, 10^6"), "<=", 0.25),
    ("render - info peak MB, 10^7", (m("render --tile 8, 10^7") - m("info, 10^7")) / MB,
     "<=", 64),
    ("check / load time, 10^6", t("check, 10^6") / t("load, 10^6"), "<=", 1.5),
    ("info / load time, 10^6", t("info, 10^6") / t("load, 10^6"), "<=", 1.5),
]
check_targets(targets)
PY
