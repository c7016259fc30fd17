"""A level from nothing in the editor, in a real window under Xvfb, driven with xdotool.

Two sessions through xharness's Session.  The first, with the settings fixture windows.ini:
Ctrl+N (while the path field has the keyboard) and Enter make the room `dravel-map new` makes,
and the fields typed with Tab give its options; a size the window refuses, said in red, and
Escape change nothing; a new map is undone and redone; Ctrl+M resizes the map, keeping every
cell, against a model, and undoes it; a resize beyond memory is refused; and an undone load
brings its path back, so that Ctrl+S writes the first file and makes nothing at the mistyped
path.  The second, without a settings file, in paint mode: the button "New map", the enemy tool
adding, moving and removing enemies and its undo steps, checked on the markers' pixels and on
the saved ENEMY lines, the enemies list's Remove button, markers at a size of 3 below 4-pixel
cells, "Unsaved changes" and the last message, and the tools window growing with "Controls".
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import (  # noqa: E402
    editor_ui, fixtures, images, map_tool, runner, waiting, xinput, xserver)

MARKER = (255, 200, 0)
REFUSAL = (204, 0, 0)  # the reason of a refusal, in the New map and Map properties windows
FIELD = (255, 255, 255)  # a text field's frame in the light style
HEADER = (186, 212, 243)  # a collapsing header, closed or open, not hovered
MAP_WINDOW_FIELDS = (340, 190, 450, 340)  # x, y, w, h: around the middle, where the windows open
AROUND_THEM = (300, 200, 680, 320)  # ... and wide enough for the reason of a refusal
GLYPH = 7  # the UI font's advance, a character


def with_enemies(text, enemies):
    """A map text the writer wrote, with these ENEMY lines instead of its own."""
    lines = [line for line in text.split(b"\n") if line and not line.startswith(b"ENEMY")]
    lines = lines[:-1] + ([b"ENEMYS"] + [b"ENEMY " + e for e in enemies] if enemies else [])
    return b"\n".join(lines + [b"ENDMAP"]) + b"\n"


def resized(text, width, height):
    """The model of a resize: each tile of a map text kept at its column and row."""
    lines = text.split(b"\n")
    old_width = int([v for v in lines if v.startswith(b"MAPSIZE ")][0][8:].split(b"x")[0])
    tiles = [line[5:] for line in lines if line.startswith(b"TILE ")]
    cells = [b""] * (width * height)
    for k, tile in enumerate(tiles):
        column, row = k % old_width, k // old_width
        if column < width and row < height:
            cells[row * width + column] = tile
    out = []
    for line in lines:
        if line.startswith(b"MAPSIZE "):
            out.append(b"MAPSIZE %dx%d" % (width, height))
        elif line == b"MAP":
            out += [b"MAP"] + [b"TILE " + t for t in cells]
        elif not line.startswith(b"TILE "):
            out.append(line)
    return b"\n".join(out)


class Level(editor_ui.EditorDriver):
    """What the user does with the new windows and the enemy tool."""

    def __init__(self, test, ed, work):
        super().__init__(test, ed)
        self.work = work

    def fields(self):
        """The text fields of the window open in the middle of the screen: wide white frames
        one above the other."""
        self.ed.sync()
        self.ed.shoot()
        found = [b for b in self.ed.blocks(MAP_WINDOW_FIELDS, [FIELD])
                 if b[3] - b[1] >= 15 and b[2] - b[0] >= 100]
        return [b for b in found if b[0] == found[0][0]]

    def expect_window(self, shown, what, fields=5):
        """The window of a map's properties (five fields) or of a new map (six) is shown, or
        none."""
        found = self.fields()
        self.ed.check(len(found) == (fields if shown else 0),
                      "%s: expected %s, found the fields %r"
                      % (what, "its %d fields" % fields if shown else "no window", found))

    def fill(self, *texts):
        """Types into the fields from the focused one on, Tab between them (which selects the
        next field's text, so that typing replaces it)."""
        for k, text in enumerate(texts):
            if k:
                self.keys("Tab")
            xinput.type_text(self.ed.xs, text)
        self.ed.sync()

    def refusal_shown(self, text=None):
        """Whether a reason is shown in red; with text, one as wide as that text."""
        self.ed.sync()
        self.ed.shoot()
        x0, y0, w, h = AROUND_THEM
        xs = [x for y in range(y0, y0 + h) for x in range(x0, x0 + w)
              if images.colour_close(self.ed.pixel(x, y), REFUSAL, tolerance=30)]
        if text is None or not xs:
            return bool(xs)
        return abs(max(xs) + 1 - min(xs) - GLYPH * len(text)) <= GLYPH

    def save(self, path):
        since = self.shortcut("ctrl", "s")
        self.ed.expect_log(since, ["Saving map to: " + path])
        self.ed.sync()
        return fixtures.read_bytes(os.path.join(self.work, path))

    def expect_line(self, since, line):
        self.ed.expect_log(since, [line])


class EditorLevel(unittest.TestCase):
    def setUp(self):
        self.work = None

    def tearDown(self):
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)

    def test_new_maps_properties_and_paths(self):
        self.work = editor_ui.make_workdir(with_settings=True)
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        main_rect = layout[editor_ui.MAIN_WINDOW]

        def body(ed):
            user = Level(self, ed, self.work)
            load_button, path_field = ed.main_window_controls(main_rect)

            # Ctrl+N while the path field has the keyboard; Enter takes the defaults: a file
            # untitled.map beside the path's, which names the map, and the room dravel-map new
            # makes, in paint mode.
            ed.type_into_field(path_field, "out/hall.map", replace=False)
            user.keys("ctrl", "n")
            user.expect_window(True, "Ctrl+N in the path field", fields=6)
            since = user.keys("Return")
            ed.expect_log(since, ["New map 20x15", "Paint mode on"])
            user.expect_window(False, "after Enter")
            self.assertEqual(user.save("out/untitled.map"),
                             map_tool.new_room("20x15", "--name", "untitled"))

            # Typed fields, Tab between them, the file last.
            user.keys("ctrl", "n")
            user.fill("30x20", "2x2", "keep", "me", "7", "out/hall.map")
            since = user.keys("Return")
            user.expect_line(since, "New map 30x20")
            big = map_tool.new_room("30x20", "--scale", "2x2", "--name", "keep", "--author",
                                    "me", "--version", "7")
            self.assertEqual(user.save("out/hall.map"), big)

            # Refused: the reason in red, the window stays; Escape closes it; nothing changed.
            user.keys("ctrl", "n")
            self.assertFalse(user.refusal_shown())
            user.fill("0x5")
            since = user.keys("Return")
            self.assertTrue(user.refusal_shown(), "the reason of the refusal")
            user.expect_window(True, "a refused size", fields=6)
            user.keys("Escape")
            user.expect_window(False, "Escape")
            self.assertEqual([m for m in ed.messages(since) if m.startswith("New map")], [])
            self.assertEqual(user.save("out/hall.map"), big)

            # One undo step, and a redo.
            user.expect_history(user.shortcut("ctrl", "z"), ["Undid a new map 30x20"],
                                "Ctrl+Z after a new map")
            self.assertEqual(user.save("out/untitled.map"),
                             map_tool.new_room("20x15", "--name", "untitled"))
            user.expect_history(user.shortcut("ctrl", "y"), ["Redid a new map 30x20"], "Ctrl+Y")

            # Ctrl+M holds the map's values; a new size keeps every cell at its column and row.
            user.keys("ctrl", "m")
            user.expect_window(True, "Ctrl+M")
            user.fill("12x9")
            since = user.keys("Return")
            user.expect_line(since, "Resized 30x20 to 12x9")
            small = resized(big, 12, 9)
            self.assertEqual(user.save("out/hall.map"), small)
            ed.expect_map([t[5:].decode() for t in small.split(b"\n") if t.startswith(b"TILE")],
                          "the resized map", width=12)
            user.expect_history(user.shortcut("ctrl", "z"),
                                ["Undid resizing 30x20 to 12x9"], "the resize undone")
            self.assertEqual(user.save("out/hall.map"), big)

            # Sizes whose tiles cannot fit in memory (128 GiB; more than a list can hold):
            # refused, the map unchanged. (A sanitized build's allocator ends the process where
            # the first one's allocation fails.)
            sizes = ["2147483647x2147483647"]
            if not fixtures.sanitized(fixtures.DRAVEL_BIN):
                sizes.insert(0, "65536x65536")
            for size in sizes:
                user.keys("ctrl", "m")  # Its fields again: the first one's text replaced as typed
                user.fill(size)
                since = user.keys("Return")
                self.assertTrue(user.refusal_shown("a room of %s does not fit in memory" % size),
                                "a resize to %s" % size)
                user.keys("Escape")
                self.assertEqual([m for m in ed.messages(since) if m.startswith("Resized")], [])
                self.assertEqual(user.save("out/hall.map"), big)

            # An undone load brings its path back: Ctrl+S writes the first file, and nothing is
            # made at the mistyped path.
            for path in ("maps/courtyard.map", "maps/typo.map"):
                ed.type_into_field(path_field, path, replace=True)
                since = ed.prog.log_offset()
                ed.click(*load_button)
                ed.expect_log(since, ["Loading map from: " + path])
            ed.click(400, 600)  # the field lets the keyboard go
            user.expect_history(user.shortcut("ctrl", "z"), ["Undid loading maps/typo.map"],
                                "the second load undone")
            self.assertEqual(user.save("maps/courtyard.map"),
                             editor_ui.courtyard_text(editor_ui.MAP_TILES))
            self.assertFalse(os.path.exists(os.path.join(self.work, "maps", "typo.map")))

            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        editor_ui.run_session(self, self.work, body)

    def test_enemies_and_the_tools_window_in_paint_mode(self):
        self.work = editor_ui.make_workdir(with_settings=False)
        ui = (640, 0, 640, 720)  # where the UI windows start, on the right half

        def body(ed):
            user = Level(self, ed, self.work)
            ed.sync()
            ed.shoot()
            buttons = ed.blocks((640, 0, 640, 120), editor_ui.BUTTON_COLOURS)
            found = editor_ui.main_window_buttons(buttons)
            ed.check(found is not None, "the Load and New map buttons, found %r" % buttons)
            load, new_map = found

            # The button "New map"; an empty path gives maps/untitled.map, which names the map
            # "untitled"; the map comes in paint mode.
            ed.click(*editor_ui.centre(new_map))
            user.fill("18x12")
            ed.expect_log(user.keys("Return"), ["New map 18x12", "Paint mode on"])
            made = map_tool.new_room("18x12", "--name", "untitled")
            ed.type_into_field((load[0] - 40, editor_ui.centre(load)[1]), "out/level.map",
                               replace=True)  # in place of the new map's maps/untitled.map
            outside = (600, 600)  # off the 18x12 grid and the UI windows
            ed.click(*outside)

            def tools():
                """The Map properties button, its distance below the combo box (the lines
                between them, the Play button's and "Unsaved changes" among them), the Enemy type field and the
                enemies' Remove buttons, top to bottom."""
                ed.sync()
                ed.shoot()
                blocks = ed.blocks(ui, editor_ui.BUTTON_COLOURS)
                big = sorted((b for b in blocks if b[3] - b[1] >= 15 and b[1] > 100),
                             key=lambda b: b[1])
                ed.check(len(big) == 4, "the save button, the combo box's arrow, Play and Map "
                         "properties, found %r" % big)
                properties = big[3]
                fields = [b for b in ed.blocks(ui, [FIELD]) if b[1] > properties[1]
                          and b[2] - b[0] >= 60]
                removes = [b for b in blocks if 10 <= b[3] - b[1] < 15]
                return properties, properties[1] - big[1][3], fields[0], removes

            def message_strip(properties, unsaved):
                """The pixels of the line of the last message, above "Unsaved changes"."""
                top = properties[1] - editor_ui.ENTRY_PITCH * (2 if unsaved else 1)
                return ed.img.crop(ed.left + properties[0], ed.top + top,
                                   ed.left + properties[0] + 300, ed.top + top + 13).data

            def centre_of(c, r):
                return c * fixtures.CELL + 16, r * fixtures.CELL + 16

            def marker_at(c, r):
                ed.sync()
                ed.shoot()
                return images.colour_close(ed.pixel(*centre_of(c, r)), MARKER)

            def label_pixels(c, r):
                """Pixels of the marker's colour right of its disc: the type written there."""
                x, y = centre_of(c, r)
                return sum(1 for px in range(x + 10, x + 40) for py in range(y - 7, y + 7)
                           if ed.pixel(px, py) == MARKER)

            properties, saved_gap, _, removes = tools()
            self.assertEqual(removes, [], "no enemies yet")
            self.assertGreater(sum(1 for b in message_strip(properties, False) if b < 100), 20,
                               "the last message: the new map")
            before = message_strip(properties, False)

            # E: a click adds an enemy of the enemy type, drawn as a marker with its type.
            user.expect_line(user.keys("e"), "Enemy tool on")
            self.assertFalse(marker_at(4, 2))
            self.assertEqual(label_pixels(4, 2), 0)
            since = ed.prog.log_offset()
            ed.click(*centre_of(4, 2))
            user.expect_line(since, "Added enemy imp_4_2")
            self.assertTrue(marker_at(4, 2), "the marker of imp_4_2")
            self.assertGreater(label_pixels(4, 2), 10, "imp written beside the marker")
            self.assertFalse(marker_at(4, 3))
            properties, gap, field, _ = tools()
            self.assertEqual(gap, saved_gap + editor_ui.ENTRY_PITCH, "Unsaved changes shown")
            self.assertNotEqual(message_strip(properties, True), before, "a new last message")

            # A drag moves it; the enemy type field names the next one; a right click removes.
            since = ed.prog.log_offset()
            ed.point(*centre_of(4, 2))
            xinput.mouse_down(ed.xs)
            ed.sync()
            xinput.move(ed.xs, ed.left + centre_of(7, 5)[0], ed.top + centre_of(7, 5)[1])
            ed.sync()
            xinput.mouse_up(ed.xs)
            user.expect_line(since, "Moved enemy imp_4_2 to imp_7_5")
            self.assertFalse(marker_at(4, 2))
            self.assertTrue(marker_at(7, 5))
            ed.type_into_field(editor_ui.centre(field), "ogre", replace=True)
            ed.click(*outside)  # the field lets the keyboard go; off the grid: no enemy
            since = ed.prog.log_offset()
            ed.click(*centre_of(2, 9))
            user.expect_line(since, "Added enemy ogre_2_9")
            since = ed.prog.log_offset()
            ed.click(*centre_of(7, 5), button=3)
            user.expect_line(since, "Removed enemy imp_7_5")
            self.assertFalse(marker_at(7, 5))
            user.expect_history(user.shortcut("ctrl", "z"), ["Undid removing enemy imp_7_5"],
                                "the removal undone")
            self.assertTrue(marker_at(7, 5))
            self.assertEqual(user.save("out/level.map"),
                             with_enemies(made, [b"imp_7_5", b"ogre_2_9"]))
            properties, gap, _, removes = tools()
            self.assertEqual(gap, saved_gap, "saved: no Unsaved changes")

            # The list: one Remove button an enemy, in their order.
            ed.check(len(removes) == 2, "two Remove buttons, found %r" % removes)
            since = ed.prog.log_offset()
            ed.click(*editor_ui.centre(removes[0]))
            user.expect_line(since, "Removed enemy imp_7_5")
            self.assertEqual(user.save("out/level.map"), with_enemies(made, [b"ogre_2_9"]))
            undone = ["Undid removing enemy imp_7_5", "Undid adding enemy ogre_2_9",
                      "Undid moving enemy imp_4_2 to imp_7_5", "Undid adding enemy imp_4_2"]
            for line in undone:
                user.expect_history(user.shortcut("ctrl", "z"), [line], line)
            self.assertEqual(user.save("out/level.map"), made)
            for line in reversed(undone):
                redone = "Redid " + line[len("Undid "):]
                user.expect_history(user.shortcut("ctrl", "y"), [redone], redone)
            self.assertTrue(marker_at(2, 9))
            self.assertFalse(marker_at(7, 5))

            # The enemy tool off, a click paints again.
            user.expect_line(user.keys("e"), "Enemy tool off")
            ed.click(*centre_of(3, 3))
            ed.sync()
            ed.shoot()
            ed.expect_colour(*centre_of(3, 3), fixtures.TILE_COLOURS["WALL"], "painted")

            # Controls: the tools window grows to hold its lines, none cut off.
            def header_and_bottom():
                ed.sync()
                ed.shoot()
                headers = ed.blocks(ui, [HEADER])
                ed.check(len(headers) == 3, "the headers Enemies, Tiles and Controls, found %r"
                         % headers)
                controls = headers[2]
                x, y = controls[0] + 2, controls[3]
                while y < 719 and not images.colour_close(ed.pixel(x, y), editor_ui.CLEAR):
                    y += 1
                return controls, y

            controls, bottom = header_and_bottom()
            ed.click(*editor_ui.centre(controls))
            ed.point(*outside)  # the header no longer hovered
            _, grown = header_and_bottom()
            self.assertGreater(grown, bottom + 6 * editor_ui.ENTRY_PITCH, "the window grew")
            text_rows = [y for y in range(bottom, grown)
                         if any(sum(ed.pixel(x, y)) < 150 for x in range(controls[0] + 4,
                                                                        controls[0] + 300))]
            self.assertTrue(text_rows, "the Controls listed")
            self.assertGreaterEqual(grown - max(text_rows), 6, "the last line whole")
            y = max(text_rows) - 4
            right = controls[0]
            while not images.colour_close(ed.pixel(right, y), editor_ui.CLEAR):
                right += 1
            dark = [x for x in range(controls[0], right) if sum(ed.pixel(x, y)) < 150]
            self.assertGreaterEqual(right - max(dark), 6, "the last line's end whole")
            ed.click(*editor_ui.centre(controls))
            ed.point(*outside)

            # Cells below 4 pixels: markers 3 pixels wide.
            user.keys("ctrl", "m")
            user.fill("300x200")
            user.expect_line(user.keys("Return"), "Resized 18x12 to 300x200")
            user.keys("Home")  # cells of 3.6 pixels, the map from x = 100
            x, y = 100 + int(2.5 * 3.6), int(9.5 * 3.6)
            ed.sync()
            ed.shoot()
            for px, py in ((x - 1, y), (x, y), (x + 1, y), (x, y - 1), (x, y + 1)):
                ed.expect_colour(px, py, MARKER, "the marker of ogre_2_9 at 3.6-pixel cells")

            xserver.close_window(ed.xs, ed.wid)
            ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

        editor_ui.run_session(self, self.work, body)


if __name__ == "__main__":
    runner.main()
