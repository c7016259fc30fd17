"""The editor's UI as a user sees it: its window titles and Dear ImGui's colours, the fixture
map courtyard.map, the windows' places in a settings file, buttons and boxes found on a
screenshot, and :class:`Session` (the running editor, its log and its screen in window
coordinates) with :class:`EditorDriver` (what a user does in it).  :func:`drive` runs a test's
body on a started editor, :func:`run_session` starts one in a folder from :func:`make_workdir`.
"""

import os
import re
import shutil
import sys
import tempfile
import time

from .fixtures import CELL, DRAVEL_BIN, EDITOR_DATA, TILE_COLOURS, log_messages, map_file_text
from .images import colour_close, region_mean
from .processes import start_program
from .waiting import HarnessError, TIMEOUT_SCALE, wait_until
from .xinput import click, hold_keys, key_down, key_tap, key_up, move, type_text
from .xserver import find_window, screenshot, window_geometry, XServer

TITLE = "Dear ImGui SDL2+SDL_Renderer example"
MAIN_WINDOW = "Dravel Map Editor"
TOOLS_WINDOW = "Map Editor Tools"

# Frames the UI needs to see the pointer where it now is before a press is judged.
SETTLE = 0.15 * TIMEOUT_SCALE
# A key the editor only logs: the UI has no use for it, neither in the text field nor in a popup.
MARKER_KEY = "F9"

CLEAR = (114, 140, 153)
# Dear ImGui's light style, as drawn over its window background.
BUTTON_COLOURS = [(170, 204, 244), (66, 150, 250), (15, 135, 250)]  # normal, hovered, pressed
SELECTED_ENTRY = (196, 223, 253)  # a selectable shown as selected, in a popup
WINDOW_BG = (240, 240, 240)
TITLE_FOCUSED = (209, 209, 209)
TITLE_UNFOCUSED = (245, 245, 245)
ENTRY_PITCH = 17  # one text line (13) plus the item spacing (4)
# The tools window's rows down to its combo box (which ends at row 103, or 120 below a status
# line); the paint-mode checkbox and the Play button beside it come at row 124 or 141.
TOOLS_UPPER_ROWS = 120
# The "Tiles" header that paint mode adds below the enemies, closed: a frame and its spacing.
TILES_HEADER = 23


def tools_upper(rect):
    """The part of the tools window at ``rect`` (x, y, w, h) that holds its save button and
    combo box."""
    x, y, w, h = rect
    return x, y, w, min(h, TOOLS_UPPER_ROWS)

# The fixture map courtyard.map: its width, tiles and enemies, and what loading it logs.
MAP_WIDTH = 4
MAP_TILES = ["WALL", "FLOOR", "DOOR", "FLOOR", "WALL"]  # DOOR takes a cell and draws nothing
MAP_ENEMIES = ["grunt", "archer"]
MAP_INFO = ["Map info:", "Map name: Courtyard", "Map author: tester", "Map version: 3",
            "Map size: 4x3", "Map tile count: 5", "Map enemy count: 2"]
EMPTY_MAP_INFO = ["Map info:", "Map name: ", "Map author: ", "Map version: ",
                  "Map size: 0x0", "Map tile count: 0", "Map enemy count: 0"]


def courtyard_text(tiles):
    """The fixture map courtyard.map with ``tiles``, as the editor writes it back."""
    return map_file_text(b"Courtyard", b"3", b"tester", 4, 3, (2, 2),
                         [t.encode() for t in tiles], [e.encode() for e in MAP_ENEMIES])


def read_ini_windows(path):
    """{window name: (x, y, w, h)} from a Dear ImGui settings file."""
    windows, name = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            m = re.fullmatch(r"\[Window\]\[(.*)\]", line)
            if m:
                name = m.group(1)
                windows[name] = [None, None]
            elif name and line.startswith(("Pos=", "Size=")):
                x, y = (int(v) for v in line.split("=", 1)[1].split(","))
                windows[name][0 if line.startswith("Pos=") else 1] = (x, y)
    return {n: ps[0] + ps[1] for n, ps in windows.items() if None not in ps}


def find_blocks(img, rect, colours, tolerance=6, min_run=4):
    """Boxes (x0, y0, x1, y1), half-open, of the areas of ``colours`` inside root ``rect``.

    A row takes part where it has a run of at least ``min_run`` such pixels; rows in a row
    whose runs overlap, and boxes that touch, form one box.  Sorted top to bottom.
    """
    x0, y0, x1, y1 = rect

    def matches(p):
        return any(all(abs(a - b) <= tolerance for a, b in zip(p, c)) for c in colours)

    boxes = []  # [x0, y0, x1, y1, last row]
    for y in range(y0, y1):
        row = img.data[(y * img.width + x0) * 3:(y * img.width + x1) * 3]
        runs, start = [], None
        for i in range(x1 - x0 + 1):
            hit = i < x1 - x0 and matches(row[i * 3:i * 3 + 3])
            if hit and start is None:
                start = i
            elif not hit and start is not None:
                if i - start >= min_run:
                    runs.append((x0 + start, x0 + i))
                start = None
        for a, b in runs:
            for box in boxes:
                if box[4] >= y - 1 and a < box[2] and box[0] < b:
                    box[0], box[2], box[3], box[4] = min(a, box[0]), max(b, box[2]), y + 1, y
                    break
            else:
                boxes.append([a, y, b, y + 1, y])
    merged = [tuple(b[:4]) for b in boxes]  # join touching boxes: a button around its label
    joined = True
    while joined:
        joined = False
        for i, j in ((i, j) for i in range(len(merged)) for j in range(i + 1, len(merged))):
            a, b = merged[i], merged[j]
            if a[0] <= b[2] and b[0] <= a[2] and a[1] <= b[3] and b[1] <= a[3]:
                merged[i] = (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))
                del merged[j]
                joined = True
                break
    return sorted(merged, key=lambda b: (b[1], b[0]))


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def main_window_buttons(buttons):
    """The Load button and the New map button of the main window from the button blocks found
    in it, or None unless they are exactly those two: "Load .map file" right of the path field,
    "New map" below them on a line of its own, at the window's left margin."""
    if len(buttons) != 2:
        return None
    load, new_map = buttons
    if new_map[1] <= load[3] or new_map[0] >= load[0] - 40:
        return None
    return load, new_map


class Session:
    """The running editor, its log and its screen, seen through window coordinates."""

    def __init__(self, test, xs, prog, wid=None):
        """``wid``: the editor's window, where more than one editor runs on the display."""
        self.test, self.xs, self.prog = test, xs, prog
        self.wid = wid or find_window(xs, TITLE, timeout=30 * TIMEOUT_SCALE, program=prog)
        self.left, self.top, w, h = window_geometry(xs, self.wid)
        test.assertEqual((w, h), (1280, 720), "editor window size")
        self.img = None
        self.shots = 0

    # -- log ---------------------------------------------------------------------------------
    def messages(self, since=0):
        with open(self.prog.stderr_path, "rb") as f:
            f.seek(since)
            return log_messages(f.read().decode("utf-8", "replace"))

    def expect_log(self, since, lines):
        """Wait until ``lines`` appear one right after the other in the log after ``since``."""
        def found():
            got = self.messages(since)
            return any(got[i:i + len(lines)] == lines for i in range(len(got) - len(lines) + 1))
        wait_until(found, what="log lines %r" % lines,
                      describe=lambda: "log since then: %r" % self.messages(since)[-40:])

    def sync(self):
        """Return once the editor has handled everything sent so far and drawn the result.

        X delivers input in order, so once the editor logs a key pressed after the other
        input, it has handled that input; a second key and a short wait cover the frame in
        which the first one was logged being drawn.
        """
        for _ in range(2):
            since = self.prog.log_offset()
            key_tap(self.xs, MARKER_KEY)
            self.prog.wait_for_log("Got key down", since=since)
        time.sleep(0.05)

    # -- input -------------------------------------------------------------------------------
    def point(self, x, y):
        move(self.xs, self.left + x, self.top + y)
        self.sync()
        time.sleep(SETTLE)

    def click(self, x, y, button=1):
        self.point(x, y)
        click(self.xs, button)
        self.sync()

    def type_into_field(self, field, text, replace):
        self.click(*field)
        time.sleep(SETTLE)  # the field becomes active in the frame after the press
        if replace:  # select all, held across frames so that the UI sees both keys down
            key_down(self.xs, "ctrl")
            key_down(self.xs, "a")
            time.sleep(0.1)
            key_up(self.xs, "a")
            key_up(self.xs, "ctrl")
        if text:
            type_text(self.xs, text)  # replaces the selection
        elif replace:
            hold_keys(self.xs, ["BackSpace"], 0.1)  # deletes it, shorter than a repeat
        self.sync()

    def page_down(self, hold=None):
        """Tap or hold Page Down; return how many times placement mode was toggled."""
        since = self.prog.log_offset()
        if hold:
            key_down(self.xs, "Next")
            time.sleep(hold)
            key_up(self.xs, "Next")
        else:
            key_tap(self.xs, "Next")
        self.prog.wait_for_log("Toggled place tile on click", since=since)
        self.sync()
        got = self.messages(since)
        toggles = [i for i, m in enumerate(got) if m == "Toggled place tile on click"]
        for i in toggles:
            self.test.assertGreater(i, 0)
            self.test.assertEqual(got[i - 1], "Got key down", "each toggle follows its key")
        return len(toggles)

    # -- screen ------------------------------------------------------------------------------
    def main_window_controls(self, main_rect):
        """The centre of the Load button in the main window at ``main_rect`` and a point in the
        path field left of it, found on a screenshot."""
        self.sync()
        self.shoot()
        buttons = self.blocks(main_rect, BUTTON_COLOURS)
        found = main_window_buttons(buttons)
        self.check(found is not None, "expected the Load and New map buttons in %r, found %r"
                   % (main_rect, buttons))
        load_button = centre(found[0])
        return load_button, (found[0][0] - 40, load_button[1])

    def shoot(self):
        self.img = screenshot(self.xs)
        return self.img

    def save_shot(self, label):
        self.shots += 1
        logs = os.path.dirname(self.prog.stderr_path)  # the artifacts directory
        path = os.path.join(logs, "editor-%02d-%s.png" % (self.shots, label))
        (self.img or self.shoot()).save_png(path)
        return path

    def pixel(self, x, y):
        return self.img.pixel(self.left + x, self.top + y)

    def root_rect(self, rect):
        x, y, w, h = rect
        return self.left + x, self.top + y, self.left + x + w, self.top + y + h

    def blocks(self, rect, colours):
        return [(b[0] - self.left, b[1] - self.top, b[2] - self.left, b[3] - self.top)
                for b in find_blocks(self.img, self.root_rect(rect), colours)]

    def check(self, ok, message):
        if not ok:
            self.test.fail("%s; screenshot %s" % (message, self.save_shot("check")))

    def expect_colour(self, x, y, colour, what):
        seen = self.pixel(x, y)
        self.check(colour_close(seen, colour),
                   "%s: expected %s at (%d, %d), seen %s" % (what, colour, x, y, seen))

    def expect_map(self, tiles, what, width=MAP_WIDTH):
        """The screen shows exactly ``tiles`` from the top-left, ``width`` to a row; with a
        width of 0 every tile starts a row of its own, the first one on the second row."""
        self.sync()
        self.shoot()
        cells = {(k % width, k // width) if width > 0 else (0, k + 1): name
                 for k, name in enumerate(tiles)}
        wrong = []
        for row in range(6):
            for col in range(MAP_WIDTH + 2):
                want = TILE_COLOURS.get(cells.get((col, row)), CLEAR)
                x, y = col * CELL, row * CELL
                seen = region_mean(self.img, self.left + x + 4, self.top + y + 4,
                                      self.left + x + CELL - 4, self.top + y + CELL - 4)
                if not colour_close(seen, want):
                    wrong.append("cell (%d, %d): expected %s, seen %s"
                                 % (col, row, want, tuple(round(c) for c in seen)))
        self.check(not wrong, "%s: the map on screen is not %r:\n  %s"
                   % (what, tiles, "\n  ".join(wrong)))


def drive(test, xs, prog, body):
    """Runs ``body(session)`` on the editor running as ``prog``; on a failure saves a
    screenshot and prints what the program logged before the failure goes on."""
    ed = None
    try:
        ed = Session(test, xs, prog)
        body(ed)
    except BaseException:
        if ed is not None and xs.running:
            try:
                ed.shoot()
                print("screen at the failure:", ed.save_shot("failure"), file=sys.stderr)
            except HarnessError:
                pass
        print(prog.describe(), file=sys.stderr)
        raise


HISTORY_PREFIXES = ("Undid ", "Redid ", "Nothing to undo", "Nothing to redo")


def make_workdir(with_settings):
    """A working folder for the editor: the texture fixtures, maps/courtyard.map, an empty
    out/ and, ``with_settings``, the settings fixture as imgui.ini.  The caller removes it."""
    work = tempfile.mkdtemp(prefix="dravel-editor-")
    for sub in ("assets/textures", "maps", "out"):
        os.makedirs(os.path.join(work, sub))
    for name in ("wall_brick.png", "floor.png"):
        shutil.copy(os.path.join(EDITOR_DATA, name), os.path.join(work, "assets", "textures"))
    shutil.copy(os.path.join(EDITOR_DATA, "courtyard.map"), os.path.join(work, "maps"))
    if with_settings:
        shutil.copy(os.path.join(EDITOR_DATA, "windows.ini"), os.path.join(work, "imgui.ini"))
    return work


class EditorDriver:
    """What a user does in the editor, on top of a Session."""

    def __init__(self, test, ed):
        self.test, self.ed = test, ed

    def shortcut(self, *keys):
        """Press keys together, held across a frame, and return the log offset before."""
        since = self.ed.prog.log_offset()
        hold_keys(self.ed.xs, list(keys), 0.1)  # shorter than the keyboard's repeat delay
        return since

    def keys(self, *keys):
        """:meth:`shortcut`, and return once the editor has handled it."""
        since = self.shortcut(*keys)
        self.ed.sync()
        return since

    def history_lines(self, since):
        return [m for m in self.ed.messages(since) if m.startswith(HISTORY_PREFIXES)]

    def expect_history(self, since, lines, what):
        """Exactly ``lines`` of the history were logged since ``since``."""
        if lines:
            self.ed.expect_log(since, [lines[-1]])
        self.ed.sync()
        self.test.assertEqual(self.history_lines(since), lines, what)

    def expect_no_save(self, since, what):
        self.ed.sync()
        saves = [m for m in self.ed.messages(since) if m.startswith("Saving map to")]
        self.test.assertEqual(saves, [], what)

    def tools_controls(self, tools_rect, status_line):
        """Centres of the save button and of the combo box's arrow; checks the status line."""
        ed = self.ed
        ed.shoot()
        found = ed.blocks(tools_upper(tools_rect), BUTTON_COLOURS)
        ed.check(len(found) == 2, "expected the save button and the combo box's arrow in the "
                 "tools window at %r, found %r" % (tools_rect, found))
        save, arrow = found
        gap = arrow[1] - save[3]
        ed.check(gap == ENTRY_PITCH + 4 if status_line else gap == 4,
                 "expected %s line between the save button %r and the combo box %r"
                 % ("a status" if status_line else "no", save, arrow))
        return centre(save), centre(arrow)


def run_session(test, work, body, env=None):
    """Runs ``body(session)`` on an editor started in ``work`` under a fresh Xvfb, with the
    variables of ``env`` (a dict) added to its environment."""
    with XServer() as xs, \
            start_program([DRAVEL_BIN, "-editor"], work, dict(xs.env, **(env or {})),
                          name="editor") as prog:
        def started(ed):
            prog.wait_for_log("Loading texture from path: assets/textures/floor.png")
            body(ed)

        drive(test, xs, prog, started)
