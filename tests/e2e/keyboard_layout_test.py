"""Keys are read by their position, not by the letter they type: the game and
the editor under a French (AZERTY) layout on their own Xvfb.

AZERTY swaps the letters of two pairs of positions against QWERTY: the key in
W's place types "z" and the key in Z's place types "w"; likewise A and Q.
xdotool presses the key that types a letter in the current layout, so after
the switch "z" presses the key in W's place.  The game must move its view for
that key as for W, and do nothing for the key that types "w"; the editor's
Page Down stays Page Down.

Environment: as for game_test.py.
"""

import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.processes import start_program  # noqa: E402
from xharness.xinput import focus_window, hold_keys, key_tap  # noqa: E402
from xharness.xserver import close_window, find_window, window_geometry, XServer  # noqa: E402
from xharness.fixtures import DRAVEL_BIN, GAME_FIXTURES, info_lines, working_folder  # noqa: E402
from xharness.game_window import (  # noqa: E402
    GameWindow, MapPicture, SCREEN_H, SCREEN_W, START_VIEW)
from xharness.runner import main  # noqa: E402

EDITOR_TITLE = "Dear ImGui SDL2+SDL_Renderer example"
# What each key position types once the layout is French (key names as XKB's evdev rules).
FRENCH_POSITIONS = {"AD02": "z", "AB01": "w", "AC01": "q", "AD01": "a", "AC02": "s",
                    "PGDN": "Next"}


def switch_to_french(xs):
    """Give the server a French layout and check that its keymap shows it."""
    xs.run(["setxkbmap", "-display", xs.display, "fr"])
    query = xs.run(["setxkbmap", "-display", xs.display, "-query"]).stdout.decode()
    layout = re.search(r"^layout:\s*(\S+)", query, re.M)
    assert layout and layout.group(1) == "fr", "setxkbmap -query says:\n" + query
    keymap = xs.run(["xkbcomp", "-xkb", xs.display, "-"]).stdout.decode()
    for position, keysym in FRENCH_POSITIONS.items():
        block = re.search(r"key <%s>\s*\{(.*?)\};" % position, keymap, re.S)
        levels = block and re.search(r"(?:symbols\[Group1\]\s*=\s*)?\[\s*(\w+)\s*[,\]]",
                                     block.group(1))
        typed = levels and levels.group(1)
        assert typed == keysym, "the key at <%s> types %s, expected %s" % (position, typed, keysym)


class FrenchLayoutTest(GameWindow, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.xs = XServer(width=SCREEN_W, height=SCREEN_H).start()
        cls.addClassCleanup(cls.xs.stop)
        switch_to_french(cls.xs)

    def test_game_moves_by_key_position(self):
        self.picture = MapPicture(os.path.join(GAME_FIXTURES, "dm_scale.map"))
        game, wid = self.start_game("dm_scale.map")
        left, top, _, _ = window_geometry(self.xs, wid)
        self.origin = (left, top)
        focus_window(self.xs, wid)
        view = self.find_view(START_VIEW)
        self.assertEqual(view, START_VIEW)

        # Down the map first (S is in the same place in both layouts), so that W can act.
        view = self.hold_game_key("s", view, lambda v: v[1] <= -200)

        # For every pair: the letter typed in the QWERTY key's place under AZERTY moves the view
        # as that key does; the letter itself, typed elsewhere now, does nothing.
        for typed_there, qwerty_letter in [("z", "w"), ("q", "a")]:
            hold_keys(self.xs, qwerty_letter, 0.3)
            self.assertEqual(self.find_view(view), view,
                             '"%s" is not on the %s key any more' % (qwerty_letter,
                                                                    qwerty_letter.upper()))
            view = self.hold_game_key(qwerty_letter, view, lambda v: v != view,
                                      typed=typed_there)

        self.close_and_expect_status_0(game, wid)

    def test_editor_page_down(self):
        cwd = working_folder(self, "dravel-layout-")
        os.makedirs(os.path.join(cwd, "assets", "textures"))
        for image in ("wall_brick.png", "floor.png"):
            shutil.copy(os.path.join(GAME_FIXTURES, image),
                        os.path.join(cwd, "assets", "textures"))
        editor = start_program([DRAVEL_BIN, "-editor"], cwd, self.xs.env, name="editor")
        self.addCleanup(editor.kill)
        wid = find_window(self.xs, EDITOR_TITLE, program=editor)
        editor.wait_for_log("Loading texture from path: assets/textures/floor.png")
        focus_window(self.xs, wid)

        # A letter key reaches the editor and is no Page Down; Page Down is.
        since = editor.log_offset()
        key_tap(self.xs, "z")
        editor.wait_for_log("Got key down", since=since)
        key_tap(self.xs, "Next")
        editor.wait_for_log("Toggled place tile on click", since=since)
        lines = info_lines(editor.stderr_text()[since:])
        self.assertEqual(lines, ["Got key down", "Got key down", "Toggled place tile on click"],
                         editor.describe())

        close_window(self.xs, wid)
        editor.expect_exit(0)


if __name__ == "__main__":
    main(verbosity=2)
