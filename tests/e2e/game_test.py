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
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.waiting import wait_until  # noqa: E402
from xharness.xinput import focus_window, hold_keys  # noqa: E402
from xharness.xserver import window_geometry, XServer  # noqa: E402
from xharness.fixtures import BLACK, BLUE, GAME_FIXTURES, RED  # noqa: E402
from xharness.game_window import (  # noqa: E402
    GameWindow, MapPicture, SCREEN_H, SCREEN_W, START_VIEW, WIN_H, WIN_W)
from xharness.runner import main  # noqa: E402


def game_log(info, read_error=None):
    """The game's log at start-up: its textures, its map (and the reason it could not read it),
    then the map's info, (name, author, version, size, tile count, enemy count)."""
    return (["Loading texture from path: assets/textures/wall_brick.png",
             "Loading texture from path: assets/textures/floor.png",
             "Loading map from: maps/dm_scale.map"] + ([read_error] if read_error else []) +
            ["Map info:"] + ["Map %s: %s" % pair for pair in zip(
                ("name", "author", "version", "size", "tile count", "enemy count"), info,
                strict=True)])


class GameWindowTest(GameWindow, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.xs = XServer(width=SCREEN_W, height=SCREEN_H).start()
        cls.addClassCleanup(cls.xs.stop)

    def test_map_at_its_scale_moved_and_resized_by_keys(self):
        self.picture = MapPicture(os.path.join(GAME_FIXTURES, "dm_scale.map"))
        self.assertEqual((self.picture.width, self.picture.scale), (20, (2, 2)))
        game, wid = self.start_game("dm_scale.map")
        self.expect_log(game, game_log(("scale_probe", "e2e", "7", "20x16", 312, 2)))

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
        view = self.hold_game_key("s", view, lambda v: v[1] <= -300)
        # W and D together: only W acts, moving the map back down.
        new = self.hold_game_key("w", view, lambda v: v != view, typed=["w", "d"], attempts=5)
        self.assertGreater(new[1], view[1])
        # W alone moves it down to the top of the map and no further.
        view = self.hold_game_key("w", new, lambda v: v[1] == 0)
        hold_keys(self.xs, "w", 0.3)
        self.assertEqual(self.find_view(view), view, "W stops at the top of the map")
        # A moves the map right, past the left end of the map: no limit there.
        view = self.hold_game_key("a", view, lambda v: v[0] > 0)
        # D moves it left again, a whole number of 40-pixel steps each time.
        view = self.hold_game_key("d", view, lambda v: v[0] <= -200)
        # Down shrinks the viewport (black bands at the right and the bottom), Up grows it,
        # past its starting size too.
        view = self.hold_game_key("Down", view, lambda v: v[2] < 500, seconds=0.05)
        self.hold_game_key("Up", view, lambda v: v[2] > 500, seconds=0.05)

        self.close_and_expect_status_0(game, wid)

    def test_map_without_scale_shows_black(self):
        game, wid = self.start_game("noscale.map")
        self.expect_log(game, game_log(("flat", "e2e", "1", "2x1", 2, 0)))
        # At scale 0 by 0 the wall and the floor shrink to nothing, frame after frame.
        self.expect_black_window(game, wid)
        self.close_and_expect_status_0(game, wid)

    def test_missing_map_shows_black(self):
        game, wid = self.start_game(None)
        self.expect_log(game, game_log(("", "", "", "0x0", 0, 0), read_error=(
            "Could not read map file maps/dm_scale.map: No such file or directory")))
        self.expect_black_window(game, wid)
        self.close_and_expect_status_0(game, wid)


if __name__ == "__main__":
    main(verbosity=2)
