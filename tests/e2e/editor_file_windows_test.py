"""New asks where, Save as, Open map and the messages of steps, in a real window under Xvfb.

Each session runs with HOME and XDG_STATE_HOME in a temporary folder of its own, and the
settings fixture windows.ini.  Ctrl+N on an edited map says what it replaced, takes a file of
its own (untitled.map, then untitled-2.map) so that Ctrl+S leaves the old file as it was, and
Ctrl+Z brings the edited map and its path back; a file typed in its last field names the map,
and one that holds another map is taken only at the second Enter.  Save as writes a fresh path
at once, asks before replacing another file and replaces it at the second Enter, and the path
field then holds the new path; Escape closes it.  Open map opens by its filter, lists the
recent files first (Enter, Down), opens with a double click, and still knows the recent files
in the next run, which it keeps in the state folder alone; a state folder that cannot be
written stops no save and is said once.  In paint mode each step says
itself: a stroke after a save takes the save's lines away, a second enemy on a cell says so, a
resize says its sizes and the enemies it leaves outside; a 0x0 map takes a new name without a
resize.
"""

import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import (  # noqa: E402
    editor_ui, fixtures, images, map_tool, runner, waiting, xinput, xserver)

FIELD = (255, 255, 255)  # a text field's frame in the light style
QUESTION = (204, 0, 0)  # the question of Save as, the refusals of the map windows
CHOSEN_ROW = (186, 212, 243)  # Open map's chosen file, not hovered
# x, y, w, h: where the windows open, around the middle, left of the tools window; and wider,
# for the red text that no other window has
MIDDLE = (300, 160, 400, 400)
WIDE_MIDDLE = (300, 160, 700, 400)
GLYPH = 7  # the UI font's advance, a character
OUTSIDE = (640, 600)  # clear of the UI windows and of a 20x15 map


def cell(c, r):
    """The centre of a cell of a map drawn at 32 pixels from the top-left corner."""
    return c * fixtures.CELL + 16, r * fixtures.CELL + 16


class Files(editor_ui.EditorDriver):
    """What the user does with the file windows, and what they show."""

    def __init__(self, test, ed, work):
        super().__init__(test, ed)
        self.work = work

    def type(self, text):
        xinput.type_text(self.ed.xs, text)
        self.ed.sync()

    def read(self, path):
        return fixtures.read_bytes(os.path.join(self.work, path))

    def saves(self, since):
        self.ed.sync()
        return [m for m in self.ed.messages(since) if m.startswith("Saving map to: ")]

    def save(self, path):
        """Ctrl+S, which must write path; its bytes."""
        since = self.shortcut("ctrl", "s")
        self.ed.expect_log(since, ["Saving map to: " + path])
        self.ed.sync()
        return self.read(path)

    def fields(self):
        """The wide text fields of the window in the middle of the screen."""
        self.ed.sync()
        self.ed.shoot()
        return [b for b in self.ed.blocks(MIDDLE, [FIELD])
                if b[3] - b[1] >= 15 and b[2] - b[0] >= 100]

    def red_text_width(self):
        """How wide the red text in the middle of the screen is (0 for none)."""
        self.ed.sync()
        self.ed.shoot()
        x0, y0, w, h = WIDE_MIDDLE
        xs = [x for y in range(y0, y0 + h) for x in range(x0, x0 + w)
              if images.colour_close(self.ed.pixel(x, y), QUESTION, tolerance=30)]
        return max(xs) + 1 - min(xs) if xs else 0

    def paint_message_width(self, unsaved):
        """How wide the text of paint mode's message line is in the tools window: the line
        above "Unsaved changes" (when shown) above the Map properties button."""
        ed = self.ed
        ed.sync()
        ed.shoot()
        tools = (700, 200, 560, 520)
        big = sorted((b for b in ed.blocks(tools, editor_ui.BUTTON_COLOURS)
                      if b[3] - b[1] >= 15), key=lambda b: b[1])
        ed.check(len(big) == 4, "the save button, the combo box's arrow, Play and Map "
                 "properties, found %r" % big)
        properties = big[3]
        top = properties[1] - editor_ui.ENTRY_PITCH * (2 if unsaved else 1)
        xs = [x for y in range(top, top + 13) for x in range(properties[0], 1250)
              if sum(ed.pixel(x, y)) < 300]
        return max(xs) + 1 - min(xs) if xs else 0

    def expect_width(self, width, text, what):
        self.ed.check(abs(width - GLYPH * len(text)) <= GLYPH,
                      "%s: %r, %d pixels wide, is not the text shown (%d)"
                      % (what, text, GLYPH * len(text), width))


class EditorFileWindows(unittest.TestCase):
    def setUp(self):
        self.work = editor_ui.make_workdir(with_settings=True)
        self.home = fixtures.working_folder(self, "dravel-home-")
        self.state = os.path.join(self.home, "state")
        self.env = {"HOME": self.home, "XDG_STATE_HOME": self.state}
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        self.main_rect = layout[editor_ui.MAIN_WINDOW]
        self.tools_rect = layout[editor_ui.TOOLS_WINDOW]

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.work, relative)

    def run_editor(self, body):
        editor_ui.run_session(self, self.work, body, env=self.env)

    def load(self, ed, path):
        load_button, path_field = ed.main_window_controls(self.main_rect)
        ed.type_into_field(path_field, path, replace=True)
        since = ed.prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: " + path])
        ed.click(*OUTSIDE)  # the UI lets the keyboard and the focus go
        return since

    def test_new_map_asks_where_and_save_as_asks_before_replacing(self):
        courtyard = fixtures.read_bytes(self.path("maps/courtyard.map"))

        def body(ed):
            user = Files(self, ed, self.work)
            # An edited map: a tile placed in placement mode.
            self.assertEqual(ed.page_down(), 1)
            self.load(ed, "maps/courtyard.map")
            ed.click(*OUTSIDE)
            tiles = editor_ui.MAP_TILES + ["WALL"]
            ed.expect_map(tiles, "a tile placed")

            # Ctrl+N: the file field's default, a path of its own; the unsaved work it replaced
            # said; paint mode. Ctrl+S leaves the old file as it was.
            user.keys("ctrl", "n")
            self.assertEqual(len(user.fields()), 6, "New map's six fields, File the last")
            since = user.keys("Return")
            ed.expect_log(since, ["New map 20x15", "Replaced unsaved changes to "
                                  "maps/courtyard.map: Ctrl+Z brings them back", "Paint mode on"])
            self.assertEqual(user.save("maps/untitled.map"),
                             map_tool.new_room("20x15", "--name", "untitled"))
            self.assertEqual(user.read("maps/courtyard.map"), courtyard, "the old file")

            # Ctrl+Z brings the edited map back with its path.
            user.expect_history(user.shortcut("ctrl", "z"), ["Undid a new map 20x15"], "undo")
            self.assertEqual(user.save("maps/courtyard.map"), editor_ui.courtyard_text(tiles))

            # The next new map takes untitled-2.map: untitled.map is taken.
            user.keys("ctrl", "n")
            since = user.keys("Return")
            ed.expect_log(since, ["New map 20x15"])
            self.assertNotIn("Replaced", " ".join(ed.messages(since)), "nothing unsaved")
            self.assertEqual(user.save("maps/untitled-2.map"),
                             map_tool.new_room("20x15", "--name", "untitled-2"))

            # A file typed in the last field names the map; one that holds another map is
            # taken only at the second Enter.
            user.keys("ctrl", "n")
            for _ in range(5):
                user.keys("Tab")
            user.type("out/level.map")
            ed.expect_log(user.keys("Return"), ["New map 20x15"])
            self.assertEqual(user.save("out/level.map"),
                             map_tool.new_room("20x15", "--name", "level"))
            user.keys("ctrl", "n")
            for _ in range(5):
                user.keys("Tab")
            user.type("maps/courtyard.map")
            since = user.keys("Return")
            user.expect_width(user.red_text_width(),
                              "maps/courtyard.map exists: Enter again makes it the new map's file",
                              "New map's question")
            self.assertEqual([m for m in ed.messages(since) if m.startswith("New map")], [])
            user.keys("Escape")
            self.assertEqual(user.save("out/level.map"),
                             map_tool.new_room("20x15", "--name", "level"))

            # Save as to a fresh path: written at once, and the path field's path after.
            user.keys("ctrl", "shift", "s")
            self.assertEqual(len(user.fields()), 1, "Save as and its path field")
            user.type("out/fresh.map")  # replaces the selected path
            since = user.keys("Return")
            ed.expect_log(since, ["Saving map to: out/fresh.map", "Saved to out/fresh.map"])
            self.assertEqual(user.fields(), [], "closed once saved")
            level = map_tool.new_room("20x15", "--name", "level")
            self.assertEqual(user.read("out/fresh.map"), level)
            self.assertEqual(user.save("out/fresh.map"), level, "Ctrl+S saves there now")

            # Save as onto another file: the first Enter asks, the second replaces it.
            user.keys("ctrl", "shift", "s")
            user.type("maps/untitled.map")
            since = user.keys("Return")
            question = "maps/untitled.map exists: Enter again replaces it"
            user.expect_width(user.red_text_width(), question, "the question")
            self.assertEqual(user.saves(since), [], "nothing written at the first Enter")
            self.assertEqual(user.read("maps/untitled.map"),
                             map_tool.new_room("20x15", "--name", "untitled"))
            since = user.keys("Return")
            ed.expect_log(since, ["Saving map to: maps/untitled.map", "Saved to maps/untitled.map"])
            self.assertEqual(user.read("maps/untitled.map"), level)
            self.assertEqual(user.red_text_width(), 0)
            self.assertEqual(user.fields(), [])

            # Onto the map's own file it does not ask; Escape closes the window unsaved.
            since = user.keys("ctrl", "shift", "s")
            ed.expect_log(user.keys("Return"),
                          ["Saving map to: maps/untitled.map", "Saved to maps/untitled.map"])
            since = user.keys("ctrl", "shift", "s")
            self.assertEqual(len(user.fields()), 1)
            user.type("out/never.map")
            user.keys("Escape")
            self.assertEqual(user.fields(), [], "Escape closed Save as")
            self.assertEqual(user.saves(since), [])
            self.assertFalse(os.path.exists(self.path("out/never.map")))
            user.save("maps/untitled.map")  # the path field as it was

            # A save that fails says why in the window, which stays, and keeps the path field.
            user.keys("ctrl", "shift", "s")
            user.type("nodir/x.map")
            since = user.keys("Return")
            ed.expect_log(since, ["Saving map to: nodir/x.map", "Could not save map to "
                                  "nodir/x.map: No such file or directory"])
            user.expect_width(user.red_text_width(),
                              "Could not save to nodir/x.map: No such file or directory",
                              "the failure in Save as")
            self.assertEqual(len(user.fields()), 1, "Save as stays open")
            user.keys("Escape")
            user.save("maps/untitled.map")

            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        self.run_editor(body)

    def test_open_by_filter_and_the_recent_files_across_runs(self):
        for name, title in (("alpha", b"Alpha"), ("beta", b"Beta")):
            fixtures.write_file(self.path("maps/%s.map" % name), fixtures.map_file_text(
                title, b"1", b"t", 2, 1, (1, 1), [b"WALL", b"FLOOR"]))
        fixtures.write_file(self.path("out/gamma.map"), fixtures.map_file_text(
            b"Gamma", b"1", b"t", 1, 1, (1, 1), [b"WALL"]))
        before = sorted(os.listdir(self.path("maps"))), sorted(os.listdir(self.path("out")))

        def opened(ed, since, path):
            ed.expect_log(since, ["Loading map from: " + path])

        def first_run(ed):
            user = Files(self, ed, self.work)
            # No path yet: maps/ listed; the filter picks, Enter opens the first match.
            user.keys("ctrl", "o")
            self.assertEqual(len(user.fields()), 1, "Open map and its filter field")
            user.type("ALPH")
            opened(ed, user.keys("Return"), "maps/alpha.map")
            self.assertEqual(user.fields(), [], "closed once opened")
            user.keys("ctrl", "o")
            user.type("bet")
            opened(ed, user.keys("Return"), "maps/beta.map")
            # The recent ones first: Enter opens the last opened, Down the one before it.
            user.keys("ctrl", "o")
            opened(ed, user.keys("Return"), "maps/beta.map")
            user.keys("ctrl", "o")
            user.keys("Down")
            opened(ed, user.keys("Return"), "maps/alpha.map")
            # A click chooses a file, and Enter opens it: the filter has the keyboard again.
            user.keys("ctrl", "o")
            ed.shoot()
            rows = [b for b in ed.blocks(MIDDLE, [CHOSEN_ROW]) if b[2] - b[0] > 100]
            ed.check(len(rows) == 1, "the chosen file, maps/alpha.map: %r" % (rows,))
            x, y = editor_ui.centre(rows[0])
            ed.click(x, y + editor_ui.ENTRY_PITCH)  # the next one, maps/beta.map
            opened(ed, user.keys("Return"), "maps/beta.map")
            # Escape closes it, opening nothing.
            user.keys("ctrl", "o")
            user.type("court")
            since = user.keys("Escape")
            self.assertEqual(user.fields(), [])
            ed.sync()
            self.assertEqual([m for m in ed.messages(since) if m.startswith("Loading")], [])
            # A double click on a file opens it.
            user.keys("ctrl", "o")
            user.type("court")
            ed.shoot()
            rows = [b for b in ed.blocks(MIDDLE, [CHOSEN_ROW]) if b[2] - b[0] > 100]
            ed.check(len(rows) == 1, "one file matches 'court', chosen: %r" % (rows,))
            ed.point(*editor_ui.centre(rows[0]))
            since = ed.prog.log_offset()
            for _ in range(2):  # within the UI's double-click time, each press a frame long
                xinput.mouse_down(ed.xs)
                time.sleep(0.05)
                xinput.mouse_up(ed.xs)
                time.sleep(0.05)
            opened(ed, since, "maps/courtyard.map")
            # A save makes a file recent too; out/ is listed as the current path's folder.
            self.load(ed, "out/gamma.map")
            user.save("out/gamma.map")
            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        def second_run(ed):
            user = Files(self, ed, self.work)
            user.keys("ctrl", "o")
            opened(ed, user.keys("Return"), "out/gamma.map")
            # Each opened comes first: courtyard, gamma, beta, alpha; then beta, courtyard, ...
            for downs, path in ((1, "maps/courtyard.map"), (2, "maps/beta.map"),
                                (3, "maps/alpha.map")):
                user.keys("ctrl", "o")
                for _ in range(downs):
                    user.keys("Down")
                opened(ed, user.keys("Return"), path)
            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        self.run_editor(first_run)
        self.run_editor(second_run)
        # Kept in the state folder alone, as absolute paths, the most recent first.
        kept = fixtures.read_bytes(os.path.join(self.state, "dravel", "recent-maps")).decode()
        self.assertEqual(kept.splitlines(), [self.path(p) for p in (
            "maps/alpha.map", "maps/beta.map", "maps/courtyard.map", "out/gamma.map")])
        self.assertEqual((sorted(os.listdir(self.path("maps"))),
                          sorted(os.listdir(self.path("out")))), before)
        self.assertEqual(sorted(os.listdir(self.home)), ["state"], "nothing else in HOME")

    def test_a_state_folder_that_cannot_be_written_stops_nothing(self):
        fixtures.write_file(self.state, "")  # a file where the folder should be

        def body(ed):
            user = Files(self, ed, self.work)
            user.keys("ctrl", "n")
            ed.expect_log(user.keys("Return"), ["New map 20x15"])
            for _ in range(2):
                self.assertEqual(user.save("maps/untitled.map"),
                                 map_tool.new_room("20x15", "--name", "untitled"))
            self.load(ed, "maps/courtyard.map")
            said = [m for m in ed.messages() if m.startswith("Cannot keep the recent files in ")]
            self.assertEqual(len(said), 1, "said once: %r" % said)
            self.assertIn(self.state, said[0])
            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        self.run_editor(body)
        self.assertEqual(fixtures.read_bytes(self.state), b"", "the file left as it was")

    def test_each_step_says_what_it_did(self):
        def body(ed):
            user = Files(self, ed, self.work)
            user.keys("ctrl", "n")
            ed.expect_log(user.keys("Return"), ["New map 20x15", "Paint mode on"])
            user.save("maps/untitled.map")
            user.tools_controls(self.tools_rect, status_line=True)  # "Saved to ..."
            user.expect_width(user.paint_message_width(False), "Saved to maps/untitled.map",
                              "the message after the save")

            # A stroke: the save's lines go, the stroke's words come, logged.
            ed.point(*cell(2, 2))
            since = ed.prog.log_offset()
            xinput.mouse_down(ed.xs)
            ed.sync()
            xinput.move(ed.xs, ed.left + cell(5, 2)[0], ed.top + cell(5, 2)[1])
            ed.sync()
            xinput.mouse_up(ed.xs)
            ed.expect_log(since, ["Painted 4 cells with WALL"])
            user.tools_controls(self.tools_rect, status_line=False)
            user.expect_width(user.paint_message_width(True), "Painted 4 cells with WALL",
                              "the message after the stroke")

            # Enemies: a second one on a cell says so.
            ed.expect_log(user.keys("e"), ["Enemy tool on"])
            for c, r, line in ((4, 2, "Added enemy imp_4_2"),
                               (4, 2, "Added enemy imp_4_2 (2 enemies on this cell)"),
                               (15, 3, "Added enemy imp_15_3"),
                               (18, 12, "Added enemy imp_18_12")):
                since = ed.prog.log_offset()
                ed.click(*cell(c, r))
                ed.expect_log(since, [line])
            user.expect_width(user.paint_message_width(True), "Added enemy imp_18_12",
                              "the message after an enemy")

            # A resize says its sizes, and the enemies it leaves outside the grid.
            user.keys("ctrl", "m")
            user.type("10x10")
            since = user.keys("Return")
            line = "Resized 20x15 to 10x10, 2 enemies now outside the grid"
            ed.expect_log(since, [line])
            user.expect_width(user.paint_message_width(True), line, "the resize's message")
            user.expect_history(user.shortcut("ctrl", "z"), ["Undid resizing 20x15 to 10x10"],
                                "the resize undone")

            # A 0x0 map takes a new name alone: its size left as it was is no refusal.
            self.load(ed, "")
            user.keys("ctrl", "m")
            user.keys("Tab")
            user.keys("Tab")
            user.type("renamed")
            since = user.keys("Return")
            ed.expect_log(since, ["Changed the map's properties"])
            self.assertEqual(user.red_text_width(), 0, "no refusal")
            self.assertEqual(user.fields(), [], "the window closed")
            load_button, path_field = ed.main_window_controls(self.main_rect)
            ed.type_into_field(path_field, "out/renamed.map", replace=True)
            ed.click(*OUTSIDE)
            self.assertEqual(user.save("out/renamed.map"),
                             fixtures.map_file_text(b"renamed", b"", b"", 0, 0, (0, 0), []))

            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        self.run_editor(body)


if __name__ == "__main__":
    runner.main()
