"""A room made by `dravel-map new` is what the game shows: under Xvfb, the real game in a
working directory whose maps/dm_scale.map is the new map, with solid-colour tiles (walls
red, floors blue), its window read pixel by pixel.

Environment: DRAVEL_MAP_BIN, DRAVEL_BIN, DRAVEL_XCLOSE, DRAVEL_SOURCE_DIR,
DRAVEL_E2E_ARTIFACTS.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("DRAVEL_SOURCE_DIR") or os.path.abspath(os.path.join(HERE, "..", ".."))
TOOL = os.environ.get("DRAVEL_MAP_BIN") or os.path.join(SOURCE_DIR, "build", "dravel-map")
GAME = os.environ.get("DRAVEL_BIN") or os.path.join(SOURCE_DIR, "build", "dravel")
os.environ.setdefault("DRAVEL_XCLOSE", os.path.join(os.path.dirname(GAME), "tests", "xclose"))
SOLID_TEXTURES = os.path.join(SOURCE_DIR, "tests", "e2e", "data", "game")

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from xharness import (  # noqa: E402
    XServer, close_window, find_window, screenshot, start_program, wait_until,
    window_geometry)

RED, BLUE, BLACK = (255, 0, 0), (0, 0, 255), (0, 0, 0)
CELL = 32
VIEW = 500  # The game's first viewport, 500 by 500 from the window's corner


def near(colour, want, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, want))


class NewRoomInGameTest(unittest.TestCase):

    def test_new_room_is_walls_around_a_floor_in_the_game(self):
        for path in (TOOL, GAME):
            self.assertTrue(os.access(path, os.X_OK), "not built: %s" % path)
        cwd = tempfile.mkdtemp(prefix="dravel-map-new-game-")
        self.addCleanup(shutil.rmtree, cwd, True)
        os.makedirs(os.path.join(cwd, "assets", "textures"))
        for image in ("wall_brick.png", "floor.png"):
            shutil.copy(os.path.join(SOLID_TEXTURES, image), os.path.join(cwd, "assets", "textures"))
        os.makedirs(os.path.join(cwd, "maps"))
        width, height = 12, 9
        res = subprocess.run([TOOL, "new", "%dx%d" % (width, height), "maps/dm_scale.map"],
                             cwd=cwd, capture_output=True)
        self.assertEqual(res.returncode, 0, res.stderr)

        with XServer(width=1200, height=1100) as xs:
            game = start_program([GAME], cwd, xs.env)
            self.addCleanup(game.kill)
            wid = find_window(xs, "Dravel", program=game)
            game.wait_for_log("INFO: Map enemy count: 0")
            self.assertIn("INFO: Map size: 12x9", game.stderr_text())
            self.assertIn("INFO: Map tile count: 108", game.stderr_text())
            left, top, _, _ = window_geometry(xs, wid)

            def expected(x, y):
                c, r = x // CELL, y // CELL
                if x >= VIEW or y >= VIEW or c >= width or r >= height:
                    return BLACK
                return RED if c in (0, width - 1) or r in (0, height - 1) else BLUE

            # Each cell at its centre and its four corners, and the black beyond the room.
            points = [(CELL * c + dx, CELL * r + dy)
                      for r in range(height + 2) for c in range(width + 2)
                      for dx, dy in ((16, 16), (0, 0), (31, 0), (0, 31), (31, 31))]
            last = {}

            def shows_room():
                img = screenshot(xs)
                last["img"] = img
                last["wrong"] = [(x, y, img.pixel(left + x, top + y), expected(x, y))
                                 for x, y in points
                                 if not near(img.pixel(left + x, top + y), expected(x, y))]
                return not last["wrong"]
            try:
                wait_until(shows_room, what="the room drawn by the game")
            except AssertionError:
                folder = os.environ.get("DRAVEL_E2E_ARTIFACTS") or tempfile.gettempdir()
                os.makedirs(folder, exist_ok=True)
                shot = last["img"].save_png(os.path.join(folder, "new-room.png"))
                self.fail("pixels (x, y, seen, expected): %s; screenshot %s"
                          % (last["wrong"][:8], shot))
            close_window(xs, wid)
            game.expect_exit(0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
