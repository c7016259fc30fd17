"""The game's window: its size on the screen, the picture it should show for a map file and a
viewport (:class:`MapPicture`), screenshots' window rows to compare with it, and
:class:`GameWindow`, for test cases that start the game and judge what it shows.
"""

import os
import shutil
import time

from .fixtures import CELL, DRAVEL_BIN, GAME_FIXTURES, TILE_COLOURS, info_lines, working_folder
from .processes import artifact_path, start_program
from .waiting import wait_until
from .xinput import hold_keys
from .xserver import close_window, find_window, screenshot, window_geometry

SCREEN_W, SCREEN_H = 1600, 1200
WIN_W, WIN_H = 1000, 1000
START_VIEW = (0, 0, 500, 500)
# What each of the game's keys does to the viewport (x, y, w, h): the field it changes (2, the
# size: w and h alike) and which way.  W moves the map down the window, so y grows.
GAME_KEYS = {"w": (1, +1), "s": (1, -1), "a": (0, +1), "d": (0, -1), "Up": (2, +1),
             "Down": (2, -1)}
_FIELD_NAMES = {0: "x", 1: "y", 2: "the size"}

# Channel values within 8 of 0 or 255 become exactly that, all others 128, so
# that colours within the tolerance compare equal as bytes.
_QUANTISE = bytes(0 if v <= 8 else 255 if v >= 247 else 128 for v in range(256))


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


def window_rows(img, left, top, width=WIN_W, height=WIN_H):
    """The window's rows of a screenshot (its top-left ``width`` x ``height`` pixels), with
    near-pure colours made pure."""
    stride = 3 * img.width
    return [img.data[(top + y) * stride + 3 * left:(top + y) * stride + 3 * (left + width)]
            .translate(_QUANTISE) for y in range(height)]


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
    MapPicture of the map shown, ``shown`` the part of the window compared with it."""

    shown = (WIN_W, WIN_H)

    def start_game(self, map_fixture):
        """Start the game in a fresh working directory holding the fixtures."""
        self.assertTrue(os.access(DRAVEL_BIN, os.X_OK), "program not built: %s" % DRAVEL_BIN)
        cwd = working_folder(self, "dravel-game-")
        os.makedirs(os.path.join(cwd, "assets", "textures"))
        os.makedirs(os.path.join(cwd, "maps"))
        for image in ("wall_brick.png", "floor.png"):
            shutil.copy(os.path.join(GAME_FIXTURES, image), os.path.join(cwd, "assets", "textures"))
        if map_fixture is not None:  # None: no map file at all
            shutil.copy(os.path.join(GAME_FIXTURES, map_fixture),
                        os.path.join(cwd, "maps", "dm_scale.map"))
        game = start_program([DRAVEL_BIN], cwd, self.xs.env)
        self.addCleanup(game.kill)
        wid = find_window(self.xs, "Dravel", program=game)
        game.wait_for_log("INFO: Map enemy count: ")
        return game, wid

    def expect_log(self, game, lines):
        self.assertEqual(info_lines(game.stderr_text()), lines, game.describe())

    def close_and_expect_status_0(self, game, wid):
        close_window(self.xs, wid)
        game.expect_exit(0)
        self.assertEqual(game.stdout_text(), "", "the game writes nothing to standard output")

    def shot_rows(self):
        img = screenshot(self.xs)
        return img, window_rows(img, *self.origin, *self.shown)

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

    def hold_game_key(self, key, view, reached, typed=None, **hold):
        """Holds the game's ``key`` (or the keys ``typed``, where a layout puts it elsewhere or
        other keys are held with it) until ``reached(new_view)``, as :meth:`hold_until` does,
        and checks each viewport on the way: only the key's field changed, and only the key's
        way (a size stays square).  Returns the last viewport."""
        field, way = GAME_KEYS[key]
        kept = [0, 1] if field == 2 else [i for i in range(4) if i != field]
        what = "%s (%s held)" % (key, typed) if typed else key
        seen = self.hold_until(typed or key, view, reached, **hold)
        for before, after in zip([view] + seen, seen):
            self.assertEqual([after[i] for i in kept], [before[i] for i in kept],
                             "%s changes only %s: %s to %s" % (what, _FIELD_NAMES[field],
                                                               before, after))
            self.assertGreaterEqual((after[field] - before[field]) * way, 0,
                                    "%s moves %s the other way: %s to %s" % (
                                        what, _FIELD_NAMES[field], before, after))
            if field == 2:
                self.assertEqual(after[2], after[3], "%s keeps the viewport square" % what)
        return seen[-1]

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
