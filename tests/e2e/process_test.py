"""The built program as a process: the echo of a single argument, the abort
when a tile image cannot be loaded, and the editor's failed starts.

Environment: DRAVEL_BIN (the program; default build/dravel under
DRAVEL_SOURCE_DIR or the repository root), DRAVEL_E2E_ARTIFACTS (logs).
"""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import fixtures, runner, waiting, xserver  # noqa: E402

DRAVEL_BIN = fixtures.DRAVEL_BIN
FIXTURES = fixtures.GAME_FIXTURES
TIMEOUT = waiting.DEFAULT_TIMEOUT

WALL_PATH = "assets/textures/wall_brick.png"
FLOOR_PATH = "assets/textures/floor.png"
LOADING = "Loading texture from path: "
FAILED = "Failed to load image: "


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(argv, cwd, env):
    return subprocess.run([DRAVEL_BIN] + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                          preexec_fn=no_core_dumps)


def info_lines(stderr):
    """SDL's log messages from standard error."""
    return fixtures.info_lines(stderr.decode("utf-8", "replace"))


class ProgramProcessTest(unittest.TestCase):

    def setUp(self):
        self.assertTrue(os.access(DRAVEL_BIN, os.X_OK), "program not built: %s" % DRAVEL_BIN)
        # An empty working directory: a game started by mistake would not find its images.
        self.cwd = fixtures.working_folder(self, "dravel-process-")

    def test_single_argument_is_echoed_without_a_window(self):
        # No display at all, so any attempt at a window would end in the texture abort.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XAUTHORITY")}
        cases = [
            ("file name", b"maps/dm_scale.map"),
            ("empty argument", b""),
            ("spaces and percent signs", b"two  words %s %d %% 100%"),
            ("line feed inside", b"first\nsecond"),
            ("bytes that are not UTF-8", b"\xff\xfe caf\xc3\xa9"),
            ("editor word in another case", b"-Editor"),
            ("editor word with more after it", b"-editor "),
        ]
        for name, argument in cases:
            with self.subTest(name, argument=argument):
                res = run([argument], self.cwd, env)
                self.assertEqual(res.returncode, 0, "stderr: %r" % res.stderr)
                self.assertEqual(res.stdout, argument + b"\n")
                self.assertEqual(res.stderr, b"", "nothing is logged when only echoing")
                self.assertEqual(os.listdir(self.cwd), [], "the echo leaves no files behind")

    def test_missing_tile_image_aborts_after_logging_why(self):
        # (name, arguments, images present in assets/textures, path whose load fails)
        cases = [
            ("no arguments, no images", [], {}, WALL_PATH),
            ("two arguments, no images", ["one", "two"], {}, WALL_PATH),
            ("two arguments, the first the editor word", ["-editor", "x"], {}, WALL_PATH),
            ("wall image that is not an image", [], {"wall_brick.png": None}, WALL_PATH),
            ("floor image missing", [], {"wall_brick.png": "wall_brick.png"}, FLOOR_PATH),
        ]
        with xserver.XServer() as xs:
            for name, argv, images, failing in cases:
                with self.subTest(name):
                    cwd = tempfile.mkdtemp(prefix="case-", dir=self.cwd)
                    if images:
                        os.makedirs(os.path.join(cwd, "assets", "textures"))
                    for target, fixture in images.items():
                        path = os.path.join(cwd, "assets", "textures", target)
                        if fixture is None:
                            with open(path, "w") as f:
                                f.write("not a picture\n")
                        else:
                            shutil.copy(os.path.join(FIXTURES, fixture), path)

                    res = run(argv, cwd, xs.env)
                    err = res.stderr.decode("utf-8", "replace")
                    self.assertEqual(res.returncode, -signal.SIGABRT,
                                     "expected an abort; stderr:\n%s" % err)
                    self.assertEqual(res.stdout, b"", "the game echoes nothing")
                    tried = [LOADING + WALL_PATH] + ([LOADING + FLOOR_PATH]
                                                     if failing == FLOOR_PATH else [])
                    lines = info_lines(res.stderr)
                    self.assertEqual(lines[:len(tried)], tried, err)
                    self.assertEqual(len(lines), len(tried) + 1, err)
                    self.assertTrue(lines[-1].startswith(FAILED), err)
                    self.assertGreater(len(lines[-1]), len(FAILED), "SDL's reason follows")
                    if failing == WALL_PATH:
                        self.assertNotIn("floor.png", err, "the floor image is never tried")
                    self.assertNotIn("Loading map", err)

    def test_editor_that_cannot_start_exits_with_status_1(self):
        # SDL cannot start its video without a display: the reason goes to standard output.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env["SDL_VIDEODRIVER"] = "x11"
        res = run(["-editor"], self.cwd, env)
        self.assertEqual(res.returncode, 1, "stderr: %r" % res.stderr)
        out = res.stdout.decode("utf-8", "replace")
        self.assertTrue(out.startswith("-editor\nError: "), out)
        self.assertTrue(out.endswith("\n") and len(out) > len("-editor\nError: \n"), out)

        # A display without OpenGL has no accelerated renderer for the window.
        with xserver.XServer(extra_args=("-extension", "GLX")) as xs:
            res = run(["-editor"], self.cwd, xs.env)
        self.assertEqual(res.returncode, 1, "stderr: %r" % res.stderr)
        self.assertEqual(res.stdout, b"-editor\n")
        self.assertEqual(info_lines(res.stderr), ["Error creating SDL_Renderer!"])


if __name__ == "__main__":
    runner.main(verbosity=2)
