"""Paint mode's design tools in a real window under Xvfb, driven with xdotool as a user drives
them.

One editor, with the settings fixture windows.ini, on a 20x12 room with lava and two enemies:
R and a drag select 4x3 cells, Ctrl+C copies them with the enemy on them, Ctrl+V and a click
paste them elsewhere with the enemy moved, checked on the screen and in the bytes Ctrl+S saves,
and undone; Ctrl+X cuts and Delete erases, each one undo step; O makes a Shift rectangle an
outline; G hides the grid lines; the Tiles palette shows each name's picture and count, and a
click on it and Enter in its Find field choose a name (R, O and G typed there are only letters).
Then a second editor on the same display pastes the region the first one copied, through the
desktop's clipboard, and a map text that xclip put on the clipboard, as a stamp.
"""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import (editor_ui, fixtures, images, processes, runner, waiting,  # noqa: E402
                      xinput, xserver)

COLUMNS, ROWS = 20, 12
HEADER = (186, 212, 243)  # a collapsing header, and a selected row of the palette
FIELD = (255, 255, 255)   # a text field's frame in the light style
ROW_PITCH = 23  # a palette row: a frame's height (19) and the item spacing (4)


def room_tiles():
    tiles = ["WALL" if r in (0, ROWS - 1) or c in (0, COLUMNS - 1) else "FLOOR"
             for r in range(ROWS) for c in range(COLUMNS)]
    tiles[2 * COLUMNS + 3] = "LAVA"
    tiles[8 * COLUMNS + 15] = "LAVA"
    return tiles


ENEMIES = [b"imp_2_2", b"bat_16_9"]


def room_text(tiles, enemies):
    return fixtures.map_file_text(b"Room", b"1", b"tester", COLUMNS, ROWS, (1, 1),
                                  [t.encode() for t in tiles], enemies)


class Model:
    """The room's tiles and enemies as the user's steps leave them."""

    def __init__(self):
        self.tiles, self.enemies = room_tiles(), list(ENEMIES)

    def name(self, c, r):
        return self.tiles[r * COLUMNS + c]

    def region(self, c0, r0, columns, rows):
        return [[self.name(c, r) for c in range(c0, c0 + columns)] for r in range(r0, r0 + rows)]

    def paste(self, cells, enemies, at):
        for dr, row in enumerate(cells):
            for dc, name in enumerate(row):
                c, r = at[0] + dc, at[1] + dr
                if 0 <= c < COLUMNS and 0 <= r < ROWS and name:  # empty cells: transparent
                    self.tiles[r * COLUMNS + c] = name
        for kind, (dc, dr) in enemies:
            c, r = at[0] + dc, at[1] + dr
            if 0 <= c < COLUMNS and 0 <= r < ROWS:
                self.enemies.append(b"%s_%d_%d" % (kind, c, r))

    def text(self):
        return room_text(self.tiles, self.enemies)


def at(c, r):
    """The window pixel at the middle of cell (c, r): paint mode starts at zoom 1 from (0, 0)."""
    return 32 * c + 16, 32 * r + 16


class ToolsUser(editor_ui.EditorDriver):
    def __init__(self, test, ed, work, tools_rect):
        super().__init__(test, ed)
        self.work, self.tools_rect = work, tools_rect

    def keys(self, *keys):
        since = self.shortcut(*keys)
        self.ed.sync()
        return since

    def expect_line(self, since, line):
        self.ed.expect_log(since, [line])

    def drag(self, a, b, keys=()):
        ed = self.ed
        for key in keys:
            xinput.key_down(ed.xs, key)
        try:
            ed.point(*at(*a))
            xinput.mouse_down(ed.xs, 1)
            ed.sync()
            xinput.move(ed.xs, ed.left + at(*b)[0], ed.top + at(*b)[1])
            ed.sync()
            xinput.mouse_up(ed.xs, 1)
            ed.sync()
        finally:
            for key in reversed(keys):
                xinput.key_up(ed.xs, key)
            ed.sync()

    def click_cell(self, c, r, button=1):
        since = self.ed.prog.log_offset()
        self.ed.click(*at(c, r), button=button)
        return since

    def saved(self, text, what):
        since = self.shortcut("ctrl", "s")
        self.ed.expect_log(since, ["Saving map to: maps/room.map"])
        self.ed.sync()
        self.test.assertEqual(fixtures.read_bytes(os.path.join(self.work, "maps", "room.map")),
                              text, what)

    def load_room(self, main_rect):
        ed = self.ed
        load_button, path_field = ed.main_window_controls(main_rect)
        ed.type_into_field(path_field, "maps/room.map", replace=False)
        since = ed.prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/room.map"])
        ed.point(670, 650)  # off the map and the windows, between them
        self.expect_line(self.keys("p"), "Paint mode on")

    def headers(self):
        self.ed.sync()
        self.ed.shoot()
        wide = [b for b in self.ed.blocks(self.tools_rect_now(), [HEADER]) if b[2] - b[0] > 300]
        # A selected row of the palette has their colour, right of its picture.
        return [b for b in wide if b[0] == min(w[0] for w in wide)]

    def tools_rect_now(self):
        x, y, w, _ = self.tools_rect
        return x, y, w, 700 - y  # the window grows downwards with its sections


def start_editor(test, xs, work, name):
    return processes.start_program([fixtures.DRAVEL_BIN, "-editor"], work, xs.env, name=name)


def editor_window(xs, prog):
    """The editor window of this one process, where two editors share the display."""
    deadline = time.monotonic() + 30 * waiting.TIMEOUT_SCALE
    while time.monotonic() < deadline:
        res = xs.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(prog.pid),
                      "--name", "^Dear ImGui"], check=False)
        ids = [int(w) for w in res.stdout.decode().split()]
        if len(ids) == 1:
            return ids[0]
        time.sleep(0.1)
    raise waiting.HarnessError("no window of %s" % prog.describe())


class EditorTools(unittest.TestCase):
    def setUp(self):
        self.work = editor_ui.make_workdir(with_settings=True)
        self.second = editor_ui.make_workdir(with_settings=True)
        for work in (self.work, self.second):
            fixtures.write_file(os.path.join(work, "maps", "room.map"),
                                room_text(room_tiles(), ENEMIES))
        self.xclip = None

    def tearDown(self):
        if self.xclip is not None and self.xclip.poll() is None:
            self.xclip.kill()
            self.xclip.wait()
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.second, ignore_errors=True)

    def test_tools(self):
        if shutil.which("xclip") is None:
            self.skipTest("xclip is not installed (scripts/install-deps.sh installs it)")
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        main_rect, tools_rect = layout[editor_ui.MAIN_WINDOW], layout[editor_ui.TOOLS_WINDOW]
        with xserver.XServer() as xs, start_editor(self, xs, self.work, "first") as first:
            def body(ed):
                first.wait_for_log("Loading texture from path: assets/textures/floor.png")
                user = ToolsUser(self, ed, self.work, tools_rect)
                user.load_room(main_rect)
                self.select_copy_paste(user)
                self.cut_and_delete(user)
                self.outline_and_grid(user)
                self.palette(user)
                self.second_editor(xs, user, main_rect, tools_rect)

            editor_ui.drive(self, xs, first, body)

    # -- select, copy, paste, undo --------------------------------------------------------------
    def select_copy_paste(self, user):
        ed = user.ed
        model = Model()
        user.expect_line(user.keys("r"), "Select tool on")
        since = ed.prog.log_offset()
        user.drag((1, 1), (4, 3))
        user.expect_line(since, "Selected 4x3 cells")
        # Painting is off while the tool is on: the drag changed no cell.
        user.saved(model.text(), "a drag of the select tool paints nothing")
        ed.point(670, 650)
        ed.shoot()
        ed.expect_colour(32 + 1, 32 + 40, (0, 255, 255), "the selection outlined, left edge")
        user.expect_line(user.keys("ctrl", "c"), "Copied 4x3 cells, 1 enemy")
        cells = model.region(1, 1, 4, 3)
        user.expect_line(user.keys("ctrl", "v"),
                         "Stamp of 4x3 cells: click to place it, Escape or right click drops it")
        since = user.click_cell(10, 5)
        user.expect_line(since, "Pasted 4x3 cells at 10, 5")
        model.paste(cells, [(b"imp", (1, 1))], (10, 5))
        # The stamp stays: a second click pastes again, cut off at the grid's edge.
        since = user.click_cell(18, 10)
        user.expect_line(since, "Pasted 2x2 cells at 18, 10")
        model.paste(cells, [(b"imp", (1, 1))], (18, 10))
        self.assertIn(b"imp_11_6", model.enemies)
        self.assertIn(b"imp_19_11", model.enemies)
        user.saved(model.text(), "two pastes, the enemy moved with each")
        # Drawn translucent over the cells it would cover, and dropped with Escape.
        ed.point(*at(12, 8))
        ed.shoot()
        seen = ed.pixel(*at(14, 9))  # a floor cell under the stamp's lava cell
        self.assertFalse(images.colour_close(seen, fixtures.TILE_COLOURS["FLOOR"]),
                         "the stamp over the floor: %r" % (seen,))
        user.expect_line(user.keys("Escape"), "Stamp dropped")
        ed.point(670, 650)
        ed.shoot()
        ed.expect_colour(*at(14, 9), fixtures.TILE_COLOURS["FLOOR"], "the stamp gone")
        x, y = at(12, 6)  # below the label of the enemy on (11, 6)
        ed.expect_colour(x, y + 10, editor_ui.CLEAR, "the pasted lava, which draws nothing")
        # One undo step each, in its own words.
        self.expect_history(user, ["Undid pasting 2x2 cells"], "ctrl", "z")
        self.expect_history(user, ["Undid pasting 4x3 cells"], "ctrl", "z")
        user.saved(Model().text(), "both pastes undone")
        self.expect_history(user, ["Redid pasting 4x3 cells"], "ctrl", "y")
        self.expect_history(user, ["Undid pasting 4x3 cells"], "ctrl", "z")

    def expect_history(self, user, lines, *keys):
        user.expect_history(user.shortcut(*keys), lines, " ".join(keys))

    # -- cut and Delete ---------------------------------------------------------------------------
    def cut_and_delete(self, user):
        model = Model()
        user.expect_line(user.keys("ctrl", "x"), "Cut 4x3 cells, 1 enemy")
        cut = Model()
        for r in range(1, 4):
            for c in range(1, 5):
                cut.tiles[r * COLUMNS + c] = ""
        cut.enemies.remove(b"imp_2_2")
        user.saved(cut.text(), "the cut cells empty, their enemy gone")
        self.expect_history(user, ["Undid cutting 4x3 cells, 1 enemy"], "ctrl", "z")
        user.saved(model.text(), "the cut undone")
        user.expect_line(user.keys("Delete"), "Erased 4x3 cells")
        cut.enemies = list(ENEMIES)  # Delete leaves the enemies
        user.saved(cut.text(), "the erased cells empty")
        self.expect_history(user, ["Undid erasing 4x3 cells"], "ctrl", "z")
        user.saved(model.text(), "the erase undone")
        user.expect_line(user.keys("Escape"), "Selection cleared")
        since = user.keys("ctrl", "c")
        user.expect_line(since, "Nothing selected: R, then drag over the cells")

    # -- outline rectangles and grid lines --------------------------------------------------------
    def outline_and_grid(self, user):
        ed = user.ed
        model = Model()
        user.expect_line(user.keys("r"), "Select tool off")
        user.expect_line(user.keys("o"), "Outline rectangles on")
        user.drag((5, 3), (9, 7), keys=["shift"])  # WALL, the selected tile
        for r in range(3, 8):
            for c in range(5, 10):
                if r in (3, 7) or c in (5, 9):
                    model.tiles[r * COLUMNS + c] = "WALL"
        user.saved(model.text(), "an outline rectangle: its border cells alone")
        ed.point(670, 650)
        ed.shoot()
        ed.expect_colour(*at(7, 5), fixtures.TILE_COLOURS["FLOOR"], "inside the outline")
        ed.expect_colour(*at(9, 5), fixtures.TILE_COLOURS["WALL"], "its border")
        self.expect_history(user, ["Undid painting 16 cells with WALL"], "ctrl", "z")
        user.expect_line(user.keys("o"), "Outline rectangles off")
        # Grid lines: between two floor cells, shaded, then the floor's own colour.
        line = (32 * 8, 32 * 5 + 16)
        ed.shoot()
        self.assertFalse(images.colour_close(ed.pixel(*line), fixtures.TILE_COLOURS["FLOOR"]))
        user.expect_line(user.keys("g"), "Grid lines off")
        ed.point(670, 650)
        ed.shoot()
        ed.expect_colour(*line, fixtures.TILE_COLOURS["FLOOR"], "no grid line")
        user.expect_line(user.keys("g"), "Grid lines on")

    # -- the palette ------------------------------------------------------------------------------
    def palette(self, user):
        ed = user.ed
        tiles = self.tiles_header(user)
        ed.click(*editor_ui.centre(tiles))
        ed.point(670, 650)

        # Lines above come and go ("Unsaved changes"): the section is found again each time.
        def find_field():
            tiles = self.tiles_header(user)
            below = (tiles[0], tiles[3], tiles[2] - tiles[0], 40)
            fields = [b for b in ed.blocks(below, [FIELD]) if b[2] - b[0] > 60]
            ed.check(len(fields) == 1, "the Find field below the Tiles header, found %r"
                     % fields)
            return fields[0]

        def row(k):  # the middle of palette row k: its picture and its name
            x = self.tiles_header(user)[0]
            y = find_field()[3] + 4 + ROW_PITCH * k + 9
            return (x + 12, y), (x + 60, y)

        # WALL and FLOOR with their textures, LAVA with a swatch of its own; counts beside them.
        ed.shoot()
        ed.expect_colour(*row(0)[0], fixtures.TILE_COLOURS["WALL"], "WALL's picture")
        ed.expect_colour(*row(1)[0], fixtures.TILE_COLOURS["FLOOR"], "FLOOR's picture")
        swatch = ed.pixel(*row(2)[0])
        for colour in (fixtures.TILE_COLOURS["WALL"], fixtures.TILE_COLOURS["FLOOR"],
                       editor_ui.WINDOW_BG):
            self.assertFalse(images.colour_close(swatch, colour), "LAVA's swatch: %r" % (swatch,))
        ed.expect_colour(*row(0)[1], HEADER, "WALL, the selected tile, marked")
        since = ed.prog.log_offset()
        ed.click(*row(2)[1])
        ed.expect_log(since, ["Selected tile: LAVA"])
        ed.point(670, 650)
        ed.shoot()
        ed.expect_colour(*row(2)[1], HEADER, "LAVA marked")
        # A click paints with it.
        model = Model()
        ed.click(*at(6, 6))
        model.tiles[6 * COLUMNS + 6] = "LAVA"
        user.saved(model.text(), "a cell painted with LAVA")
        # Find: letters typed there are the field's, R, O and G included; Enter takes the
        # first match, or a new name.
        since = ed.prog.log_offset()
        ed.type_into_field(editor_ui.centre(find_field()), "loo", replace=False)
        user.expect_line(user.keys("Return"), "Selected tile: FLOOR")
        ed.type_into_field(editor_ui.centre(find_field()), "MAGMA", replace=True)
        user.expect_line(user.keys("Return"), "Selected tile: MAGMA")
        ed.type_into_field(editor_ui.centre(find_field()), "two words", replace=True)
        since = user.keys("Return")
        ed.sync()
        got = [m for m in ed.messages(since) if m.startswith(("Selected tile", "Tile name"))]
        self.assertEqual(len(got), 1, got)
        self.assertTrue(got[0].startswith("Tile name 'two words' "), got)
        self.assertEqual([m for m in ed.messages(since) if m.startswith(("Outline", "Grid",
                                                                         "Select tool"))], [],
                         "keys typed into Find: loo, MAGMA, two words")
        ed.type_into_field(editor_ui.centre(find_field()), "", replace=True)
        ed.click(670, 650)  # the field lets the keyboard go
        ed.click(*at(7, 6))
        model.tiles[6 * COLUMNS + 7] = "MAGMA"
        user.saved(model.text(), "a cell painted with MAGMA, a name no cell held")
        self.expect_history(user, ["Undid painting 1 cells with MAGMA"], "ctrl", "z")
        self.expect_history(user, ["Undid painting 1 cells with LAVA"], "ctrl", "z")
        ed.click(*editor_ui.centre(self.tiles_header(user)))  # closed again
        ed.point(670, 650)

    def put_on_clipboard(self, xs, text):
        """xclip owns the clipboard with text, until it is ended."""
        if self.xclip is not None:
            self.xclip.kill()
            self.xclip.wait()
        self.xclip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                      stdin=subprocess.PIPE, env=xs.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.xclip.stdin.write(text)
        self.xclip.stdin.close()
        time.sleep(0.5 * waiting.TIMEOUT_SCALE)  # it takes the selection once it read its input

    def tiles_header(self, user):
        headers = user.headers()
        user.ed.check(len(headers) == 3, "the headers Enemies, Tiles and Controls, found %r"
                      % headers)
        return headers[1]

    # -- a second editor, through the desktop's clipboard ----------------------------------------
    def second_editor(self, xs, user, main_rect, tools_rect):
        # The region the second editor will paste, on the clipboard.
        user.expect_line(user.keys("r"), "Select tool on")
        since = user.ed.prog.log_offset()
        user.drag((1, 1), (4, 3))
        user.expect_line(since, "Selected 4x3 cells")
        user.expect_line(user.keys("ctrl", "c"), "Copied 4x3 cells, 1 enemy")
        copied = Model().region(1, 1, 4, 3)
        with start_editor(self, xs, self.second, "second") as prog:
            prog.wait_for_log("Loading texture from path: assets/textures/floor.png")
            ed = editor_ui.Session(self, xs, prog, wid=editor_window(xs, prog))
            try:
                xinput.focus_window(xs, ed.wid)
                other = ToolsUser(self, ed, self.second, tools_rect)
                other.load_room(main_rect)
                model = Model()
                other.expect_line(other.keys("ctrl", "v"), "Stamp of 4x3 cells: click to place "
                                  "it, Escape or right click drops it")
                since = other.click_cell(12, 2)
                other.expect_line(since, "Pasted 4x3 cells at 12, 2")
                model.paste(copied, [(b"imp", (1, 1))], (12, 2))
                other.saved(model.text(), "the first editor's region, pasted in the second")
                other.expect_line(other.keys("Escape"), "Stamp dropped")
                # A map text another program put on the clipboard, as a stamp.
                text = b"MAPSIZE 2x2\nTILE LAVA\nTILE \nTILE WALL\nTILE LAVA\nENEMY orc_1_0\n"
                self.put_on_clipboard(xs, text)
                other.expect_line(other.keys("ctrl", "v"), "Stamp of 2x2 cells: click to place "
                                  "it, Escape or right click drops it")
                since = other.click_cell(3, 8)
                other.expect_line(since, "Pasted 2x2 cells at 3, 8")
                model.paste([["LAVA", ""], ["WALL", "LAVA"]], [(b"orc", (1, 0))], (3, 8))
                other.saved(model.text(), "xclip's map text, pasted")
                # A right click drops the stamp; a text that is no map is said so.
                since = other.click_cell(3, 8, button=3)
                other.expect_line(since, "Stamp dropped")
                self.put_on_clipboard(xs, b"hello\n")
                other.expect_line(other.keys("ctrl", "v"), "Cannot paste: the clipboard holds "
                                  "no map (no MAPSIZE of at least one column)")
                xserver.close_window(xs, ed.wid)
                prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)
            except BaseException:
                ed.shoot()
                print("second editor at the failure:", ed.save_shot("second-failure"),
                      file=sys.stderr)
                print(prog.describe(), file=sys.stderr)
                raise
        xserver.close_window(xs, user.ed.wid)
        user.ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)


if __name__ == "__main__":
    runner.main()
