"""The editor's play mode in a real window under Xvfb, against the game itself in another.

One map, 70 cells wide at scale 2x2 with walls, floors and a name that draws nothing, is the
editor's maps/play.map; the game's maps/dm_scale.map is the same with the one cell the editor
paints.  The editor loads it, turns paint mode on, zooms in and paints that cell; the button
"Play (F5)" then shows the map as the game shows it:
the editor's top-left 1000x720 pixels (all that the two windows share) equal the game's pixel
for pixel, the rest is black and no UI window shows.  Held D moves the viewport, and Down
shrinks it, as the game's keys do (the picture is found among the viewports the keys can
reach).  F5 gives back the editor pixel for pixel as it was, Ctrl+Z undoes the paint, and in a
second round (F5, a click, Ctrl+Z, Escape) the map, the history and the saved bytes are left as
they were.
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import (  # noqa: E402
    editor_ui, fixtures, game_window, processes, runner, waiting, xinput, xserver)

COLUMNS, ROWS = 70, 20
SHARED = (1000, 720)  # the top-left part of the game's 1000x1000 window and the editor's 1280x720


def play_tiles():
    tiles = []
    for r in range(ROWS):
        for c in range(COLUMNS):
            tiles.append(b"LAVA" if (c + r) % 11 == 0
                         else b"WALL" if (c * 7 + r * 3) % 5 < 2 else b"FLOOR")
    return tiles[:-13]  # a last row cut short


PAINTED = 9 * COLUMNS + 10  # the floor of cell (10, 9), which the editor paints a wall


def painted_tiles():
    tiles = play_tiles()
    tiles[PAINTED] = b"WALL"
    return tiles


def play_text(tiles):
    return fixtures.map_file_text(b"play", b"2", b"tester", COLUMNS, ROWS, (2, 2), tiles,
                                  [b"imp_3_3"])


class EditorPlay(game_window.GameWindow, unittest.TestCase):
    shown = SHARED

    def setUp(self):
        self.work = editor_ui.make_workdir(with_settings=True)
        self.addCleanup(shutil.rmtree, self.work, True)
        fixtures.write_file(os.path.join(self.work, "maps", "play.map"), play_text(play_tiles()))
        # The game plays the map as the editor will hold it: with the floor it paints a wall.
        game_map = os.path.join(self.work, "maps", "dm_scale.map")
        fixtures.write_file(game_map, play_text(painted_tiles()))
        self.picture = game_window.MapPicture(game_map)

    def test_play_mode_shows_the_map_as_the_game_does(self):
        layout = editor_ui.read_ini_windows(os.path.join(self.work, "imgui.ini"))
        main_rect, tools_rect = layout[editor_ui.MAIN_WINDOW], layout[editor_ui.TOOLS_WINDOW]
        with xserver.XServer() as game_xs, \
                processes.start_program([fixtures.DRAVEL_BIN], self.work, game_xs.env,
                                        name="game") as game:
            game_wid = xserver.find_window(game_xs, "Dravel", program=game)
            left, top, _, _ = xserver.window_geometry(game_xs, game_wid)
            self.xs, self.origin = game_xs, (left, top)
            _, rows = self.settled_rows()
            self.assertIsNone(self.picture.mismatch(rows, game_window.START_VIEW),
                              "the game's picture")
            game_shot = xserver.screenshot(game_xs).crop(left, top, left + SHARED[0],
                                                         top + SHARED[1])

            def body(ed):
                self.xs, self.origin = ed.xs, (ed.left, ed.top)
                self.edit_then_play(ed, main_rect, tools_rect, game_shot)
                xserver.close_window(ed.xs, ed.wid)
                ed.prog.expect_exit(0, timeout=10 * waiting.TIMEOUT_SCALE)

            editor_ui.run_session(self, self.work, body)

    def editor_window(self, ed):
        img = ed.shoot()
        return img.crop(ed.left, ed.top, ed.left + 1280, ed.top + 720)

    def edit_then_play(self, ed, main_rect, tools_rect, game_shot):
        user = editor_ui.EditorDriver(self, ed)
        load_button, path_field = ed.main_window_controls(main_rect)
        ed.type_into_field(path_field, "maps/play.map", replace=False)
        since = ed.prog.log_offset()
        ed.click(*load_button)
        ed.expect_log(since, ["Loading map from: maps/play.map"])
        ed.type_into_field(path_field, "out/play.map", replace=True)
        ed.click(400, 650)  # lets the field go; placement mode is off: no change
        since = ed.prog.log_offset()
        xinput.key_tap(ed.xs, "p")
        ed.expect_log(since, ["Paint mode on"])
        # A view of its own: one notch of the wheel in about (300, 300), which puts the corner
        # of cell (0, 0) at (-75, -75) with cells of 40 pixels, and a click that paints the
        # floor of cell (10, 9).
        ed.point(300, 300)
        xinput.click(ed.xs, 4)
        ed.sync()
        ed.click(-75 + 10 * 40 + 20, -75 + 9 * 40 + 20)
        self.assertEqual(play_tiles()[PAINTED], b"FLOOR")

        # The tools window focused, the pointer on its Play button: what the editor shows.
        ed.click(tools_rect[0] + 500, tools_rect[1] + 150)
        ed.shoot()
        lower = (tools_rect[0], tools_rect[1] + editor_ui.TOOLS_UPPER_ROWS, tools_rect[2],
                 tools_rect[3] - editor_ui.TOOLS_UPPER_ROWS)
        # Below the combo box: Play on the paint checkbox's line, then Map properties.
        buttons = sorted((b for b in ed.blocks(lower, editor_ui.BUTTON_COLOURS)
                          if b[3] - b[1] >= 15), key=lambda b: b[1])
        ed.check(len(buttons) == 2, "expected the Play and Map properties buttons below the "
                 "combo box, found %r" % buttons)
        play_button = editor_ui.centre(buttons[0])
        ed.point(*play_button)
        before = self.editor_window(ed)

        since = ed.prog.log_offset()
        ed.click(*play_button)
        ed.expect_log(since, ["Playing the map"])
        self.expect_the_games_picture(ed, game_shot)

        # The game's keys: D moves the viewport left, its clip with it; Down shrinks it.
        view = self.hold_game_key("d", game_window.START_VIEW, lambda v: v[0] < 0)
        self.hold_game_key("Down", view, lambda v: v[2] < 500, seconds=0.05)

        # F5: the editor as it was, the map, the view and the UI pixel for pixel.
        since = ed.prog.log_offset()
        xinput.hold_keys(ed.xs, ["F5"], 0.1)
        ed.expect_log(since, ["Back to editing"])
        ed.sync()
        after = self.editor_window(ed)
        ed.check(after.data == before.data, "the editor after play mode differs from before "
                 "(before: %s)" % before.save_png(processes.artifact_path("before-play")))
        user.expect_history(user.shortcut("ctrl", "z"), ["Undid painting 1 cells with WALL"],
                            "the paint, undone after play mode")

        # F5 and Escape: the map without the paint, as it starts again; in play mode neither a
        # click nor Ctrl+Z changes it.
        since = ed.prog.log_offset()
        xinput.hold_keys(ed.xs, ["F5"], 0.1)
        ed.expect_log(since, ["Playing the map"])
        self.picture = game_window.MapPicture(os.path.join(self.work, "maps", "play.map"))
        self.assertEqual(self.find_view(game_window.START_VIEW), game_window.START_VIEW)
        ed.click(100, 100)
        user.expect_history(user.shortcut("ctrl", "z"), [], "Ctrl+Z while playing")
        since = ed.prog.log_offset()
        xinput.hold_keys(ed.xs, ["Escape"], 0.1)
        ed.expect_log(since, ["Back to editing"])
        since = user.shortcut("ctrl", "s")
        ed.expect_log(since, ["Saving map to: out/play.map"])
        ed.sync()
        self.assertEqual(fixtures.read_bytes(os.path.join(self.work, "out", "play.map")),
                         play_text(play_tiles()), "the map as loaded")

    def expect_the_games_picture(self, ed, game_shot):
        """The editor's window shows the game's picture and nothing else."""
        last = [None]

        def same():
            img = ed.shoot()
            last[0] = img
            shared = img.crop(ed.left, ed.top, ed.left + SHARED[0], ed.top + SHARED[1])
            rest = img.crop(ed.left + SHARED[0], ed.top, ed.left + 1280, ed.top + 720)
            return shared.data == game_shot.data and not any(rest.data)

        try:
            waiting.wait_until(same, what="the game's picture in the editor")
        except AssertionError as exc:
            self.fail("%s; the editor %s, the game %s" % (
                exc, last[0].save_png(processes.artifact_path("editor-playing")),
                game_shot.save_png(processes.artifact_path("game"))))


if __name__ == "__main__":
    runner.main()
