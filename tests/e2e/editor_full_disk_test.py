"""The editor's saves on a full disk, in a real window under Xvfb.

The editor runs in a mount namespace of its own, with a 64 KB tmpfs mounted on full/ in its
working directory, and edits a map whose text (1.1 MB) is several times both that disk
and the writer's buffer.  It saves over an existing file there that can be replaced through a
new file and over one with a second hard link, which is rewritten in place; it is driven with
Ctrl+S, as a user saves.  Each save fails with the disk's reason in the log, the editor keeps
running with the map it had, the old files on the small disk keep their bytes and no other
file appears there, and a save to a roomy path then writes the whole map.

Mounting needs root (as CI has) and a kernel that lets this process make a mount namespace;
where either is missing, the test says so and is skipped.
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import editor_ui, fixtures, processes, runner, waiting, xserver  # noqa: E402

OLD_TEXT = b"MAPNAME kept\nMAP\nTILE WALL\nENDMAP\n"
TILES = 100000  # names that draw nothing, so the UI windows stay in sight
BIG_TEXT = (b"MAPNAME big\nMAPVERS 1\nMAPAUTH tester\nMAPSIZE 200x200\nMAPSCAL 1x1\nMAP\n"
            + b"TILE GRASS\n" * TILES + b"ENDMAP\n")
# Made inside the editor's namespace, before it starts: the disk and its two old files.
PREPARE = ("mount -t tmpfs -o size=64k tmpfs full && "
           "printf 'MAPNAME kept\\nMAP\\nTILE WALL\\nENDMAP\\n' > full/renamed.map && "
           "cp full/renamed.map full/linked.map && ln full/linked.map full/second.map && "
           'exec "$0" -editor')


class EditorFullDisk(unittest.TestCase):
    def setUp(self):
        if not processes.can_mount_tmpfs():
            self.skipTest("cannot mount a tmpfs in a mount namespace here (needs root)")
        self.work = editor_ui.make_workdir(with_settings=True)
        os.makedirs(os.path.join(self.work, "full"))
        with open(os.path.join(self.work, "maps", "big.map"), "wb") as f:
            f.write(BIG_TEXT)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_saves_on_a_full_disk(self):
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        main_rect = layout[editor_ui.MAIN_WINDOW]
        argv = ["unshare", "-m", "--propagation", "private", "sh", "-c", PREPARE,
                fixtures.DRAVEL_BIN]
        with xserver.XServer() as xs, \
                processes.start_program(argv, self.work, xs.env, name="editor") as prog:
            def started(ed):
                prog.wait_for_log("Loading texture from path: assets/textures/floor.png")
                self.session(ed, main_rect)

            editor_ui.drive(self, xs, prog, started)

    def in_namespace(self, ed, relative):
        """A path of the editor's working directory as the editor sees it, mounts included."""
        return "/proc/%d/root%s/%s" % (ed.prog.pid, self.work, relative)

    def session(self, ed, main_rect):
        user = editor_ui.EditorDriver(self, ed)
        load_button, path_field = ed.main_window_controls(main_rect)
        ed.type_into_field(path_field, "maps/big.map", replace=False)
        since = ed.prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/big.map", "Map info:", "Map name: big"])
        full = self.in_namespace(ed, "full")
        self.assertEqual(sorted(os.listdir(full)), ["linked.map", "renamed.map", "second.map"])

        for path in ("full/renamed.map", "full/linked.map"):
            ed.type_into_field(path_field, path, replace=True)
            since = user.shortcut("ctrl", "s")
            ed.expect_log(since, ["Saving map to: " + path,
                                  "Could not save map to %s: No space left on device" % path])
            ed.prog.check_running("after saving to " + path)
            for name in ("renamed.map", "linked.map", "second.map"):
                with open(os.path.join(full, name), "rb") as f:
                    self.assertEqual(f.read(), OLD_TEXT, "%s after saving to %s" % (name, path))
            self.assertEqual(sorted(os.listdir(full)), ["linked.map", "renamed.map", "second.map"],
                             "no file left behind on the full disk")
        self.assertEqual(os.stat(os.path.join(full, "linked.map")).st_nlink, 2)

        # The map in memory is whole: a save with room writes every tile of it.
        ed.type_into_field(path_field, "out/after.map", replace=True)
        since = user.shortcut("ctrl", "s")
        ed.expect_log(since, ["Saving map to: out/after.map"])
        after = os.path.join(self.work, "out", "after.map")
        waiting.wait_until(lambda: os.path.exists(after), what="out/after.map saved")
        with open(after, "rb") as f:  # complete once it has its name
            self.assertEqual(f.read(), BIG_TEXT)

        xserver.close_window(ed.xs, ed.wid)
        ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)


if __name__ == "__main__":
    runner.main()
