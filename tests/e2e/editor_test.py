"""The map editor in a real window under Xvfb, driven with xdotool as a user drives it.

One editing session: type a path and load a map, switch placement mode with Page Down, place
and remove tiles with the mouse under the UI's focus rule, pick tiles in the combo box, save to
a new path and to a missing directory, load a missing file, and close the window.

Where the two UI windows stand comes from the settings fixture windows.ini, copied into the
working directory as imgui.ini; the buttons inside them are found on screenshots by their
colour, so the test does not depend on the exact metrics of the UI's font.  Positions below
are in window pixels (the UI's and the map's coordinates: the framebuffer scale is 1 under
Xvfb) unless a name says root.
"""

import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402

DRAVEL = os.environ["DRAVEL_BIN"]
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "editor")
TITLE = "Dear ImGui SDL2+SDL_Renderer example"
MAIN_WINDOW = "Dravel Map Editor"
TOOLS_WINDOW = "Map Editor Tools"

# Frames the UI needs to see the pointer where it now is before a press is judged.
SETTLE = 0.15 * xh.TIMEOUT_SCALE
# A key the editor only logs: the UI has no use for it, neither in the text field nor in a popup.
MARKER_KEY = "F9"

CLEAR = (114, 140, 153)
TILE_COLOURS = {"WALL": (255, 0, 0), "FLOOR": (0, 0, 255)}  # the texture fixtures
CELL = 32
# Dear ImGui's light style, as drawn over its window background.
BUTTON_COLOURS = [(170, 204, 244), (66, 150, 250), (15, 135, 250)]  # normal, hovered, pressed
SELECTED_ENTRY = (196, 223, 253)  # a selectable shown as selected, in a popup
WINDOW_BG = (240, 240, 240)
TITLE_FOCUSED = (209, 209, 209)
TITLE_UNFOCUSED = (245, 245, 245)
ENTRY_PITCH = 17  # one text line (13) plus the item spacing (4)

# The fixture map, line by line as the editor writes it back.
MAP_HEADER = ["MAPNAME Courtyard", "MAPVERS 3", "MAPAUTH tester", "MAPSIZE 4x3", "MAPSCAL 2x2"]
MAP_WIDTH = 4
MAP_TILES = ["WALL", "FLOOR", "DOOR", "FLOOR", "WALL"]  # DOOR takes a cell and draws nothing
MAP_ENEMIES = ["grunt", "archer"]
MAP_INFO = ["Map info:", "Map name: Courtyard", "Map author: tester", "Map version: 3",
            "Map size: 4x3", "Map tile count: 5", "Map enemy count: 2"]
EMPTY_MAP_INFO = ["Map info:", "Map name: ", "Map author: ", "Map version: ",
                  "Map size: 0x0", "Map tile count: 0", "Map enemy count: 0"]


def map_text(tiles):
    lines = MAP_HEADER + ["MAP"] + ["TILE " + t for t in tiles]
    lines += ["ENEMYS"] + ["ENEMY " + e for e in MAP_ENEMIES] + ["ENDMAP"]
    return "".join(line + "\n" for line in lines).encode()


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


class Session:
    """The running editor, its log and its screen, seen through window coordinates."""

    def __init__(self, test, xs, prog):
        self.test, self.xs, self.prog = test, xs, prog
        self.wid = xh.find_window(xs, TITLE, timeout=30 * xh.TIMEOUT_SCALE, program=prog)
        self.left, self.top, w, h = xh.window_geometry(xs, self.wid)
        test.assertEqual((w, h), (1280, 720), "editor window size")
        self.img = None
        self.shots = 0

    # -- log ---------------------------------------------------------------------------------
    def messages(self, since=0):
        with open(self.prog.stderr_path, "rb") as f:
            f.seek(since)
            text = f.read().decode("utf-8", "replace")
        return [line[len("INFO: "):] if line.startswith("INFO: ") else line
                for line in text.splitlines()]

    def expect_log(self, since, lines):
        """Wait until ``lines`` appear one right after the other in the log after ``since``."""
        def found():
            got = self.messages(since)
            return any(got[i:i + len(lines)] == lines for i in range(len(got) - len(lines) + 1))
        xh.wait_until(found, what="log lines %r" % lines,
                      describe=lambda: "log since then: %r" % self.messages(since)[-40:])

    def sync(self):
        """Return once the editor has handled everything sent so far and drawn the result.

        X delivers input in order, so once the editor logs a key pressed after the other
        input, it has handled that input; a second key and a short wait cover the frame in
        which the first one was logged being drawn.
        """
        for _ in range(2):
            since = self.prog.log_offset()
            xh.key_tap(self.xs, MARKER_KEY)
            self.prog.wait_for_log("Got key down", since=since)
        time.sleep(0.05)

    # -- input -------------------------------------------------------------------------------
    def point(self, x, y):
        xh.move(self.xs, self.left + x, self.top + y)
        self.sync()
        time.sleep(SETTLE)

    def click(self, x, y, button=1):
        self.point(x, y)
        xh.click(self.xs, button)
        self.sync()

    def type_into_field(self, field, text, replace):
        self.click(*field)
        time.sleep(SETTLE)  # the field becomes active in the frame after the press
        if replace:  # select all, held across frames so that the UI sees both keys down
            xh.key_down(self.xs, "ctrl")
            xh.key_down(self.xs, "a")
            time.sleep(0.1)
            xh.key_up(self.xs, "a")
            xh.key_up(self.xs, "ctrl")
        if text:
            xh.type_text(self.xs, text)  # replaces the selection
        elif replace:
            xh.hold_keys(self.xs, ["BackSpace"], 0.1)  # deletes it, shorter than a repeat
        self.sync()

    def page_down(self, hold=None):
        """Tap or hold Page Down; return how many times placement mode was toggled."""
        since = self.prog.log_offset()
        if hold:
            xh.key_down(self.xs, "Next")
            time.sleep(hold)
            xh.key_up(self.xs, "Next")
        else:
            xh.key_tap(self.xs, "Next")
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
        self.check(len(buttons) == 1, "expected the Load button in %r, found %r"
                   % (main_rect, buttons))
        load_button = centre(buttons[0])
        return load_button, (buttons[0][0] - 40, load_button[1])

    def shoot(self):
        self.img = xh.screenshot(self.xs)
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
        self.check(xh.colour_close(seen, colour),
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
                seen = xh.region_mean(self.img, self.left + x + 4, self.top + y + 4,
                                      self.left + x + CELL - 4, self.top + y + CELL - 4)
                if not xh.colour_close(seen, want):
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
            except xh.HarnessError:
                pass
        print(prog.describe(), file=sys.stderr)
        raise


class EditorSession(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dravel-editor-")
        for sub in ("assets/textures", "maps", "out"):
            os.makedirs(os.path.join(self.work, sub))
        for name in ("wall_brick.png", "floor.png"):
            shutil.copy(os.path.join(DATA, name), os.path.join(self.work, "assets", "textures"))
        shutil.copy(os.path.join(DATA, "courtyard.map"), os.path.join(self.work, "maps"))
        self.ini = os.path.join(self.work, "imgui.ini")  # the UI library's settings file
        shutil.copy(os.path.join(DATA, "windows.ini"), self.ini)
        os.utime(self.ini, (1e9, 1e9))  # far in the past: a rewrite shows in the time
        self.layout = read_ini_windows(self.ini)
        self.main_rect = self.layout[MAIN_WINDOW]
        self.tools_rect = tx, ty, tw, th = self.layout[TOOLS_WINDOW]
        self.outside = (400, 600)  # in no UI window and in no cell of this test's maps
        self.tools_background = (tx + tw * 3 // 4, ty + th - 30)  # below the last control
        self.tools_title = (tx + tw - 40, ty + 9)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def file_bytes(self, *parts):
        with open(os.path.join(self.work, *parts), "rb") as f:
            return f.read()

    def test_edit_session(self):
        self.assertEqual(self.file_bytes("maps", "courtyard.map"), map_text(MAP_TILES),
                         "the fixture map is written as the editor writes maps")
        with xh.XServer() as xs, \
                xh.start_program([DRAVEL, "-editor"], self.work, xs.env, name="editor") as prog:
            drive(self, xs, prog, self.edit)

    def edit(self, ed):
        prog = ed.prog
        loaded = map_text(MAP_TILES)
        prog.wait_for_log("Loading texture from path: assets/textures/floor.png")
        self.assertEqual(prog.stdout_text(), "-editor\n")

        # The main window stands where the settings file says; no tools window, no map yet.
        ed.sync()
        ed.shoot()
        buttons = ed.blocks(self.main_rect, BUTTON_COLOURS)
        ed.check(len(buttons) == 1, "expected one button (Load) in the main window at %r, "
                 "found %r" % (self.main_rect, buttons))
        load_button = centre(buttons[0])
        path_field = (buttons[0][0] - 40, load_button[1])  # the text field, left of the button
        ed.expect_colour(*path_field, (255, 255, 255), "the path field")
        ed.expect_colour(*self.tools_background, CLEAR, "no tools window before a load")
        ed.expect_map([], "before a load")

        # Page Down toggles placement mode while the path field has the keyboard, and again
        # on every key repeat while it is held.
        ed.type_into_field(path_field, "maps/courtyard.map", replace=False)
        self.assertEqual(ed.page_down(), 1, "one toggle for one press")
        place = True
        toggles = ed.page_down(hold=1.2)
        self.assertGreaterEqual(toggles, 2, "a held Page Down toggles on its key repeats")
        place ^= toggles % 2 == 1
        if not place:
            self.assertEqual(ed.page_down(), 1)

        # Load the typed path: the tools window appears and the tiles are drawn.
        since = prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/courtyard.map"] + MAP_INFO)
        tiles = list(MAP_TILES)  # what the editor's map holds from now on
        ed.expect_map(tiles, "after loading the fixture")
        ed.expect_colour(*self.tools_background, WINDOW_BG, "the tools window after a load")

        def tools_controls(status_line):
            """The save button and the combo box's arrow; checks for a status text between."""
            ed.shoot()
            found = ed.blocks(self.tools_rect, BUTTON_COLOURS)
            ed.check(len(found) == 2, "expected the save button and the combo box's arrow in "
                     "the tools window at %r, found %r" % (self.tools_rect, found))
            save, arrow = found
            gap = arrow[1] - save[3]  # the item spacing, plus a text line if a status is shown
            ed.check(gap == ENTRY_PITCH + 4 if status_line else gap == 4,
                     "expected %s line between the save button %r and the combo box %r"
                     % ("a status" if status_line else "no", save, arrow))
            return centre(save), arrow

        def place_outside(name, what):
            """The UI has the focus: a first click only takes it away, the second one places."""
            ed.click(*self.outside)
            ed.expect_map(tiles, what + ": the first click outside only takes the focus away")
            ed.click(*self.outside)
            tiles.append(name)
            ed.expect_map(tiles, what + ": the second click outside places " + name)

        def pick(name, selected):
            """Open the combo box (the pointer rests on it: nothing placed), pick ``name``."""
            _, arrow = tools_controls(status_line=False)
            ed.click(*centre(arrow))
            ed.expect_map(tiles, "a click on the combo box")
            popup = (self.tools_rect[0], arrow[3], self.tools_rect[2], 3 * ENTRY_PITCH)
            marked = ed.blocks(popup, [SELECTED_ENTRY])
            ed.check(len(marked) == 1, "expected one entry shown as selected in the open list "
                     "under the combo box, found %r" % marked)
            x, y = marked[0][0] + 10, centre(marked[0])[1]
            wall_y = y if selected == "WALL" else y - ENTRY_PITCH  # "WALL" is listed first
            since = prog.log_offset()
            ed.click(x, wall_y if name == "WALL" else wall_y + ENTRY_PITCH)
            ed.expect_log(since, ["Selected tile: " + name])
            ed.expect_map(tiles, "a click on an entry of the list")

        # The focus rule, with placement on.  The tools window took the focus when it appeared.
        place_outside("WALL", "after the load")
        # The UI has no focus now, yet a press on a control the pointer rests on places nothing.
        pick("WALL", selected="WALL")  # the one already selected: logged again
        place_outside("WALL", "after picking WALL")
        pick("FLOOR", selected="WALL")
        place_outside("FLOOR", "after picking FLOOR")

        # A press on the tools window's background, UI unfocused, places and focuses it.
        ed.expect_colour(*self.tools_title, TITLE_UNFOCUSED, "the tools window without focus")
        ed.click(*self.tools_background)
        tiles.append("FLOOR")
        ed.expect_map(tiles, "a click on the tools window's background")
        ed.expect_colour(*self.tools_title, TITLE_FOCUSED, "the tools window after a click in it")
        # Right clicks remove nothing while a UI window has the focus ...
        for _ in range(3):
            ed.click(*self.outside, button=3)
        ed.expect_map(tiles, "right clicks while the tools window has the focus")
        # ... and remove the last tile once it is gone.
        ed.click(*self.outside)
        ed.expect_map(tiles, "a click outside taking the focus away")
        for _ in range(2):
            ed.click(*self.outside, button=3)
            tiles.pop()
            ed.expect_map(tiles, "a right click outside")

        # Save to a new path; the pointer rests on the field and on the button: nothing placed.
        ed.type_into_field(path_field, "out/edited.map", replace=True)
        save_button, _ = tools_controls(status_line=False)
        since = prog.log_offset()
        ed.click(*save_button)
        ed.expect_log(since, ["Saving map to: out/edited.map"])
        ed.expect_map(tiles, "clicks on the path field and on the save button")
        tools_controls(status_line=True)  # "Saved to ..."
        self.assertEqual(self.file_bytes("out", "edited.map"), map_text(tiles))
        self.assertEqual(self.file_bytes("maps", "courtyard.map"), loaded, "the loaded file")

        # Placement off: no click changes the map, as saving it again shows.
        self.assertEqual(ed.page_down(), 1)
        for point in (self.outside, self.outside, self.outside, self.tools_background):
            ed.click(*point)
        ed.expect_map(tiles, "left clicks with placement off")
        for button in (1, 3, 3):  # the focus taken away, then right clicks
            ed.click(*self.outside, button=button)
        ed.expect_map(tiles, "right clicks with placement off")
        os.remove(os.path.join(self.work, "out", "edited.map"))
        since = prog.log_offset()
        ed.click(*save_button)
        ed.expect_log(since, ["Saving map to: out/edited.map"])
        self.assertEqual(self.file_bytes("out", "edited.map"), map_text(tiles))

        # A save into a missing directory says why and creates nothing.
        before = sorted(os.listdir(self.work))
        ed.type_into_field(path_field, "nodir/x.map", replace=True)
        since = prog.log_offset()
        ed.click(*save_button)
        ed.expect_log(since, ["Saving map to: nodir/x.map",
                              "Could not save map to nodir/x.map: No such file or directory"])
        tools_controls(status_line=True)  # "Could not save to ..."
        self.assertEqual(sorted(os.listdir(self.work)), before)
        self.assertEqual(os.listdir(os.path.join(self.work, "out")), ["edited.map"])

        # Loading a missing file gives the empty map: no tiles drawn; the tools window stays.
        ed.type_into_field(path_field, "maps/missing.map", replace=True)
        since = prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/missing.map",
                              "Could not read map file maps/missing.map: No such file or "
                              "directory"] + EMPTY_MAP_INFO)
        ed.expect_map([], "after loading a missing file")
        tools_controls(status_line=True)  # "Could not read ..."

        # An empty path starts a new, empty map, of width 0: placed tiles go down one column
        # from the second row.
        ed.type_into_field(path_field, "", replace=True)
        since = prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: ",
                              "Could not read map file : No such file or directory"]
                      + EMPTY_MAP_INFO)
        tools_controls(status_line=True)  # "New, empty map"
        self.assertEqual(ed.page_down(), 1)  # placement on again
        tiles = []
        ed.click(*self.outside)  # takes the focus away from the main window
        ed.expect_map(tiles, "the first click outside after loading", width=0)
        for _ in range(2):  # FLOOR is still the selected tile: it survives loads
            ed.click(*self.outside)
            tiles.append("FLOOR")
            ed.expect_map(tiles, "a tile placed on the new map", width=0)

        # Closed through the window system: a clean end that writes the UI's settings file.
        xh.close_window(ed.xs, ed.wid)
        prog.expect_exit(0, timeout=10 * xh.TIMEOUT_SCALE)
        self.assertEqual(prog.stdout_text(), "-editor\n")
        self.assertGreater(os.path.getmtime(self.ini), 1e9 + 1, "imgui.ini rewritten")
        written = read_ini_windows(self.ini)
        for name in (MAIN_WINDOW, TOOLS_WINDOW):
            self.assertEqual(written.get(name), self.layout[name], "%s in imgui.ini" % name)
        self.assertEqual(self.file_bytes("maps", "courtyard.map"), loaded, "the loaded file")


if __name__ == "__main__":
    unittest.main()
