"""The editor's undo history, its shortcuts and its windows' first places, in a real window.

Two sessions under Xvfb, driven with xdotool through xharness.editor_ui.Session.
The first, with the settings fixture windows.ini, places and removes tiles and undoes
and redoes them with Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z against a model of every map the editor
went through, undoes a load and saves, types Ctrl+Z and Ctrl+Y into the path field, and saves
with Ctrl+S.  The second starts with no settings file and finds both UI windows' title bars on
the screen, clear of a 15x15 map.  Shortcuts are held across a frame, as a user presses them.
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import editor_ui, fixtures, runner, waiting, xinput, xserver  # noqa: E402

TITLE_COLOURS = [editor_ui.TITLE_FOCUSED, editor_ui.TITLE_UNFOCUSED]
# A title bar is 19 pixels high (the font's 13 and the frame padding), its top row under the
# window's one-pixel border: 18 rows of its colour, one pixel in from the window's corner.
TITLE_ROWS = 18


class Model:
    """Every map the editor went through, whole, and which one it shows."""

    def __init__(self):
        self.maps = [([], 0)]  # (tiles, width): the editor starts with the empty map
        self.steps = []  # steps[k] led from maps[k] to maps[k + 1]
        self.at = 0

    @property
    def tiles(self):
        return list(self.maps[self.at][0])

    @property
    def width(self):
        return self.maps[self.at][1]

    def change(self, what, tiles, width=None):
        del self.maps[self.at + 1:]
        del self.steps[self.at:]
        self.maps.append((list(tiles), self.width if width is None else width))
        self.steps.append(what)
        self.at += 1

    def undo(self):
        if self.at == 0:
            return "Nothing to undo"
        self.at -= 1
        return "Undid " + self.steps[self.at]

    def redo(self):
        if self.at == len(self.steps):
            return "Nothing to redo"
        self.at += 1
        return "Redid " + self.steps[self.at - 1]


class EditorHistory(unittest.TestCase):
    def setUp(self):
        self.work = None

    def tearDown(self):
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)

    def file_bytes(self, *parts):
        with open(os.path.join(self.work, *parts), "rb") as f:
            return f.read()

    def test_undo_redo_and_shortcuts(self):
        self.work = editor_ui.make_workdir(with_settings=True)
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        main_rect, tools_rect = layout[editor_ui.MAIN_WINDOW], layout[editor_ui.TOOLS_WINDOW]
        outside = (400, 600)  # in no UI window and in no cell of this test's maps

        def body(ed):
            user = editor_ui.EditorDriver(self, ed)
            model = Model()
            load_button, path_field = ed.main_window_controls(main_rect)

            # Before the first load Ctrl+S saves nothing: there is no tools window yet.
            ed.type_into_field(path_field, "maps/courtyard.map", replace=False)
            user.expect_no_save(user.shortcut("ctrl", "s"), "Ctrl+S before a load")

            def check(what):
                ed.expect_map(model.tiles, what, width=model.width)

            def undo(what):
                want = model.undo()
                user.expect_history(user.shortcut("ctrl", "z"), [want], what)
                check(what)

            def redo(keys, what):
                want = model.redo()
                user.expect_history(user.shortcut(*keys), [want], what)
                check(what)

            def place(name):
                ed.click(*outside)
                model.change("placing " + name, model.tiles + [name])
                check("placing " + name)

            def remove():
                ed.click(*outside, button=3)
                tiles = model.tiles
                if tiles:  # A right click that removes nothing is no change
                    model.change("removing " + tiles[-1], tiles[:-1])
                check("a right click")

            def load(path):
                since = ed.prog.log_offset()
                ed.click(*load_button)
                ed.expect_log(since, ["Loading map from: " + path])
                tiles = editor_ui.MAP_TILES if path == "maps/courtyard.map" else []
                model.change("loading " + path, tiles, editor_ui.MAP_WIDTH if tiles else 0)
                check("loading " + path)

            # A load, placements and a removal; undone and redone one by one.
            self.assertEqual(ed.page_down(), 1)
            load("maps/courtyard.map")
            ed.click(*outside)  # takes the focus from the tools window, places nothing
            place("WALL")
            place("WALL")
            remove()
            undo("Ctrl+Z undoes the removal")
            undo("Ctrl+Z undoes a placement")
            redo(["ctrl", "y"], "Ctrl+Y redoes the placement")
            redo(["ctrl", "shift", "z"], "Ctrl+Shift+Z redoes the removal")
            redo(["ctrl", "y"], "Ctrl+Y with nothing to redo")
            undo("Ctrl+Z undoes the removal again")
            undo("Ctrl+Z undoes the second placement")
            # A new change drops what could have been redone.
            place("WALL")
            redo(["ctrl", "y"], "Ctrl+Y after a new change")

            # Loading again by mistake discards the tiles; Ctrl+Z brings them back whole, and
            # the save writes them.
            before_reload = model.tiles
            load("maps/courtyard.map")
            undo("Ctrl+Z undoes the second load")
            self.assertEqual(model.tiles, before_reload)
            ed.type_into_field(path_field, "out/undone.map", replace=True)
            save_button, _ = user.tools_controls(tools_rect, status_line=False)
            since = ed.prog.log_offset()
            ed.click(*save_button)
            ed.expect_log(since, ["Saving map to: out/undone.map"])
            self.assertEqual(self.file_bytes("out", "undone.map"),
                             editor_ui.courtyard_text(before_reload))
            undo("saving is no change: Ctrl+Z undoes the placement before it")
            redo(["ctrl", "y"], "and Ctrl+Y redoes it")

            # In the path field Ctrl+Z and Ctrl+Y are the field's own: the text changes, the
            # map does not, and Ctrl+S saves to the path the field then shows.
            ed.type_into_field(path_field, "out/typed.map", replace=True)
            xinput.type_text(ed.xs, "X")
            ed.sync()
            since = user.shortcut("ctrl", "z")
            user.expect_history(since, [], "Ctrl+Z in the path field")
            check("Ctrl+Z in the path field")
            user.shortcut("ctrl", "s")
            ed.expect_log(since, ["Saving map to: out/typed.map"])
            self.assertEqual(self.file_bytes("out", "typed.map"),
                             editor_ui.courtyard_text(model.tiles))
            since = user.shortcut("ctrl", "y")
            user.shortcut("ctrl", "s")
            ed.expect_log(since, ["Saving map to: out/typed.mapX"])
            self.assertEqual(user.history_lines(since), [], "Ctrl+Y in the path field")
            self.assertEqual(self.file_bytes("out", "typed.mapX"),
                             editor_ui.courtyard_text(model.tiles))
            user.tools_controls(tools_rect, status_line=True)  # "Saved to ...", as the button

            # Ctrl+S outside the field saves as the button does, with a failure shown too.
            ed.click(*outside)  # the field lets the keyboard go; the UI loses the focus
            os.remove(os.path.join(self.work, "out", "typed.mapX"))
            since = user.shortcut("ctrl", "s")
            ed.expect_log(since, ["Saving map to: out/typed.mapX"])
            self.assertEqual(self.file_bytes("out", "typed.mapX"),
                             editor_ui.courtyard_text(model.tiles))
            ed.type_into_field(path_field, "nodir/x.map", replace=True)
            ed.click(*outside)
            since = user.shortcut("ctrl", "s")
            ed.expect_log(since, ["Saving map to: nodir/x.map",
                                  "Could not save map to nodir/x.map: No such file or "
                                  "directory"])
            user.tools_controls(tools_rect, status_line=True)
            self.assertFalse(os.path.exists(os.path.join(self.work, "nodir")))

            # Held down, Ctrl+Z repeats with the keyboard, back to the empty map and past it.
            since = ed.prog.log_offset()
            xinput.hold_keys(ed.xs, ["ctrl", "z"], 1.0 + 0.1 * (model.at + 2))
            ed.sync()
            got = user.history_lines(since)
            want = []
            while len(want) < len(got):
                want.append(model.undo())
            self.assertEqual(got, want, "the key repeats of a held Ctrl+Z")
            self.assertEqual(got[-2:], ["Nothing to undo"] * 2, "held past the first step")
            check("Ctrl+Z held down")

            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        editor_ui.run_session(self, self.work, body)

    def test_windows_start_clear_of_the_map(self):
        self.work = editor_ui.make_workdir(with_settings=False)
        # A 15x15 map: 480x480 pixels from the window's top-left corner at scale 1.
        tiles = ["WALL" if (k // 15 + k % 15) % 2 else "FLOOR" for k in range(225)]
        lines = ["MAPNAME square", "MAPSIZE 15x15", "MAPSCAL 1x1", "MAP"]
        with open(os.path.join(self.work, "maps", "square.map"), "w") as f:
            f.write("".join(line + "\n" for line in lines + ["TILE " + t for t in tiles]))
        whole = (0, 0, 1280, 720)

        def title_bars(ed):
            """Boxes of the UI windows' title bars seen on the screen, top to bottom."""
            img = ed.shoot()
            # A tight tolerance: the unfocused title's grey is close to the window's.
            found = editor_ui.find_blocks(img, ed.root_rect(whole), TITLE_COLOURS, tolerance=2)
            return [(b[0] - ed.left, b[1] - ed.top, b[2] - ed.left, b[3] - ed.top)
                    for b in found if b[3] - b[1] == TITLE_ROWS and b[2] - b[0] > 100]

        def body(ed):
            user = editor_ui.EditorDriver(self, ed)
            ed.sync()
            bars = title_bars(ed)
            ed.check(len(bars) == 1, "expected the main window's title bar, found %r" % bars)
            main = bars[0]
            below_main = (main[0], main[3], main[2] - main[0], 80)
            buttons = ed.blocks(below_main, editor_ui.BUTTON_COLOURS)
            found = editor_ui.main_window_buttons(buttons)
            ed.check(found is not None, "expected the Load and New map buttons under the title "
                     "bar %r, found %r" % (main, buttons))
            load_button = editor_ui.centre(found[0])
            ed.type_into_field((found[0][0] - 40, load_button[1]), "maps/square.map",
                               replace=False)
            since = ed.prog.log_offset()
            ed.click(*load_button)
            ed.expect_log(since, ["Loading map from: maps/square.map"])
            ed.sync()
            ed.shoot()
            for k in (0, 14, 210, 224):  # the map's corners are drawn
                x, y = k % 15 * fixtures.CELL + 16, k // 15 * fixtures.CELL + 16
                ed.expect_colour(x, y, fixtures.TILE_COLOURS[tiles[k]], "tile %d of the map" % k)

            bars = title_bars(ed)
            ed.check(len(bars) == 2, "expected two title bars, found %r" % bars)
            main, tools = bars
            for bar in bars:
                ed.check(bar[0] >= 640, "a title bar %r in the left half of the window" % (bar,))
            ed.expect_colour(main[0] + 4, main[1] + 4, editor_ui.TITLE_UNFOCUSED, "the main window")
            ed.expect_colour(tools[0] + 4, tools[1] + 4, editor_ui.TITLE_FOCUSED,
                             "the tools window")
            self.assertEqual(main[0], tools[0], "one above the other")
            tools_rect = (tools[0], tools[1], tools[2] - tools[0], 150)
            user.tools_controls(tools_rect, status_line=False)  # the tools window, whole

            # The user can still move a window: its title bar dragged down by 200 pixels.
            grip = (tools[2] - 30, tools[1] + 9)
            ed.point(*grip)
            xinput.mouse_down(ed.xs)
            ed.sync()
            for dy in (50, 100, 200):
                xinput.move(ed.xs, ed.left + grip[0], ed.top + grip[1] + dy)
                ed.sync()
            xinput.mouse_up(ed.xs)
            ed.sync()
            moved = title_bars(ed)
            ed.check(moved == [main, (tools[0], tools[1] + 200, tools[2], tools[3] + 200)],
                     "expected the tools window 200 pixels lower, title bars %r" % moved)

            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)
            written = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
            self.assertEqual(written[editor_ui.MAIN_WINDOW][:2], (main[0] - 1, main[1] - 1))
            self.assertEqual(written[editor_ui.TOOLS_WINDOW][:2], (tools[0] - 1, tools[1] + 199))

        editor_ui.run_session(self, self.work, body)


if __name__ == "__main__":
    runner.main()
