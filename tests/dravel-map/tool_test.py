"""dravel-map as a user runs it: help texts, exit statuses, and what new, info, check and
render write and print, through the real binary.

Environment: DRAVEL_MAP_BIN (the tool), DRAVEL_SOURCE_DIR.
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.images import parse_ppm  # noqa: E402
from xharness.fixtures import (  # noqa: E402
    BLACK, BLUE, DRAVEL_MAP_BIN as TOOL, GAME_FIXTURES as SOLID_TEXTURES, RED, sanitized,
    SOURCE_DIR, working_folder)
from xharness.map_tool import run_measured  # noqa: E402
from xharness.runner import main  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

# AddressSanitizer reserves terabytes of address space at start and reports a failed allocation
# instead of throwing: memory limits and peak memory mean nothing in such a build.
SANITIZED = sanitized(TOOL)
MB = 1 << 20


def run(args, cwd=None, timeout=60):
    return subprocess.run([TOOL] + args, cwd=cwd, capture_output=True, timeout=timeout)


def decode_png(path):
    """The picture in a PNG file, decoded by ImageMagick (not by the code under test)."""
    out = subprocess.run(["convert", "png:" + path, "-depth", "8", "ppm:-"],
                         capture_output=True, check=True).stdout
    return parse_ppm(out)


def ended(pid):
    """Whether the process pid has ended (gone, or a zombie not yet reaped)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(") ", 1)[1].startswith("Z")
    except FileNotFoundError:
        return True


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def room_text(name, width, height, scale="1x1", author="dravel", version="1"):
    lines = ["MAPNAME " + name, "MAPVERS " + version, "MAPAUTH " + author,
             "MAPSIZE %dx%d" % (width, height), "MAPSCAL " + scale, "MAP"]
    for r in range(height):
        for c in range(width):
            border = r in (0, height - 1) or c in (0, width - 1)
            lines.append("TILE " + ("WALL" if border else "FLOOR"))
    return "\n".join(lines + ["ENDMAP", ""])


class ToolTest(unittest.TestCase):

    def setUp(self):
        self.assertTrue(os.access(TOOL, os.X_OK), "tool not built: %s" % TOOL)
        self.dir = working_folder(self, "dravel-map-tool-")

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def listing(self):
        return sorted(os.listdir(self.dir))

    # ---- Help and command lines ----

    def test_help_texts(self):
        res = run(["--help"])
        self.assertEqual(res.returncode, 0, res.stderr)
        text = res.stdout.decode()
        for verb in ("new", "info", "check", "render", "convert"):
            self.assertRegex(text, r"\n  %s +\S" % verb, "dravel-map --help lists %s" % verb)
        for verb, words in [
                ("new", ["SIZE", "OUT", "--name", "--author", "--version", "--scale", "--force",
                         "Example:"]),
                ("info", ["MAP", "Example:"]),
                ("check", ["MAP", "error:", "warning:", "Exit status", "Example:"]),
                ("render", ["MAP", "OUT", "--tile", "--textures", "Example:"])]:
            res = run([verb, "--help"])
            self.assertEqual(res.returncode, 0, res.stderr)
            text = res.stdout.decode()
            self.assertIn("dravel-map %s" % verb, text)
            for word in words:
                self.assertIn(word, text, "dravel-map %s --help mentions %s" % (verb, word))

    def test_wrong_command_lines_exit_2_and_write_nothing(self):
        with open(self.path("m.map"), "w") as f:
            f.write(room_text("m", 3, 3))
        for args in ([], ["frob"], ["new"], ["new", "3x3"], ["new", "0x3", "a.map"],
                     ["new", "3x0", "a.map"], ["new", "-1x3", "a.map"], ["new", "3x", "a.map"],
                     ["new", "3", "a.map"], ["new", "3x3x3", "a.map"],
                     ["new", "99999999999x1", "a.map"], ["new", "2x2", "a.map", "--scale", "0x1"],
                     ["new", "2x2", "a.map", "--bogus"], ["info"], ["info", "m.map", "x"],
                     ["check"], ["render", "m.map"], ["render", "m.map", "a.png", "--tile", "0"],
                     ["render", "m.map", "a.png", "--tile", "257"],
                     ["render", "m.map", "a.png", "--tile", "eight"]):
            with self.subTest(args=args):
                res = run(args, cwd=self.dir)
                self.assertEqual(res.returncode, 2, res)
                self.assertNotEqual(res.stderr, b"", "says what is wrong")
                self.assertEqual(self.listing(), ["m.map"])

    def test_numbers_on_the_command_line_are_decimal_or_refused(self):
        """CLI11 reads 010 as octal 8 and 0x10 as 16: each is refused, never read so."""
        with open(self.path("m.map"), "w") as f:
            f.write(room_text("m", 3, 3))
        for args, value in [
                (["render", "m.map", "a.png", "--tile", "010"], "010"),
                (["render", "m.map", "a.png", "--tile", "0x10"], "0x10"),
                (["convert", "m.map", "a.tmx", "--max-cells", "020"], "020"),
                (["convert", "m.map", "a.tmx", "--max-cells", "0x10"], "0x10"),
                (["new", "010x10", "a.map"], "010x10"),
                (["new", "2x2", "a.map", "--scale", "1x01"], "1x01")]:
            with self.subTest(args=args):
                res = run(args, cwd=self.dir)
                self.assertEqual(res.returncode, 2, res)
                self.assertIn(("'%s'" % value).encode(), res.stderr)
                self.assertIn(b"decimal", res.stderr)
                self.assertEqual(self.listing(), ["m.map"])
        # Plain decimals, 0 among them where it is allowed, are read as written.
        self.assertEqual(run(["render", "m.map", "a.png", "--tile", "10", "--textures",
                              SOLID_TEXTURES], cwd=self.dir).returncode, 0)
        self.assertEqual(decode_png(self.path("a.png")).width, 30)
        res = run(["convert", "m.map", "a.tmx", "--max-cells", "0"], cwd=self.dir)
        self.assertEqual(res.returncode, 2)
        self.assertNotIn(b"decimal", res.stderr)

    # ---- new ----

    def test_new_writes_a_room(self):
        os.mkdir(self.path("maps"))
        res = run(["new", "4x3", "maps/hall.map"], cwd=self.dir)
        self.assertEqual((res.returncode, res.stdout, res.stderr), (0, b"", b""))
        with open(self.path("maps", "hall.map")) as f:
            self.assertEqual(f.read(), room_text("hall", 4, 3))

        res = run(["new", "1x1", "one.x.map", "--name", "Ü-1", "--author", "me", "--version",
                   "0.2", "--scale", "2x3"], cwd=self.dir)
        self.assertEqual(res.returncode, 0, res.stderr)
        with open(self.path("one.x.map")) as f:
            self.assertEqual(f.read(), room_text("Ü-1", 1, 1, "2x3", "me", "0.2"))

        res = run(["check", "maps/hall.map", "one.x.map"], cwd=self.dir)
        self.assertEqual(res.returncode, 0, res.stdout)
        self.assertEqual(res.stdout, b"maps/hall.map: 0 errors, 0 warnings\n"
                                     b"one.x.map: 0 errors, 0 warnings\n")

    def test_new_refuses_an_existing_file_and_values_the_format_cannot_hold(self):
        target = self.path("old.map")
        with open(target, "w") as f:
            f.write("old")
        res = run(["new", "3x3", target])
        self.assertEqual(res.returncode, 2)
        self.assertIn(b"--force", res.stderr)
        with open(target) as f:
            self.assertEqual(f.read(), "old")
        self.assertEqual(run(["new", "3x3", target, "--force"]).returncode, 0)
        with open(target) as f:
            self.assertEqual(f.read(), room_text("old", 3, 3))

        for args, why in [(["--name", "two words"], b"space"), (["--author", "a\nb"], b"line feed"),
                          (["--version", "1\r"], b"carriage return"), ([], b"--name")]:
            with self.subTest(args=args):
                out = self.path("a room.map") if not args else self.path("bad.map")
                res = run(["new", "3x3", out] + args)
                self.assertEqual(res.returncode, 2)
                self.assertIn(why, res.stderr)
                self.assertEqual(self.listing(), ["old.map"])
        res = run(["new", "3x3", self.path("missing", "x.map")])
        self.assertEqual(res.returncode, 2)
        self.assertIn(b"No such file or directory", res.stderr)

    # ---- info ----

    def test_info(self):
        res = run(["info", os.path.join(DATA, "info.map")])
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(res.stdout.decode(), "\n".join([
            'name: café\\x01\\"q\\"\\\\',
            "author: ",
            "version: 2\\tb",
            "size: 3x-1",
            "scale: 2x3",
            "tiles: 7",
            'tile "": 1',
            'tile "FLOOR": 1',
            'tile "LAVA": 2',
            'tile "WALL": 2',
            'tile "WALL\\r": 1',
            "enemies: 3",
            "enemy: imp_1_1",
            "enemy: \\x7Fghost",
            "enemy: imp_1_1",
            ""]))
        for path in (self.path("missing.map"), self.dir):
            res = run(["info", path])
            self.assertEqual((res.returncode, res.stdout), (2, b""))
            self.assertIn(path.encode(), res.stderr)

    # ---- check ----

    CHECK_TABLE = {
        "good.map": (0, []),
        "count.map": (1, ["0: error: 3 tiles, but width x height = 2 x 2 = 4"]),
        "crlf.map": (1, [
            '1: error: line ends in CR (9 lines do): the reader keeps the CR in the value, so '
            '"TILE WALL\\r" draws nothing; end lines with LF alone',
            '6: warning: unknown key "MAP\\r": the reader ignores the line',
            '7: warning: tile name "WALL\\r" draws nothing (1 tile); only "WALL" and "FLOOR" '
            'are drawn',
            '8: warning: tile name "FLOOR\\r" draws nothing (1 tile); only "WALL" and "FLOOR" '
            'are drawn',
            '9: warning: unknown key "ENDMAP\\r": the reader ignores the line']),
        "malformed.map": (1, [
            '1: error: malformed line, ignored by the reader: "MAPNAME" without a value',
            '4: error: malformed line, ignored by the reader: MAPSIZE value "3" is not two '
            'numbers AxB',
            '6: error: malformed line, ignored by the reader: MAPSCAL value "ax1" is not two '
            'numbers AxB',
            '8: error: malformed line, ignored by the reader: MAPSCAL value "99999999999x1" is '
            'not two numbers AxB',
            '10: error: malformed line, ignored by the reader: "TILE" without a value',
            '12: error: malformed line, ignored by the reader: "ENEMY" without a value']),
        "noscale.map": (1, [
            "0: error: no MAPSCAL line: the game draws at scale 0x0, which shows nothing"]),
        "zeroscale.map": (1, [
            "5: error: scale 3x0: at a scale of 0 or below the game shows nothing"]),
        "nosize.map": (1, [
            "0: error: no MAPSIZE line: with width 0 the game puts every tile on a row of its own",
            "0: error: 1 tile, but width x height = 0 x 0 = 0"]),
        "width.map": (1, [
            "0: error: 2 tiles, but width x height = -2 x 3 = -6",
            "4: error: width -2: with a width of 0 or below the game puts every tile on a row "
            "of its own"]),
        "warnings.map": (0, [
            '4: warning: unknown key "MAPSZIE": the reader ignores the line',
            "7: warning: a second MAPSIZE line: it overrides the one on line 5",
            '8: warning: MAP takes no value: "x" is ignored',
            '9: warning: tile name "LAVA" draws nothing (2 tiles); only "WALL" and "FLOOR" are '
            'drawn',
            '10: warning: tile name "" (empty) draws nothing (1 tile); only "WALL" and "FLOOR" '
            'are drawn',
            '11: warning: the reader drops what follows the value "WALL": " torch"',
            '13: warning: unknown key "TILE\\tFLOOR": the reader ignores the line (only a space '
            'separates a key from its value)',
            "14: warning: line begins with a space: its key is empty, so the reader ignores the "
            "line",
            '18: warning: the reader drops what follows the value "": " spaced"',
            '21: warning: ENDMAP takes no value: "now" is ignored']),
    }

    @staticmethod
    def expected_output(path, findings):
        errors = sum(": error: " in f for f in findings)
        warnings = len(findings) - errors
        lines = ["%s:%s" % (path, f) for f in findings]
        lines.append("%s: %d error%s, %d warning%s" % (path, errors, "" if errors == 1 else "s",
                                                       warnings, "" if warnings == 1 else "s"))
        return "".join(line + "\n" for line in lines)

    def test_check_table_of_broken_files(self):
        folder = os.path.join(DATA, "check")
        self.assertEqual(sorted(os.listdir(folder)), sorted(self.CHECK_TABLE))
        for name, (status, findings) in self.CHECK_TABLE.items():
            with self.subTest(name=name):
                res = run(["check", name], cwd=folder)
                self.assertEqual(res.stdout.decode(), self.expected_output(name, findings))
                self.assertEqual((res.returncode, res.stderr), (status, b""))

        # Several files: every one is checked, the worst status wins; one that cannot be read
        # makes it 2, and the others are still checked.
        names = ["good.map", "warnings.map"]
        res = run(["check"] + names, cwd=folder)
        self.assertEqual(res.returncode, 0)
        names += ["count.map", "good.map"]
        res = run(["check"] + names, cwd=folder)
        self.assertEqual(res.returncode, 1)
        self.assertEqual(res.stdout.decode(), "".join(
            self.expected_output(n, self.CHECK_TABLE[n][1]) for n in names))
        res = run(["check", "missing.map", "count.map", "."], cwd=folder)
        self.assertEqual(res.returncode, 2)
        self.assertEqual(res.stdout.decode(),
                         self.expected_output("count.map", self.CHECK_TABLE["count.map"][1]))
        self.assertIn(b"missing.map: No such file or directory", res.stderr)
        self.assertIn(b".: Is a directory", res.stderr)

    def test_readme_examples_are_what_the_tool_prints(self):
        """Every README block that starts with a "$ build/dravel-map" command shows what that
        command prints, run from the repository root on the files the repository holds."""
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            blocks = re.findall(r"^```\n\$ (build/dravel-map [^\n]*)\n(.*?)^```$", f.read(),
                                re.M | re.S)
        commands = [command for command, _ in blocks]
        self.assertIn("build/dravel-map check maps/broken.map", commands)
        self.assertIn("build/dravel-map info maps/dm_scale.map", commands)
        for command, shown in blocks:
            with self.subTest(command=command):
                res = run(command.split()[1:], cwd=SOURCE_DIR)
                self.assertEqual(res.stdout.decode(), shown)
                self.assertEqual(res.stderr, b"")

    # ---- render ----

    def write_map(self, name, width, tiles, height=1):
        path = self.path(name)
        with open(path, "w") as f:
            f.write("MAPNAME r\nMAPVERS 1\nMAPAUTH t\nMAPSIZE %dx%d\nMAPSCAL 1x1\nMAP\n"
                    % (width, height) + "".join("TILE %s\n" % t for t in tiles) + "ENDMAP\n")
        return path

    def test_render_places_tiles_as_the_game_does(self):
        cases = [
            (3, ["WALL", "FLOOR", "LAVA", "", "WALL"], 3, 2,
             {(0, 0): RED, (1, 0): BLUE, (2, 0): BLACK, (0, 1): BLACK, (1, 1): RED,
              (2, 1): BLACK}),
            (0, ["FLOOR", "WALL"], 1, 3, {(0, 0): BLACK, (0, 1): BLUE, (0, 2): RED}),
            (-4, ["WALL"], 1, 2, {(0, 0): BLACK, (0, 1): RED}),
            (5, [], 5, 1, {(c, 0): BLACK for c in range(5)}),  # No tiles: one black row
        ]
        for width, tiles, columns, rows, cells in cases:
            with self.subTest(width=width, tiles=tiles):
                source = self.write_map("r.map", width, tiles)
                out = self.path("r.png")
                res = run(["render", source, out, "--tile", "4", "--textures", SOLID_TEXTURES])
                self.assertEqual((res.returncode, res.stderr), (0, b""))
                img = decode_png(out)
                self.assertEqual((img.width, img.height), (4 * columns, 4 * rows))
                for (c, r), colour in cells.items():
                    for dx, dy in ((0, 0), (3, 0), (0, 3), (3, 3), (1, 2)):
                        self.assertEqual(img.pixel(4 * c + dx, 4 * r + dy), colour, (c, r))

        # The default cell is 32 pixels and the default textures are the game's own, found
        # from the working directory.
        os.makedirs(self.path("assets", "textures"))
        for image in ("wall_brick.png", "floor.png"):
            shutil.copy(os.path.join(SOLID_TEXTURES, image), self.path("assets", "textures"))
        self.write_map("r.map", 2, ["FLOOR", "WALL"])
        res = run(["render", "r.map", "r.png"], cwd=self.dir)
        self.assertEqual(res.returncode, 0, res.stderr)
        img = decode_png(self.path("r.png"))
        self.assertEqual((img.width, img.height), (64, 32))
        self.assertEqual((img.pixel(31, 31), img.pixel(32, 0)), (BLUE, RED))

    def test_render_that_fails_leaves_no_file_and_an_old_one_intact(self):
        source = self.write_map("r.map", 2, ["WALL", "FLOOR"])
        out = self.path("old.png")
        with open(out, "wb") as f:
            f.write(b"old picture")
        for args, message in [
                ([source, self.path("missing", "r.png")], b"No such file or directory"),
                ([source, out, "--textures", self.path("none")], b"wall_brick.png"),
                ([self.path("none.map"), out], b"none.map"),
                ([self.dir, out], b"Is a directory")]:
            with self.subTest(args=args):
                res = run(["render"] + args + (["--textures", SOLID_TEXTURES]
                                               if "--textures" not in args else []))
                self.assertEqual(res.returncode, 2)
                self.assertIn(message, res.stderr)
                self.assertEqual(self.listing(), ["old.png", "r.map"])
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"old picture")

    def test_render_interrupted_or_killed_leaves_the_old_file(self):
        # A picture of 64000 x 64000 pixels takes far longer than the wait below.
        self.assertEqual(run(["new", "1000x1000", self.path("big.map")]).returncode, 0)
        out = self.path("big.png")
        with open(out, "wb") as f:
            f.write(b"old picture")
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig):
                proc = subprocess.Popen([TOOL, "render", self.path("big.map"), out, "--tile",
                                         "64", "--textures", SOLID_TEXTURES],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # Wait until the picture is being written: the tool holds a new file open.
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    fds = os.path.join("/proc", str(proc.pid), "fd")
                    try:
                        links = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
                    except OSError:
                        links = []
                    if any(link.startswith(self.dir) and "big.map" not in link
                           for link in links):
                        break
                    time.sleep(0.01)
                else:
                    self.fail("the render never started writing")
                time.sleep(0.3)
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, -sig, err)
                self.assertEqual(self.listing(), ["big.map", "big.png"])
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"old picture")

    def test_a_texture_that_is_not_a_regular_file_is_refused_at_once(self):
        """A FIFO blocks whoever opens it: convert and render refuse it, neither waits on it,
        and convert writes no TMX or JSON that would make Tiled open it."""
        source = self.write_map("r.map", 2, ["WALL", "FLOOR"])
        textures = self.path("textures")
        os.makedirs(textures)
        shutil.copy(os.path.join(SOLID_TEXTURES, "floor.png"), textures)
        os.mkfifo(os.path.join(textures, "wall_brick.png"))
        os.symlink(os.path.join(SOLID_TEXTURES, "wall_brick.png"), self.path("wall.png"))
        for args in (["convert", source, self.path("r.tmx"), "--textures", textures],
                     ["convert", source, self.path("r.json"), "--textures", textures],
                     ["render", source, self.path("r.png"), "--textures", textures]):
            with self.subTest(args[0], out=args[2]):
                res = run(args, timeout=20)
                self.assertEqual(res.returncode, 2, res.stderr)
                self.assertIn(b"wall_brick.png", res.stderr)
                self.assertIn(b"not a regular file", res.stderr)
                self.assertEqual(self.listing(), ["r.map", "textures", "wall.png"])
        # A missing texture is still only a warning: the file refers to it all the same.
        os.remove(os.path.join(textures, "wall_brick.png"))
        res = run(["convert", source, self.path("r.tmx"), "--textures", textures])
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn(b"warning: No such file or directory", res.stderr)
        # A link to a regular file is a regular file.
        os.symlink(self.path("wall.png"), os.path.join(textures, "wall_brick.png"))
        res = run(["render", source, self.path("r.png"), "--textures", textures])
        self.assertEqual(res.returncode, 0, res.stderr)

    def test_textures_are_the_nearest_safe_folder_then_the_repository_s(self):
        """A map's textures: the nearest assets/textures above it, passing over one that
        another user owns; else REPOSITORY's, else those of the repository the tool is in."""
        if os.geteuid() != 0:
            self.skipTest("only root can make a folder of another user's here")
        for folder in ("near/assets/textures", "near/foreign/assets/textures",
                       "repo/assets/textures", "bin"):
            os.makedirs(self.path(*folder.split("/")))
        os.chown(self.path("near", "foreign", "assets"), 12345, 12345)
        elsewhere = self.path("bin", "dravel-map")  # A tool outside any repository
        shutil.copy(TOOL, elsewhere)
        repository_textures = os.path.join(os.path.dirname(os.path.dirname(TOOL)), "assets",
                                           "textures")
        passed_over = ("dravel-map textures: %s: owned by user 12345, not by you or root; its "
                       "textures are not used\n" % self.path("near", "foreign", "assets"))
        cases = [  # tool, map, repository, found, stderr
            (TOOL, "near/m.map", None, self.path("near", "assets", "textures"), ""),
            (TOOL, "near/x/y/m.map", None, self.path("near", "assets", "textures"), ""),
            (TOOL, "near/foreign/m.map", None, self.path("near", "assets", "textures"),
             passed_over),
            (TOOL, "m.map", self.path("repo"), self.path("repo", "assets", "textures"), ""),
            (TOOL, "m.map", self.path("none"), None, ""),
            (TOOL, "m.map", None, repository_textures, ""),
            (elsewhere, "m.map", None, None, ""),
        ]
        for tool, name, repository, found, stderr in cases:
            with self.subTest(tool=tool, map=name, repository=repository):
                res = subprocess.run([tool, "textures", "--", self.path(*name.split("/"))]
                                     + ([repository] if repository else []),
                                     capture_output=True, timeout=60)
                self.assertEqual(res.returncode, 0 if found else 1, res.stderr)
                self.assertEqual(res.stdout.decode(), found + "\n" if found else "")
                self.assertEqual(res.stderr.decode(), stderr)

    def test_convert_also_finds_the_textures_and_says_check_s_findings(self):
        """convert --find-textures takes the folder textures prints for the map, and says the
        folders it passes over as textures does; --check-findings=N prints what check
        --max-findings=N prints, beside convert's own messages, its exit status convert's."""
        os.makedirs(self.path("near", "assets", "textures"))
        for image in ("wall_brick.png", "floor.png"):
            shutil.copy(os.path.join(SOURCE_DIR, "assets", "textures", image),
                        self.path("near", "assets", "textures", image))
        folder = os.path.join(DATA, "check")
        for name, shown in (("good.map", 100), ("malformed.map", 100), ("warnings.map", 1),
                            ("count.map", 0)):
            with self.subTest(name=name, shown=shown):
                source = self.path("near", name)
                shutil.copy(os.path.join(folder, name), source)
                checked = run(["check", "--max-findings=%d" % shown, "--", source])
                own = run(["convert", "--textures", self.path("near", "assets", "textures"),
                           "--", source, self.path("own.tmx")])
                res = run(["convert", "--find-textures", "--check-findings=%d" % shown, "--",
                           source, self.path("found.tmx")])
                self.assertEqual(res.stdout, checked.stdout)
                self.assertNotEqual(checked.stdout, b"")
                self.assertEqual((res.returncode, res.stderr), (own.returncode, own.stderr))
                with open(self.path("found.tmx"), "rb") as f, open(self.path("own.tmx"), "rb") as g:
                    self.assertEqual(f.read(), g.read())
        # More findings than check keeps of its first pass, which it shares with convert's
        # reading: check reads the file a second time, and says the same.
        many = self.path("near", "many.map")
        with open(many, "wb") as f:
            f.write(b"TILE\n" * 100000)
        checked = run(["check", "--max-findings=100", "--", many])
        res = run(["convert", "--find-textures", "--check-findings=100", "--", many,
                   self.path("many.tmx")])
        self.assertEqual(res.stdout, checked.stdout)
        self.assertTrue(res.stdout.endswith(b": 100002 errors, 0 warnings\n"), res.stdout[-200:])
        # No textures above the map nor in the repository given: none, as --no-textures.
        os.makedirs(self.path("bare"))
        shutil.copy(os.path.join(folder, "good.map"), self.path("bare", "m.map"))
        for args in (["--find-textures", "--repository", self.path("bare")], ["--no-textures"]):
            res = run(["convert"] + args + ["--", self.path("bare", "m.map"),
                                            self.path("bare", args[0] + ".tmx")])
            self.assertEqual((res.returncode, res.stdout, res.stderr), (0, b"", b""))
        self.assertEqual(*[read_bytes(self.path("bare", a + ".tmx"))
                           for a in ("--find-textures", "--no-textures")])
        # Only with a .map IN, and --find-textures with neither --textures nor --no-textures.
        for args in (["--check-findings=1", "--", self.path("own.tmx"), self.path("o.map")],
                     ["--find-textures", "--", self.path("own.tmx"), self.path("o.map")],
                     ["--find-textures", "--no-textures", "--", self.path("near", "good.map"),
                      self.path("o.tmx")],
                     ["--repository", self.dir, "--", self.path("near", "good.map"),
                      self.path("o.tmx")]):
            with self.subTest(args=args):
                res = run(["convert"] + args)
                self.assertEqual(res.returncode, 2, res)
                self.assertFalse(os.path.exists(self.path("o.map")) or
                                 os.path.exists(self.path("o.tmx")))

    def test_render_s_tile_drawer_ends_with_render(self):
        """A tile drawer that never answers: render ends at SIGTERM, SIGINT or SIGKILL all the
        same, and its drawer with it."""
        tool = self.path("bin", "dravel-map")
        os.makedirs(os.path.dirname(tool))
        shutil.copy(TOOL, tool)
        drawer_pid = self.path("drawer.pid")
        drawer = self.path("bin", "dravel-map-tiles")
        with open(drawer, "w") as f:
            f.write("#!/bin/sh\necho $$ > '%s.tmp' && mv '%s.tmp' '%s'\nexec sleep 1000\n"
                    % (drawer_pid, drawer_pid, drawer_pid))
        os.chmod(drawer, 0o755)
        source = self.write_map("r.map", 2, ["WALL", "FLOOR"])
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig):
                proc = subprocess.Popen([tool, "render", source, self.path("r.png")],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 30
                while not os.path.exists(drawer_pid) and time.monotonic() < deadline:
                    time.sleep(0.01)
                with open(drawer_pid) as f:
                    pid = int(f.read())
                os.remove(drawer_pid)
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=10)
                self.assertEqual(proc.returncode, -sig, err)
                deadline = time.monotonic() + 10
                while not ended(pid) and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertTrue(ended(pid), "the drawer still runs")
                self.assertFalse(os.path.exists(self.path("r.png")))

    def test_only_render_loads_sdl(self):
        # SDL and SDL_image bring some sixty libraries, which take longer to load than a small
        # map takes to read: render draws with them, in dravel-map-tiles; no other verb loads
        # them. The dynamic loader names every library it starts, in the tool and in any
        # program the tool runs.
        source = self.write_map("r.map", 2, ["WALL", "FLOOR"])
        verbs = [["new", "5x4", self.path("n.map")], ["info", source], ["check", source],
                 ["convert", source, self.path("r.tmx")], ["convert", source, self.path("r.tmj")],
                 ["render", source, self.path("r.png"), "--textures", SOLID_TEXTURES]]
        for args in verbs:
            with self.subTest(args=args[0]):
                res = subprocess.run([TOOL] + args, capture_output=True, timeout=60,
                                     env=dict(os.environ, LD_DEBUG="libs"))
                self.assertEqual(res.returncode, 0, res.stderr[-2000:])
                started = re.findall(rb"calling init: (\S+)", res.stderr)
                self.assertIn(b"libz.so", b" ".join(started))  # The loader's lines were read
                sdl = [path for path in started if b"/libSDL2" in path]
                if args[0] == "render":
                    self.assertTrue(sdl, "render draws with SDL")
                else:
                    self.assertEqual(sdl, [])

    # ---- Sizes beyond memory ----

    def test_new_room_larger_than_a_list_can_hold_is_refused(self):
        for size in ("2147483647x2147483647", "1000000000x1000000000", "2147483647x200000000"):
            with self.subTest(size=size):
                res = run(["new", size, "big.map"], cwd=self.dir)
                self.assertEqual((res.returncode, res.stdout), (2, b""), res.stderr)
                self.assertEqual(res.stderr.decode(), "dravel-map new: big.map: a "
                                 "room of %s does not fit in memory\n" % size)
                self.assertEqual(self.listing(), [])

    # Both limit the memory the tool may have: AddressSanitizer cannot run under an address-space
    # limit, and its allocator cannot be replaced, so the sanitized build has neither case.
    if not SANITIZED:
        def test_running_out_of_memory_ends_with_a_message(self):
            # Each verb under a ladder of address-space limits: wherever memory runs out, the
            # run ends with exit status 2 and one line in the tool's form, never an abort.
            names = "".join("TILE name%d\n" % i for i in range(100000))
            enemies = "".join("ENEMY imp_%d\n" % i for i in range(200000))
            with open(self.path("many.map"), "w") as f:
                # An enemy of control bytes, which info prints four times as long.
                f.write("MAPSIZE 10x10\nMAPSCAL 1x1\n" + names + enemies + "X" * (8 * MB) +
                        "\nENEMY " + "\x01" * (8 * MB) + "\n")
            self.write_map("r.map", 40 * 1000 * 1000, ["WALL", "FLOOR", "LAVA"])
            verbs = [(["check", "many.map"], 1), (["info", "many.map"], 0),
                     (["new", "2000x2000", "--force", "room.map"], 0),
                     (["render", "r.map", "r.png", "--tile", "1", "--textures", SOLID_TEXTURES], 0)]
            for args, done in verbs:
                statuses = set()
                for limit in range(40 * MB, 400 * MB, 12 * MB):
                    with self.subTest(args=args[0], limit=limit // MB):
                        status, _, err, _ = run_measured(args, self.dir, limit)
                        statuses.add(status)
                        self.assertIn(status, (done, 2), err[-300:])
                        if status == 2:
                            self.assertRegex(err.decode(), r"^dravel-map %s: [^\n]*\n$" % args[0])
                with self.subTest(args=args[0]):
                    self.assertEqual(statuses, {done, 2}, "the ladder reaches both ends")

        def test_failed_allocations_end_with_a_message(self):
            # Every allocation above a size fails, wherever it is: on the command line, while a
            # verb works or while it prints. The run ends with exit status 2 and one line in the
            # tool's form, never an abort.
            shim = os.environ.get("DRAVEL_FAIL_NEW") or os.path.join(
                os.path.dirname(TOOL), "tests", "dravel-map", "libdravel_map_fail_new.so")
            self.assertTrue(os.path.exists(shim), shim)

            def run_failing(args, above):
                env = dict(os.environ, LD_PRELOAD=shim, DRAVEL_FAIL_NEW_ABOVE=str(above))
                return subprocess.run([TOOL] + args, cwd=self.dir, env=env, capture_output=True,
                                      timeout=120)

            res = run_failing(["info", "m" * 100000], 50000)  # The argument cannot be copied
            self.assertEqual((res.returncode, res.stderr), (2, b"dravel-map: ran out of memory\n"))

            with open(self.path("many.map"), "w") as f:
                f.write("MAPSIZE 10x10\nMAPSCAL 1x1\n" +
                        "".join("TILE name%d\nENEMY e%d\n" % (i, i) for i in range(20000)))
            self.write_map("r.map", 4000, ["WALL", "FLOOR", "LAVA"] * 2000)
            verbs = [(["check", "many.map"], 1), (["info", "many.map"], 0),
                     (["new", "300x300", "--force", "room.map"], 0),
                     (["render", "r.map", "r.png", "--tile", "8", "--textures", SOLID_TEXTURES], 0)]
            for args, done in verbs:
                for above in (100, 300, 1000, 4096, 65536, MB, 16 * MB, 1 << 40):
                    with self.subTest(args=args[0], above=above):
                        res = run_failing(args, above)
                        self.assertIn(res.returncode, (2, done) if above < 1 << 40 else (done,),
                                      res.stderr[-300:])
                        if res.returncode == 2:
                            self.assertRegex(res.stderr.decode(),
                                             r"^dravel-map( %s)?: [^\n]*\n$" % args[0])

    def test_check_cuts_long_texts_from_the_file(self):
        big = 40 * MB
        cases = [
            ("K" * 300, 'warning: unknown key "%s"... (cut: the first 200 of 300 bytes): the '
             "reader ignores the line" % ("K" * 200)),
            ("K" * 200, 'warning: unknown key "%s": the reader ignores the line' % ("K" * 200)),
            # Cut at a character's start, never inside one.
            ("a" + "é" * 150, 'warning: unknown key "a%s"... (cut: the first 199 of 301 bytes): '
             "the reader ignores the line" % ("é" * 99)),
            ("\x01" * 300, 'warning: unknown key "%s"... (cut: the first 200 of 300 bytes): the '
             "reader ignores the line" % ("\\x01" * 200)),
            ("MAP " + "v" * big, 'warning: MAP takes no value: "%s"... (cut: the first 200 of %d '
             'bytes) is ignored' % ("v" * 200, big)),
            ("TILE WALL " + "r" * big, 'warning: the reader drops what follows the value "WALL": '
             '" %s"... (cut: the first 200 of %d bytes)' % ("r" * 199, big + 1)),
            ("MAPSCAL " + "9" * 300, 'error: malformed line, ignored by the reader: MAPSCAL value '
             '"%s"... (cut: the first 200 of 300 bytes) is not two numbers AxB' % ("9" * 200)),
            ("TILE " + "n" * big, 'warning: tile name "%s"... (cut: the first 200 of %d bytes) '
             'draws nothing (1 tile); only "WALL" and "FLOOR" are drawn' % ("n" * 200, big)),
        ]
        for line, finding in cases:
            with self.subTest(line=line[:12]):
                tiles = 1 if line.startswith("TILE") else 0
                with open(self.path("long.map"), "w") as f:
                    f.write("MAPSIZE 1x%d\nMAPSCAL 1x1\n%s\n" % (tiles, line))
                status, out, err, _ = run_measured(["check", "long.map"], self.dir)
                errors = int(finding.startswith("error"))
                self.assertEqual(out.decode(), "long.map:3: %s\nlong.map: %d error%s, %d "
                                 "warning%s\n" % (finding, errors, "" if errors == 1 else "s",
                                                   1 - errors, "" if errors == 0 else "s"))
                self.assertEqual((status, err), (errors, b""))

    def test_check_info_and_render_hold_a_piece_of_the_file_not_the_file(self):
        # A 99 MB map takes check, info and render less memory than half its size: they read
        # it in pieces, and count or draw. A line of 40 MB is held about once, and its finding
        # is short.
        self.assertEqual(run(["new", "3000x3000", "room.map", "--name", "r"],
                             cwd=self.dir).returncode, 0)
        with open(self.path("line.map"), "w") as f:
            f.write("MAPSIZE 1x0\nMAPSCAL 1x1\nK" + "k" * (40 * MB) + "\n")
        cases = [(["check", "room.map"], "room.map: 0 errors, 0 warnings\n", 48),
                 (["info", "room.map"], "tiles: 9000000\n", 48),
                 (["render", "room.map", "room.png", "--tile", "1", "--textures",
                   SOLID_TEXTURES], "", 48),
                 (["check", "line.map"], "line.map: 0 errors, 1 warning\n", 80)]
        for args, line, memory_mb in cases:
            with self.subTest(args=args):
                status, out, err, peak_mb = run_measured(args, self.dir)
                self.assertEqual((status, err), (0, b""))
                self.assertIn(line, out.decode())
                self.assertLess(len(out), 1000)
                if not SANITIZED:
                    self.assertLess(peak_mb, memory_mb, "peak resident memory in MB")

    def test_render_holds_a_row_within_its_budget(self):
        # Rows of up to 128 MB of pixels are drawn; a wider picture is refused before any
        # file is made, with its size, whatever its width.
        limit = (128 * MB) // 3
        cases = [(2 ** 28, 1), (2 ** 31 - 1, 1), (limit + 1, 1), (limit // 32 + 1, 32),
                 (2 ** 24, 8)]
        for width, tile in cases:
            with self.subTest(width=width, tile=tile):
                source = self.write_map("wide.map", width, ["WALL", "LAVA", "FLOOR"])
                status, out, err, _ = run_measured(
                    ["render", source, "wide.png", "--tile", str(tile), "--textures",
                     SOLID_TEXTURES], self.dir)
                pixels = width * tile
                self.assertEqual((status, out), (2, b""))
                self.assertEqual(err.decode(), "dravel-map render: wide.png: the "
                                 "picture would be %dx%d pixels, with rows of %d bytes: more "
                                 "than 134217728 bytes a row (a smaller --tile makes it "
                                 "narrower)\n" % (pixels, tile, 3 * pixels))
                self.assertEqual(self.listing(), ["wide.map"])

        source = self.write_map("wide.map", limit, ["WALL", "LAVA", "FLOOR"])
        status, _, err, peak_mb = run_measured(
            ["render", source, "wide.png", "--tile", "1", "--textures", SOLID_TEXTURES],
            self.dir)
        self.assertEqual((status, err), (0, b""))
        with open(self.path("wide.png"), "rb") as f:
            self.assertEqual(struct.unpack(">II", f.read(24)[16:24]), (limit, 1))
        if not SANITIZED:
            self.assertLess(peak_mb, 400, "peak resident memory in MB")


if __name__ == "__main__":
    main(verbosity=2)
