"""The Tiled extension (tiled/dravel-map.js) in the real Tiled 1.8.2, under Xvfb.

The extension opens and saves .map files through `dravel-map convert`. Each Tiled run here is
a Tiled process of its own, on its own Xvfb, with its settings in a temporary folder (HOME and
the XDG folders; the user's are never touched): scripts/install-tiled-extension.sh links the
extension there, beside a test-only extension (tiled_extension_driver.js) that runs a list of
jobs (tiled.open, Tiled's own TMX format, the dravel format's read and write) and records what
happened, the processes the extension ran included. The test ends Tiled once the results are
written (Tiled 1.8.2 does not quit when a script asks it to).

- Open: the TMX Tiled writes of a .map opened through the extension is byte for byte the TMX
  Tiled writes of convert's TMX of it, the map unmodified, and saving it gives the .map back, on
  the fixtures and on maps with names of 40 KB of '-' and of 160 KB of letters. A large map
  opened again and again holds no more of Tiled's memory than Tiled's reopening of its TMX. Convert's warnings (malformed
  lines with their numbers, tiles named after their tileset) reach Tiled's console.
- Save: the .map saved of a map Tiled opened is byte for byte convert's of the same TMX, for
  maps with layers, groups, hidden layers, flipped tiles, infinite and zlib layers, an
  external .tsx, and Tiled's own desert.tmx with its tileset as Tiled's .tsj.
- Errors: what a map file cannot hold, a file that cannot be written, a save onto a full disk
  and one whose TMX a full temporary folder cuts short fail with convert's message (the
  scratch TMX named as the user's file), and the old file stays; a .map that links to
  /dev/zero fails to open with "not a regular file", and Tiled shows its error and goes on.
- The tool: $DRAVEL_MAP, else build/dravel-map of the repository the extension's link points
  into, else dravel-map on PATH; without one, Open and Save fail saying what to build or set,
  and nothing is written.
- The wall and floor images come from the nearest assets/textures above the map, or are left
  out; the scratch TMX files are named after the map, in the temporary folder (TMPDIR), and
  none stays.

Environment: DRAVEL_MAP_BIN (the tool), DRAVEL_SOURCE_DIR (the repository), TILED (default
tiled).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.processes import start_program  # noqa: E402
from xharness.waiting import wait_until  # noqa: E402
from xharness.xinput import focus_window, hold_keys  # noqa: E402
from xharness.xserver import close_window, find_window, XServer  # noqa: E402
from xharness.fixtures import (  # noqa: E402
    DRAVEL_MAP_BIN as TOOL, GAME_TEXTURES as TEXTURES, map_file_text as map_text,
    read_bytes as read, SOURCE_DIR, write_file as write)
from xharness.runner import main  # noqa: E402

TILED = os.environ.get("TILED", "tiled")
DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tiled_extension_driver.js")
EXTENSION = os.path.join(SOURCE_DIR, "tiled", "dravel-map.js")
INSTALL = os.path.join(SOURCE_DIR, "scripts", "install-tiled-extension.sh")
TIMEOUT = 600
EXAMPLES = "/usr/share/doc/tiled/examples"


def opened_maps():
    """{stem: .map bytes} to open: the fixtures, and names far longer than usual."""
    maps = {stem: read(os.path.join(SOURCE_DIR, *path)) for stem, path in (
        ("three_by_two", ("tests", "data", "three_by_two.map")),
        ("enemies", ("tests", "data", "enemies.map")),
        ("dm_scale", ("maps", "dm_scale.map")))}
    maps["dashes"] = map_text(b"dashes", b"1", b"", 2, 2, (1, 1),
                              [b"WALL", b"-" * 40000, b"FLOOR", b"-" * 40000])
    maps["letters"] = map_text(b"letters", b"1", b"", 3, 1, (1, 1),
                               [bytes(b"ab"[k % 2] for k in range(160000)), b"WALL", b""])
    return maps


# The large map opened REOPENS times in a row, and what Tiled holds of a map in memory.
BIG = (1000, 1000)
TILED_BYTES_A_CELL = 16
REOPENS = 5

# Lines the reader ignores, each with its number in convert's warning.
MALFORMED = (b"MAPNAME bad\nMAPSIZE 3\nMAP\nTILE WALL\nTILE\nMAPSCAL axb\n"
             + b"TILE FLOOR\n" * 500 + b"MAPAUTH\nMAPSIZE 2x\nMAPSIZE 3x3\nENDMAP\n")
MALFORMED_LINES = [2, 5, 6, 507, 508]


def tileset(tiles, first=1, name="t", size=32):
    return ('<tileset firstgid="%d" name="%s" tilewidth="%d" tileheight="%d" tilecount="%d" '
            'columns="0">\n%s</tileset>\n' % (first, name, size, size, len(tiles), "".join(tiles)))


def named_tile(tid, name, image=None):
    image_xml = '<image width="64" height="64" source="%s"/>' % image if image else ""
    return ('<tile id="%d"><properties><property name="dravel" value="%s"/></properties>%s'
            '</tile>\n' % (tid, name, image_xml))


def tmx(body, width, height, infinite=False, orientation="orthogonal", grid=32, extra=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<map version="1.8" orientation="%s" renderorder="right-down" width="%d" '
            'height="%d" tilewidth="%d" tileheight="%d" infinite="%d" nextlayerid="9" '
            'nextobjectid="1">\n%s%s</map>\n'
            % (orientation, width, height, grid, grid, 1 if infinite else 0, extra, body))


def layer(lid, name, gids, width, height, visible=True, infinite=False, encoding="csv"):
    vis = "" if visible else ' visible="0"'
    if encoding == "csv":
        rows = [",".join(str(g) for g in gids[i:i + width]) for i in range(0, len(gids), width)]
        cells, attrs = "\n" + ",\n".join(rows) + "\n", 'encoding="csv"'
    else:  # zlib
        import base64
        import zlib
        raw = b"".join(g.to_bytes(4, "little") for g in gids)
        cells = base64.b64encode(zlib.compress(raw)).decode()
        attrs = 'encoding="base64" compression="zlib"'
    if infinite:
        cells = ('<chunk x="-3" y="-2" width="%d" height="%d">%s</chunk>'
                 % (width, height, cells))
    return ('<layer id="%d" name="%s" width="%d" height="%d"%s>\n<data %s>%s</data>\n</layer>\n'
            % (lid, name, width, height, vis, attrs, cells))


def tiled_maps(textures_rel):
    """{stem: TMX text}: maps as users make them in Tiled."""
    wall = textures_rel + "/wall_brick.png"
    floor = textures_rel + "/floor.png"
    tiles = tileset([named_tile(0, "WALL", wall), '<tile id="1"><image width="64" height="64" '
                     'source="%s"/></tile>\n' % floor, '<tile id="2" type="LAVA"/>\n',
                     named_tile(3, "DOOR", wall), named_tile(4, "Mur_\u00e9%25"),
                     named_tile(5, "")])
    w, h = 5, 4
    bottom = [1 if x in (0, w - 1) or y in (0, h - 1) else 2 for y in range(h) for x in range(w)]
    bottom[8] |= 0xA0000000  # Flipped
    top = [0] * (w * h)
    top[6], top[7], top[13], top[12] = 3 | 0x80000000, 4 | 0x40000000, 5, 6
    out = {}
    for infinite in (False, True):
        for encoding in ("csv", "zlib"):
            layers = (layer(1, "bottom", bottom, w, h, infinite=infinite, encoding=encoding)
                      + layer(2, "hidden", [3] * (w * h), w, h, False, infinite, encoding)
                      + '<group id="3" name="g">\n'
                      + layer(4, "top", top, w, h, infinite=infinite, encoding=encoding)
                      + '</group>\n<group id="5" name="off" visible="0">\n'
                      + layer(6, "under", [4] * (w * h), w, h, infinite=infinite,
                              encoding=encoding)
                      + '</group>\n')
            out["layers_%s_%s" % (encoding, "infinite" if infinite else "finite")] = tmx(
                tiles + layers, w, h, infinite)
    props = ('<properties>\n<property name="name" value="resized"/>\n'
             '<property name="width" type="int" value="2"/>\n'
             '<property name="enemies" value="imp,%2C,%C3%A9"/>\n</properties>\n')
    out["external"] = tmx('<tileset firstgid="1" source="ext.tsx"/>\n'
                          + layer(1, "l", [1, 2, 0, 2, 1, 0], 3, 2), 3, 2, extra=props)
    return out


EXTERNAL_TSX = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<tileset version="1.8" tiledversion="1.8.2" name="ext" tilewidth="32" '
                'tileheight="32" tilecount="2" columns="0">\n'
                '<tile id="0"><properties><property name="dravel" value="GRASS"/></properties>'
                '</tile>\n<tile id="1" type="SAND"/>\n</tileset>\n')

# TMX files a map file cannot hold: (stem, text, words of the error).
UNSAVABLE = [
    ("spaced_name", tmx(tileset([named_tile(0, "TWO WORDS")]) + layer(1, "l", [1], 1, 1), 1, 1),
     "TWO WORDS"),
    ("isometric", tmx(tileset([named_tile(0, "A")]) + layer(1, "l", [1], 1, 1), 1, 1,
                      orientation="isometric"), "isometric"),
    ("grid16", tmx(tileset([named_tile(0, "A")], size=16) + layer(1, "l", [1], 1, 1), 1, 1,
                   grid=16), "16x16"),
]
OLD = b"MAPNAME old\n"


def grass_tmx(cells):
    """A TMX of cells GRASS tiles in one CSV row, which Tiled writes back as CSV."""
    return tmx(tileset([named_tile(0, "GRASS")]) + layer(1, "l", [1] * cells, cells, 1), cells, 1)


def convert(*args):
    return subprocess.run([TOOL, "convert"] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)


# A map's name with quotes, a command sh would run, a line feed and a leading dash.
ODD_NAME = "-it's $(touch pwned) `touch pwned2` \"q\"\nline.map"


def runs_of(result, verb):
    """The runs of the tool's verb that a job made."""
    return [r for r in result["runs"] if r["args"][:1] == [verb]]


def check_findings(path):
    """(errors, warnings) as the extension shows them, from `dravel-map check path`: each
    "PATH:LINE: TEXT", the first 100 findings, in check's order."""
    out = subprocess.run([TOOL, "check", "--", path], capture_output=True, timeout=120).stdout
    errors, warnings = [], []
    for line in out.decode().splitlines()[:-1][:100]:
        where, kind, text = re.match(r"^(.*:[0-9]+): (error|warning): (.*)$", line).groups()
        (errors if kind == "error" else warnings).append(where + ": " + text)
    return errors, warnings


def can_mount_tmpfs():
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            "d=$(mktemp -d) && mount -t tmpfs -o size=4k tmpfs \"$d\""],
                           capture_output=True)
    return probe.returncode == 0


class TiledRun:
    """A Tiled process with a settings folder of its own in folder, the extension linked there
    by the install script of the repository at repository, running jobs.

    environment changes Tiled's environment (a value of None removes the variable). inspect,
    when given, is called with the Tiled program, its X server and this run once the jobs are
    done, while Tiled still runs."""

    def __init__(self, folder, jobs, repository=SOURCE_DIR, environment=None, argv=(),
                 prefix=(), inspect=None):
        self.folder = folder
        self.jobs = jobs
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("QT_QPA_PLATFORM", "DRAVEL_MAP")}
        for var, sub in (("HOME", "home"), ("XDG_RUNTIME_DIR", "runtime"),
                         ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                         ("TMPDIR", "tmp")):
            path = os.path.join(folder, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[var] = path
        for key, value in (environment or {}).items():
            if value is None:
                self.env.pop(key, None)
            else:
                self.env[key] = value
        self.extensions = os.path.join(self.env["XDG_CONFIG_HOME"], "tiled", "extensions")
        script = os.path.join(repository, "scripts", "install-tiled-extension.sh")
        self.install = [subprocess.run([script], env=self.env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=60) for _ in range(2)]
        # The driver's folder sorts after the extension's: Tiled loads them in that order.
        driver = os.path.join(self.extensions, "zz-test-driver", "driver.js")
        os.makedirs(os.path.dirname(driver))
        shutil.copy(DRIVER, driver)
        write(os.path.join(folder, "jobs.json"), json.dumps(jobs))
        self.results = self.run(list(prefix) + [shutil.which(TILED), "--new-instance"]
                                + list(argv), inspect)

    def run(self, argv, inspect):
        done = os.path.join(self.folder, "done")
        with XServer() as xs:
            env = dict(self.env, DISPLAY=xs.display)
            with start_program(argv, self.folder, env, name="tiled") as tiled:
                deadline = time.monotonic() + TIMEOUT
                while not os.path.exists(done):
                    if not tiled.running:
                        raise AssertionError("Tiled ended early:\n" + tiled.describe())
                    if time.monotonic() > deadline:
                        raise AssertionError("Tiled did not finish its jobs:\n"
                                             + tiled.describe())
                    time.sleep(0.1)
                if inspect:
                    inspect(tiled, xs, self)
        results = json.loads(read(os.path.join(self.folder, "results.json")))
        if len(results) != len(self.jobs):
            raise AssertionError("the driver failed: %r" % results[-1:])
        return results

    def of(self, kind):
        return [(r["job"], r) for r in self.results if r["job"]["kind"] == kind]


def fake_repository(folder, tool):
    """A repository with the extension and its install script, and build/dravel-map linked to
    tool (when given)."""
    os.makedirs(os.path.join(folder, "tiled"))
    os.makedirs(os.path.join(folder, "scripts"))
    shutil.copy(EXTENSION, os.path.join(folder, "tiled"))
    shutil.copy(INSTALL, os.path.join(folder, "scripts"))
    if tool:
        os.makedirs(os.path.join(folder, "build"))
        os.symlink(tool, os.path.join(folder, "build", "dravel-map"))
    return folder


def bin_folder(folder, tool):
    """A folder for PATH holding dravel-map: a link to tool, or (None) a program that fails."""
    os.makedirs(folder)
    path = os.path.join(folder, "dravel-map")
    if tool:
        os.symlink(tool, path)
    else:
        write(path, "#!/bin/sh\necho 'dravel-map: the wrong one' >&2\nexit 3\n")
        os.chmod(path, 0o755)
    return folder


def system_path():
    """PATH without any folder holding a dravel-map."""
    return os.pathsep.join(f for f in os.environ.get("PATH", "").split(os.pathsep)
                           if f and not os.path.exists(os.path.join(f, "dravel-map")))


class TiledExtensionTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not shutil.which(TILED) or not shutil.which("Xvfb"):
            raise AssertionError("Tiled and Xvfb are needed (scripts/install-deps.sh)")
        cls.dir = tempfile.mkdtemp(prefix="dravel-tiled-ext-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)  # Also when the set-up fails
        work = cls.work = os.path.join(cls.dir, "work")
        cls.textures = os.path.join(work, "assets", "textures")
        for image in ("wall_brick.png", "floor.png"):
            write(os.path.join(cls.textures, image), read(os.path.join(TEXTURES, image)))
        cls.main = cls.main_run()

    @classmethod
    def main_run(cls):
        """The run with DRAVEL_MAP naming the tool under test, and zero.map (a link to
        /dev/zero) on Tiled's command line, opened once the jobs are done."""
        work = cls.work
        jobs = []
        cls.opened = opened_maps()
        cls.opened["malformed"] = MALFORMED
        for stem, text in cls.opened.items():
            source = os.path.join(work, "maps", stem + ".map")
            write(source, text)
            ours = os.path.join(work, "maps", "conv", stem + ".tmx")
            os.makedirs(os.path.dirname(ours), exist_ok=True)
            res = convert(source, ours, "--textures", cls.textures)
            assert res.returncode == 0, res.stderr
            # The document an Open makes keeps its layers as zlib, which Tiled writes faster
            # than CSV: what Tiled makes of convert's TMX in that layer format.
            zlib = os.path.join(work, "maps", "conv-zlib", stem + ".tmx")
            os.makedirs(os.path.dirname(zlib), exist_ok=True)
            res = convert(source, zlib, "--textures", cls.textures, "--layer-format=zlib")
            assert res.returncode == 0, res.stderr
            jobs.append({"kind": "open", "stem": stem, "input": source,
                         "tmx": os.path.join(work, "maps", "ext", stem + ".tmx"),
                         "map": os.path.join(work, "maps", "ext", stem + ".map")})
            jobs.append({"kind": "open-convert", "stem": stem, "input": zlib,
                         "tmx": os.path.join(work, "maps", "ext", stem + ".via-convert.tmx")})
        saved = os.path.join(work, "tiled", "saved")
        write(os.path.join(work, "tiled", "ext.tsx"), EXTERNAL_TSX)
        for stem, text in tiled_maps("../assets/textures").items():
            source = os.path.join(work, "tiled", stem + ".tmx")
            write(source, text)
            jobs.append({"kind": "save", "stem": stem, "input": source,
                         "map": os.path.join(saved, stem + ".map")})
        # Tiled's own desert.tmx, and the same map with its tileset as Tiled's JSON (.tsj).
        desert = os.path.join(work, "desert")
        for name in ("desert.tmx", "desert.tsx", "tmw_desert_spacing.png"):
            write(os.path.join(desert, name), read(os.path.join(EXAMPLES, name)))
        subprocess.run([shutil.which(TILED), "--export-tileset", "json",
                        os.path.join(desert, "desert.tsx"), os.path.join(desert, "desert.tsj")],
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen",
                                HOME=os.path.join(cls.dir, "export-home")),
                       stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=120)
        write(os.path.join(desert, "desert_tsj.tmx"),
              read(os.path.join(desert, "desert.tmx")).replace(b'source="desert.tsx"',
                                                               b'source="desert.tsj"'))
        for stem in ("desert", "desert_tsj"):
            jobs.append({"kind": "save", "stem": stem, "input": os.path.join(desert, stem + ".tmx"),
                         "map": os.path.join(saved, stem + ".map")})
        for stem, text, _ in UNSAVABLE:
            source = os.path.join(work, "bad", stem + ".tmx")
            write(source, text)
            target = os.path.join(work, "bad", stem + ".map")
            write(target, OLD)
            jobs.append({"kind": "unsavable", "stem": stem, "input": source, "map": target})
        # A file that cannot be written: the name is taken by a folder.
        taken = os.path.join(work, "bad", "taken.map")
        write(os.path.join(taken, "inside"), b"kept\n")
        jobs.append({"kind": "unwritable", "stem": "taken",
                     "input": os.path.join(work, "maps", "conv", "three_by_two.tmx"),
                     "map": taken})
        cls.zero = os.path.join(work, "bad", "zero.map")
        os.symlink("/dev/zero", cls.zero)
        jobs.append({"kind": "zero", "input": cls.zero, "read": True})
        # Images: from the nearest assets/textures above the map that is the user's or root's,
        # else the repository's. foreign's nearest is another user's (when the test may make
        # one: as root).
        cls.foreign = os.path.join(cls.dir, "foreign", "assets")
        for image in ("wall_brick.png", "floor.png"):
            write(os.path.join(cls.foreign, "textures", image), read(os.path.join(TEXTURES, image)))
        if os.geteuid() == 0:
            os.chown(cls.foreign, 12345, 12345)
        for stem, folder in (("deep", os.path.join(work, "maps", "a", "b")),
                             ("alone", os.path.join(cls.dir, "alone")),
                             ("foreign", os.path.join(cls.dir, "foreign", "maps"))):
            source = os.path.join(folder, stem + ".map")
            write(source, map_text(stem.encode(), b"1", b"", 2, 1, (1, 1), [b"WALL", b"FLOOR"]))
            jobs.append({"kind": "textures", "stem": stem, "input": source,
                         "tmx": os.path.join(folder, stem + ".tmx")})
        # A map made from nothing on the images' own 64x64 grid.
        cls.made = os.path.join(work, "made")
        os.makedirs(cls.made)
        jobs.append({"kind": "made", "input": "", "make": {
            "width": 5, "height": 4, "grid": 64,
            "wall": os.path.join(cls.textures, "wall_brick.png"),
            "floor": os.path.join(cls.textures, "floor.png")},
            "tmx": os.path.join(cls.made, "made.tmx"), "map": os.path.join(cls.made, "made.map")})
        # A large map opened again and again, through the extension and as convert's TMX.
        big = os.path.join(work, "maps", "big.map")
        res = subprocess.run([TOOL, "new", "%dx%d" % BIG, big], capture_output=True, timeout=60)
        assert res.returncode == 0, res.stderr
        big_tmx = os.path.join(work, "maps", "conv", "big.tmx")
        assert convert(big, big_tmx, "--textures", cls.textures).returncode == 0
        for kind, source in (("reopen-convert", big_tmx), ("reopen", big)):
            jobs += [{"kind": kind, "input": source}] * REOPENS
        for job in jobs:  # The folders of the outputs
            for key in ("tmx", "map"):
                if key in job:
                    os.makedirs(os.path.dirname(job[key]), exist_ok=True)

        def zero_opened(tiled, xs, run):
            # Opened from the command line, as a user opens a file: Tiled shows the error in
            # its dialog and goes on, its memory far below what reading /dev/zero would take.
            cls.dialog = find_window(xs, "Error Opening File \u2014 Tiled", timeout=30,
                                     program=tiled)
            time.sleep(1)
            cls.tiled_alive = tiled.running
            with open("/proc/%d/status" % tiled.pid) as f:
                cls.tiled_rss_mb = [int(line.split()[1]) // 1024 for line in f
                                    if line.startswith("VmRSS:")][0]

        return TiledRun(os.path.join(cls.dir, "main"), jobs, environment={"DRAVEL_MAP": TOOL},
                        argv=[cls.zero], inspect=zero_opened)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def reference(self, source, stem):
        """convert's .map of source, and its warnings: the lines it wrote."""
        target = os.path.join(self.dir, "reference", stem + ".map")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        res = convert(source, target)
        self.assertEqual(res.returncode, 0, res.stderr)
        return read(target), res.stderr.decode().splitlines()

    def assert_scratch_named_after(self, result, stem, run):
        """Each TMX on the way was run.env's TMPDIR/dravel-map-*/STEM.tmx, and is gone."""
        scratch = [arg for r in result["runs"] for arg in r["args"] if arg.endswith(".tmx")]
        self.assertTrue(scratch, result)
        for path in scratch:
            folder = os.path.dirname(path)
            self.assertEqual(os.path.dirname(folder), run.env["TMPDIR"])
            self.assertTrue(os.path.basename(folder).startswith("dravel-map-"), path)
            self.assertEqual(os.path.basename(path), stem + ".tmx")
            self.assertIn(path, result["removed"])
            self.assertIn(folder, result["removed"])
            self.assertFalse(os.path.exists(folder), folder)

    # ---- Installing ----

    def test_install_script_links_the_extension_once_and_says_when_the_tool_is_missing(self):
        first, again = self.main.install
        link = os.path.join(self.main.extensions, "dravel-map")
        self.assertEqual((first.returncode, again.returncode), (0, 0), first.stderr)
        self.assertIn(link.encode(), first.stdout)
        self.assertIn(b"already installed", again.stdout)
        self.assertEqual(os.readlink(link), os.path.join(SOURCE_DIR, "tiled"))
        self.assertEqual(sorted(os.listdir(self.main.extensions)), ["dravel-map", "zz-test-driver"])
        for built in (True, False):
            with self.subTest(built=built):
                folder = os.path.join(self.dir, "install-%s" % built)
                repository = fake_repository(os.path.join(folder, "repository"),
                                             TOOL if built else None)
                env = dict(os.environ, HOME=os.path.join(folder, "home"), PATH=system_path())
                env.pop("XDG_CONFIG_HOME", None)
                env.pop("DRAVEL_MAP", None)
                res = subprocess.run([os.path.join(repository, "scripts",
                                                   "install-tiled-extension.sh")],
                                     env=env, capture_output=True, timeout=60)
                self.assertEqual(res.returncode, 0, res.stderr)
                note = ("%s/build/dravel-map, which is not built yet" % repository).encode()
                self.assertEqual(note in res.stdout, not built, res.stdout)

    # ---- Open ----

    def test_open_gives_the_map_convert_describes_and_saves_it_back(self):
        via_convert = {job["stem"]: r for job, r in self.main.of("open-convert")}
        for job, result in self.main.of("open"):
            with self.subTest(job["stem"]):
                self.assertNotIn("exception", result)
                self.assertNotIn("exception", via_convert[job["stem"]])
                self.assertEqual(result["fileName"], job["input"])
                self.assertIs(result["modified"], False, "opening is no change to the map")
                self.assertEqual(result["tmxError"], "")
                ours = read(job["tmx"])
                self.assertEqual(ours, read(via_convert[job["stem"]]["job"]["tmx"]))
                root = ET.fromstring(ours)  # A real map, with the images on their grid
                self.assertEqual((root.get("tilewidth"), root.get("tileheight")), ("64", "64"))
                self.assertEqual(len([i for i in root.iter("image") if i.get("source")]), 2)
                self.assertEqual(result["mapError"], "")
                if job["stem"] != "malformed":  # Its malformed lines are left out
                    self.assertEqual(read(job["map"]), self.opened[job["stem"]])
                # One run of the tool each: Open's convert (which finds the textures and says
                # check's findings too), then the save's.
                self.assertEqual(len(result["runs"]), 2, result["runs"])
                [opened, save] = runs_of(result, "convert")
                self.assertEqual(opened["args"][-3:-1], ["--", job["input"]])
                self.assertEqual(save["args"][1:], ["--", save["args"][2], job["map"]])
                self.assert_scratch_named_after(result, job["stem"], self.main)
        # Every run of the tool goes through one runner: Tiled starts it once, at the first.
        self.assertEqual(sum(r.get("runnerStarts", 0) for r in self.main.results), 1)

    def test_reopening_holds_no_more_memory_than_tiled_s_own(self):
        """Opened again and again through the extension, a large map takes no more of Tiled's
        memory each time than Tiled's own reopening of convert's TMX of it: a map held on to at
        each open (Tiled's reader gives one, and Tiled makes its document of a copy) would keep
        its every cell."""
        growth = {}
        for kind in ("reopen-convert", "reopen"):
            results = [r for _, r in self.main.of(kind)]
            self.assertEqual(len(results), REOPENS)
            for r in results:
                self.assertNotIn("exception", r)
            growth[kind] = results[-1]["rssKb"] - results[0]["rssKb"]  # The first settles
        cells_kb = BIG[0] * BIG[1] * TILED_BYTES_A_CELL // 1024
        self.assertLess(growth["reopen"], growth["reopen-convert"] + cells_kb // 2, growth)

    def test_check_s_findings_reach_the_issues_view(self):
        opened = {job["stem"]: r for job, r in self.main.of("open")}
        malformed = opened["malformed"]
        self.assertEqual((malformed["errors"], malformed["warnings"]),
                         check_findings(malformed["job"]["input"]))
        self.assertEqual([int(w.split(":")[1]) for w in malformed["errors"]
                          if not w.split(":")[1] == "0"], MALFORMED_LINES)
        for stem, result in opened.items():
            with self.subTest(stem):
                self.assertEqual((result["errors"], result["warnings"]),
                                 check_findings(result["job"]["input"]))
        self.assertEqual((opened["dm_scale"]["errors"], opened["dm_scale"]["warnings"]), ([], []))
        saved = {job["stem"]: (job, r) for job, r in self.main.of("save")}
        for stem in ("desert", "desert_tsj"):
            with self.subTest(stem):
                job, result = saved[stem]
                self.assertEqual(result["warnings"], [
                    "dravel-map convert: %s: warning: 1600 cells use tiles of the tileset "
                    "\"Desert\" that have no dravel name; they are named DESERT_<id>, which the "
                    "game does not draw (give the tiles a \"dravel\" property such as WALL)"
                    % job["map"]])

    # ---- Save ----

    def test_a_map_made_from_nothing_on_a_64_grid_becomes_a_map_the_game_reads(self):
        """File > New on a 64x64 grid with a collection-of-images tileset of the two textures:
        the dravel format saves it, with no --force (the grid is the images' own), as the map
        convert makes of Tiled's TMX of it, which check finds nothing wrong with and whose
        tiles are the walls and floors drawn."""
        [(job, result)] = self.main.of("made")
        self.assertNotIn("exception", result)
        self.assertEqual(result["tmxError"], "")
        self.assertEqual(result["mapError"], "")
        target = self.path("made.map")
        res = convert(job["tmx"], target)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(read(job["map"]), read(target))
        check = subprocess.run([TOOL, "check", target], capture_output=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertIn(b"0 errors, 0 warnings", check.stdout)
        text = read(target).decode()
        self.assertIn("MAPSIZE 5x4\n", text)
        tiles = [line[5:] for line in text.splitlines() if line.startswith("TILE ")]
        self.assertEqual(tiles, ["WALL" if x in (0, 4) or y in (0, 3) else "FLOOR"
                                 for y in range(4) for x in range(5)])

    def test_save_writes_what_convert_writes(self):
        saves = self.main.of("save")
        self.assertEqual({job["stem"] for job, _ in saves},
                         set(tiled_maps("")) | {"desert", "desert_tsj"})
        for job, result in saves:
            with self.subTest(job["stem"]):
                self.assertNotIn("exception", result)
                self.assertEqual(result["mapError"], "")
                text, warnings = self.reference(job["input"], job["stem"])
                self.assertEqual(read(job["map"]), text)
                self.assertEqual(result["warnings"],
                                 [w.replace(job["input"], job["map"]) for w in warnings])
                self.assert_scratch_named_after(result, job["stem"], self.main)
        # A .tsj tileset gives the tiles its .tsx gives.
        saved = os.path.join(self.work, "tiled", "saved")
        self.assertEqual(read(os.path.join(saved, "desert_tsj.map")),
                         read(os.path.join(saved, "desert.map")).replace(
                             b"MAPNAME desert\n", b"MAPNAME desert_tsj\n"))

    # ---- Errors ----

    def test_errors_are_convert_s_and_the_old_file_stays(self):
        words = {stem: w for stem, _, w in UNSAVABLE}
        cases = self.main.of("unsavable")
        self.assertEqual(len(cases), len(UNSAVABLE))
        for job, result in cases:
            with self.subTest(job["stem"]):
                self.assertNotIn("exception", result)
                res = convert(job["input"], self.path("x.map"))
                self.assertEqual(res.returncode, 2, res.stderr)
                # Convert's own message, the TMX on the way named as the user's file.
                expected = re.sub(re.escape(job["input"]) + r"(:[0-9]+)?", job["map"],
                                  res.stderr.decode().strip())
                self.assertEqual(result["mapError"], expected)
                self.assertIn(words[job["stem"]], result["mapError"])
                self.assertEqual(read(job["map"]), OLD)
        [(job, result)] = self.main.of("unwritable")
        self.assertIn("dravel-map convert: %s: cannot write: " % job["map"], result["mapError"])
        self.assertEqual(os.listdir(job["map"]), ["inside"])
        self.assertEqual(read(os.path.join(job["map"], "inside")), b"kept\n")

    def test_a_map_that_links_to_dev_zero_fails_to_open_and_tiled_goes_on(self):
        [(job, result)] = self.main.of("zero")
        self.assertIn("exception", result)
        self.assertEqual(result["errors"][-1],
                         "dravel-map convert: %s: cannot read: not a regular file" % self.zero)
        self.assertTrue(self.dialog)
        self.assertTrue(self.tiled_alive)
        self.assertLess(self.tiled_rss_mb, 1024)

    def test_full_disks_fail_as_convert_fails_and_keep_the_old_file(self):
        """A save onto a full disk fails with the disk's reason; one whose TMX a full temporary
        folder cuts short fails too, and never becomes a .map: the old files stay."""
        if not can_mount_tmpfs():
            self.skipTest("cannot mount a tmpfs in a mount namespace here (needs root)")
        folder = self.path("full")
        os.makedirs(os.path.join(folder, "disk"))
        small = os.path.join(folder, "small.tmx")  # Its .map (440 KB) fills the disk
        write(small, grass_tmx(40000))
        large = os.path.join(folder, "large.tmx")  # Its TMX (400 KB) fills the temporary folder
        write(large, grass_tmx(200000))
        roomy = os.path.join(folder, "roomy.map")
        write(roomy, OLD)
        jobs = [{"kind": "full", "stem": "disk", "input": small,
                 "map": os.path.join(folder, "disk", "full.map")},
                {"kind": "full", "stem": "tmp", "input": large, "map": roomy}]
        tmp = os.path.join(folder, "tmp")
        prepare = ("mount -t tmpfs -o size=64k tmpfs disk && mount -t tmpfs -o size=256k,mode=700 "
                   "tmpfs tmp && printf 'MAPNAME old\\n' > disk/full.map && exec \"$@\"")
        seen = {}

        def inspect(tiled, xs, run):  # The two small disks, as Tiled sees them
            inside = "/proc/%d/root" % tiled.pid
            seen["disk"] = sorted(os.listdir(inside + os.path.join(folder, "disk")))
            seen["old"] = read(inside + os.path.join(folder, "disk", "full.map"))
            seen["tmp"] = [f for f in os.listdir(inside + tmp) if f.startswith("dravel")]

        run = TiledRun(folder, jobs, environment={"DRAVEL_MAP": TOOL},
                       prefix=["unshare", "-m", "--propagation", "private", "sh", "-c", prepare,
                               "sh"], inspect=inspect)
        (_, disk), (_, temporary) = run.of("full")
        self.assertNotIn("exception", disk)
        self.assertEqual(disk["mapError"], "dravel-map convert: %s: cannot write: No space left "
                                           "on device" % jobs[0]["map"])
        self.assertEqual((seen["disk"], seen["old"]), (["full.map"], OLD))
        self.assertNotIn("exception", temporary)
        self.assertEqual(temporary["mapError"], "cannot save %s: Tiled's TMX of it in the "
                         "temporary folder %s is cut short; is that disk full?" % (roomy, tmp))
        self.assertEqual(temporary["runs"], [])  # Never handed to convert
        self.assertEqual(read(roomy), OLD)
        self.assertEqual(seen["tmp"], [])

    # ---- Finding the tool ----

    def test_the_tool_is_found_in_the_repository_then_on_path_and_else_is_asked_for(self):
        source = os.path.join(self.work, "maps", "three_by_two.map")
        tmx_source = os.path.join(self.work, "maps", "conv", "three_by_two.tmx")
        cases = [  # name, repository's build, PATH's dravel-map (None: one that fails)
            ("repository", TOOL, None),
            ("path", None, TOOL),
            ("none", None, False),
        ]
        for name, built, on_path in cases:
            with self.subTest(name):
                folder = self.path("lookup-" + name)
                repository = fake_repository(os.path.join(folder, "repository"), built)
                path = system_path()
                if on_path is not False:
                    path = bin_folder(os.path.join(folder, "bin"), on_path) + os.pathsep + path
                target = os.path.join(folder, "out.map")
                old = os.path.join(folder, "old.map")
                write(old, OLD)
                # Without a tool, opening shows its error in a dialog, which would block the
                # jobs after it: the format reads the file alone.
                jobs = [{"kind": "open", "input": source, "map": target, "read": name == "none"},
                        {"kind": "save", "input": tmx_source, "map": old}]
                run = TiledRun(folder, jobs, repository=repository,
                               environment={"DRAVEL_MAP": None, "PATH": path})
                opened, saved = run.results
                if name == "none":
                    self.assertIn("exception", opened)
                    message = ("cannot save %s: the dravel-map tool is not built: build it "
                               "(cmake -S . -B build && cmake --build build, in %s), or set "
                               "DRAVEL_MAP to its path" % (old, repository))
                    self.assertEqual(saved["mapError"], message)
                    self.assertEqual((opened["runs"], saved["runs"]), ([], []))
                    self.assertFalse(os.path.exists(target))
                    self.assertEqual(read(old), OLD)
                    self.assertEqual([f for f in os.listdir(run.env["TMPDIR"])
                                      if f.startswith("dravel")], [])
                    continue
                expected = os.path.join(repository, "build", "dravel-map") if built else \
                    os.path.join(folder, "bin", "dravel-map")
                self.assertEqual([(r["program"], r["args"][0])
                                  for r in opened["runs"] + saved["runs"]],
                                 [(expected, verb) for verb in ("convert", "convert", "convert")])
                self.assertEqual((opened.get("mapError"), saved.get("mapError")), ("", ""))
                self.assertEqual(read(target), read(source))
                self.assertEqual(read(old), read(source))

    # ---- Images and scratch files ----

    def test_images_come_from_the_nearest_textures_folder_else_the_repository_s(self):
        """Inside a folder with assets/textures, the nearest; outside, the textures of the
        repository the extension's link points into, so that walls and floors show: the
        tileset's image files exist."""
        found = dict((job["stem"], (job, r)) for job, r in self.main.of("textures"))
        repository = os.path.join(SOURCE_DIR, "assets", "textures")
        for stem, textures in (("deep", self.textures), ("alone", repository),
                               ("foreign", repository)):
            with self.subTest(stem):
                if stem == "foreign" and os.geteuid() != 0:
                    self.skipTest("only root can make a folder of another user's here")
                job, result = found[stem]
                self.assertNotIn("exception", result)
                folder = os.path.dirname(job["tmx"])
                root = ET.parse(job["tmx"]).getroot()
                images = [os.path.normpath(os.path.join(folder, i.get("source")))
                          for i in root.iter("image")]
                self.assertEqual(images, [os.path.join(textures, "wall_brick.png"),
                                          os.path.join(textures, "floor.png")])
                self.assertTrue(all(os.path.isfile(image) for image in images), images)
                passed_over = ["dravel-map textures: %s: owned by user 12345, not by you or root; "
                               "its textures are not used" % self.foreign]
                self.assertEqual(result["warnings"], passed_over if stem == "foreign" else [])

    # ---- A tool that misbehaves, and odd files ----

    def hostile_run(self):
        """One Tiled run whose DRAVEL_MAP is a stand-in for the tool: convert of a file whose
        name holds a word below misbehaves (floods standard output or error, never ends,
        crashes, exits 0 doing nothing); every other run is the real tool's. TMPDIR is "-t"
        and one map is "-o.map", both relative to Tiled's folder, as options would read."""
        if hasattr(type(self), "hostile"):
            if isinstance(type(self).hostile, Exception):
                raise type(self).hostile
            return type(self).hostile
        type(self).hostile = AssertionError("the run with a misbehaving tool failed before")
        folder = self.path("hostile")
        os.makedirs(os.path.join(folder, "-t"))
        pids = os.path.join(folder, "pids")
        os.makedirs(pids)
        fake = os.path.join(folder, "fake-dravel-map")
        write(fake, ("#!/bin/sh\n"
                     "if [ \"$1\" = convert ]; then\n"
                     "  case \"$*\" in\n"
                     "    *flood-out*) exec cat /dev/zero ;;\n"
                     "    *flood-err*) exec yes 0123456789abcdef >&2 ;;\n"
                     "    *never-ends*) echo $$ > '%s/sleep'; exec sleep 1000 ;;\n"
                     "    *crashes*) kill -SEGV $$ ;;\n"
                     "    *does-nothing*) exit 0 ;;\n"
                     "  esac\n"
                     "fi\n"
                     "exec '%s' \"$@\"\n" % (pids, TOOL)).encode())
        os.chmod(fake, 0o755)
        good = map_text(b"m", b"1", b"", 2, 1, (1, 1), [b"WALL", b"FLOOR"])
        jobs = []
        for word in ("flood-out", "flood-err", "never-ends", "crashes"):
            source = os.path.join(folder, word + ".map")
            write(source, good)
            jobs.append({"kind": "open-" + word, "input": source, "read": True})
        saved_from = os.path.join(folder, "from.tmx")
        assert convert(os.path.join(self.work, "maps", "three_by_two.map"), saved_from,
                       "--no-textures").returncode == 0
        for word in ("flood-err", "crashes", "does-nothing"):
            target = os.path.join(folder, word + ".map")
            write(target, OLD)
            jobs.append({"kind": "save-" + word, "input": saved_from, "map": target})
        # After a tool that never ended, Tiled goes on: the next open works.
        jobs.append({"kind": "after", "input": os.path.join(self.work, "maps", "dm_scale.map")})
        write(os.path.join(folder, "-o.map"), good)
        jobs.append({"kind": "dash", "input": "-o.map", "read": True, "map": "-o.map"})
        # A name that holds what sh would take for quotes, commands and a line's end.
        write(os.path.join(folder, ODD_NAME), good)
        jobs.append({"kind": "odd-name", "input": os.path.join(folder, ODD_NAME), "read": True,
                     "map": os.path.join(folder, ODD_NAME)})
        # The runner that starts every run, ended from outside: the next open starts another.
        jobs.append({"kind": "runner-killed", "input": os.path.join(folder, "-o.map"),
                     "read": True, "killRunner": True})
        # 10^5 lines of "TILE": 10^5 findings, of which the first 100 are shown.
        tiles = os.path.join(folder, "tiles.map")
        write(tiles, b"TILE\n" * 100000)
        jobs.append({"kind": "tiles", "input": tiles, "read": True})
        # broken.map: every finding of check's.
        jobs.append({"kind": "broken", "input": os.path.join(SOURCE_DIR, "maps", "broken.map"),
                     "read": True})
        run = TiledRun(folder, jobs, environment={"DRAVEL_MAP": fake, "TMPDIR": "-t"})
        run.pids = pids
        type(self).hostile = run
        return run

    def test_a_tool_that_floods_its_output_is_stopped(self):
        """Its output goes to files, of which the extension reads 1 MB at most; the tool is
        stopped once it has written 64 MB."""
        run = self.hostile_run()
        for kind in ("open-flood-out", "open-flood-err", "save-flood-err"):
            with self.subTest(kind):
                [(job, result)] = run.of(kind)
                message = "".join(result["errors"]) + result.get("mapError", "")
                self.assertIn("convert wrote more than 64 MB of messages and was stopped",
                              message)
                self.assertLess(len(message), 1100000)
                [tool_run] = runs_of(result, "convert")
                written = tool_run["stdoutBytes"] + tool_run["stderrBytes"]
                self.assertGreater(written, 64 << 20)
                self.assertLess(written, 256 << 20)
        self.assertEqual(read(run.of("save-flood-err")[0][0]["map"]), OLD)
        # Tiled's memory after them is a Tiled's, not gigabytes.
        self.assertLess(max(r["rssKb"] for r in run.results), 1 << 20)

    def test_a_tool_that_never_ends_is_stopped_and_tiled_goes_on(self):
        run = self.hostile_run()
        [(job, result)] = run.of("open-never-ends")
        self.assertIn("exception", result)
        self.assertIn("convert took longer than 10 s and was stopped", result["errors"][-1])
        with open(os.path.join(run.pids, "sleep")) as f:
            pid = int(f.read())
        self.assertFalse(os.path.exists("/proc/%d" % pid) and
                         not open("/proc/%d/stat" % pid).read().rsplit(") ", 1)[1]
                         .startswith("Z"), "the tool still runs")
        [(_, after)] = run.of("after")
        self.assertNotIn("exception", after)

    def test_a_tool_that_crashes_is_named_by_its_signal(self):
        run = self.hostile_run()
        [(_, opened)] = run.of("open-crashes")
        [(job, saved)] = run.of("save-crashes")
        for message in (opened["errors"][-1], saved["mapError"]):
            self.assertIn("convert was ended by signal 11 (SIGSEGV)", message)
        self.assertEqual(read(job["map"]), OLD)

    def test_a_tool_that_exits_0_without_writing_fails_the_save(self):
        [(job, result)] = self.hostile_run().of("save-does-nothing")
        self.assertEqual(result["mapError"], "cannot save %s: %s convert exited with 0 but did "
                         "not write the file" % (job["map"], self.hostile_run().env["DRAVEL_MAP"]))
        self.assertEqual(read(job["map"]), OLD)

    def test_paths_that_start_with_a_dash_are_paths(self):
        run = self.hostile_run()
        [(job, result)] = run.of("dash")
        self.assertNotIn("exception", result)
        self.assertEqual(result["mapError"], "")
        for tool_run in runs_of(result, "convert"):
            self.assertIn("--", tool_run["args"])
        opened = runs_of(result, "convert")[0]
        self.assertEqual(opened["args"][-3:-1], ["--", "-o.map"])
        folder = os.path.join(run.folder, "-t")
        self.assertTrue(any(arg.startswith(folder + "/dravel-map-") for r in result["runs"]
                            for arg in r["args"]))
        self.assertEqual([f for f in os.listdir(folder) if f.startswith("dravel")], [])
        self.assertEqual(read(os.path.join(run.folder, "-o.map")),
                         map_text(b"m", b"1", b"", 2, 1, (1, 1), [b"WALL", b"FLOOR"]))

    def test_a_name_that_sh_would_read_reaches_the_tool_as_it_is(self):
        run = self.hostile_run()
        [(job, result)] = run.of("odd-name")
        self.assertNotIn("exception", result)
        self.assertEqual(result["mapError"], "")
        [opened, saved] = runs_of(result, "convert")
        self.assertEqual(opened["args"][-2], job["input"])
        self.assertEqual(saved["args"][-1], job["input"])
        self.assertEqual(read(job["input"]), map_text(b"m", b"1", b"", 2, 1, (1, 1),
                                                      [b"WALL", b"FLOOR"]))
        for where, _, files in os.walk(run.folder):
            self.assertFalse({"pwned", "pwned2"} & set(files), where)

    def test_a_runner_ended_from_outside_is_started_again(self):
        [(job, result)] = self.hostile_run().of("runner-killed")
        self.assertIs(result["killedRunner"], True)
        self.assertNotIn("exception", result)
        # The request the ended runner never read, made again to the new one.
        lost, made = runs_of(result, "convert")
        self.assertEqual(lost["args"], made["args"])
        self.assertEqual(made["status"], 0)

    def test_findings_are_capped_at_100_then_counted(self):
        run = self.hostile_run()
        [(job, result)] = run.of("tiles")
        self.assertEqual(result["warnings"], ["and %d more" % (100002 - 100)])
        self.assertEqual(result["errors"][:100], check_findings(job["input"])[0][:100])
        # Then convert's refusal, where it refuses a file with no map in it, as it says it.
        res = convert(job["input"], self.path("tiles.tmx"), "--no-textures")
        said = [line for line in res.stderr.decode().splitlines()
                if not re.match(r"^[^:]*: .*?: warning: ", line)]
        self.assertEqual(result["errors"][100:], ["\n".join(said)] if res.returncode else [])
        [(job, result)] = run.of("broken")
        errors, warnings = check_findings(job["input"])
        self.assertEqual((len(errors), len(warnings)), (3, 2))
        self.assertEqual((result["errors"], result["warnings"]), (errors, warnings))

    # ---- Play in dravel ----

    def test_play_in_dravel_starts_the_game_on_the_map_and_tiled_goes_on(self):
        """The map opened from Tiled's command line, its window focused, Ctrl+Shift+F5: the
        game's window comes, on a copy of the map; closed, it leaves no folder behind, and
        Tiled runs on."""
        folder = self.path("play")
        level = os.path.join(folder, "levels", "level.map")
        write(level, map_text(b"level", b"1", b"", 3, 2, (1, 1), [b"WALL"] * 3 + [b"FLOOR"] * 3))
        seen = {}

        def play(tiled, xs, run):
            def tiled_window():
                res = xs.run(["xdotool", "search", "--onlyvisible", "--name", "level\\.map"],
                             check=False)
                ids = res.stdout.decode().split()
                return int(ids[0]) if ids else None
            wait_until(lambda: tiled_window() is not None, timeout=60, what="Tiled's window")
            time.sleep(1)
            focus_window(xs, tiled_window())
            hold_keys(xs, ["ctrl", "shift", "F5"], 0.1)
            game = find_window(xs, "Dravel", timeout=30, program=tiled)
            seen["tiled_running_with_game"] = tiled.running
            pid = int(xs.run(["xdotool", "getwindowpid", str(game)]).stdout)
            cwd = os.readlink("/proc/%d/cwd" % pid)
            seen["cwd"] = cwd
            seen["map"] = read(os.path.join(cwd, "maps", "dm_scale.map"))
            close_window(xs, game)
            wait_until(lambda: not os.path.exists(cwd), timeout=30, what="play's folder to go")
            wait_until(lambda: not [f for f in os.listdir(run.env["TMPDIR"])
                                    if f.startswith("dravel")], timeout=30,
                       what="the extension's folder to go")
            seen["tiled_running"] = tiled.running

        TiledRun(folder, [], environment={"DRAVEL_MAP": TOOL}, argv=[level], inspect=play)
        self.assertEqual(seen["map"], read(level))
        self.assertTrue(seen["tiled_running_with_game"])
        self.assertTrue(seen["tiled_running"])

    def test_no_scratch_file_stays(self):
        for folder in (self.main.env["TMPDIR"],
                       os.path.join(self.main.env["XDG_CONFIG_HOME"], "tiled")):
            self.assertEqual([f for f in os.listdir(folder) if f.startswith("dravel")], [])


if __name__ == "__main__":
    main(verbosity=2)
