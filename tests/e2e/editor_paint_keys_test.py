"""Two of paint mode's keys in a real window under Xvfb: Alt+click picks any name, and Ctrl+S
never pans.

On a 20x12 map of walls, floors and one LAVA: Alt+click on the LAVA cell logs "Selected tile:
LAVA", the tile chooser shows LAVA (its glyphs, as the path field draws the same text), a click
paints LAVA (in the bytes Ctrl+S saves), and the chooser's list still offers WALL and then FLOOR,
neither marked while LAVA is selected.  S held alone pans the map; pressing Ctrl, then S, then
letting go of Ctrl and, a while later, of S saves and leaves the map where it was.
"""

import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import editor_ui, fixtures, runner, waiting, xinput, xserver  # noqa: E402

COLUMNS, ROWS = 20, 12
LAVA_CELL, WALL_CELL, FLOOR_CELL = (3, 2), (0, 5), (6, 4)
MAP_AREA = (0, 0, 640, 720)  # left of the UI windows (windows.ini puts them at x 700)
CHAR = 7  # the default font's advance, in pixels


def keys_tiles():
    tiles = []
    for r in range(ROWS):
        for c in range(COLUMNS):
            border = r in (0, ROWS - 1) or c in (0, COLUMNS - 1)
            tiles.append(b"LAVA" if (c, r) == LAVA_CELL
                         else b"WALL" if border or (c * 3 + r) % 7 == 0 else b"FLOOR")
    return tiles


def keys_text(tiles):
    return fixtures.map_file_text(b"keys", b"1", b"tester", COLUMNS, ROWS, (1, 1), tiles)


def text_mask(img, rect):
    """The dark pixels of the root rectangle (x0, y0, x1, y1), moved to their bounding box."""
    x0, y0, x1, y1 = rect
    dark = [(x, y) for y in range(y0, y1) for x in range(x0, x1) if sum(img.pixel(x, y)) < 300]
    if not dark:
        return frozenset()
    left, top = min(x for x, _ in dark), min(y for _, y in dark)
    return frozenset((x - left, y - top) for x, y in dark)


def centre_of(cell):
    return (cell[0] * fixtures.CELL + fixtures.CELL // 2,
            cell[1] * fixtures.CELL + fixtures.CELL // 2)


class EditorPaintKeys(unittest.TestCase):
    def setUp(self):
        self.work = editor_ui.make_workdir(with_settings=True)
        self.addCleanup(shutil.rmtree, self.work, True)
        fixtures.write_file(os.path.join(self.work, "maps", "keys.map"), keys_text(keys_tiles()))

    def test_alt_click_picks_any_name_and_ctrl_s_never_pans(self):
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        main_rect, tools_rect = layout[editor_ui.MAIN_WINDOW], layout[editor_ui.TOOLS_WINDOW]
        aside = (tools_rect[0] + 500, tools_rect[1] + 150)  # the tools window's background

        def body(ed):
            user = editor_ui.EditorDriver(self, ed)
            load_button, path_field = ed.main_window_controls(main_rect)
            ed.shoot()
            load_box = ed.blocks(main_rect, editor_ui.BUTTON_COLOURS)[0]
            field = ed.root_rect((main_rect[0] + 8, load_box[1], load_box[0] - 12 - main_rect[0],
                                  load_box[3] - load_box[1]))
            # The path field shows LAVA: the glyphs the chooser must show.
            ed.type_into_field(path_field, "LAVA", replace=False)
            ed.click(*aside)
            lava_glyphs = text_mask(ed.shoot(), field)
            self.assertTrue(lava_glyphs, "LAVA in the path field")
            ed.type_into_field(path_field, "maps/keys.map", replace=True)
            since = ed.prog.log_offset()
            ed.click(*load_button)
            ed.expect_log(since, ["Loading map from: maps/keys.map"])
            ed.type_into_field(path_field, "out/keys.map", replace=True)
            ed.click(*aside)
            since = ed.prog.log_offset()
            xinput.key_tap(ed.xs, "p")
            ed.expect_log(since, ["Paint mode on"])

            ed.shoot()
            buttons = ed.blocks(editor_ui.tools_upper(tools_rect), editor_ui.BUTTON_COLOURS)
            ed.check(len(buttons) == 2, "the save button and the combo box's arrow: %r" % buttons)
            arrow_box = buttons[1]
            # The combo box's preview: right of the text "Selected tile", left of the arrow.
            preview_left = tools_rect[0] + 8 + len("Selected tile") * CHAR + 4
            preview = ed.root_rect((preview_left, arrow_box[1], arrow_box[0] - preview_left,
                                    arrow_box[3] - arrow_box[1]))

            def pick_with_alt(cell, name):
                since = ed.prog.log_offset()
                xinput.key_down(ed.xs, "alt")
                ed.sync()
                try:
                    ed.click(*centre_of(cell))
                finally:
                    xinput.key_up(ed.xs, "alt")
                ed.expect_log(since, ["Selected tile: " + name])
                ed.sync()

            pick_with_alt(LAVA_CELL, "LAVA")
            self.assertEqual(text_mask(ed.shoot(), preview), lava_glyphs,
                             "the chooser shows LAVA")
            ed.click(*centre_of(FLOOR_CELL))
            tiles = keys_tiles()
            tiles[FLOOR_CELL[1] * COLUMNS + FLOOR_CELL[0]] = b"LAVA"

            # The list still offers WALL and FLOOR, in that order, neither marked for LAVA.
            def open_list():
                ed.click(*editor_ui.centre(arrow_box))
                ed.shoot()
                return ed.blocks((tools_rect[0], arrow_box[3], tools_rect[2],
                                  3 * editor_ui.ENTRY_PITCH), [editor_ui.SELECTED_ENTRY])

            ed.check(open_list() == [], "an entry marked as selected while LAVA is")
            xinput.hold_keys(ed.xs, ["Escape"], 0.1)  # closes the list
            ed.sync()
            pick_with_alt(WALL_CELL, "WALL")
            marked = open_list()
            ed.check(len(marked) == 1, "WALL marked in the list, found %r" % marked)
            since = ed.prog.log_offset()
            ed.click(marked[0][0] + 10, editor_ui.centre(marked[0])[1] + editor_ui.ENTRY_PITCH)
            ed.expect_log(since, ["Selected tile: FLOOR"])

            # S alone pans; S pressed with Ctrl held saves, and held on after Ctrl, does not.
            ed.point(*aside)
            ed.shoot()
            before = user_region(ed)
            xinput.hold_keys(ed.xs, ["s"], 0.1)
            ed.sync()
            panned = user_region(ed)
            ed.check(panned != before, "S alone did not pan")
            since = ed.prog.log_offset()
            xinput.key_down(ed.xs, "ctrl")
            xinput.key_down(ed.xs, "s")
            ed.expect_log(since, ["Saving map to: out/keys.map"])
            xinput.key_up(ed.xs, "ctrl")
            ed.sync()
            time.sleep(0.5)  # long enough for the key to repeat
            xinput.key_up(ed.xs, "s")
            ed.sync()
            ed.check(user_region(ed) == panned, "the map moved after Ctrl+S")
            self.assertEqual(fixtures.read_bytes(os.path.join(self.work, "out", "keys.map")),
                             keys_text(tiles), "LAVA painted")
            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        def user_region(ed):
            img = ed.shoot()
            return img.crop(*ed.root_rect(MAP_AREA)).data

        editor_ui.run_session(self, self.work, body)


if __name__ == "__main__":
    runner.main()
