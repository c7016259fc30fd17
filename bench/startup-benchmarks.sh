#!/usr/bin/env bash
# The start-up of dravel-map's verbs on a one-room map (15x15, what `dravel-map new` makes),
# where starting the process is most of the work: each of new, info, check and convert (both
# ways) as a whole process beside `cat` of the same map, and beside a program that loads the
# libraries dravel-map links and does nothing (bench/start_floor.cpp). Each figure is a process's
# CPU time, user and system, as the kernel counts it for the process and what it waits for. The
# commands run REPETITIONS times each (default 41) in shuffled order; the ratios use the
# medians. Builds in build-bench/ (or $DRAVEL_BENCH_BUILD) if needed. Exits non-zero if a verb
# takes more than 4 times cat's time.
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
bench_build dravel-map dravel_map_start_floor
bench_work startup

bench_python - "$build" "$root/assets/textures" "$work" "${REPETITIONS:-41}" <<'PY'
import os, random, statistics, subprocess, sys

from bench_targets import check_targets

build, textures, work, repetitions = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
tool = os.path.join(build, "dravel-map")
room = os.path.join(work, "room.map")
subprocess.run([tool, "new", "15x15", room], check=True)
subprocess.run([tool, "convert", room, os.path.join(work, "room.tmx"), "--textures", textures],
               check=True)

commands = {
    "cat room.map": ["cat", room],
    "libraries only (start_floor)": [os.path.join(build, "bench", "dravel_map_start_floor")],
    "new 15x15": [tool, "new", "15x15", "--force", os.path.join(work, "new.map")],
    "info": [tool, "info", room],
    "check": [tool, "check", room],
    "convert .map -> .tmx": [tool, "convert", room, os.path.join(work, "out.tmx"), "--textures",
                             textures],
    "convert .tmx -> .map": [tool, "convert", os.path.join(work, "room.tmx"),
                             os.path.join(work, "out.map")],
}

def cpu_seconds(argv):
    """The user and system time of one run; fails loudly on a non-zero exit."""
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, cwd=work, stdout=null, stderr=subprocess.PIPE)
        err = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(argv),
                                          err.decode(errors="replace")[-2000:]))
    return usage.ru_utime + usage.ru_stime

for argv in commands.values():  # Warm the page cache and the binaries
    cpu_seconds(argv)
plan = [name for name in commands for _ in range(repetitions)]
random.seed(1)
random.shuffle(plan)
times = {name: [] for name in commands}
for name in plan:
    times[name].append(cpu_seconds(commands[name]))

median = {name: statistics.median(t) for name, t in times.items()}
cat = median["cat room.map"]
print("\n%-32s %10s %10s %10s %8s" % ("CPU time of a whole process", "median ms", "min ms",
                                       "max ms", "/ cat"))
for name, t in times.items():
    print("  %-30s %10.2f %10.2f %10.2f %8.2f" % (name, median[name] * 1e3, min(t) * 1e3,
                                                 max(t) * 1e3, median[name] / cat))

check_targets([(name + " / cat", median[name] / cat, "<=", 4) for name in commands
               if name.split()[0] in ("new", "info", "check", "convert")])
PY
