#!/usr/bin/env bash
# Makes the pictures in README.md again, from real runs: docs/dm_scale-render.png with
# `dravel-map render`, and screenshots of the game (docs/game.png) and of the editor with
# maps/dm_scale.map loaded (docs/editor.png) and then in paint mode with a stroke painted, zoomed
# in a notch and a cell pointed at (docs/editor-paint.png), and of a new map in paint mode with
# enemies placed by the enemy tool (docs/editor-enemies.png), and of the tile palette with a
# selection and a stamp (docs/editor-tools.png), each in its own Xvfb. Builds build/ if needed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${DRAVEL_BUILD:-$root/build}
cd "$root"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target dravel dravel-map xclose -j 8
mkdir -p docs

"$build/dravel-map" render maps/dm_scale.map docs/dm_scale-render.png --tile 32

DRAVEL_BIN=$build/dravel DRAVEL_XCLOSE=$build/tests/xclose python3 - "$root" <<'PY'
import os, shutil, subprocess, sys, tempfile, time

root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "tests", "support"))
from xharness import processes, waiting, xinput, xserver  # noqa: E402
from xharness.editor_ui import (  # noqa: E402
    BUTTON_COLOURS, MAIN_WINDOW, TOOLS_WINDOW, centre, find_blocks, main_window_buttons,
    read_ini_windows)

GAME = os.environ["DRAVEL_BIN"]


def workdir():
    """A working directory like the repository's root: the textures and the maps."""
    work = tempfile.mkdtemp(prefix="dravel-shots-")
    shutil.copytree(os.path.join(root, "assets"), os.path.join(work, "assets"))
    shutil.copytree(os.path.join(root, "maps"), os.path.join(work, "maps"))
    return work


def save(img, box, name):
    """The window's part of a screenshot, halved, as docs/NAME."""
    raw = os.path.join(tempfile.gettempdir(), "dravel-shot-%d.png" % os.getpid())
    img.crop(*box).save_png(raw)
    out = os.path.join(root, "docs", name)
    subprocess.run(["convert", raw, "-resize", "50%", "-strip", out], check=True)
    os.remove(raw)
    print("wrote", out)


def settled(xs):
    """A screenshot once two in a row agree."""
    last = [xserver.screenshot(xs)]

    def same():
        img = xserver.screenshot(xs)
        agree = img.data == last[0].data
        last[0] = img
        return agree
    waiting.wait_until(same, what="the picture to stop changing")
    return last[0]


# The game, showing maps/dm_scale.map at its scale.
work = workdir()
with xserver.XServer(width=1200, height=1100) as xs, \
        processes.start_program([GAME], work, xs.env, name="game") as game:
    wid = xserver.find_window(xs, "Dravel", program=game)
    game.wait_for_log("Map enemy count")
    x, y, w, h = xserver.window_geometry(xs, wid)
    save(settled(xs), (x, y, x + w, y + h), "game.png")
    xserver.close_window(xs, wid)
    game.expect_exit(0)
shutil.rmtree(work)

def editor_workdir():
    """A working directory with the editor's two windows where the e2e fixture puts them."""
    work = workdir()
    shutil.copy(os.path.join(root, "tests", "e2e", "data", "editor", "windows.ini"),
                os.path.join(work, "imgui.ini"))
    return work


def editor_started(xs, editor, work):
    """The editor's window (its id and geometry) and its Load button, once started."""
    wid = xserver.find_window(xs, "Dear ImGui SDL2+SDL_Renderer example", program=editor)
    editor.wait_for_log("Loading texture from path: assets/textures/floor.png")
    x, y, w, h = xserver.window_geometry(xs, wid)
    mx, my, mw, mh = read_ini_windows(os.path.join(work, "imgui.ini"))[MAIN_WINDOW]
    buttons = find_blocks(settled(xs), (x + mx, y + my, x + mx + mw, y + my + mh), BUTTON_COLOURS)
    found = main_window_buttons(buttons)
    assert found, "expected the Load and New map buttons, found %r" % buttons
    return wid, (x, y, w, h), found[0]


# The editor with the same map loaded.
work = editor_workdir()
with xserver.XServer(width=1400, height=800) as xs, \
        processes.start_program([GAME, "-editor"], work, xs.env, name="editor") as editor:
    wid, (x, y, w, h), load = editor_started(xs, editor, work)
    bx, by = centre(load)
    xinput.click_at(xs, load[0] - 40, by)  # the path field, left of the button
    xinput.type_text(xs, "maps/dm_scale.map")
    xinput.click_at(xs, bx, by)
    editor.wait_for_log("Map enemy count")
    xinput.move(xs, x + 600, y + 650)  # Away from the buttons, so none is shown hovered
    save(settled(xs), (x, y, x + w, y + h), "editor.png")

    # Paint mode: a stroke of walls across the floor, the wheel a notch in about the map's
    # middle, the pointer on a cell, which the tools window names.
    xinput.click_at(xs, x + 600, y + 650)  # takes the focus from the UI; placement is off
    xinput.key_tap(xs, "p")
    editor.wait_for_log("Paint mode on")
    xinput.move(xs, x + 2 * 32 + 16, y + 9 * 32 + 16)
    time.sleep(0.2)
    xinput.mouse_down(xs, 1)
    time.sleep(0.1)
    xinput.move(xs, x + 12 * 32 + 16, y + 11 * 32 + 16)
    time.sleep(0.1)
    xinput.mouse_up(xs, 1)
    xinput.move(xs, x + 240, y + 240)
    time.sleep(0.2)
    xinput.click(xs, 4)
    xinput.move(xs, x + 300, y + 170)
    time.sleep(0.3)
    save(settled(xs), (x, y, x + w, y + h), "editor-paint.png")
    xserver.close_window(xs, wid)
    editor.expect_exit(0)
shutil.rmtree(work)


def hold(xs, *keys):
    xinput.hold_keys(xs, list(keys), 0.1)
    time.sleep(0.2)


def at(x, y, column, row):
    """The root pixel at the middle of a cell of the map drawn from the window's corner."""
    return x + column * 32 + 16, y + row * 32 + 16


def drag(xs, a, b):
    xinput.move(xs, *a)
    time.sleep(0.2)
    xinput.mouse_down(xs, 1)
    time.sleep(0.1)
    xinput.move(xs, *b)
    time.sleep(0.1)
    xinput.mouse_up(xs, 1)


# The tile palette open, lava painted from a name typed into its Find field, a room selected with
# the select tool, copied and held as a stamp over the floor.
HEADER = (186, 212, 243)  # a collapsing header in the light style
work = editor_workdir()
with xserver.XServer(width=1400, height=800) as xs, \
        processes.start_program([GAME, "-editor"], work, xs.env, name="editor") as editor:
    wid, (x, y, w, h), load = editor_started(xs, editor, work)
    room = "".join("TILE %s\n" % ("WALL" if r in (0, 13) or c in (0, 18) else "FLOOR")
                   for r in range(14) for c in range(19))
    with open(os.path.join(work, "maps", "room.map"), "w") as f:
        f.write("MAPNAME room\nMAPVERS 1\nMAPAUTH dravel\nMAPSIZE 19x14\nMAPSCAL 1x1\nMAP\n"
                + room + "ENDMAP\n")
    xinput.click_at(xs, load[0] - 40, centre(load)[1])  # the path field
    xinput.type_text(xs, "maps/room.map")
    xinput.click_at(xs, *centre(load))
    editor.wait_for_log("Map enemy count")
    xinput.click_at(xs, x + 660, y + 650)  # the path field lets the keyboard go
    hold(xs, "p")
    editor.wait_for_log("Paint mode on")
    hold(xs, "o")  # a walled room: an outline rectangle
    editor.wait_for_log("Outline rectangles on")
    xinput.key_down(xs, "shift")
    drag(xs, at(x, y, 2, 2), at(x, y, 7, 6))
    xinput.key_up(xs, "shift")
    tx, ty, tw, th = read_ini_windows(os.path.join(work, "imgui.ini"))[TOOLS_WINDOW]
    xinput.move(xs, x + 660, y + 650)
    time.sleep(0.3)

    def headers():
        found = find_blocks(settled(xs), (x + tx, y + ty, x + tx + tw, y + 710), [HEADER])
        return [b for b in found if b[2] - b[0] > 300]

    xinput.click_at(xs, *centre(headers()[1]), settle=0.2)  # "Tiles"
    xinput.move(xs, x + 660, y + 650)
    time.sleep(0.3)
    tiles = headers()[1]
    fields = [b for b in find_blocks(settled(xs), (tiles[0], tiles[3], tiles[2], tiles[3] + 40),
                                     [(255, 255, 255)]) if b[2] - b[0] > 60]
    xinput.click_at(xs, *centre(fields[0]), settle=0.2)
    time.sleep(0.2)
    xinput.type_text(xs, "LAVA")
    hold(xs, "Return")
    editor.wait_for_log("Selected tile: LAVA")
    xinput.click_at(xs, *centre(fields[0]), settle=0.2)  # Find emptied: every name listed
    time.sleep(0.2)
    hold(xs, "ctrl", "a")
    hold(xs, "BackSpace")
    xinput.click_at(xs, x + 660, y + 650)  # the field lets the keyboard go
    for cell in ((4, 4), (5, 4)):
        xinput.click_at(xs, *at(x, y, *cell), settle=0.2)
    hold(xs, "r")
    editor.wait_for_log("Select tool on")
    drag(xs, at(x, y, 2, 2), at(x, y, 7, 6))
    editor.wait_for_log("Selected 6x5 cells")
    hold(xs, "ctrl", "c")
    editor.wait_for_log("Copied 6x5 cells")
    hold(xs, "ctrl", "v")
    editor.wait_for_log("Stamp of 6x5 cells")
    xinput.move(xs, *at(x, y, 10, 7))
    time.sleep(0.3)
    save(settled(xs), (x, y, x + w, y + h), "editor-tools.png")
    xserver.close_window(xs, wid)
    editor.expect_exit(0)
shutil.rmtree(work)

# A new map in paint mode, with walls painted and enemies placed by the enemy tool.
work = editor_workdir()
with xserver.XServer(width=1400, height=800) as xs, \
        processes.start_program([GAME, "-editor"], work, xs.env, name="editor") as editor:
    wid, (x, y, w, h), load = editor_started(xs, editor, work)
    xinput.click_at(xs, load[0] - 40, centre(load)[1])
    xinput.type_text(xs, "maps/level.map")
    hold(xs, "ctrl", "n")
    xinput.type_text(xs, "19x14")
    hold(xs, "Return")
    editor.wait_for_log("New map 19x14")
    editor.wait_for_log("Paint mode on")  # a new map opens in paint mode
    xinput.click_at(xs, x + 660, y + 650)  # the path field lets the keyboard go
    for (a, b) in (((6, 1), (6, 8)), ((6, 8), (12, 8)), ((12, 4), (12, 12))):
        xinput.move(xs, *at(x, y, *a))
        time.sleep(0.2)
        xinput.mouse_down(xs, 1)
        time.sleep(0.1)
        xinput.move(xs, *at(x, y, *b))
        time.sleep(0.1)
        xinput.mouse_up(xs, 1)
    hold(xs, "e")
    editor.wait_for_log("Enemy tool on")
    for cell in ((3, 3), (9, 2), (15, 6), (4, 11), (9, 11)):
        xinput.click_at(xs, *at(x, y, *cell), settle=0.2)
        editor.wait_for_log("Added enemy imp_%d_%d" % cell)
    xinput.move(xs, *at(x, y, 15, 6))  # the last one dragged to another cell
    time.sleep(0.2)
    xinput.mouse_down(xs, 1)
    time.sleep(0.1)
    xinput.move(xs, *at(x, y, 16, 10))
    time.sleep(0.1)
    xinput.mouse_up(xs, 1)
    editor.wait_for_log("Moved enemy imp_15_6 to imp_16_10")
    xinput.move(xs, *at(x, y, 9, 6))
    time.sleep(0.3)
    save(settled(xs), (x, y, x + w, y + h), "editor-enemies.png")
    xserver.close_window(xs, wid)
    editor.expect_exit(0)
shutil.rmtree(work)

PY
