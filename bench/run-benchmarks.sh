#!/usr/bin/env bash
# Builds dravel_bench in Release (in build-bench/, or $DRAVEL_BENCH_BUILD) if needed, runs every
# benchmark under a virtual display and checks the target ratios. Each benchmark is repeated
# (REPETITIONS, default 5) in random interleaved order and the ratios use the medians, so that
# drift in the machine's speed does not land on one side of a ratio. Extra arguments go to the
# benchmark binary. Exits non-zero if a target is missed or could not be measured.
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
bench_build dravel_bench

results=$build/bench/results.json
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  "$build/bench/dravel_bench" --benchmark_out="$results" --benchmark_out_format=json \
  --benchmark_repetitions="${REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true "$@"

bench_python - "$results" <<'PY'
import json, re, sys

from bench_targets import check_targets

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
runs, medians = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    name = re.sub(r"(/(real_time|manual_time|iterations:\d+|min_time:[0-9.]+))+$", "", b["run_name"])
    if b.get("run_type") == "aggregate":
        if b.get("aggregate_name") == "median":
            medians[name] = b
    else:
        runs[name] = b
runs.update(medians)  # The median of the repetitions where there are several

def seconds(name):
    b = runs.get(name)
    if b is None or b.get("error_occurred"):
        return None
    return b["real_time"] * SCALE[b["time_unit"]]

def ratio(top, bottom):
    a, b = seconds(top), seconds(bottom)
    return a / b if a is not None and b else None

peak = runs.get("BM_LoadPeakMemory/10004569")
peak_ratio = peak.get("ratio") if peak and not peak.get("error_occurred") else None

targets = [
    ("load / count lines, 10^6 tiles", ratio("BM_LoadMap/1000000", "BM_CountLines/1000000"), 4),
    ("save / copy, 10^6 tiles", ratio("BM_SaveMap/1000000", "BM_CopyFile/1000000"), 4),
]
for layout in ("scattered", "random", "uniform"):
    targets.append((f"load / baseline, 10^6 {layout} tiles",
                    ratio(f"BM_LoadMapKind/{layout}", f"BM_LoadBaseline/{layout}"), 1.1))
for mode in ("software", "accelerated"):
    cut = f"BM_RenderFrame/{mode}/1024"
    for tiles, label in (("1000000", "10^6"), ("10004569", "10^7")):
        targets.append((f"frame {label} / frame cut, {mode}",
                        ratio(f"BM_RenderFrame/{mode}/{tiles}", cut), 1.25))
    targets.append((f"frame 10^7 at scale 0 / empty frame, {mode}",
                    ratio(f"BM_RenderFrameScale0/{mode}/10004569",
                          f"BM_RenderFrameScale0/{mode}/0"), 1.25))
targets.append(("peak / map memory, 10^7 tiles", peak_ratio, 2))
for mode in ("software", "accelerated"):
    frame = f"BM_EditorFrame/{mode}/"
    targets.append((f"paint fitted 10^7 / no map, {mode}",
                    ratio(frame + "fitted", frame + "no_map"), 3))
    targets.append((f"paint zoomed in 10^7 / cut, {mode}",
                    ratio(frame + "zoomed_in", frame + "cut"), 1.25))
    # Panning: every frame shows the view anew, moved (a still frame is served from the
    # picture of the screen as it is, a reference row below).
    targets.append((f"panning 10^7 with 10^4 enemies / without, {mode}",
                    ratio(frame + "fitted_enemies_panning", frame + "fitted_panning"), 1.1))

def ms(name):
    s = seconds(name)
    return s * 1e3 if s is not None else None

for step in ("Paint", "Undo", "Redo"):
    targets.append((f"{step.lower()} 1,000-cell stroke, 10^7 (ms)", ms(f"BM_{step}Stroke"), 1))
targets.append(("fill of 10^7 cells (ms)", ms("BM_FloodFillWhole"), 1000))
# With the record kept, the step and the frame that writes it to the record, against the step
# alone: no frame may wait for the record longer than the step does.
for step in ("stroke", "fill"):
    targets.append((f"{step} with the recovery record written / without, 10^7",
                    ratio(f"BM_RecoveryStep/{step}/on_appended", f"BM_RecoveryStep/{step}/off"),
                    1.1))
for shape in ("narrower", "wider"):
    targets.append((f"resize 10^7 {shape} (ms)", ms(f"BM_Resize/{shape}"), 1000))
    targets.append((f"undo resize 10^7 {shape} (ms)", ms(f"BM_UndoResize/{shape}"), 1000))

def order(name):
    return [int(part) if part.isdigit() else part for part in name.split("/")]

print(f"\n{'Median of the repetitions':<44} {'ms':>10} {'MB/s':>9}  counters")
for name in sorted(runs, key=order):
    b = runs[name]
    if b.get("error_occurred"):
        print(f"  {name:<42} skipped: {b.get('error_message', '')}")
        continue
    ms = b["real_time"] * SCALE[b["time_unit"]] * 1e3
    rate = f"{b['bytes_per_second'] / 1e6:9.1f}" if "bytes_per_second" in b else " " * 9
    extra = "  ".join(f"{k}={b[k]:.4g}" for k in ("peak_bytes", "map_bytes", "ratio",
                                                   "cell_pixels", "bytes_per_cell", "markers",
                                                   "step_bytes") if k in b)
    print(f"  {name:<42} {ms:10.3f} {rate}  {extra}")

print("\nReference ratios")
print(f"  save / copy without fsync, 10^6 tiles: "
      f"{ratio('BM_SaveMap/1000000', 'BM_CopyFileNoSync/1000000') or float('nan'):.2f}")
for mode in ("software", "accelerated"):
    r = ratio(f"BM_RenderFrameEveryTile/{mode}/1000000", f"BM_RenderFrame/{mode}/1024")
    print(f"  every tile 10^6 / frame cut, {mode}: {r or float('nan'):.2f}")
    frame = f"BM_EditorFrame/{mode}/"
    r = ratio(frame + "fitted_enemies", frame + "fitted")
    print(f"  still fitted 10^7 with 10^4 enemies / without, {mode}: {r or float('nan'):.2f}")

check_targets([(label, value, "<=", limit) for label, value, limit in targets])
PY
