"""A map of ten million tiles in real windows: the game loads, draws and scrolls it; the
editor loads, draws and saves it."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import (  # noqa: E402
    editor_ui, fixtures, images, processes, runner, waiting, xinput, xserver)

SIDE = 3163  # 3163 x 3163 = 10,004,569 tiles
WALL = (255, 0, 0)
FLOOR = (0, 0, 255)


def is_wall(row, col):
    return row == 0 or col == 0 or (row + col) % 5 == 0


def write_big_map(path):
    with open(path, "wb") as out:
        out.write(b"MAPNAME big\nMAPVERS 1\nMAPAUTH me\n")
        out.write(b"MAPSIZE %dx%d\nMAPSCAL 1x1\nMAP\n" % (SIDE, SIDE))
        for row in range(SIDE):
            out.write(b"".join(b"TILE WALL\n" if is_wall(row, col) else b"TILE FLOOR\n"
                               for col in range(SIDE)))
        out.write(b"ENEMYS\nENEMY imp\nENDMAP\n")


def make_work_dir(work):
    """Solid-colour tile images and the big map as the game's map."""
    textures = os.path.join(work, "assets", "textures")
    os.makedirs(textures)
    os.makedirs(os.path.join(work, "maps"))
    for name, colour in (("wall_brick.png", "#ff0000"), ("floor.png", "#0000ff")):
        subprocess.run(["convert", "-size", "32x32", "xc:" + colour,
                        "PNG24:" + os.path.join(textures, name)], check=True)
    write_big_map(os.path.join(work, "maps", "dm_scale.map"))


class LargeMap(unittest.TestCase):
    def setUp(self):
        self.work = fixtures.working_folder(self, "dravel-large-")
        make_work_dir(self.work)

    def test_in_the_game(self):
        with xserver.XServer(1200, 1100) as xs, \
                processes.start_program([fixtures.DRAVEL_BIN], self.work, xs.env,
                                        name="game-large") as game:
            game.wait_for_log("Map tile count: %d" % (SIDE * SIDE), timeout=120)
            self.assertIn("Map size: %dx%d" % (SIDE, SIDE), game.stderr_text())
            self.assertIn("Map enemy count: 1", game.stderr_text())
            wid = xserver.find_window(xs, "Dravel", timeout=60, program=game)
            left, top, _, _ = xserver.window_geometry(xs, wid)
            xinput.move(xs, left + 500, top + 500)

            def cell_colour(img, row, col):
                return img.pixel(left + col * 32 + 16, top + row * 32 + 16)

            # Frames keep coming: the 500x500 viewport shows cells 0..15 of each axis.
            def shows_map(img):
                return all(images.colour_close(cell_colour(img, r, c),
                                               WALL if is_wall(r, c) else FLOOR)
                           for r in range(15) for c in range(15))

            def shift_of(img):
                """The leftward shift under which the screen matches the map, if any."""
                for shift in range(0, 500, 20):
                    width = 500 - shift
                    if all(images.colour_close(img.pixel(left + x, top + y),
                                               WALL if is_wall(y // 32, (x + shift) // 32)
                                               else FLOOR)
                           and img.pixel(left + width + 4, top + y) == (0, 0, 0)
                           for x in range(3, width - 3, 13) for y in range(5, 495, 70)):
                        return shift
                return None

            waiting.wait_until(lambda: shows_map(xserver.screenshot(xs)), timeout=60,
                               what="the first 15x15 cells of the big map")
            img = xserver.screenshot(xs)
            self.assertEqual(img.pixel(left + 600, top + 600), (0, 0, 0),
                             "outside the 500x500 viewport stays black")

            # D moves the viewport left by 20 per frame, and its clip with it: what is
            # left on screen is the map shifted left by some multiple of 20.
            xinput.key_down(xs, "d")
            waiting.wait_until(lambda: shift_of(xserver.screenshot(xs)) not in (None, 0),
                               timeout=30, what="the view to move left")
            xinput.key_up(xs, "d")

            xserver.close_window(xs, wid)
            game.expect_exit(0, timeout=60)

    def test_in_the_editor(self):
        """Load the big map by path, see it drawn, save it elsewhere: the same bytes."""
        data = fixtures.EDITOR_DATA
        shutil.copy(os.path.join(data, "courtyard.map"), os.path.join(self.work, "maps"))
        shutil.copy(os.path.join(data, "windows.ini"), os.path.join(self.work, "imgui.ini"))
        os.makedirs(os.path.join(self.work, "out"))
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        with xserver.XServer() as xs, \
                processes.start_program([fixtures.DRAVEL_BIN, "-editor"], self.work, xs.env,
                                        name="editor-large") as prog:
            ed = editor_ui.Session(self, xs, prog)
            prog.wait_for_log("Loading texture from path: assets/textures/floor.png")
            # The controls, found while no map covers them: the big map is drawn over the UI.
            ed.sync()
            ed.shoot()
            buttons = ed.blocks(layout[editor_ui.MAIN_WINDOW], editor_ui.BUTTON_COLOURS)
            load = editor_ui.main_window_buttons(buttons)
            self.assertIsNotNone(load, "the Load and New map buttons: %r" % buttons)
            field = (load[0][0] - 40, editor_ui.centre(load[0])[1])
            ed.type_into_field(field, "maps/courtyard.map", replace=False)
            ed.click(*editor_ui.centre(load[0]))
            prog.wait_for_log("Map tile count: 5")
            ed.sync()
            ed.shoot()
            tools = ed.blocks(editor_ui.tools_upper(layout[editor_ui.TOOLS_WINDOW]),
                              editor_ui.BUTTON_COLOURS)
            self.assertEqual(len(tools), 2, "the Save button and the combo box's arrow")
            save = editor_ui.centre(tools[0])

            ed.type_into_field(field, "maps/dm_scale.map", replace=True)
            since = prog.log_offset()
            ed.click(*editor_ui.centre(load[0]))
            prog.wait_for_log("Map tile count: %d" % (SIDE * SIDE), since=since, timeout=120)
            ed.sync()
            ed.shoot()
            wrong = [(r, c) for r in range(22) for c in range(40)
                     if not images.colour_close(ed.pixel(c * 32 + 16, r * 32 + 16),
                                                WALL if is_wall(r, c) else FLOOR)]
            ed.check(not wrong, "cells not showing the big map: %r" % wrong[:10])

            ed.type_into_field(field, "out/copy.map", replace=True)
            since = prog.log_offset()
            ed.click(*save)
            prog.wait_for_log("Saving map to: out/copy.map", since=since, timeout=60)
            ed.sync()  # the save has returned once a later key is handled
            with open(os.path.join(self.work, "maps", "dm_scale.map"), "rb") as f:
                source = f.read()
            with open(os.path.join(self.work, "out", "copy.map"), "rb") as f:
                self.assertTrue(f.read() == source, "the saved map differs from the loaded one")

            xserver.close_window(xs, ed.wid)
            prog.expect_exit(0, timeout=60)


if __name__ == "__main__":
    runner.main()
