"""The editor's paint mode in a real window under Xvfb, driven with xdotool as a user drives it.

One session through xharness's Session, with the settings fixture windows.ini.  On the
fixture courtyard map: P typed into the path field goes into the text, P and the checkbox turn
paint mode on and off, the map at zoom 1 is the placement view's pixel for pixel (grid lines
aside) and comes back exactly when paint mode goes off, the pointed cell is outlined and named,
and a click paints at once, also with placement mode on.  On a 60x40
map that reaches under both UI windows: a click, a fast drag, a right drag, a Shift rectangle,
an Alt pick and a Ctrl fill, each checked on the screen against a model of the grid and in the
bytes that Ctrl+S saves; Ctrl+Z undoing a whole stroke; the tools window usable above the map;
a middle-button drag, W/A/S/D, the wheel and Home moving the map as asked; and on a map of
width 0, the MAPSIZE message and no painting.
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import editor_ui, fixtures, images, runner, waiting, xinput, xserver  # noqa: E402

GRID_LINE_SHADE = 96  # the grid lines' alpha over the map
POINTER_OUTLINE = (255, 255, 0)
RECTANGLE_OUTLINE = (255, 255, 255)
CHECKBOX = (255, 255, 255)  # a frame in the light style

BIG_COLUMNS, BIG_ROWS = 60, 40
BIG_TILES = 2300  # the last 100 cells of the grid are past the end of the tile list
BIG_HEADER = ["MAPNAME Big", "MAPVERS 7", "MAPAUTH tester", "MAPSIZE 60x40", "MAPSCAL 1x1"]


def big_tiles():
    return ["WALL" if r in (0, BIG_ROWS - 1) or c in (0, BIG_COLUMNS - 1) else "FLOOR"
            for r in range(BIG_ROWS) for c in range(BIG_COLUMNS)][:BIG_TILES]


def big_text(tiles):
    lines = BIG_HEADER + ["MAP"] + ["TILE " + t for t in tiles] + ["ENEMYS", "ENEMY imp",
                                                                    "ENDMAP"]
    return "".join(line + "\n" for line in lines).encode()


def line_cells(a, b):
    """The cells of a stroke from cell a to cell b: Bresenham's line, one cell a step."""
    (x, y), (x1, y1) = a, b
    dx, dy = abs(x1 - x), -abs(y1 - y)
    sx, sy = (1 if x < x1 else -1), (1 if y < y1 else -1)
    err, cells = dx + dy, []
    while True:
        cells.append((x, y))
        if (x, y) == (x1, y1):
            return cells
        e2 = 2 * err
        if e2 >= dy:
            err += dy
            x += sx
        if e2 <= dx:
            err += dx
            y += sy


class Grid:
    """The model: the map's tiles, the grid they are painted on and the undo steps."""

    def __init__(self, tiles, columns, rows):
        self.tiles, self.columns, self.rows = list(tiles), columns, rows
        self.steps, self.at = [], 0

    def name(self, c, r):
        k = r * self.columns + c
        return self.tiles[k] if k < len(self.tiles) else ""

    def paint(self, cells, name, verb):
        """Gives cells the name; records the step as the editor logs it; returns the count."""
        before = list(self.tiles)
        changed = set()
        for c, r in cells:
            if not (0 <= c < self.columns and 0 <= r < self.rows) or self.name(c, r) == name:
                continue
            k = r * self.columns + c
            if k >= len(self.tiles):
                self.tiles += [""] * (k + 1 - len(self.tiles))
            self.tiles[k] = name
            changed.add((c, r))
        if changed:
            what = {"paint": "painting %d cells with %s", "erase": "erasing %d cells",
                    "fill": "filling %d cells with %s"}[verb]
            what = what % ((len(changed), name) if verb != "erase" else (len(changed),))
            del self.steps[self.at:]
            self.steps.append((what, before, list(self.tiles)))
            self.at += 1
        return len(changed)

    def fill(self, start, name):
        target = self.name(*start)
        region, todo = {start}, [start]
        while todo:
            c, r = todo.pop()
            for n in ((c - 1, r), (c + 1, r), (c, r - 1), (c, r + 1)):
                if (0 <= n[0] < self.columns and 0 <= n[1] < self.rows and n not in region
                        and self.name(*n) == target):
                    region.add(n)
                    todo.append(n)
        return self.paint(sorted(region), name, "fill")

    def undo(self):
        self.at -= 1
        what, before, _ = self.steps[self.at]
        self.tiles = list(before)
        return "Undid " + what

    def redo(self):
        what, _, after = self.steps[self.at]
        self.at += 1
        self.tiles = list(after)
        return "Redid " + what


class PaintUser(editor_ui.EditorDriver):
    """A user of paint mode: what they do and what they see, through a view of the grid."""

    def __init__(self, test, ed, main_rect, tools_rect):
        super().__init__(test, ed)
        # In paint mode the tools window grows to hold its Tiles header too.
        x, y, w, h = tools_rect
        self.ui = [main_rect, (x, y, w, h + editor_ui.TILES_HEADER)]
        self.zoom, self.ox, self.oy = 1.0, 0.0, 0.0

    def at(self, c, r):
        """The window pixel at the middle of cell (c, r) in the current view."""
        size = 32 * self.zoom
        return int(self.ox + (c + 0.5) * size), int(self.oy + (r + 0.5) * size)

    def under_ui(self, x0, y0, x1, y1, margin=2):
        """Whether the window pixels [x0, x1) x [y0, y1) reach under a UI window."""
        return any(x0 < ux + uw + margin and ux - margin < x1 and y0 < uy + uh + margin
                   and uy - margin < y1 for ux, uy, uw, uh in self.ui)

    def toggle(self, how, on):
        since = self.ed.prog.log_offset()
        how()
        self.ed.expect_log(since, ["Paint mode on" if on else "Paint mode off"])
        self.ed.sync()
        lines = [m for m in self.ed.messages(since) if m.startswith("Paint mode")]
        self.test.assertEqual(len(lines), 1, "one toggle: %r" % lines)

    def press_p(self, on):
        self.toggle(lambda: xinput.key_tap(self.ed.xs, "p"), on)

    def with_keys(self, keys, action):
        for key in keys:
            xinput.key_down(self.ed.xs, key)
        self.ed.sync()
        try:
            action()
        finally:
            for key in reversed(keys):
                xinput.key_up(self.ed.xs, key)
            self.ed.sync()

    def drag(self, a, b, button=1, keys=(), while_held=None):
        """Presses on cell a, moves straight to cell b in one motion, releases."""
        def act():
            self.ed.point(*self.at(*a))
            xinput.mouse_down(self.ed.xs, button)
            self.ed.sync()
            xinput.move(self.ed.xs, self.ed.left + self.at(*b)[0], self.ed.top + self.at(*b)[1])
            self.ed.sync()
            if while_held:
                while_held()
            xinput.mouse_up(self.ed.xs, button)
            self.ed.sync()
        self.with_keys(list(keys), act)

    def expect_grid(self, grid, what, cells=None):
        """Every cell of the grid on the screen and clear of the UI shows its tile."""
        self.ed.sync()
        img = self.ed.shoot()
        size = 32 * self.zoom
        inset = max(2, int(size / 4))
        wrong = []
        for r in range(grid.rows):
            for c in range(grid.columns):
                if cells is not None and (c, r) not in cells:
                    continue
                x0, y0 = int(self.ox + c * size) + inset, int(self.oy + r * size) + inset
                x1, y1 = int(self.ox + (c + 1) * size) - inset, int(self.oy + (r + 1) * size) - inset
                if x0 < 0 or y0 < 0 or x1 > 1280 or y1 > 720 or x1 <= x0 or y1 <= y0:
                    continue
                if self.under_ui(x0, y0, x1, y1):
                    continue
                want = fixtures.TILE_COLOURS.get(grid.name(c, r), editor_ui.CLEAR)
                seen = images.region_mean(img, self.ed.left + x0, self.ed.top + y0,
                                          self.ed.left + x1, self.ed.top + y1)
                if not images.colour_close(seen, want):
                    wrong.append("cell (%d, %d): expected %s, seen %s"
                                 % (c, r, want, tuple(round(v) for v in seen)))
        self.ed.check(not wrong, "%s: %d cells wrong:\n  %s"
                      % (what, len(wrong), "\n  ".join(wrong[:20])))

    def expect_saved(self, path, text, what):
        since = self.shortcut("ctrl", "s")
        self.ed.expect_log(since, ["Saving map to: " + path])
        self.ed.sync()
        with open(os.path.join(self.ed.work, path), "rb") as f:
            self.test.assertEqual(f.read(), text, what)

    def region(self, rect):
        x0, y0, x1, y1 = rect
        img = self.ed.img
        return img.crop(self.ed.left + x0, self.ed.top + y0, self.ed.left + x1,
                        self.ed.top + y1)


def differing(a, b, skip=lambda x, y: False):
    """The pixels (x, y) where two images of one size differ, less those skip names."""
    out = []
    for y in range(a.height):
        for x in range(a.width):
            if a.pixel(x, y) != b.pixel(x, y) and not skip(x, y):
                out.append((x, y))
    return out


class EditorPaint(unittest.TestCase):
    def setUp(self):
        self.work = editor_ui.make_workdir(with_settings=True)
        with open(os.path.join(self.work, "maps", "big.map"), "wb") as f:
            f.write(big_text(big_tiles()))

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_paint_mode(self):
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        main_rect, tools_rect = layout[editor_ui.MAIN_WINDOW], layout[editor_ui.TOOLS_WINDOW]

        def body(ed):
            ed.work = self.work
            user = PaintUser(self, ed, main_rect, tools_rect)
            self.courtyard(ed, user, main_rect, tools_rect)
            self.big_map(ed, user, main_rect, tools_rect)
            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        editor_ui.run_session(self, self.work, body)

    def checkbox(self, ed, tools_rect):
        """The centre of the paint mode checkbox: the square white frame in the tools window."""
        ed.sync()
        ed.shoot()
        squares = [b for b in ed.blocks(tools_rect, [CHECKBOX])
                   if abs((b[2] - b[0]) - (b[3] - b[1])) <= 2 and b[2] - b[0] >= 12]
        ed.check(len(squares) == 1, "expected one checkbox in the tools window, found %r"
                 % squares)
        return editor_ui.centre(squares[0])

    def courtyard(self, ed, user, main_rect, tools_rect):
        prog = ed.prog
        load_button, path_field = ed.main_window_controls(main_rect)
        ed.type_into_field(path_field, "maps/courtyard.map", replace=False)
        since = prog.log_offset()
        xinput.key_tap(ed.xs, "p")  # before any load P is only a key
        ed.sync()
        self.assertEqual([m for m in ed.messages(since) if m.startswith("Paint")], [])
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/courtyard.mapp"])
        ed.type_into_field(path_field, "maps/courtyard.map", replace=True)
        since = prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/courtyard.map"])

        # P typed into the path field goes into the text, and paint mode stays off.
        since = prog.log_offset()
        ed.type_into_field(path_field, "out/p.map", replace=True)
        self.assertEqual([m for m in ed.messages(since) if m.startswith("Paint")], [],
                         "P typed into the path field")
        off_grid = (400, 600)
        ed.click(*off_grid)  # the field lets the keyboard go; placement is off: no change
        map_area = (0, 0, 320, 200)
        ed.point(*off_grid)
        ed.shoot()
        placement_view = user.region(map_area)
        placement_tools = user.region((tools_rect[0], tools_rect[1], tools_rect[0] + 400,
                                       tools_rect[1] + 150))

        # Paint mode on: the same pixels where the map is, but for the grid lines between its
        # 4x3 cells; UI windows and texts as before.
        user.press_p(on=True)
        ed.point(*off_grid)
        ed.shoot()
        paint_view = user.region(map_area)

        def grid_line(x, y):
            return (x in (32, 64, 96) and y < 96) or (y in (32, 64) and x < 128)

        diff = differing(placement_view, paint_view, grid_line)
        ed.check(diff == [], "paint mode at zoom 1 differs from the placement view at %r"
                 % diff[:10])
        ed.check(differing(placement_view, paint_view) != [], "no grid lines in paint mode")
        shade = paint_view.pixel(32, 10)
        self.assertTrue(images.colour_close(shade,
                                            (0, 0, round(255 * (1 - GRID_LINE_SHADE / 255))),
                                            tolerance=3), "a grid line over the blue floor: %s"
                        % (shade,))
        self.assertEqual(user.region((tools_rect[0], tools_rect[1], tools_rect[0] + 400,
                                      tools_rect[1] + 120)).data,
                         placement_tools.crop(0, 0, 400, 120).data,
                         "the tools window above its checkbox is unchanged")

        # The pointed cell is outlined and named in the tools window; off the grid, neither.
        def cell_line():
            return self.text_below_checkbox(ed, user, tools_rect)

        self.assertEqual(cell_line(), 0, "no cell named with the pointer off the grid")
        ed.point(*user.at(2, 1))
        ed.shoot()
        ed.expect_colour(70, 32, POINTER_OUTLINE, "the pointed cell's outline, top")
        ed.expect_colour(64, 50, POINTER_OUTLINE, "the pointed cell's outline, left")
        self.assertGreater(cell_line(), 20, "the pointed cell named in the tools window")

        # A click paints at once (no click to take the focus first): DOOR becomes WALL. With
        # placement mode on too, as Page Down still toggles it, the click paints, not appends.
        self.assertEqual(ed.page_down(), 1)
        grid = Grid(editor_ui.MAP_TILES, 4, 3)
        ed.click(*user.at(2, 0))
        grid.paint([(2, 0)], "WALL", "paint")
        user.expect_grid(grid, "a click on the door")
        self.assertEqual(ed.page_down(), 1)
        # Ctrl+S saves to the path typed with its P.
        user.expect_saved("out/p.map", editor_ui.courtyard_text(grid.tiles), "the click, saved")
        user.expect_history(user.shortcut("ctrl", "z"), [grid.undo()], "Ctrl+Z")
        user.expect_grid(grid, "the click undone")

        # The checkbox turns paint mode off: the placement view comes back, pixel for pixel.
        box = self.checkbox(ed, tools_rect)
        user.toggle(lambda: ed.click(*box), on=False)
        ed.point(*off_grid)
        ed.shoot()
        diff = differing(placement_view, user.region(map_area))
        ed.check(diff == [], "the placement view after paint mode, differing at %r" % diff[:10])
        user.toggle(lambda: ed.click(*box), on=True)  # and on again
        ed.click(*off_grid)  # takes the focus from the tools window: paints nothing
        user.expect_grid(grid, "a click off the grid")

    def big_map(self, ed, user, main_rect, tools_rect):
        prog = ed.prog
        load_button, path_field = ed.main_window_controls(main_rect)
        ed.type_into_field(path_field, "maps/big.map", replace=True)
        since = prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/big.map"])
        ed.type_into_field(path_field, "out/big.map", replace=True)
        ed.click(*user.at(0, 20))  # lets the field go: the click paints WALL over WALL
        grid = Grid(big_tiles(), BIG_COLUMNS, BIG_ROWS)
        user.expect_grid(grid, "the big map at zoom 1, paint mode kept across loads")

        # The tools window stays above the map and usable: its save button saves, and the
        # click on it paints nothing under it.
        ed.expect_colour(tools_rect[0] + tools_rect[2] * 3 // 4, tools_rect[1] + 170,
                         editor_ui.WINDOW_BG, "the tools window above the map")
        ed.shoot()  # the save button and the combo box's arrow; the check mark is smaller
        found = [b for b in ed.blocks(editor_ui.tools_upper(tools_rect), editor_ui.BUTTON_COLOURS)
                 if b[3] - b[1] >= 15]
        ed.check(len(found) == 2, "expected the save button and the combo box's arrow, found %r"
                 % found)
        save_button = editor_ui.centre(found[0])
        since = prog.log_offset()
        ed.click(*save_button)
        ed.expect_log(since, ["Saving map to: out/big.map"])
        with open(os.path.join(self.work, "out", "big.map"), "rb") as f:
            self.assertEqual(f.read(), big_text(grid.tiles), "saved by the button")
        ed.click(*user.at(0, 21))  # takes the focus away from the tools window

        # A click, a fast drag, undone whole and redone, a right drag, a Shift rectangle.
        ed.click(*user.at(2, 2))
        grid.paint([(2, 2)], "WALL", "paint")
        user.drag((3, 5), (17, 11))
        self.assertEqual(grid.paint(line_cells((3, 5), (17, 11)), "WALL", "paint"), 15)
        user.expect_grid(grid, "a fast drag leaves no gaps")
        user.expect_history(user.shortcut("ctrl", "z"), [grid.undo()], "Ctrl+Z after a stroke")
        user.expect_grid(grid, "Ctrl+Z undoes the whole stroke")
        user.expect_history(user.shortcut("ctrl", "y"), [grid.redo()], "Ctrl+Y")
        user.expect_grid(grid, "Ctrl+Y redoes it")
        user.drag((4, 14), (12, 15), button=3)
        grid.paint(line_cells((4, 14), (12, 15)), "", "erase")
        user.expect_grid(grid, "a right drag erases")

        def rectangle_shown():
            ed.shoot()
            x0, y0 = user.at(2, 17)
            x1, y1 = user.at(6, 20)
            ed.expect_colour(x0 - 16, (y0 + y1) // 2, RECTANGLE_OUTLINE, "rectangle, left edge")
            ed.expect_colour((x0 + x1) // 2, y1 + 15, RECTANGLE_OUTLINE, "rectangle, bottom")
            want = Grid(grid.tiles, grid.columns, grid.rows)
            user.expect_grid(want, "nothing painted before the release",
                             cells={(c, r) for c in range(2, 7) for r in range(17, 21)})

        user.drag((2, 17), (6, 20), keys=["shift"], while_held=rectangle_shown)
        grid.paint([(c, r) for c in range(2, 7) for r in range(17, 21)], "WALL", "paint")
        user.expect_grid(grid, "a Shift rectangle")
        since = user.shortcut("ctrl", "z")
        user.expect_history(since, [grid.undo()], "the rectangle undone")
        user.shortcut("ctrl", "y")
        grid.redo()

        # Alt picks FLOOR from a cell; Ctrl fills the rectangle's walls with it.
        since = prog.log_offset()
        user.with_keys(["alt"], lambda: ed.click(*user.at(10, 3)))
        ed.expect_log(since, ["Selected tile: FLOOR"])
        user.with_keys(["ctrl"], lambda: ed.click(*user.at(4, 18)))
        self.assertEqual(grid.fill((4, 18), "FLOOR"), 20)
        user.expect_grid(grid, "a Ctrl fill")
        user.expect_saved("out/big.map", big_text(grid.tiles), "the strokes, saved")

        # A middle-button drag moves the map with the pointer.
        start = user.at(8, 8)
        ed.point(*start)
        xinput.mouse_down(ed.xs, 2)
        ed.sync()
        xinput.move(ed.xs, ed.left + start[0] - 70, ed.top + start[1] - 45)
        ed.sync()
        xinput.mouse_up(ed.xs, 2)
        user.ox, user.oy = user.ox - 70, user.oy - 45
        user.expect_grid(grid, "after a middle-button drag")
        user.expect_saved("out/big.map", big_text(grid.tiles), "panning changes no cell")

        # A held A moves the map right by whole cells, one a frame; D back left. Held in short
        # spells until the map has moved far enough, whatever the frame rate.
        for key, sign, enough in (("a", 1, lambda x: x >= 300), ("d", -1, lambda x: x < 300)):
            before = border = user.ox
            for _ in range(40):
                xinput.hold_keys(ed.xs, [key], 0.03)
                ed.sync()
                ed.shoot()
                border = self.left_border(ed, user)
                if border is not None and enough(border):
                    break
            ed.check(border is not None, "the map's left border is not on the screen after %s"
                     % key.upper())
            moved = border - before
            self.assertTrue(moved * sign > 0 and moved % 32 == 0,
                            "%s moved the map by %d pixels" % (key.upper(), moved))
            user.ox = border
        user.expect_grid(grid, "after A and D")

        # The wheel zooms by 1.25 about the pointer: the grid point under it stays.
        pointer = user.at(12, 9)
        ed.point(pointer[0] + 3, pointer[1] - 5)
        px, py = pointer[0] + 3, pointer[1] - 5
        for notch, factor in ((4, 1.25), (4, 1.25), (5, 1 / 1.25)):
            xinput.click(ed.xs, notch)
            ed.sync()
            user.zoom *= factor
            user.ox = px - (px - user.ox) * factor
            user.oy = py - (py - user.oy) * factor
        user.expect_grid(grid, "zoomed in about the pointer")

        # Home fits the 60x40 grid: cells of 18 pixels, centred across.
        xinput.key_tap(ed.xs, "Home")
        ed.sync()
        user.zoom, user.ox, user.oy = 720 / 1280, (1280 - 1080) / 2, 0.0
        user.expect_grid(grid, "Home fits the map")
        # The empty cells past the end of the tile list take a fill, which grows the list.
        user.with_keys(["ctrl"], lambda: ed.click(*user.at(59, 39)))
        self.assertEqual(grid.fill((59, 39), "FLOOR"), 100)
        user.expect_grid(grid, "a fill of the cells past the end")
        user.expect_saved("out/big.map", big_text(grid.tiles), "the fill, saved")
        self.assertEqual(len(grid.tiles), BIG_COLUMNS * BIG_ROWS)

        # Paint mode off: the map is drawn from the corner again, over the UI.
        user.press_p(on=False)
        ed.sync()
        ed.shoot()
        ed.expect_colour(tools_rect[0] + 20, tools_rect[1] + 60,
                         fixtures.TILE_COLOURS[grid.name((tools_rect[0] + 20) // 32,
                                                         (tools_rect[1] + 60) // 32)],
                         "the placement view over the tools window")

        # A map of width 0 has no grid: paint mode says so, and a click paints nothing.
        user.press_p(on=True)
        ed.type_into_field(path_field, "maps/missing.map", replace=True)
        since = prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/missing.map"])
        user.zoom, user.ox, user.oy = 1.0, 0.0, 0.0  # every load resets the view
        ed.click(*user.at(0, 0))  # takes the focus away from the main window
        ed.click(*user.at(0, 1))
        ed.point(600, 650)
        self.assertGreater(self.text_below_checkbox(ed, user, tools_rect), 20,
                           "the MAPSIZE message under the checkbox")
        user.expect_history(user.shortcut("ctrl", "z"), ["Undid loading maps/missing.map"],
                            "no step painted on a map of width 0")

    def text_below_checkbox(self, ed, user, tools_rect):
        """Pixels of text on the line below the checkbox in the tools window."""
        box = self.checkbox(ed, tools_rect)
        strip = user.region((tools_rect[0] + 8, box[1] + 14, tools_rect[0] + 300, box[1] + 27))
        return sum(1 for y in range(strip.height) for x in range(strip.width)
                   if sum(strip.pixel(x, y)) < 300)

    def left_border(self, ed, user):
        """Where the map's left border column starts on the screen, on a row clear of the UI
        (row 15, where nothing else is a wall this side of the UI), or None while it starts
        left of the screen."""
        y = int(user.oy + 15.5 * 32 * user.zoom)
        for x in range(0, 640):
            p = ed.pixel(x, y)
            if images.colour_close(p, fixtures.TILE_COLOURS["WALL"], tolerance=100) and p[0] > 150:
                return x if x > 0 else None
        return None


if __name__ == "__main__":
    runner.main()
