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
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import editor_ui, fixtures, processes, runner, waiting, xserver  # noqa: E402

class EditorSession(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dravel-editor-")
        for sub in ("assets/textures", "maps", "out"):
            os.makedirs(os.path.join(self.work, sub))
        for name in ("wall_brick.png", "floor.png"):
            shutil.copy(os.path.join(fixtures.EDITOR_DATA, name),
                        os.path.join(self.work, "assets", "textures"))
        shutil.copy(os.path.join(fixtures.EDITOR_DATA, "courtyard.map"),
                    os.path.join(self.work, "maps"))
        self.ini = os.path.join(self.work, "imgui.ini")  # the UI library's settings file
        shutil.copy(os.path.join(fixtures.EDITOR_DATA, "windows.ini"), self.ini)
        os.utime(self.ini, (1e9, 1e9))  # far in the past: a rewrite shows in the time
        self.layout = editor_ui.read_ini_windows(self.ini)
        self.main_rect = self.layout[editor_ui.MAIN_WINDOW]
        self.tools_rect = tx, ty, tw, th = self.layout[editor_ui.TOOLS_WINDOW]
        self.outside = (400, 600)  # in no UI window and in no cell of this test's maps
        self.tools_background = (tx + tw * 3 // 4, ty + th - 30)  # below the last control
        self.tools_title = (tx + tw - 40, ty + 9)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def file_bytes(self, *parts):
        with open(os.path.join(self.work, *parts), "rb") as f:
            return f.read()

    def test_edit_session(self):
        self.assertEqual(self.file_bytes("maps", "courtyard.map"),
                         editor_ui.courtyard_text(editor_ui.MAP_TILES),
                         "the fixture map is written as the editor writes maps")
        with xserver.XServer() as xs, \
                processes.start_program([fixtures.DRAVEL_BIN, "-editor"], self.work, xs.env,
                                        name="editor") as prog:
            editor_ui.drive(self, xs, prog, self.edit)

    def edit(self, ed):
        prog = ed.prog
        loaded = editor_ui.courtyard_text(editor_ui.MAP_TILES)
        prog.wait_for_log("Loading texture from path: assets/textures/floor.png")
        self.assertEqual(prog.stdout_text(), "-editor\n")

        # The main window stands where the settings file says; no tools window, no map yet.
        ed.sync()
        ed.shoot()
        buttons = ed.blocks(self.main_rect, editor_ui.BUTTON_COLOURS)
        found = editor_ui.main_window_buttons(buttons)
        ed.check(found is not None, "expected two buttons (Load, New map) in the main window at "
                 "%r, found %r" % (self.main_rect, buttons))
        load_button = editor_ui.centre(found[0])
        path_field = (found[0][0] - 40, load_button[1])  # the text field, left of the button
        ed.expect_colour(*path_field, (255, 255, 255), "the path field")
        ed.expect_colour(*self.tools_background, editor_ui.CLEAR, "no tools window before a load")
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
        ed.expect_log(since, ["Loading map from: maps/courtyard.map"] + editor_ui.MAP_INFO)
        tiles = list(editor_ui.MAP_TILES)  # what the editor's map holds from now on
        ed.expect_map(tiles, "after loading the fixture")
        ed.expect_colour(*self.tools_background, editor_ui.WINDOW_BG,
                         "the tools window after a load")

        def tools_controls(status_line):
            """The save button and the combo box's arrow; checks for a status text between."""
            ed.shoot()
            found = ed.blocks(editor_ui.tools_upper(self.tools_rect), editor_ui.BUTTON_COLOURS)
            ed.check(len(found) == 2, "expected the save button and the combo box's arrow in "
                     "the tools window at %r, found %r" % (self.tools_rect, found))
            save, arrow = found
            gap = arrow[1] - save[3]  # the item spacing, plus a text line if a status is shown
            ed.check(gap == editor_ui.ENTRY_PITCH + 4 if status_line else gap == 4,
                     "expected %s line between the save button %r and the combo box %r"
                     % ("a status" if status_line else "no", save, arrow))
            return editor_ui.centre(save), arrow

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
            ed.click(*editor_ui.centre(arrow))
            ed.expect_map(tiles, "a click on the combo box")
            popup = (self.tools_rect[0], arrow[3], self.tools_rect[2], 3 * editor_ui.ENTRY_PITCH)
            marked = ed.blocks(popup, [editor_ui.SELECTED_ENTRY])
            ed.check(len(marked) == 1, "expected one entry shown as selected in the open list "
                     "under the combo box, found %r" % marked)
            x, y = marked[0][0] + 10, editor_ui.centre(marked[0])[1]
            wall_y = y if selected == "WALL" else y - editor_ui.ENTRY_PITCH  # "WALL" comes first
            since = prog.log_offset()
            ed.click(x, wall_y if name == "WALL" else wall_y + editor_ui.ENTRY_PITCH)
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
        ed.expect_colour(*self.tools_title, editor_ui.TITLE_UNFOCUSED,
                         "the tools window without focus")
        ed.click(*self.tools_background)
        tiles.append("FLOOR")
        ed.expect_map(tiles, "a click on the tools window's background")
        ed.expect_colour(*self.tools_title, editor_ui.TITLE_FOCUSED,
                         "the tools window after a click in it")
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
        self.assertEqual(self.file_bytes("out", "edited.map"), editor_ui.courtyard_text(tiles))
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
        self.assertEqual(self.file_bytes("out", "edited.map"), editor_ui.courtyard_text(tiles))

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
                              "directory"] + editor_ui.EMPTY_MAP_INFO)
        ed.expect_map([], "after loading a missing file")
        tools_controls(status_line=True)  # "Could not read ..."

        # An empty path starts a new, empty map, of width 0: placed tiles go down one column
        # from the second row.
        ed.type_into_field(path_field, "", replace=True)
        since = prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: ",
                              "Could not read map file : No such file or directory"]
                      + editor_ui.EMPTY_MAP_INFO)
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
        xserver.close_window(ed.xs, ed.wid)
        prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)
        self.assertEqual(prog.stdout_text(), "-editor\n")
        self.assertGreater(os.path.getmtime(self.ini), 1e9 + 1, "imgui.ini rewritten")
        written = editor_ui.read_ini_windows(self.ini)
        for name in (editor_ui.MAIN_WINDOW, editor_ui.TOOLS_WINDOW):
            self.assertEqual(written.get(name), self.layout[name], "%s in imgui.ini" % name)
        self.assertEqual(self.file_bytes("maps", "courtyard.map"), loaded, "the loaded file")


if __name__ == "__main__":
    runner.main()
