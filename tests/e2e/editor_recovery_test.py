"""The editor keeps unsaved work across a quit and a kill, in a real window under Xvfb.

Each test runs the editor more than once in one working folder, with HOME and
XDG_STATE_HOME in a temporary folder of its own, each run on a fresh Xvfb: a placement
closed with the window comes back at the next start as one step (Ctrl+Z gives the file's map,
Ctrl+Y the work again, Ctrl+S saves it and the record goes); a stroke in paint mode survives
a kill -9 one second later; a clean quit leaves nothing, and the next start is pixel for
pixel that of an editor never run; a file changed on disk meanwhile is not written over; and
a state folder that cannot be made, or a full one, is said once while editing, saving and
quitting go on.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import editor_ui, fixtures, processes, runner, waiting, xinput, xserver  # noqa: E402

COURTYARD = "maps/courtyard.map"
OUTSIDE = (400, 600)  # in no UI window and in no cell of the fixture map
RESTORED = "Restored unsaved changes to " + COURTYARD


class EditorRecovery(unittest.TestCase):
    def setUp(self):
        self.work = editor_ui.make_workdir(with_settings=True)
        self.home = tempfile.mkdtemp(prefix="dravel-home-")
        self.state_home = os.path.join(self.home, "state")
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        self.main_rect = layout[editor_ui.MAIN_WINDOW]
        self.tools_rect = layout[editor_ui.TOOLS_WINDOW]

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)

    # -- runs ----------------------------------------------------------------------------------
    def run_editor(self, body, state_home=None, argv=None):
        """Runs the editor in the working folder on an Xvfb of its own; body(ed, user) ends it."""
        with xserver.XServer() as xs:
            env = dict(xs.env, HOME=self.home, XDG_STATE_HOME=state_home or self.state_home)
            argv = argv or [fixtures.DRAVEL_BIN, "-editor"]
            with processes.start_program(argv, self.work, env, name="editor") as prog:
                def started(ed):
                    prog.wait_for_log("Loading texture from path: assets/textures/floor.png")
                    body(ed, editor_ui.EditorDriver(self, ed))

                editor_ui.drive(self, xs, prog, started)

    def close(self, ed):
        xserver.close_window(ed.xs, ed.wid)
        ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

    def records(self):
        """The recovery records in the state folder (where the recent files are kept too)."""
        folder = os.path.join(self.state_home, "dravel")
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        return [n for n in names if n.startswith("recovery-") and n.endswith(".record")]

    def file_bytes(self, relative):
        with open(os.path.join(self.work, relative), "rb") as f:
            return f.read()

    def load(self, ed, path=COURTYARD):
        load_button, path_field = ed.main_window_controls(self.main_rect)
        ed.type_into_field(path_field, path, replace=False)
        since = ed.prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: " + path])
        self.path_field = path_field

    def place_wall(self, ed):
        """Placement on, then a click that places WALL after the map's tiles."""
        self.assertEqual(ed.page_down(), 1)
        ed.click(*OUTSIDE)  # takes the focus from the tools window, places nothing
        ed.click(*OUTSIDE)
        ed.expect_map(editor_ui.MAP_TILES + ["WALL"], "a WALL placed")

    def expect_restored(self, ed, line, tiles):
        ed.expect_log(0, [line])
        ed.expect_map(tiles, "the restored map")
        editor_ui.EditorDriver(self, ed).tools_controls(self.tools_rect, status_line=True)

    def expect_left_alone(self):
        """Nothing was written into the working folder or beside the map."""
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "maps"))), ["courtyard.map"])
        self.assertEqual(os.listdir(os.path.join(self.work, "out")), [])

    # -- tests ---------------------------------------------------------------------------------
    def test_closed_with_unsaved_work_it_comes_back_undoes_and_saves(self):
        original = self.file_bytes(COURTYARD)
        placed = editor_ui.MAP_TILES + ["WALL"]

        def paint_and_close(ed, user):
            self.load(ed)
            self.place_wall(ed)
            self.close(ed)

        self.run_editor(paint_and_close)
        self.assertEqual(len(self.records()), 1, "one record for the working folder")
        self.assertEqual(self.file_bytes(COURTYARD), original, "the map file as it was")
        self.expect_left_alone()

        def restore_undo_save(ed, user):
            self.expect_restored(ed, RESTORED, placed)
            user.expect_history(user.shortcut("ctrl", "z"),
                                ["Undid restoring unsaved changes to " + COURTYARD], "Ctrl+Z")
            ed.expect_map(editor_ui.MAP_TILES, "Ctrl+Z gives the map as its file holds it")
            user.expect_history(user.shortcut("ctrl", "y"),
                                ["Redid restoring unsaved changes to " + COURTYARD], "Ctrl+Y")
            ed.expect_map(placed, "Ctrl+Y gives the work again")
            since = user.shortcut("ctrl", "s")
            ed.expect_log(since, ["Saving map to: " + COURTYARD])
            self.assertEqual(self.file_bytes(COURTYARD), editor_ui.courtyard_text(placed))
            waiting.wait_until(lambda: self.records() == [], what="the record removed by the save")
            self.close(ed)

        self.run_editor(restore_undo_save)
        self.assertEqual(self.records(), [], "a quit with nothing unsaved leaves no record")

        # Nothing to restore: the start is that of an editor that never kept anything.
        starts = []

        def first_screen(ed, user):
            ed.sync()
            time.sleep(0.5)
            ed.sync()
            starts.append((ed.shoot(), ed.messages()))
            self.close(ed)

        self.run_editor(first_screen)
        self.run_editor(first_screen, state_home=os.path.join(self.home, "never-used"))
        (after, after_log), (never, never_log) = starts
        self.assertEqual(after.data, never.data, "the start after a clean quit, pixel for pixel")
        self.assertEqual([m for m in after_log if "unsaved" in m], [])
        self.assertEqual(after_log, never_log)

    def test_a_stroke_survives_a_kill_one_second_later(self):
        def stroke(ed, first, last):
            """A left drag of WALL along row 0 from cell column first to last."""
            ed.point(fixtures.CELL * first + 16, 16)
            xinput.mouse_down(ed.xs, 1)
            ed.sync()
            xinput.move(ed.xs, ed.left + fixtures.CELL * last + 16, ed.top + 16)
            ed.sync()
            xinput.mouse_up(ed.xs, 1)
            ed.sync()

        def stroke_and_kill(ed, user):
            self.load(ed)
            since = ed.prog.log_offset()
            xinput.key_tap(ed.xs, "p")
            ed.expect_log(since, ["Paint mode on"])
            ed.sync()
            # Row 0 holds WALL FLOOR DOOR FLOOR. The first stroke begins the record; the
            # second, soon after, is appended to it within the second that follows.
            stroke(ed, 1, 1)
            stroke(ed, 2, 3)
            time.sleep(1.0)
            ed.prog.kill()

        self.run_editor(stroke_and_kill)
        self.assertEqual(len(self.records()), 1)

        def restored(ed, user):
            self.expect_restored(ed, RESTORED, ["WALL"] * 5)
            self.close(ed)

        self.run_editor(restored)
        self.assertEqual(len(self.records()), 1, "still unsaved: still kept")

    def test_a_file_changed_on_disk_is_not_written_over(self):
        def paint_and_close(ed, user):
            self.load(ed)
            self.place_wall(ed)
            self.close(ed)

        self.run_editor(paint_and_close)
        changed = b"MAPNAME changed elsewhere\nMAPSIZE 1x1\nMAP\nTILE FLOOR\nENDMAP\n"
        with open(os.path.join(self.work, COURTYARD), "wb") as f:
            f.write(changed)

        def restored_without_path(ed, user):
            self.expect_restored(ed, RESTORED + " as a map without a path: " + COURTYARD +
                                 " changed on disk since", editor_ui.MAP_TILES + ["WALL"])
            since = user.shortcut("ctrl", "s")
            ed.expect_log(since, ["Saving map to: "])  # the path field is empty
            self.assertEqual(self.file_bytes(COURTYARD), changed)
            user.expect_history(user.shortcut("ctrl", "z"),
                                ["Undid restoring unsaved changes to " + COURTYARD], "Ctrl+Z")
            ed.expect_map([], "Ctrl+Z gives the empty map the editor starts with", width=0)
            self.close(ed)

        self.run_editor(restored_without_path)
        self.assertEqual(self.file_bytes(COURTYARD), changed)

    def fault_session(self, state_home, reason, argv=None):
        """Editing with a state folder that cannot take the record: said once, in the log and
        in the tools window; placing, saving and quitting go on."""
        folder = os.path.join(state_home, "dravel")
        line = "Cannot keep unsaved work in %s: %s" % (folder, reason)

        def body(ed, user):
            self.load(ed, "maps/big.map" if argv else COURTYARD)
            self.assertEqual(ed.page_down(), 1)
            ed.click(*OUTSIDE)
            since = ed.prog.log_offset()
            ed.click(*OUTSIDE)
            ed.expect_log(since, [line])
            user.tools_controls(self.tools_rect, status_line=True)
            time.sleep(6)  # past the record's next try
            ed.click(*OUTSIDE)
            ed.sync()
            self.assertEqual(ed.messages().count(line), 1, "said once")
            ed.type_into_field(self.path_field, "out/kept.map", replace=True)
            ed.click(*OUTSIDE)
            since = user.shortcut("ctrl", "s")
            ed.expect_log(since, ["Saving map to: out/kept.map"])
            waiting.wait_until(lambda: os.path.exists(os.path.join(self.work, "out", "kept.map")),
                               what="out/kept.map saved")
            self.close(ed)

        self.run_editor(body, state_home=state_home, argv=argv)

    def test_a_state_folder_that_cannot_be_made(self):
        blocked = os.path.join(self.home, "blocked")
        with open(blocked, "w") as f:
            f.write("a file where the state folder would be\n")
        self.fault_session(blocked, "Not a directory")
        self.assertEqual(self.file_bytes("out/kept.map"),
                         editor_ui.courtyard_text(editor_ui.MAP_TILES + ["WALL"] * 2))

    def test_a_full_state_folder(self):
        if not processes.can_mount_tmpfs():
            self.skipTest("cannot mount a tmpfs in a mount namespace here (needs root)")
        # 10^5 tiles of two names that draw nothing, in turn: a record far above the disk's
        # 64 KB, a map file of 1.1 MB in the roomy working folder.
        tiles = [b"GRASS", b"DIRT"] * 50000
        with open(os.path.join(self.work, "maps", "big.map"), "wb") as f:
            f.write(b"MAPNAME big\nMAPSIZE 200x500\nMAPSCAL 1x1\nMAP\n" +
                    b"".join(b"TILE " + t + b"\n" for t in tiles) + b"ENDMAP\n")
        full = os.path.join(self.home, "full")
        os.makedirs(os.path.join(full, "dravel"))
        prepare = 'mount -t tmpfs -o size=64k tmpfs "$XDG_STATE_HOME/dravel" && exec "$0" -editor'
        argv = ["unshare", "-m", "--propagation", "private", "sh", "-c", prepare,
                fixtures.DRAVEL_BIN]
        self.fault_session(full, "No space left on device", argv=argv)
        with open(os.path.join(self.work, "out", "kept.map"), "rb") as f:
            self.assertEqual(f.read().count(b"\nTILE "), len(tiles) + 2)


if __name__ == "__main__":
    runner.main()
