"""Maps whose MAPSIZE declares far more cells than their tiles fill, in the editor's paint mode in
a real window under Xvfb, with the editor's peak memory (its VmHWM) measured around each step.

A row declared 2^31 - 1 cells wide and one declared 10^8 wide, each with one tile: P and Home
fit the whole row (cells of a millionth of a pixel), and a 500-pixel right drag along it erases
the one tile it reaches; neither raises the editor's peak by more than a few megabytes.  Then
the 90-byte map of a 65536x65536 grid without a tile: a click, a Ctrl fill and a Shift rectangle
would each grow the tile list past what memory holds, so each is refused, says so in the log,
and leaves the map as it was: the editor goes on, Ctrl+Z undoes the load (no paint was a step)
and Ctrl+S saves the map's own bytes.
"""

import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import editor_ui, fixtures, runner, waiting, xinput, xserver  # noqa: E402

# What the steps may add to the editor's peak: the overview, a stroke and a frame or two, none
# of them in proportion to the declared width.
PEAK_RISE_MB = 16
REFUSED = re.compile(r"Cannot paint: the map would need (\d+) tiles, more than memory can hold")


def row_text(width):
    return fixtures.map_file_text(b"row", b"1", b"me", width, 1, (1, 1), [b"WALL"])


HUGE_TEXT = fixtures.map_file_text(b"empty_but_declared_huge", b"1", b"tester", 65536, 65536,
                                   (1, 1), [])


def peak_mb(pid):
    """The process's peak resident set so far, in MB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmHWM for process %d" % pid)


class EditorHugeGrid(unittest.TestCase):
    def setUp(self):
        # Under AddressSanitizer freed memory waits in a quarantine, resident, before it is used
        # again, and every frame frees some: without one the peak is the program's own.
        os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
        self.work = editor_ui.make_workdir(with_settings=True)
        self.addCleanup(shutil.rmtree, self.work, True)
        fixtures.write_file(os.path.join(self.work, "maps", "wide.map"), row_text(2 ** 31 - 1))
        fixtures.write_file(os.path.join(self.work, "maps", "long.map"), row_text(10 ** 8))
        fixtures.write_file(os.path.join(self.work, "maps", "huge.map"), HUGE_TEXT)

    def test_declared_cells_cost_no_memory_and_paint_past_memory_is_refused(self):
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        main_rect, tools_rect = layout[editor_ui.MAIN_WINDOW], layout[editor_ui.TOOLS_WINDOW]
        # Where a click lets the path field go and paints nothing: the tools window's
        # background, or the editor's before there is a tools window.
        self.aside = (tools_rect[0] + 500, tools_rect[1] + 150)

        def body(ed):
            user = editor_ui.EditorDriver(self, ed)
            load_button, path_field = ed.main_window_controls(main_rect)
            first = True
            for name in ("wide", "long"):
                self.load(ed, load_button, path_field, name, replace=not first)
                if first:
                    self.toggle_paint(ed)
                    first = False
                before = peak_mb(ed.prog.pid)
                xinput.key_tap(ed.xs, "Home")
                ed.sync()
                # Along row 0, which Home puts at the window's middle row, from x 600 to 1100.
                ed.point(600, 360)
                xinput.mouse_down(ed.xs, 3)
                ed.sync()
                xinput.move(ed.xs, ed.left + 1100, ed.top + 360)
                ed.sync()
                xinput.mouse_up(ed.xs, 3)
                ed.sync()
                rise = peak_mb(ed.prog.pid) - before
                print("%s.map: the peak rose by %.1f MB from %.0f MB" % (name, rise, before),
                      file=sys.stderr)
                self.assertLess(rise, PEAK_RISE_MB, "%s.map: P, Home and a right drag raised the "
                                "peak by %.0f MB" % (name, rise))
                self.assertEqual(self.refusals(ed, 0), [], "%s.map: nothing refused" % name)

            self.load(ed, load_button, path_field, "huge", replace=True)
            xinput.key_tap(ed.xs, "Home")
            ed.sync()
            whole = 65536 * 65536
            cases = [("a click", [], lambda: ed.click(640, 360), lambda n: n > whole // 2),
                     ("a Ctrl fill", ["ctrl"], lambda: ed.click(640, 360), lambda n: n == whole),
                     ("a Shift rectangle", ["shift"], lambda: self.drag(ed, (500, 200), (700, 500)),
                      lambda n: n > whole // 2)]
            for what, keys, act, expected in cases:
                since = ed.prog.log_offset()
                for key in keys:
                    xinput.key_down(ed.xs, key)
                ed.sync()
                try:
                    act()
                finally:
                    for key in reversed(keys):
                        xinput.key_up(ed.xs, key)
                waiting.wait_until(lambda: any(map(REFUSED.fullmatch, ed.messages(since))),
                                   what="%s refused" % what,
                                   describe=lambda: "log: %r" % ed.messages(since)[-20:])
                got = self.refusals(ed, since)
                self.assertEqual(len(got), 1, "%s: one refusal, %r" % (what, got))
                self.assertTrue(expected(got[0]), "%s: refused at %d tiles" % (what, got[0]))
                ed.prog.check_running("running after %s was refused" % what)
            user.expect_history(user.shortcut("ctrl", "z"), ["Undid loading maps/huge.map"],
                                "no refused paint is a step")
            user.shortcut("ctrl", "y")
            ed.type_into_field(path_field, "out/huge.map", replace=True)
            since = user.shortcut("ctrl", "s")
            ed.expect_log(since, ["Saving map to: out/huge.map"])
            ed.sync()
            self.assertEqual(fixtures.read_bytes(os.path.join(self.work, "out", "huge.map")),
                             HUGE_TEXT, "the map unchanged")
            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        editor_ui.run_session(self, self.work, body)

    def load(self, ed, load_button, path_field, name, replace):
        ed.type_into_field(path_field, "maps/%s.map" % name, replace=replace)
        since = ed.prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/%s.map" % name])
        ed.click(*self.aside)

    def toggle_paint(self, ed):
        since = ed.prog.log_offset()
        xinput.key_tap(ed.xs, "p")
        ed.expect_log(since, ["Paint mode on"])

    def drag(self, ed, a, b):
        ed.point(*a)
        xinput.mouse_down(ed.xs, 1)
        ed.sync()
        xinput.move(ed.xs, ed.left + b[0], ed.top + b[1])
        ed.sync()
        xinput.mouse_up(ed.xs, 1)
        ed.sync()

    def refusals(self, ed, since):
        ed.sync()
        return [int(m.group(1)) for m in map(REFUSED.fullmatch, ed.messages(since)) if m]


if __name__ == "__main__":
    runner.main()
