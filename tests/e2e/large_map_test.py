"""The game in a real window with a map of ten million tiles: it loads, draws and closes."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402

DRAVEL = os.environ["DRAVEL_BIN"]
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


class LargeMapInTheGame(unittest.TestCase):
    def test_ten_million_tiles(self):
        with tempfile.TemporaryDirectory(prefix="dravel-large-") as work:
            textures = os.path.join(work, "assets", "textures")
            os.makedirs(textures)
            os.makedirs(os.path.join(work, "maps"))
            for name, colour in (("wall_brick.png", "#ff0000"), ("floor.png", "#0000ff")):
                subprocess.run(["convert", "-size", "32x32", "xc:" + colour,
                                "PNG24:" + os.path.join(textures, name)], check=True)
            write_big_map(os.path.join(work, "maps", "dm_scale.map"))

            with xh.XServer(1200, 1100) as xs, \
                    xh.start_program([DRAVEL], work, xs.env, name="game-large") as game:
                game.wait_for_log("Map tile count: %d" % (SIDE * SIDE), timeout=120)
                self.assertIn("Map size: %dx%d" % (SIDE, SIDE), game.stderr_text())
                self.assertIn("Map enemy count: 1", game.stderr_text())
                wid = xh.find_window(xs, "Dravel", timeout=60, program=game)
                left, top, _, _ = xh.window_geometry(xs, wid)
                xh.move(xs, left + 500, top + 500)

                def cell_colour(img, row, col):
                    return img.pixel(left + col * 32 + 16, top + row * 32 + 16)

                # Frames keep coming: the 500x500 viewport shows cells 0..15 of each axis.
                def shows_map(img):
                    return all(xh.colour_close(cell_colour(img, r, c),
                                               WALL if is_wall(r, c) else FLOOR)
                               for r in range(15) for c in range(15))

                def shift_of(img):
                    """The leftward shift under which the screen matches the map, if any."""
                    for shift in range(0, 500, 20):
                        width = 500 - shift
                        if all(xh.colour_close(img.pixel(left + x, top + y),
                                               WALL if is_wall(y // 32, (x + shift) // 32)
                                               else FLOOR)
                               and img.pixel(left + width + 4, top + y) == (0, 0, 0)
                               for x in range(3, width - 3, 13) for y in range(5, 495, 70)):
                            return shift
                    return None

                xh.wait_until(lambda: shows_map(xh.screenshot(xs)), timeout=60,
                              what="the first 15x15 cells of the big map")
                img = xh.screenshot(xs)
                self.assertEqual(img.pixel(left + 600, top + 600), (0, 0, 0),
                                 "outside the 500x500 viewport stays black")

                # D moves the viewport left by 20 per frame, and its clip with it: what is
                # left on screen is the map shifted left by some multiple of 20.
                xh.key_down(xs, "d")
                xh.wait_until(lambda: shift_of(xh.screenshot(xs)) not in (None, 0),
                              timeout=30, what="the view to move left")
                xh.key_up(xs, "d")

                xh.close_window(xs, wid)
                game.expect_exit(0, timeout=60)


if __name__ == "__main__":
    unittest.main()
