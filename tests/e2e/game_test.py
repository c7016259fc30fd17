"""The game in a real X window under its own Xvfb: its log, the map drawn at the
map's scale, the viewport keys, a map without a scale and a missing map (both
black), and closing through the window system.

The fixture map (data/game/dm_scale.map, 20 cells wide, scale 2x2) is drawn
with solid-colour tiles: walls pure red, floors pure blue.  Its cells, "#" a
wall, "." a floor, "_" a tile of another kind, which draws nothing:

    ####################
    ##..#.....#...##...#
    ###........#..#.._##
    #.#.._..##.#......##
    ##.......#.#..#....#
    #..##....##........#
    #...###....#_....#.#
    #.##.##.###..#.....#
    #.#..........#.....#
    #..#....##.######..#
    ##._..#.##.........#
    ######..#_.........#
    #..#...##.#..#.##.##
    #.#.##...##.#.##...#
    #_#....#.#......#..#
    ############

Every screenshot is compared pixel by pixel with the picture the map gives
for a viewport (x, y, w, h in renderer units); after a key is held the
viewport is found by trying the ones the keys can lead to, since how many
frames a hold lasts depends on the machine.

Environment: DRAVEL_BIN (the program), DRAVEL_XCLOSE (the WM_DELETE_WINDOW
sender), DRAVEL_SOURCE_DIR, DRAVEL_E2E_ARTIFACTS (logs and screenshots).
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xharness import (  # noqa: E402
    DEFAULT_TIMEOUT, XServer, close_window, find_window, focus_window, hold_keys,
    screenshot, start_program, wait_until, window_geometry)

SOURCE_DIR = os.environ.get("DRAVEL_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DRAVEL_BIN = os.environ.get("DRAVEL_BIN") or os.path.join(SOURCE_DIR, "build", "dravel")
os.environ.setdefault("DRAVEL_XCLOSE", os.path.join(os.path.dirname(DRAVEL_BIN), "tests", "xclose"))
FIXTURES = os.path.join(SOURCE_DIR, "tests", "e2e", "data", "game")

SCREEN_W, SCREEN_H = 1600, 1200
WIN_W, WIN_H = 1000, 1000
CELL = 32
RED, BLUE, BLACK = (255, 0, 0), (0, 0, 255), (0, 0, 0)
TILE_COLOURS = {"WALL": RED, "FLOOR": BLUE}  # anything else draws nothing
START_VIEW = (0, 0, 500, 500)

# Channel values within 8 of 0 or 255 become exactly that, all others 128, so
# that colours within the tolerance compare equal as bytes.
_QUANTISE = bytes(0 if v <= 8 else 255 if v >= 247 else 128 for v in range(256))


def artifact_path(name):
    folder = os.environ.get("DRAVEL_E2E_ARTIFACTS") or tempfile.gettempdir()
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, "%s-%d.png" % (name, int(time.time() * 1000)))


class MapPicture:
    """The window contents the game should show for a map file and a viewport."""

    def __init__(self, path):
        self.width, self.scale, self.tiles = 0, (0, 0), []
        with open(path) as f:
            for line in f.read().split("\n"):
                key, _, value = line.partition(" ")
                if key == "MAPSIZE":
                    self.width = int(value.split("x")[0])
                elif key == "MAPSCAL":
                    self.scale = tuple(int(v) for v in value.split("x")[:2])
                elif key == "TILE":
                    self.tiles.append(value)
        assert self.width >= 1, "the picture model handles maps at least one cell wide"

    def rows(self, view):
        """Expected RGB rows of the window, top to bottom, for ``view``."""
        vx, vy, vw, vh = view
        sx, sy = self.scale
        x0, y0 = vx * sx, vy * sy  # the viewport in window pixels
        x1, y1 = x0 + vw * sx, y0 + vh * sy
        black = bytes(3 * WIN_W)
        cache = {}
        for py in range(WIN_H):
            if not y0 <= py < y1:
                yield black
                continue
            r = (py - y0) // (CELL * sy)
            if r not in cache:
                cache[r] = self._row(r, x0, max(0, x0), min(WIN_W, x1), CELL * sx)
            yield cache[r]

    def _row(self, r, x0, lo, hi, cell):
        out = bytearray(3 * WIN_W)
        for c in range(self.width):
            k = r * self.width + c
            if k >= len(self.tiles):
                break
            colour = TILE_COLOURS.get(self.tiles[k])
            a, b = max(lo, x0 + c * cell), min(hi, x0 + (c + 1) * cell)
            if colour and a < b:
                out[3 * a:3 * b] = bytes(colour) * (b - a)
        return bytes(out)

    def mismatch(self, shot, view):
        """None if ``shot`` (quantised window rows) shows ``view``, else the first difference."""
        for py, (got, want) in enumerate(zip(shot, self.rows(view))):
            if got != want:
                px = next(i for i in range(0, len(got), 3) if got[i:i + 3] != want[i:i + 3])
                return "pixel (%d, %d) is %s, expected %s" % (
                    px // 3, py, tuple(got[px:px + 3]), tuple(want[px:px + 3]))
        return None


def window_rows(img, left, top):
    """The window's rows of a screenshot, with near-pure colours made pure."""
    stride = 3 * img.width
    return [img.data[(top + y) * stride + 3 * left:(top + y) * stride + 3 * (left + WIN_W)]
            .translate(_QUANTISE) for y in range(WIN_H)]


def candidates(view):
    """Viewports one kind of key can reach from ``view``: each field varied alone."""
    vx, vy, vw, vh = view
    out = {view}
    out.update((x, vy, vw, vh) for x in range(-480, 500, 20))
    out.update((vx, y, vw, vh) for y in range(-480, 500, 20))
    out.update((vx, vy, vw + d, vh + d) for d in range(-200, 205, 5))
    return sorted(out)


class GameWindow:
    """Helpers for test cases that drive the game on their X server ``self.xs``;
    ``self.origin`` is the window's top-left root pixel, ``self.picture`` the
    MapPicture of the map shown."""

    def start_game(self, map_fixture):
        """Start the game in a fresh working directory holding the fixtures."""
        self.assertTrue(os.access(DRAVEL_BIN, os.X_OK), "program not built: %s" % DRAVEL_BIN)
        cwd = tempfile.mkdtemp(prefix="dravel-game-")
        self.addCleanup(shutil.rmtree, cwd, True)
        os.makedirs(os.path.join(cwd, "assets", "textures"))
        os.makedirs(os.path.join(cwd, "maps"))
        for image in ("wall_brick.png", "floor.png"):
            shutil.copy(os.path.join(FIXTURES, image), os.path.join(cwd, "assets", "textures"))
        if map_fixture is not None:  # None: no map file at all
            shutil.copy(os.path.join(FIXTURES, map_fixture),
                        os.path.join(cwd, "maps", "dm_scale.map"))
        game = start_program([DRAVEL_BIN], cwd, self.xs.env)
        self.addCleanup(game.kill)
        wid = find_window(self.xs, "Dravel", program=game)
        game.wait_for_log("INFO: Map enemy count: ")
        return game, wid

    def expect_log(self, game, lines):
        logged = [line for line in game.stderr_text().split("\n") if line.startswith("INFO: ")]
        self.assertEqual(logged, ["INFO: " + line for line in lines], game.describe())

    def close_and_expect_status_0(self, game, wid):
        close_window(self.xs, wid)
        game.expect_exit(0)
        self.assertEqual(game.stdout_text(), "", "the game writes nothing to standard output")

    def shot_rows(self):
        img = screenshot(self.xs)
        return img, window_rows(img, *self.origin)

    def settled_rows(self):
        """Window rows once three screenshots in a row agree (the picture stopped changing)."""
        last = [self.shot_rows()]
        agreeing = [1]

        def settled():
            img, rows = self.shot_rows()
            agreeing[0] = agreeing[0] + 1 if rows == last[0][1] else 1
            last[0] = (img, rows)
            return agreeing[0] >= 3
        wait_until(settled, what="the picture to stop changing")
        return last[0]

    def expect_black_window(self, game, wid, seconds=0.5):
        """Screenshots for ``seconds`` show the whole window black, the game still running."""
        left, top, width, height = window_geometry(self.xs, wid)
        self.assertEqual((width, height), (WIN_W, WIN_H))
        end = time.monotonic() + seconds
        while True:
            img = screenshot(self.xs)
            if any(img.crop(left, top, left + WIN_W, top + WIN_H).data):
                self.fail_with_shot(img, "expected an all-black window")
            if time.monotonic() > end:
                break
        game.check_running()

    def fail_with_shot(self, img, message):
        self.fail("%s; screenshot %s" % (message, img.save_png(artifact_path("game"))))

    def find_view(self, around):
        """The viewport the settled picture shows, among those reachable from ``around``."""
        img, rows = self.settled_rows()
        found = [v for v in candidates(around) if self.picture.mismatch(rows, v) is None]
        if around in found:  # the others look the same, e.g. sizes past the window's edges
            return around
        if len(found) != 1:
            self.fail_with_shot(img, "expected the picture of exactly one viewport near %s, found "
                                "%s (against %s: %s)" % (around, found or "none", around,
                                                        self.picture.mismatch(rows, around)))
        return found[0]

    def hold_until(self, keys, view, reached, seconds=0.08, attempts=15):
        """Hold ``keys`` briefly, again and again, until ``reached(new_view)``.

        After every hold the picture must show a viewport that differs from
        the one before in at most one of x, y and size; returns the list of
        viewports seen, the last one reaching the goal.
        """
        seen = []
        for _ in range(attempts):
            hold_keys(self.xs, keys, seconds)
            view = self.find_view(view)
            seen.append(view)
            if reached(view):
                return seen
        self.fail("holding %s %d times gave %s" % (keys, attempts, seen))


class GameWindowTest(GameWindow, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.xs = XServer(width=SCREEN_W, height=SCREEN_H).start()
        cls.addClassCleanup(cls.xs.stop)

    def test_map_at_its_scale_moved_and_resized_by_keys(self):
        self.picture = MapPicture(os.path.join(FIXTURES, "dm_scale.map"))
        self.assertEqual((self.picture.width, self.picture.scale), (20, (2, 2)))
        game, wid = self.start_game("dm_scale.map")
        self.expect_log(game, [
            "Loading texture from path: assets/textures/wall_brick.png",
            "Loading texture from path: assets/textures/floor.png",
            "Loading map from: maps/dm_scale.map",
            "Map info:",
            "Map name: scale_probe",
            "Map author: e2e",
            "Map version: 7",
            "Map size: 20x16",
            "Map tile count: 312",
            "Map enemy count: 2",
        ])

        left, top, width, height = window_geometry(self.xs, wid)
        self.assertEqual((width, height), (WIN_W, WIN_H))
        self.assertEqual((left, top), ((SCREEN_W - WIN_W) // 2, (SCREEN_H - WIN_H) // 2),
                         "the window is centred")
        self.origin = (left, top)

        # The whole frame, then a few cells spelled out: 64 by 64 pixels per cell.
        last = [None]

        def shows_start():
            last[0] = self.shot_rows()
            return self.picture.mismatch(last[0][1], START_VIEW) is None
        try:
            wait_until(shows_start, what="the map drawn at scale 2")
        except AssertionError as exc:
            self.fail_with_shot(last[0][0], "%s: %s" % (exc, self.picture.mismatch(
                last[0][1], START_VIEW)))
        img = last[0][0]
        for (x, y), colour, what in [
                ((96, 96), RED, "cell (1,1) wall, centre"),
                ((127, 96), RED, "cell (1,1) wall, right edge"),
                ((128, 96), BLUE, "cell (2,1) floor, left edge"),
                ((160, 63), RED, "cell (2,0) wall, bottom edge"),
                ((160, 64), BLUE, "cell (2,1) floor, top edge"),
                ((160, 127), BLUE, "cell (2,1) floor, bottom edge"),
                ((160, 128), RED, "cell (2,2) wall, top edge"),
                ((352, 224), BLACK, "cell (5,3) neither wall nor floor"),
                ((319, 224), BLUE, "cell (4,3) floor, beside it"),
                ((384, 224), BLUE, "cell (6,3) floor, beside it"),
                ((767, 980), RED, "cell (11,15), the last tile of the map"),
                ((768, 980), BLACK, "cell (12,15), after the last tile"),
                ((999, 999), BLACK, "the bottom right corner, after the last tile")]:
            self.assertEqual(img.pixel(left + x, top + y), colour, "%s at %s" % (what, (x, y)))

        focus_window(self.xs, wid)
        view = START_VIEW

        # S moves the map up, to the lower rows.
        seen = self.hold_until("s", view, lambda v: v[1] <= -300)
        for before, after in zip([view] + seen, seen):
            self.assertEqual(after[0::2], before[0::2], "S changes only y")
            self.assertLessEqual(after[1], before[1])
        view = seen[-1]

        # W and D together: only W acts, moving the map back down.
        new = self.hold_until(["w", "d"], view, lambda v: v != view, attempts=5)[-1]
        self.assertEqual(new[0::2], view[0::2], "with W held, D does nothing")
        self.assertGreater(new[1], view[1])
        view = new

        # W alone moves it down to the top of the map and no further.
        seen = self.hold_until("w", view, lambda v: v[1] == 0)
        for before, after in zip([view] + seen, seen):
            self.assertEqual(after[0::2], before[0::2], "W changes only y")
            self.assertGreaterEqual(after[1], before[1])
        view = seen[-1]
        hold_keys(self.xs, "w", 0.3)
        self.assertEqual(self.find_view(view), view, "W stops at the top of the map")

        # A moves the map right, past the left end of the map: no limit there.
        seen = self.hold_until("a", view, lambda v: v[0] > 0)
        for before, after in zip([view] + seen, seen):
            self.assertEqual(after[1:], before[1:], "A changes only x")
            self.assertGreaterEqual(after[0], before[0])
        view = seen[-1]

        # D moves it left again, a whole number of 40-pixel steps each time.
        seen = self.hold_until("d", view, lambda v: v[0] <= -200)
        for before, after in zip([view] + seen, seen):
            self.assertEqual(after[1:], before[1:], "D changes only x")
            self.assertLessEqual(after[0], before[0])
        view = seen[-1]

        # Down shrinks the viewport (black bands at the right and the bottom), Up grows it,
        # past its starting size too.
        new = self.hold_until("Down", view, lambda v: v[2] < 500, seconds=0.05)[-1]
        self.assertEqual(new[:2], view[:2], "Down changes only the size")
        self.assertEqual(new[2], new[3])
        view = new
        seen = self.hold_until("Up", view, lambda v: v[2] > 500, seconds=0.05)
        for before, after in zip([view] + seen, seen):
            self.assertEqual(after[:2], before[:2], "Up changes only the size")
            self.assertGreaterEqual(after[2], before[2])

        self.close_and_expect_status_0(game, wid)

    def test_map_without_scale_shows_black(self):
        game, wid = self.start_game("noscale.map")
        self.expect_log(game, [
            "Loading texture from path: assets/textures/wall_brick.png",
            "Loading texture from path: assets/textures/floor.png",
            "Loading map from: maps/dm_scale.map",
            "Map info:",
            "Map name: flat",
            "Map author: e2e",
            "Map version: 1",
            "Map size: 2x1",
            "Map tile count: 2",
            "Map enemy count: 0",
        ])
        # At scale 0 by 0 the wall and the floor shrink to nothing, frame after frame.
        self.expect_black_window(game, wid)
        self.close_and_expect_status_0(game, wid)

    def test_missing_map_shows_black(self):
        game, wid = self.start_game(None)
        self.expect_log(game, [
            "Loading texture from path: assets/textures/wall_brick.png",
            "Loading texture from path: assets/textures/floor.png",
            "Loading map from: maps/dm_scale.map",
            "Could not read map file maps/dm_scale.map: No such file or directory",
            "Map info:",
            "Map name: ",
            "Map author: ",
            "Map version: ",
            "Map size: 0x0",
            "Map tile count: 0",
            "Map enemy count: 0",
        ])
        self.expect_black_window(game, wid)
        self.close_and_expect_status_0(game, wid)


if __name__ == "__main__":
    unittest.main(verbosity=2)
