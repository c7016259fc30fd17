"""The editor survives every load and save, in a real window under Xvfb.

One session, driven with xdotool through xharness's Session: with a map being edited, the
editor loads /dev/zero, a FIFO that no one writes to and a missing file, and saves to a FIFO
that no one reads and to a read-only file.  After each it keeps running and shows its status
line; each load gives the empty map and Ctrl+Z brings the edited one back (and takes the
load's status line away); a last save to a
fresh path writes the very bytes saved before; and every file involved is as it was.

A read-only file is writable for root, who is exempt from file permissions through the
CAP_DAC_OVERRIDE capability.  Run as root (as CI does), the editor is therefore started
through setpriv with that capability dropped from its bounding set, so that it stays root yet
meets the file's permissions as any owner does; the test checks that the running editor lacks
the capability.  Where setpriv cannot drop it (a container without CAP_SETPCAP) that one
save is left out, with a note on standard error.  (The other ways to make a file unwritable
for root are not open here: an immutable file needs a file system with attributes, a
read-only bind mount needs mount rights.)
"""

import os
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import editor_ui, fixtures, processes, runner, waiting, xserver  # noqa: E402

CAP_DAC_OVERRIDE = 1
DROP_DAC_OVERRIDE = ["setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override"]
OLD_TEXT = b"MAPNAME kept\nMAP\nTILE WALL\nENDMAP\n"


def effective_caps(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("CapEff:"):
                return int(line.split()[1], 16)
    raise AssertionError("no CapEff in /proc/%d/status" % pid)


def snapshot(path):
    """What can be seen of a path without reading it: kind, identity, size, times, mode."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    return (stat.S_IFMT(st.st_mode), st.st_ino, st.st_rdev, st.st_size, st.st_mtime_ns,
            st.st_ctime_ns, stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid, st.st_nlink)


def tree(top):
    return sorted(os.path.relpath(os.path.join(d, n), top)
                  for d, dirs, files in os.walk(top) for n in dirs + files)


class EditorFiles(unittest.TestCase):
    def setUp(self):
        self.work = editor_ui.make_workdir(with_settings=True)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.work, relative)

    def file_bytes(self, relative):
        with open(self.path(relative), "rb") as f:
            return f.read()

    def test_every_load_and_save(self):
        layout = editor_ui.read_ini_windows(self.path("imgui.ini"))
        main_rect, tools_rect = layout[editor_ui.MAIN_WINDOW], layout[editor_ui.TOOLS_WINDOW]
        outside = (400, 600)
        os.mkfifo(self.path("maps/in.fifo"))
        os.mkfifo(self.path("out/out.fifo"))
        with open(self.path("out/readonly.map"), "wb") as f:
            f.write(OLD_TEXT)
        os.chmod(self.path("out/readonly.map"), 0o444)
        as_root = os.geteuid() == 0
        # Dropping a capability needs CAP_SETPCAP, which a container may withhold.
        self.drop = as_root and subprocess.run(DROP_DAC_OVERRIDE + ["true"]).returncode == 0
        if as_root and not self.drop:
            print("setpriv cannot drop CAP_DAC_OVERRIDE here: the save to a read-only file "
                  "is not tried", file=sys.stderr)
        argv = (DROP_DAC_OVERRIDE if self.drop else []) + [fixtures.DRAVEL_BIN, "-editor"]

        with xserver.XServer() as xs, \
                processes.start_program(argv, self.work, xs.env, name="editor") as prog:
            def started(ed):
                prog.wait_for_log("Loading texture from path: assets/textures/floor.png")
                if self.drop:
                    self.assertFalse(effective_caps(prog.pid) & (1 << CAP_DAC_OVERRIDE),
                                     "the editor runs without CAP_DAC_OVERRIDE")
                self.session(ed, main_rect, tools_rect, outside)

            editor_ui.drive(self, xs, prog, started)

    def session(self, ed, main_rect, tools_rect, outside):
        user = editor_ui.EditorDriver(self, ed)
        load_button, path_field = ed.main_window_controls(main_rect)

        # A map being edited, saved once: the bytes every later save must give again.
        ed.type_into_field(path_field, "maps/courtyard.map", replace=False)
        self.assertEqual(ed.page_down(), 1)
        since = ed.prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/courtyard.map"] + editor_ui.MAP_INFO)
        ed.click(*outside)  # takes the focus from the tools window
        ed.click(*outside)
        tiles = editor_ui.MAP_TILES + ["WALL"]
        ed.expect_map(tiles, "a tile placed")
        ed.type_into_field(path_field, "out/before.map", replace=True)
        save_button, _ = user.tools_controls(tools_rect, status_line=False)
        since = ed.prog.log_offset()
        ed.click(*save_button)
        ed.expect_log(since, ["Saving map to: out/before.map"])
        edited = self.file_bytes("out/before.map")
        self.assertEqual(edited, editor_ui.courtyard_text(tiles))

        involved = ["/dev/zero", self.path("maps/in.fifo"), self.path("maps/missing.map"),
                    self.path("out/out.fifo"), self.path("out/readonly.map"),
                    self.path("maps/courtyard.map"), self.path("out/before.map")]
        before = {p: snapshot(p) for p in involved}
        listing = tree(self.work)

        # Loads that cannot be read: the status line, the empty map, and Ctrl+Z undoes them.
        for path, reason in [("/dev/zero", "not a regular file"),
                             ("maps/in.fifo", "not a regular file"),
                             ("maps/missing.map", "No such file or directory")]:
            ed.type_into_field(path_field, path, replace=True)
            since = ed.prog.log_offset()
            ed.click(*load_button)
            ed.expect_log(since, ["Loading map from: " + path,
                                  "Could not read map file %s: %s" % (path, reason)]
                          + editor_ui.EMPTY_MAP_INFO)
            user.tools_controls(tools_rect, status_line=True)  # "Could not read ..."
            ed.expect_map([], "after loading " + path, width=0)
            user.expect_history(user.shortcut("ctrl", "z"), ["Undid loading " + path],
                                "Ctrl+Z after loading " + path)
            ed.expect_map(tiles, "the load of %s undone" % path)

        # Saves that cannot be made: the reason in the log, the status line, nothing changed.
        saves = [("out/out.fifo", "No such device or address")]
        if os.geteuid() != 0 or self.drop:
            saves.append(("out/readonly.map", "Permission denied"))
        for k, (path, reason) in enumerate(saves):
            ed.type_into_field(path_field, path, replace=True)
            # The undo of the last load took its status away; a failed save's stays.
            user.tools_controls(tools_rect, status_line=k > 0)
            since = ed.prog.log_offset()
            ed.click(*save_button)
            ed.expect_log(since, ["Saving map to: " + path,
                                  "Could not save map to %s: %s" % (path, reason)])
            user.tools_controls(tools_rect, status_line=True)  # "Could not save ..."
            ed.expect_map(tiles, "after saving to " + path)

        # The map in memory is the one edited: a save to a fresh path writes the same bytes.
        ed.type_into_field(path_field, "out/after.map", replace=True)
        since = ed.prog.log_offset()
        ed.click(*save_button)
        ed.expect_log(since, ["Saving map to: out/after.map"])
        self.assertEqual(self.file_bytes("out/after.map"), edited)

        xserver.close_window(ed.xs, ed.wid)
        ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)
        for p in involved:
            self.assertEqual(snapshot(p), before[p], "%s as it was" % p)
        self.assertEqual(self.file_bytes("out/readonly.map"), OLD_TEXT)
        self.assertEqual(self.file_bytes("maps/courtyard.map"),
                         editor_ui.courtyard_text(editor_ui.MAP_TILES))
        self.assertEqual(tree(self.work), sorted(listing + ["out/after.map"]),
                         "no file made or removed but the last save's")


if __name__ == "__main__":
    runner.main()
