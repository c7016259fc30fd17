"""dravel-map play: the game on a map file kept anywhere, in a real window under Xvfb.

- The window of `dravel-map play LEVEL` is, pixel for pixel, the game's window for the same map
  as its maps/dm_scale.map; play's folder holds the map and the textures while the game runs,
  and is gone after it, also when the game is killed; the repository's maps/dm_scale.map is
  left as it is.
- A missing or unreadable map is refused first, with 2 and check's message; the exit status is
  otherwise the game's.

Environment: DRAVEL_BIN (the game), DRAVEL_MAP_BIN (the tool), DRAVEL_SOURCE_DIR.
"""

import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.processes import start_program  # noqa: E402
from xharness.xserver import find_window, window_geometry, XServer  # noqa: E402
from xharness.fixtures import (  # noqa: E402
    DRAVEL_MAP_BIN as TOOL, GAME_FIXTURES, read_bytes as read, SOURCE_DIR, working_folder)
from xharness.game_window import GameWindow, MapPicture, SCREEN_H, SCREEN_W, START_VIEW  # noqa
from xharness.runner import main  # noqa: E402

LEVEL = os.path.join(GAME_FIXTURES, "dm_scale.map")


class PlayTest(GameWindow, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.xs = XServer(width=SCREEN_W, height=SCREEN_H).start()
        cls.addClassCleanup(cls.xs.stop)

    def level_folder(self):
        """A folder with assets/textures (the fixtures' red wall and blue floor), levels/
        holding the level, and tmp/ for play's folder."""
        work = working_folder(self, "dravel-play-")
        os.makedirs(os.path.join(work, "assets", "textures"))
        for image in ("wall_brick.png", "floor.png"):
            shutil.copy(os.path.join(GAME_FIXTURES, image),
                        os.path.join(work, "assets", "textures"))
        os.makedirs(os.path.join(work, "levels"))
        os.makedirs(os.path.join(work, "tmp"))
        level = os.path.join(work, "levels", "level.map")
        shutil.copy(LEVEL, level)
        return work, level

    def start_play(self, work, level):
        play = start_program([TOOL, "play", level], os.path.join(work, "levels"),
                             dict(self.xs.env, TMPDIR=os.path.join(work, "tmp")), name="play")
        self.addCleanup(play.kill)
        wid = find_window(self.xs, "Dravel", program=play)
        play.wait_for_log("INFO: Map enemy count: ")
        return play, wid

    def test_play_shows_what_the_game_shows_for_the_map_as_its_own(self):
        repository_map = read(os.path.join(SOURCE_DIR, "maps", "dm_scale.map"))
        self.picture = MapPicture(LEVEL)
        game, wid = self.start_game("dm_scale.map")
        self.origin = window_geometry(self.xs, wid)[:2]
        _, expected = self.settled_rows()
        self.assertIsNone(self.picture.mismatch(expected, START_VIEW))
        self.close_and_expect_status_0(game, wid)

        work, level = self.level_folder()
        play, wid = self.start_play(work, level)
        self.origin = window_geometry(self.xs, wid)[:2]
        img, shown = self.settled_rows()
        if shown != expected:
            self.fail_with_shot(img, "play's window differs from the game's")
        [folder] = os.listdir(os.path.join(work, "tmp"))
        folder = os.path.join(work, "tmp", folder)
        self.assertEqual(read(os.path.join(folder, "maps", "dm_scale.map")), read(level))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "assets", "textures"))),
                         ["floor.png", "wall_brick.png"])
        self.close_and_expect_status_0(play, wid)
        self.assertEqual(os.listdir(os.path.join(work, "tmp")), [])
        self.assertEqual(read(os.path.join(SOURCE_DIR, "maps", "dm_scale.map")), repository_map)

    def test_a_killed_game_is_play_s_status_and_its_folder_goes(self):
        work, level = self.level_folder()
        play, wid = self.start_play(work, level)
        with open("/proc/%d/task/%d/children" % (play.pid, play.pid)) as f:
            [game] = [int(pid) for pid in f.read().split()]
        os.kill(game, signal.SIGKILL)
        play.expect_exit(128 + signal.SIGKILL)
        self.assertIn("the game was ended by signal 9", play.stderr_text())
        self.assertEqual(os.listdir(os.path.join(work, "tmp")), [])

    def test_a_map_that_cannot_be_read_is_refused_first_with_check_s_message(self):
        work, level = self.level_folder()
        os.chmod(os.path.join(work, "levels"), 0o700)
        unreadable = os.path.join(work, "levels", "fifo.map")
        os.mkfifo(unreadable)
        for path in (os.path.join(work, "levels", "missing.map"), unreadable,
                     os.path.join(work, "levels")):
            with self.subTest(path):
                res = subprocess.run([TOOL, "play", path], capture_output=True, timeout=30,
                                     env=dict(os.environ, TMPDIR=os.path.join(work, "tmp")))
                check = subprocess.run([TOOL, "check", path], capture_output=True, timeout=30)
                self.assertEqual((res.returncode, check.returncode), (2, 2))
                self.assertEqual(res.stderr, check.stderr.replace(b"dravel-map check:",
                                                                  b"dravel-map play:"))
                self.assertEqual(os.listdir(os.path.join(work, "tmp")), [])


if __name__ == "__main__":
    main(verbosity=2)
