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
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.images import colour_close  # noqa: E402
from xharness.processes import artifact_path, start_program  # noqa: E402
from xharness.waiting import wait_until  # noqa: E402
from xharness.xserver import (  # noqa: E402
    close_window, find_window, screenshot, window_geometry, XServer)
from xharness.fixtures import (  # noqa: E402
    BLACK, BLUE, CELL, DRAVEL_BIN as GAME, DRAVEL_MAP_BIN as TOOL, GAME_FIXTURES as SOLID_TEXTURES,
    RED, working_folder)
from xharness.runner import main  # noqa: E402

VIEW = 500  # The game's first viewport, 500 by 500 from the window's corner


class NewRoomInGameTest(unittest.TestCase):

    def test_new_room_is_walls_around_a_floor_in_the_game(self):
        for path in (TOOL, GAME):
            self.assertTrue(os.access(path, os.X_OK), "not built: %s" % path)
        cwd = working_folder(self, "dravel-map-new-game-")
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
                                 if not colour_close(img.pixel(left + x, top + y), expected(x, y))]
                return not last["wrong"]
            try:
                wait_until(shows_room, what="the room drawn by the game")
            except AssertionError:
                shot = last["img"].save_png(artifact_path("new-room"))
                self.fail("pixels (x, y, seen, expected): %s; screenshot %s"
                          % (last["wrong"][:8], shot))
            close_window(xs, wid)
            game.expect_exit(0)


if __name__ == "__main__":
    main(verbosity=2)
