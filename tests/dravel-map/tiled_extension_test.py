"""The Tiled extension (tiled/dravel-map.js) in the real Tiled 1.8.2, under Xvfb.

scripts/install-tiled-extension.sh links the extension into a Tiled settings folder made for
the test (HOME and XDG_CONFIG_HOME in a temporary folder), beside a test-only extension
(tiled_extension_driver.js) that runs a list of jobs in one Tiled process: tiled.open, then
Tiled's own TMX format and the dravel format's write. The test ends that Tiled process once its
results are written (Tiled 1.8.2 does not quit when a script asks it to).

- Open: the TMX that Tiled writes of a .map it opened through the extension is byte for byte
  the TMX Tiled writes of the TMX `dravel-map convert` made of it: the same cells, tiles,
  tileset and properties. Tried on the fixtures and on generated maps (names with any bytes,
  the empty name, partial rows, enemies, zero, negative and very wide sizes, many names, tile
  lines among other lines, carriage returns, malformed lines), with each malformed line
  reported with its line number.
- Save: the .map the extension saves of a TMX Tiled opened is byte for byte the one convert
  writes of that TMX (convert's own TMX files, and files with layers in groups, hidden layers,
  flipped tiles, infinite maps, zlib data and an external tileset); what a map file cannot hold
  is an error, and the old file stays; so is a file that cannot be written.
- The wall and floor images are found in assets/textures above the map, or left out.
- A tile with no dravel name, image or type is named after its tileset (DESERT_29), with a
  warning for each such tileset, in maps drawn with Tiled's own example desert.tmx (a tileset
  image), with an image collection and with layers.
- Tiled's TMX files on the way go to the temporary folder (TMPDIR), and none stays.

Environment: DRAVEL_MAP_BIN (the tool), DRAVEL_SOURCE_DIR (the repository), TILED (default
tiled).
"""

import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness import (  # noqa: E402
    DRAVEL_MAP_BIN as TOOL, GAME_TEXTURES as TEXTURES, map_file_text as map_text,
    read_bytes as read, SOURCE_DIR, write_file as write)

TILED = os.environ.get("TILED", "tiled")
DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tiled_extension_driver.js")
TIMEOUT = 600


def generated_maps():
    """{stem: (bytes, in writer form)}: the fixtures and maps made to find faults."""
    maps = {"three_by_two": (read(os.path.join(SOURCE_DIR, "tests", "data", "three_by_two.map")),
                             True),
            "enemies": (read(os.path.join(SOURCE_DIR, "tests", "data", "enemies.map")), True),
            "dm_scale": (read(os.path.join(SOURCE_DIR, "maps", "dm_scale.map")), True)}
    rng = random.Random(15)
    # Every byte a name can hold, in names of one to six bytes, UTF-8 or not.
    holdable = [bytes([b]) for b in range(256) if b not in (0x20, 0x0A)]
    any_bytes = [b"".join(rng.choice(holdable) for _ in range(rng.randint(1, 6)))
                 for _ in range(12)]
    odd = [b"WALL", b"FLOOR", b"", b"LAVA", b"%41", b"a&<>\"'", b"\x01\x7f", b"\xff",
           b"Mur_\xc3\xa9", b"\xef\xbf\xbe", b"\r", b"x,y", b"\xc2\x85", b"\xf0\x9f\x98\x80"]
    sizes = [(4, 3, 12), (0, 5, 4), (-2, -2, 3), (3, 1, 7), (5, 5, 13), (4, 10, 6),
             (70000, 1, 5), (6, 0, 0), (0, 0, 0), (2147483647, -2147483648, 2)]
    for i, (width, height, count) in enumerate(sizes):
        names = odd + (any_bytes if i % 3 == 0 else [])
        tiles = [rng.choice(names) for _ in range(count)]
        enemies = [b"imp", b"", b"o,gre", b"\xc3\xa9%", any_bytes[i]] if i % 2 else []
        maps["odd%d" % i] = (map_text(b"n%d\x02\xff" % i, b"v\r%", b"<me>&", width, height,
                                      (2, -1), tiles, enemies), True)
    # Runs of one name, which the extension converts a run at a time: of the empty name where
    # the grid starts with a cell left out (a width of 0) and where it ends in cells left out
    # (a partial row), and of names that are special in a replacement text.
    maps["runs_head"] = (map_text(b"head", b"1", b"", 0, 3, (1, 1),
                                  [b""] * 20 + [b"$&"] * 9 + [b"WALL", b"$'", b"$1"] + [b""] * 12),
                         True)
    maps["runs_tail"] = (map_text(b"tail", b"1", b"", 30, 1, (1, 1),
                                  [b"$$"] * 3 + [b"FLOOR"] + [b""] * 20), True)
    maps["runs_rows"] = (map_text(b"rows", b"1", b"", 9, 7, (1, 1),
                                  [b"FLOOR"] * 17 + [b"WALL"] * 8 + [b"FLOOR"] * 25), True)
    # More names than the extension converts by whole-text passes.
    many = [b"N%d" % k for k in range(40)]
    maps["many_names"] = (map_text(b"many", b"1", b"me", 9, 9, (1, 1),
                                   [rng.choice(many) for _ in range(81)]), True)
    # Not in the writer's form: the reader's rules decide.
    maps["lines_among_tiles"] = (
        b"MAP\nTILE WALL\nMAPNAME among\nTILE FLOOR\n\nUNKNOWN key\nTILE LAVA extra pieces\n"
        b"MAPSIZE 2x2\nTILE \nENEMY a b\nTILE WALL", False)
    maps["crlf"] = (b"MAPNAME crlf\r\nMAPSIZE 2x1\r\nMAP\r\nTILE WALL\r\nTILE FLOOR\r\n"
                    b"ENDMAP\r\n", False)
    maps["empty_file"] = (b"", False)
    maps["no_tiles"] = (b"MAPNAME none\nMAPSIZE 3x3\nMAPSCAL 1x1\n", False)
    return maps


# The malformed lines of a map: (line number, text). Malformed: a key that takes a value
# with none, or a size or scale that is not two numbers.
MALFORMED = (b"MAPNAME bad\nMAPSIZE 3\nMAP\nTILE WALL\nTILE\nMAPSCAL axb\n"
             + b"TILE FLOOR\n" * 500 + b"MAPAUTH\nMAPSIZE 2x\nMAPSIZE 3x3\nENDMAP\n")
MALFORMED_LINES = [(2, "MAPSIZE 3"), (5, "TILE"), (6, "MAPSCAL axb"), (507, "MAPAUTH"),
                   (508, "MAPSIZE 2x")]


def tileset(tiles, first=1, name="t", size=32):
    body = "".join(tiles)
    return ('<tileset firstgid="%d" name="%s" tilewidth="%d" tileheight="%d" tilecount="%d" '
            'columns="0">\n%s</tileset>\n' % (first, name, size, size, len(tiles), body))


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
    hidden = [3] * (w * h)
    out = {}
    for infinite in (False, True):
        for encoding in ("csv", "zlib"):
            layers = (layer(1, "bottom", bottom, w, h, infinite=infinite, encoding=encoding)
                      + layer(2, "hidden", hidden, w, h, False, infinite, encoding)
                      + '<group id="3" name="g">\n'
                      + layer(4, "top", top, w, h, infinite=infinite, encoding=encoding)
                      + '</group>\n<group id="5" name="off" visible="0">\n'
                      + layer(6, "under", [4] * (w * h), w, h, infinite=infinite,
                              encoding=encoding)
                      + '</group>\n')
            out["layers_%s_%s" % (encoding, "infinite" if infinite else "finite")] = tmx(
                tiles + layers, w, h, infinite)
    # An external tileset and a map of a size that the properties no longer describe.
    props = ('<properties>\n<property name="name" value="resized"/>\n'
             '<property name="width" type="int" value="2"/>\n'
             '<property name="height" type="int" value="2"/>\n'
             '<property name="tilecount" type="int" value="4"/>\n'
             '<property name="enemies" value="imp,%2C,%C3%A9"/>\n</properties>\n')
    out["external"] = tmx('<tileset firstgid="1" source="ext.tsx"/>\n'
                          + layer(1, "l", [1, 2, 0, 2, 1, 0], 3, 2), 3, 2, extra=props)
    return out


EXAMPLES = "/usr/share/doc/tiled/examples"
DESERT_FILES = ("desert.tmx", "desert.tsx", "tmw_desert_spacing.png")
DESERT_IMAGE = ('<image source="%s" width="265" height="199"/>\n'
                % "../desert/tmw_desert_spacing.png")


def unnamed_warning(cells, tileset, prefix):
    return ('%d cells use tiles of the tileset "%s" that have no dravel name; they are named '
            '%s_<id>, which the game does not draw (give the tiles a "dravel" property such as '
            'WALL)' % (cells, tileset, prefix))


def desert_gids():
    """The gids of desert.tmx's one layer (base64, zlib)."""
    import base64
    import zlib
    root = ET.parse(os.path.join(EXAMPLES, "desert.tmx")).getroot()
    raw = zlib.decompress(base64.b64decode(root.find("./layer/data").text.strip()))
    return [int.from_bytes(raw[i:i + 4], "little") for i in range(0, len(raw), 4)]


def named_maps(textures_rel):
    """{stem: (TMX text, or None for Tiled's desert.tmx, the tile names saved, the warnings)}:
    maps with tiles that have no dravel name, image or type."""
    out = {}
    gids = desert_gids()
    out["desert"] = (None, [b"DESERT_%d" % (g - 1) for g in gids],
                     [unnamed_warning(len(gids), "Desert", "DESERT")])
    # A tileset image of few tiles in use, a run of one of them longer than the rest: a name
    # with a space and letters that are not a to z; a tile named, one typed, two not.
    atlas = ('<tileset firstgid="1" name="my Tiles 2 d\u00e9co" tilewidth="32" tileheight="32" '
             'spacing="1" margin="1" tilecount="48" columns="8">\n' + DESERT_IMAGE
             + named_tile(3, "WALL") + '<tile id="4" type="SAND"/>\n'
             + '<tile id="7" probability="0.5"/>\n</tileset>\n')
    cells = [30] * 10 + [4, 5] + [1, 1, 0, 0, 8] + [30] * 7 + [30] * 10 + [0, 0]
    prefix = "MY_TILES_2_D\u00e9CO".encode()
    names = {0: b"", 1: prefix + b"_0", 4: b"WALL", 5: b"SAND", 8: prefix + b"_7",
             30: prefix + b"_29"}
    out["atlas_few"] = (tmx(atlas + layer(1, "l", cells, 12, 3), 12, 3),
                        [names[g] for g in cells],
                        [unnamed_warning(sum(1 for g in cells if g in (1, 8, 30)),
                                         "my Tiles 2 d\u00e9co", "MY_TILES_2_D\u00e9CO")])
    # An image collection and the desert's tileset, on layers, one hidden: a tile of the
    # collection without an image, and a tileset name with a tab and "&".
    things = ('<tileset firstgid="1" name="Things&#9;&amp; stuff" tilewidth="32" '
              'tileheight="32" tilecount="3" columns="0">\n<grid orientation="orthogonal" '
              'width="1" height="1"/>\n'
              '<tile id="0"><image width="64" height="64" source="%s/wall_brick.png"/></tile>\n'
              '<tile id="1"><image width="64" height="64" source="%s/floor.png"/></tile>\n'
              '<tile id="2"><properties><property name="solid" type="bool" value="true"/>'
              '</properties></tile>\n</tileset>\n'
              '<tileset firstgid="4" source="../desert/desert.tsx"/>\n'
              % (textures_rel, textures_rel))
    w, h = 5, 3
    bottom = [1 if x in (0, w - 1) else 2 for y in range(h) for x in range(w)]
    top = [0] * (w * h)
    top[6], top[7], top[8] = 3, 3, 4 + 29
    hidden = [3] * (w * h)
    shown_cells = [t or b for t, b in zip(top, bottom)]
    names = {1: b"WALL", 2: b"FLOOR", 3: b"THINGS_&_STUFF_2", 33: b"DESERT_29"}
    out["collection"] = (
        tmx(things + layer(1, "bottom", bottom, w, h) + layer(2, "hidden", hidden, w, h, False)
            + layer(3, "top", top, w, h), w, h),
        [names[g] for g in shown_cells],
        [unnamed_warning(2, "Things\t& stuff", "THINGS_&_STUFF"),
         unnamed_warning(1, "Desert", "DESERT")])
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


class TiledExtensionTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not shutil.which(TILED) or not shutil.which("xvfb-run"):
            raise AssertionError("Tiled and xvfb-run are needed (scripts/install-deps.sh)")
        cls.dir = tempfile.mkdtemp(prefix="dravel-tiled-ext-")
        cls.env = dict(os.environ)
        cls.env.pop("QT_QPA_PLATFORM", None)
        for var, sub in (("HOME", "home"), ("XDG_RUNTIME_DIR", "runtime"),
                         ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                         ("TMPDIR", "tmp")):
            path = os.path.join(cls.dir, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            cls.env[var] = path
        cls.extensions = os.path.join(cls.env["XDG_CONFIG_HOME"], "tiled", "extensions")
        cls.install = [subprocess.run([os.path.join(SOURCE_DIR, "scripts",
                                                    "install-tiled-extension.sh")],
                                      env=cls.env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=60) for _ in range(2)]
        # The driver's folder sorts after the extension's: Tiled loads them in that order.
        driver = os.path.join(cls.extensions, "zz-test-driver", "driver.js")
        os.makedirs(os.path.dirname(driver))
        shutil.copy(DRIVER, driver)

        work = cls.work = os.path.join(cls.dir, "work")
        for image in ("wall_brick.png", "floor.png"):
            write(os.path.join(work, "assets", "textures", image),
                  read(os.path.join(TEXTURES, image)))
        cls.textures = os.path.join(work, "assets", "textures")
        jobs = cls.jobs = []
        cls.maps = generated_maps()
        cls.maps["malformed"] = (MALFORMED, False)
        for stem, (text, _) in cls.maps.items():
            source = os.path.join(work, "maps", stem + ".map")
            write(source, text)
            ours = os.path.join(work, "maps", "conv", stem + ".tmx")
            cls.check_convert(source, ours)
            jobs.append({"kind": "open", "stem": stem, "input": source,
                         "tmx": os.path.join(work, "maps", "ext", stem + ".tmx"),
                         "map": os.path.join(work, "maps", "ext", stem + ".map")})
            jobs.append({"kind": "open-convert", "stem": stem, "input": ours,
                         "tmx": os.path.join(work, "maps", "ext", stem + ".via-convert.tmx")})
            jobs.append({"kind": "save", "stem": stem, "input": ours,
                         "map": os.path.join(work, "maps", "saved", stem + ".map")})
        write(os.path.join(work, "tiled", "ext.tsx"), EXTERNAL_TSX)
        for stem, text in tiled_maps("../assets/textures").items():
            source = os.path.join(work, "tiled", stem + ".tmx")
            write(source, text)
            jobs.append({"kind": "save", "stem": stem, "input": source,
                         "map": os.path.join(work, "tiled", "saved", stem + ".map")})
        desert = os.path.join(work, "desert")
        for name in DESERT_FILES:
            write(os.path.join(desert, name), read(os.path.join(EXAMPLES, name)))
        cls.named = named_maps("../assets/textures")
        for stem, (text, _, _) in cls.named.items():
            source = os.path.join(desert, "desert.tmx")
            if text is not None:
                source = os.path.join(work, "tiled", stem + ".tmx")
                write(source, text)
            jobs.append({"kind": "save-named", "stem": stem, "input": source,
                         "map": os.path.join(work, "tiled", "saved", stem + ".map")})
        for stem, text, _ in UNSAVABLE:
            source = os.path.join(work, "bad", stem + ".tmx")
            write(source, text)
            target = os.path.join(work, "bad", stem + ".map")
            write(target, b"MAPNAME old\n")
            jobs.append({"kind": "unsavable", "stem": stem, "input": source, "map": target})
        # A file that cannot be written: the name is taken by a folder.
        taken = os.path.join(work, "bad", "taken.map")
        write(os.path.join(taken, "inside"), b"kept\n")
        jobs.append({"kind": "unwritable", "stem": "taken",
                     "input": os.path.join(work, "maps", "conv", "three_by_two.tmx"),
                     "map": taken})
        # Images: from the nearest assets/textures above the map, or none.
        deep = os.path.join(work, "maps", "a", "b", "deep.map")
        write(deep, map_text(b"deep", b"1", b"", 2, 1, (1, 1), [b"WALL", b"FLOOR"]))
        jobs.append({"kind": "textures", "stem": "deep", "input": deep,
                     "tmx": os.path.join(work, "maps", "a", "b", "deep.tmx")})
        alone = os.path.join(cls.dir, "alone", "alone.map")
        write(alone, map_text(b"alone", b"1", b"", 2, 1, (1, 1), [b"WALL", b"FLOOR"]))
        jobs.append({"kind": "textures", "stem": "alone", "input": alone,
                     "tmx": os.path.join(cls.dir, "alone", "alone.tmx")})
        for job in jobs:  # The folders of the outputs
            for key in ("tmx", "map"):
                if key in job:
                    os.makedirs(os.path.dirname(job[key]), exist_ok=True)
        write(os.path.join(cls.dir, "jobs.json"), json.dumps(jobs))
        cls.results = cls.run_tiled()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    @classmethod
    def check_convert(cls, source, target):
        os.makedirs(os.path.dirname(target), exist_ok=True)
        res = subprocess.run([TOOL, "convert", source, target, "--textures", cls.textures],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if res.returncode != 0:
            raise AssertionError("convert %s: %r" % (source, res.stderr))

    @classmethod
    def run_tiled(cls):
        log = open(os.path.join(cls.dir, "tiled.log"), "wb")
        proc = subprocess.Popen(["xvfb-run", "-a", TILED, "--new-instance"], env=cls.env,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True)
        done = os.path.join(cls.dir, "done")
        deadline = time.monotonic() + TIMEOUT
        try:
            while not os.path.exists(done) and proc.poll() is None:
                if time.monotonic() > deadline:
                    raise AssertionError("Tiled did not finish its jobs")
                time.sleep(0.2)
        finally:
            # Tiled 1.8.2 stays up after its scripts ask it to quit: end the process group.
            try:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(30)
            except ProcessLookupError:
                pass
            log.close()
        if not os.path.exists(done):
            raise AssertionError("Tiled ended early: %r" % read(os.path.join(cls.dir, "tiled.log")))
        results = json.loads(read(os.path.join(cls.dir, "results.json")))
        if len(results) != len(cls.jobs):
            raise AssertionError("the driver failed: %r" % results[-1:])
        return results

    def results_of(self, kind):
        return [(r["job"], r) for r in self.results if r["job"]["kind"] == kind]

    def test_install_script_links_the_extension_once(self):
        first, again = self.install
        link = os.path.join(self.extensions, "dravel-map")
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(link.encode(), first.stdout)
        self.assertIn(b"already installed", again.stdout)
        self.assertEqual(os.readlink(link), os.path.join(SOURCE_DIR, "tiled"))
        self.assertEqual(sorted(os.listdir(self.extensions)), ["dravel-map", "zz-test-driver"])

    def test_open_gives_the_map_convert_describes(self):
        via_convert = {job["stem"]: r for job, r in self.results_of("open-convert")}
        for job, result in self.results_of("open"):
            with self.subTest(job["stem"]):
                self.assertNotIn("exception", result)
                self.assertNotIn("exception", via_convert[job["stem"]])
                self.assertEqual(result["fileName"], job["input"])
                self.assertEqual(result["tmxError"], "")
                ours = read(job["tmx"])
                theirs = read(via_convert[job["stem"]]["job"]["tmx"])
                self.assertEqual(ours, theirs)
                # And it is a real map: the properties and cells convert wrote are there.
                root = ET.fromstring(ours)
                self.assertEqual(len(root.findall("layer")), 1)
                self.assertEqual(len([i for i in root.findall("./tileset/tile/image")
                                      if i.get("source")]), 2)
                names = {p.get("name") for p in root.findall("./properties/property")}
                self.assertTrue({"name", "author", "version", "width", "height", "scale",
                                 "tilecount"} <= names, names)

    def test_open_then_save_gives_the_map_back(self):
        for job, result in self.results_of("open"):
            text, writer_form = self.maps[job["stem"]]
            if not writer_form:
                continue
            with self.subTest(job["stem"]):
                self.assertEqual(result["mapError"], "")
                self.assertEqual(read(job["map"]), text)

    def test_malformed_lines_are_warned_with_their_numbers(self):
        for job, result in self.results_of("open"):
            with self.subTest(job["stem"]):
                if job["stem"] == "malformed":
                    expected = ["%s:%d: ignoring malformed map line: %s" % (job["input"], n, t)
                                for n, t in MALFORMED_LINES]
                    self.assertEqual(result["warnings"], expected)
                elif job["stem"] == "lines_among_tiles":
                    self.assertEqual(result["warnings"], [])
                elif self.maps[job["stem"]][1]:
                    self.assertEqual(result["warnings"], [])

    def test_save_writes_what_convert_writes(self):
        saves = self.results_of("save")
        self.assertGreater(len(saves), 20)
        for job, result in saves:
            with self.subTest(job["stem"]):
                self.assertNotIn("exception", result)
                self.assertEqual(result["mapError"], "")
                reference = os.path.join(self.dir, "reference", job["stem"] + ".map")
                self.check_convert(job["input"], reference)
                # The map's name comes from the file's stem where it has no name property.
                self.assertEqual(os.path.basename(reference), os.path.basename(job["map"]))
                self.assertEqual(read(job["map"]), read(reference))
                self.assertEqual(result["warnings"], [])

    def test_tiles_without_a_dravel_name_are_named_after_their_tileset(self):
        saves = self.results_of("save-named")
        self.assertEqual(len(saves), len(self.named))
        for job, result in saves:
            with self.subTest(job["stem"]):
                self.assertNotIn("exception", result)
                self.assertEqual(result["mapError"], "")
                _, tiles, warnings = self.named[job["stem"]]
                size = {"desert": (40, 40), "atlas_few": (12, 3), "collection": (5, 3)}
                self.assertEqual(read(job["map"]), map_text(job["stem"].encode(), b"1", b"",
                                                            *size[job["stem"]], (1, 1), tiles))
                self.assertEqual(result["warnings"],
                                 ["%s: %s" % (job["map"], w) for w in warnings])

    def test_tiles_without_a_dravel_name_are_saved_as_convert_saves_them(self):
        for job, result in self.results_of("save-named"):
            with self.subTest(job["stem"]):
                reference = os.path.join(self.dir, "reference", job["stem"] + ".map")
                self.check_convert(job["input"], reference)
                self.assertEqual(read(job["map"]), read(reference))

    def test_tmx_files_on_the_way_go_to_the_temporary_folder_and_none_stays(self):
        scratch = [path for r in self.results for path in r.get("removed", [])]
        jobs = [job for job, _ in self.results_of("open") + self.results_of("save")]
        self.assertGreaterEqual(len(scratch), len(jobs))
        for path in scratch:
            self.assertEqual(os.path.dirname(path), self.env["TMPDIR"])
            self.assertTrue(os.path.basename(path).startswith("dravel-map-"), path)
            self.assertFalse(os.path.exists(path), path)
        self.assertEqual([f for f in os.listdir(self.env["TMPDIR"]) if f.startswith("dravel")],
                         [])
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "tiled")
        self.assertEqual([f for f in os.listdir(config) if f.startswith("dravel")], [])

    def test_what_a_map_file_cannot_hold_is_an_error_and_the_old_file_stays(self):
        words = {stem: w for stem, _, w in UNSAVABLE}
        for job, result in self.results_of("unsavable"):
            with self.subTest(job["stem"]):
                self.assertNotIn("exception", result)
                self.assertIn(words[job["stem"]], result["mapError"])
                self.assertEqual(read(job["map"]), b"MAPNAME old\n")
                res = subprocess.run([TOOL, "convert", job["input"],
                                      os.path.join(self.dir, "x.map")],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(res.returncode, 2, res.stderr)

    def test_a_file_that_cannot_be_written_is_an_error(self):
        [(job, result)] = self.results_of("unwritable")
        self.assertNotIn("exception", result)
        self.assertIn("cannot write " + job["map"], result["mapError"])
        self.assertEqual(os.listdir(job["map"]), ["inside"])
        self.assertEqual(read(os.path.join(job["map"], "inside")), b"kept\n")

    def test_images_come_from_the_nearest_textures_folder(self):
        found = dict((job["stem"], (job, r)) for job, r in self.results_of("textures"))
        job, result = found["deep"]
        root = ET.parse(job["tmx"]).getroot()
        sources = [i.get("source") for i in root.iter("image")]
        self.assertEqual(sources, ["../../../assets/textures/wall_brick.png",
                                   "../../../assets/textures/floor.png"])
        job, result = found["alone"]
        self.assertNotIn("exception", result)
        root = ET.parse(job["tmx"]).getroot()
        self.assertEqual([i.get("source") for i in root.iter("image") if i.get("source")], [])
        types = [t.get("type") for t in root.iter("tile")]
        self.assertEqual(types, ["WALL", "FLOOR"])  # Shown by name, as tiles without images


if __name__ == "__main__":
    unittest.main(verbosity=2)
