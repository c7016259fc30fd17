"""dravel-map convert against the real Tiled 1.8.2, run headless.

- A TMX that convert wrote, opened and exported again by Tiled (as TMX, holding the same
  cells, names and map properties, and as JSON), converts back to the original map, byte for
  byte: one table of round trips.
- TMX files written by Tiled itself, in each of its five layer formats (CSV, base64, base64
  with zlib, gzip and zstd), finite and infinite, with flipped tiles, two shown layers (one in
  a group), a hidden one and one in a hidden group, convert to the expected maps. The files are
  made at test time: this script writes a source map in the format, Tiled reads it and writes
  its own file in that format (Tiled keeps a map's layer format), and the test checks, with
  decoders of its own, that Tiled's file is in it and kept the flip bits.
- Conversions that cannot be made, and wrong command lines: exit status 2, the file and line
  in the message, no output file created and an existing one untouched.
- A convert killed part way leaves no partial file.
- Layers as Tiled keeps them: zstd layers of 64 KiB x 2^k bytes that Tiled wrote, a layer larger
  than its map, the cells of an infinite map's layer given without chunks.
- Hostile files (HostileTmxTest, without Tiled): deep groups, numbers no map holds,
  decompression bombs, a tileset named many times and tilesets of many tiles, each converted
  or refused within a bounded memory, measured against a plain file side by side.

Environment: DRAVEL_MAP_BIN (the tool), DRAVEL_SOURCE_DIR (the repository), TILED (default
tiled).
"""

import base64
import gzip
import json
import os
import random
import signal
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.images import Image  # noqa: E402
from xharness.fixtures import (  # noqa: E402
    DRAVEL_MAP_BIN as TOOL, GAME_TEXTURES as TEXTURES, map_file_text as map_text,
    read_bytes as read, SOURCE_DIR, working_folder, write_file as write)
from xharness.map_tool import (  # noqa: E402
    MAP_TOOL_TIMEOUT as TIMEOUT, run_map_tool as tool, run_measured)
from xharness.tiled_maps import (  # noqa: E402
    FLIP_BITS, FORMATS, TiledTestCase, decode_gids, encode_cells, data_attributes, zstd_compress,
    zstd_empty_cells)
from xharness.runner import main  # noqa: E402


def rgba_pixels(path):
    """((width, height), pixel) of a PNG, where pixel(x, y) is its (r, g, b, a)."""
    size = subprocess.run(["identify", "-format", "%w %h", path], stdout=subprocess.PIPE,
                          check=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    data = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], stdout=subprocess.PIPE,
                          check=True).stdout
    assert len(data) == width * height * 4, (len(data), width, height)

    def pixel(x, y):
        i = (y * width + x) * 4
        return tuple(data[i:i + 4])
    return (width, height), pixel


def parse_tmx(path):
    """(map element, {property: (type, value)}, [tile layers as (width, height, gids)], names)

    names maps a gid to its tile's dravel property. Reads CSV layers only: what convert
    writes and Tiled keeps."""
    root = ET.parse(path).getroot()
    props = {p.get("name"): (p.get("type", "string"), p.get("value", p.text))
             for p in root.findall("./properties/property")}
    names = {}
    for tileset in root.findall("tileset"):
        first = int(tileset.get("firstgid"))
        for tile in tileset.findall("tile"):
            dravel = [p.get("value") for p in tile.findall("./properties/property")
                      if p.get("name") == "dravel"]
            names[first + int(tile.get("id"))] = dravel[0] if dravel else None
    layers = []
    for layer in root.iter("layer"):
        data = layer.find("data")
        assert data.get("encoding") == "csv", data.attrib
        gids = [int(v) for v in data.text.replace("\n", "").split(",")]
        layers.append((int(layer.get("width")), int(layer.get("height")), gids))
    return root, props, layers, names


class TiledTest(TiledTestCase):
    # ---- Our TMX, through Tiled ----

    def assert_tiled_kept_tmx(self, ours, theirs):
        """Tiled's TMX of our TMX holds the same cells, names, grid and map properties, and
        image paths rewritten for its folder that still find the images."""
        root_a, props_a, layers_a, names_a = parse_tmx(ours)
        root_b, props_b, layers_b, names_b = parse_tmx(theirs)
        self.assertEqual(props_b, props_a)
        self.assertEqual(len(layers_b), 1)
        self.assertEqual(layers_b[0][:2], layers_a[0][:2])
        self.assertEqual([names_b.get(g) for g in layers_b[0][2]],
                         [names_a.get(g) for g in layers_a[0][2]])
        for attr in ("orientation", "width", "height", "tilewidth", "tileheight"):
            self.assertEqual(root_b.get(attr), root_a.get(attr), attr)
        sources = [img.get("source") for img in root_b.iter("image") if img.get("source")]
        self.assertEqual(len(sources), 2)
        folder = os.path.dirname(theirs)
        for source in sources:
            self.assertTrue(os.path.exists(os.path.join(folder, source)), source)

    def assert_tiled_json(self, ours, theirs):
        """Tiled's JSON is Tiled 1.8.2's."""
        self.assertEqual(json.loads(read(theirs))["tiledversion"], "1.8.2")

    def test_maps_through_tiled_and_back(self):
        """Each row: the map converted to ours, Tiled's export of it (in another folder, so that
        paths change) checked, and converted back: the original bytes."""
        table = [  # Our file, Tiled's export format (None: its own TMX) and file, its check
            (".tmx", None, ".tmx", self.assert_tiled_kept_tmx),
            (".tmx", "json", ".json", self.assert_tiled_json),
        ]
        for name, text in self.round_trip_maps().items():
            for ours_ext, fmt, theirs_ext, check in table:
                with self.subTest(name, ours=ours_ext, theirs=theirs_ext):
                    original = self.path(name + ".map")
                    write(original, text)
                    ours = self.path(name + ours_ext)
                    self.convert(original, ours)
                    theirs = self.path("tiled", name + theirs_ext)
                    self.tiled_export(ours, theirs, *([fmt] if fmt else []))
                    check(ours, theirs)
                    back = self.path("tiled", name + theirs_ext + ".map")
                    self.convert(theirs, back)
                    self.assertEqual(read(back), text)

    # ---- Enemies as objects ----

    def enemy_map(self):
        """A 4x3 map whose enemies are of every kind: on cells (the first and last, a wide
        type), on none, written otherwise than TYPE_COLUMN_ROW, outside the grid, empty, and
        with bytes to escape."""
        return map_text(b"e", b"1", b"a", 4, 3, (1, 1), [b"WALL", b"FLOOR"] * 6,
                        [b"imp_0_0", b"boss", b"imp_03_1", b"ogre_3_2", b"imp_4_0", b"",
                         b"_1_1", b"imp_1_2", b"\xc3\xa9%_2_1", b"o,gre", b"x_3_2"])

    def test_enemies_through_tiled_and_back(self):
        """Each row: our TMX or JSON, read and written again by Tiled as TMX and as JSON,
        converts back to the same bytes, enemies and their order included; an object moved
        two cells changes exactly its one ENEMY line."""
        text = self.enemy_map()
        original = self.path("enemies.map")
        write(original, text)
        for ours_ext in (".tmx", ".json"):
            ours = self.path("enemies" + ours_ext)
            self.convert(original, ours)
            for fmt, theirs_ext in ((None, ".tmx"), ("json", ".json")):
                with self.subTest(ours=ours_ext, theirs=theirs_ext):
                    theirs = self.path("tiled", "enemies_" + ours_ext[1:] + theirs_ext)
                    self.tiled_export(ours, theirs, *([fmt] if fmt else []))
                    back = theirs + ".map"
                    self.convert(theirs, back)
                    self.assertEqual(read(back), text)
        # The designer's move, in our TMX: ogre_3_2 (object 4) two cells left, then through
        # Tiled's TMX and JSON.
        tmx = read(self.path("enemies.tmx"))
        moved = tmx.replace(b'<object id="4" name="ogre" x="224" y="160">',
                            b'<object id="4" name="ogre" x="96" y="160">')
        self.assertNotEqual(moved, tmx)
        write(self.path("moved.tmx"), moved)
        for fmt, ext in ((None, ".tmx"), ("json", ".json")):
            with self.subTest(moved=ext):
                theirs = self.tiled_export(self.path("moved.tmx"),
                                           self.path("tiled", "moved" + ext), *([fmt] if fmt else []))
                self.convert(theirs, theirs + ".map")
                before, after = text.split(b"\n"), read(theirs + ".map").split(b"\n")
                self.assertEqual(len(before), len(after))
                changed = [(a, b) for a, b in zip(before, after) if a != b]
                self.assertEqual(changed, [(b"ENEMY ogre_3_2", b"ENEMY ogre_1_2")])

    def test_objects_become_enemies_as_tiled_reads_them(self):
        """A table of objects Tiled knows, in a 4x3 map on a 32x32 grid: each converts to its
        ENEMY line, with its warning, from the TMX and from Tiled's JSON of it."""
        cases = [  # The object layers' XML, the ENEMY lines, words of each warning
            ('<objectgroup id="2" name="a"><object id="1" name="imp" x="48" y="16"><point/>'
             '</object></objectgroup>', [b"imp_1_0"], []),
            # A point on a cell's corner lies in the cell right and below it.
            ('<objectgroup id="2" name="a"><object id="1" name="imp" x="64" y="32"><point/>'
             '</object></objectgroup>', [b"imp_2_1"], []),
            # A box by its centre; the type names it when the name does not; else "enemy".
            ('<objectgroup id="2" name="a"><object id="1" type="orc" x="40" y="40" width="48" '
             'height="16"/><object id="2" x="96" y="64" width="32" height="32"/>'
             '</objectgroup>', [b"orc_2_1", b"enemy_3_2"], []),
            # A tile object stands up from its place; an ellipse; a polygon by its bounds.
            ('<objectgroup id="2" name="a"><object id="1" name="t" gid="1" x="32" y="96" '
             'width="32" height="64"/><object id="2" name="e" x="64" y="0" width="32" '
             'height="32"><ellipse/></object><object id="3" name="p" x="0" y="0">'
             '<polygon points="0,0 64,0 64,64"/></object></objectgroup>',
             [b"t_1_2", b"e_2_0", b"p_1_1"], []),
            # Outside the grid: the name alone, said with its layer.
            ('<objectgroup id="2" name="far"><object id="7" name="imp" x="200" y="10">'
             '<point/></object><object id="8" name="imp" x="-1" y="10"><point/></object>'
             '</objectgroup>', [b"imp", b"imp"],
             ['the object "imp" (id 7) of the layer "far" lies outside the 4x3 grid; it is '
              'kept as the enemy "imp", which stands on no cell',
              'the object "imp" (id 8) of the layer "far" lies outside the 4x3 grid']),
            # The "dravel" property is the enemy, wherever it stands; names are unescaped.
            ('<objectgroup id="2" name="a"><object id="1" name="x" x="16" y="16"><properties>'
             '<property name="dravel" value="boss%2C"/></properties><point/></object>'
             '<object id="2" name="%C3%A9" x="16" y="16"><point/></object></objectgroup>',
             [b"boss,", b"\xc3\xa9_0_0"], []),
            # A space becomes "_".
            ('<objectgroup id="2" name="a"><object id="1" name="fire imp" x="16" y="16">'
             '<point/></object></objectgroup>', [b"fire_imp_0_0"],
             ['the object "fire imp" (id 1) of the layer "a" is kept as the enemy '
              '"fire_imp_0_0", with \'_\' for each space or line feed']),
            # Every object layer in order, hidden ones and those in groups, offsets added.
            ('<objectgroup id="2" name="a" visible="0"><object id="1" name="a" x="16" y="16">'
             '<point/></object></objectgroup><group id="3" name="g" offsetx="32">'
             '<objectgroup id="4" name="b" offsety="32"><object id="2" name="b" x="16" y="16">'
             '<point/></object></objectgroup></group><objectgroup id="5" name="c">'
             '<object id="3" name="c" x="16" y="16"><point/></object></objectgroup>',
             [b"a_0_0", b"b_1_1", b"c_0_0"], []),
        ]
        head = ('<?xml version="1.0" encoding="UTF-8"?>\n<map version="1.8" '
                'orientation="orthogonal" width="4" height="3" tilewidth="32" tileheight="32" '
                'infinite="0" nextlayerid="9" nextobjectid="9">\n%s'
                '<tileset firstgid="1" name="t"><tile id="0" type="WALL"/></tileset>\n'
                '<layer id="1" name="l" width="4" height="3"><data encoding="csv">'
                '1,1,1,1,1,1,1,1,1,1,1,1</data></layer>\n%s\n</map>\n')
        for i, (layers, enemies, warnings) in enumerate(cases):
            for props in ("", '<properties><property name="enemies" value="old"/>'
                              '</properties>\n'):
                source = self.path("objects%d%s.tmx" % (i, "p" if props else ""))
                write(source, (head % (props, layers)).encode())
                tiled_json = self.tiled_export(source, source + ".json", "json")
                for path in (source, tiled_json):
                    with self.subTest(layers=layers, props=bool(props), file=path[-5:]):
                        res = tool("convert", path, path + ".map")
                        self.assertEqual(res.returncode, 0, res.stderr)
                        lines = read(path + ".map").split(b"\n")
                        self.assertEqual([l[6:] for l in lines if l.startswith(b"ENEMY ")],
                                         enemies)
                        said = res.stderr.decode().splitlines()
                        expected = warnings + (['the map property "enemies" (1 enemies) '
                                                'differs from the objects'] if props else [])
                        self.assertEqual(len(said), len(expected), res.stderr)
                        for words, line in zip(expected, said):
                            self.assertIn("warning: " + words, line)

    def test_grid_of_the_images_needs_no_force(self):
        """A map on its wall and floor images' own 64x64 grid, without the "grid" property, as
        Tiled saves it, converts without --force whatever --textures names; on another grid it
        is refused, saying how to convert it."""
        text = self.enemy_map()
        write(self.path("g.map"), text)
        self.convert(self.path("g.map"), self.path("g.tmx"))
        tmx = read(self.path("g.tmx"))
        bare = tmx.replace(b'  <property name="grid" value="64x64"/>\n', b"")
        self.assertNotEqual(bare, tmx)
        write(self.path("bare.tmx"), bare)
        saved = self.tiled_export(self.path("bare.tmx"), self.path("tiled", "bare.tmx"))
        for textures in ("--no-textures", os.path.join(self.dir, "nowhere")):
            with self.subTest(textures=textures):
                args = [textures] if textures.startswith("--") else ["--textures", textures]
                res = tool("convert", saved, saved + ".map", *args)
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertEqual(read(saved + ".map"), text)
        write(self.path("wrong.tmx"), bare.replace(b'tilewidth="64" tileheight="64"',
                                                   b'tilewidth="48" tileheight="48"'))
        res = tool("convert", self.path("wrong.tmx"), self.path("wrong.map"))
        self.assertEqual(res.returncode, 2, res.stderr)
        self.assertIn(b"the map grid is 48x48, not dravel's 32x32 nor its wall and floor images' "
                      b"64x64: make the map's tile size 64x64 or 32x32 (in Tiled, Map > Map "
                      b"Properties, Tile Width and Tile Height), or convert with --force",
                      res.stderr)
        self.assertFalse(os.path.exists(self.path("wrong.map")))

    def test_each_layer_format_is_read_by_tiled_as_csv_is(self):
        """convert --layer-format: the data is in the format, Tiled reads it to the cells it
        reads from the CSV one (its CSV export of the tile ids, which no format changes), and it
        converts back to the map. The layer is large enough for the writer to encode it, and
        its compressed bytes, in many pieces."""
        rng = random.Random(19)
        width, height = 400, 300
        names = [b"WALL", b"FLOOR", b""] + [b"T%d" % k for k in range(600)]
        text = map_text(b"formats", b"1", b"", width, height, (1, 1),
                        [rng.choice(names) for _ in range(width * height - 5)])
        source = self.path("formats.map")
        write(source, text)
        ids = {}
        for fmt in FORMATS:
            with self.subTest(fmt):
                ours = self.path("formats_%s.tmx" % fmt)
                self.convert(source, ours, "--layer-format", fmt)
                data = ET.parse(ours).getroot().find("layer/data")
                encoding, compression, _ = FORMATS[fmt]
                self.assertEqual((data.get("encoding"), data.get("compression")),
                                 (encoding, compression))
                ids[fmt] = read(self.tiled_export(ours, self.path("tiled", fmt + ".csv")))
                self.assertEqual(ids[fmt], ids["csv"])
                back = self.path("formats_%s.map" % fmt)
                self.convert(ours, back)
                self.assertEqual(read(back), text)
        self.assertEqual(len(ids["csv"].split()), height, "Tiled's CSV export has every row")

    # ---- What Tiled shows ----

    def test_tmxrasterizer_shows_each_tile_in_its_cell(self):
        """tmxrasterizer draws a map as Tiled 1.8.2 does: each image at its own size from its
        cell's bottom-left corner. On convert's grid every WALL and FLOOR covers its own cell
        (an image smaller than the grid its bottom-left corner), the empty name leaves its cell
        empty (other names show Tiled's mark of a tile without an image), and nothing lies
        outside the map."""
        width, rows = 4, 3
        tiles = [b"WALL", b"FLOOR", b"LAVA", b"FLOOR", b"FLOOR", b"", b"WALL", b"WALL",
                 b"WALL", b"LAVA", b"FLOOR", b"WALL"]
        colours = {b"WALL": (255, 0, 0), b"FLOOR": (0, 0, 255)}
        cases = [  # wall image, floor image, grid, words of convert's warning
            ((64, 64), (64, 64), (64, 64), None),
            ((48, 48), (48, 48), (48, 48), None),
            ((64, 64), (48, 48), (64, 64), "floor.png (48x48) fills only the bottom-left"),
            ((40, 56), (40, 56), (40, 56), "the cells are 40x56, not square"),
        ]
        source = self.path("shown.map")
        write(source, map_text(b"shown", b"1", b"", width, rows, (1, 1), tiles))
        for wall, floor, (gw, gh), warning in cases:
            with self.subTest(wall=wall, floor=floor):
                textures = self.path("textures%dx%d-%dx%d" % (wall + floor))
                sizes = {b"WALL": wall, b"FLOOR": floor}
                for name, stem in ((b"WALL", "wall_brick"), (b"FLOOR", "floor")):
                    w, h = sizes[name]
                    os.makedirs(textures, exist_ok=True)
                    Image(w, h, bytes(colours[name]) * (w * h)).save_png(
                        os.path.join(textures, stem + ".png"))
                shown = self.path(os.path.basename(textures) + ".tmx")
                res = tool("convert", source, shown, "--textures", textures)
                self.assertEqual(res.returncode, 0, res.stderr)
                if warning:
                    self.assertIn(("dravel-map convert: %s: warning: in Tiled " % textures)
                                  .encode(), res.stderr)
                    self.assertIn(warning.encode(), res.stderr)
                else:
                    self.assertEqual(res.stderr, b"")

                picture = self.path(os.path.basename(textures) + ".png")
                self.tiled_rasterize(shown, picture)
                size, pixels = rgba_pixels(picture)
                self.assertEqual(size, (width * gw, rows * gh), "the picture is the map")
                for k, name in enumerate(tiles):
                    if name not in sizes and name != b"":
                        continue
                    x0, y0 = (k % width) * gw, (k // width) * gh
                    # The points of the cell the image covers, and those it leaves.
                    iw, ih = sizes.get(name, (0, 0))
                    left, top = x0, y0 + gh - ih
                    points = [(x0 + gw // 2, y0 + gh // 2), (x0, y0), (x0 + gw - 1, y0),
                              (x0, y0 + gh - 1), (x0 + gw - 1, y0 + gh - 1)]
                    for x, y in points:
                        inside = left <= x < left + iw and top <= y < top + ih
                        want = colours[name] + (255,) if inside else (0, 0, 0, 0)
                        self.assertEqual(pixels(x, y), want, "cell %d (%s) at (%d, %d)"
                                         % (k, name.decode(), x, y))
                back = self.path(os.path.basename(textures) + ".map")
                self.convert(shown, back)
                self.assertEqual(read(back), read(source))

    def test_without_textures_wall_and_floor_are_shown_by_their_type(self):
        source = self.path("bare.map")
        text = map_text(b"bare", b"1", b"", 2, 2, (1, 1), [b"WALL", b"FLOOR", b"LAVA", b""])
        write(source, text)
        for extension in (".tmx", ".json"):
            with self.subTest(extension):
                out = self.path("bare" + extension)
                res = tool("convert", source, out, "--no-textures")
                self.assertEqual((res.returncode, res.stderr), (0, b""))
                self.assertNotIn(b"image", read(out))
                self.assertNotIn(b'name="grid"' if extension == ".tmx" else b'"name":"grid"',
                                 read(out))
                # Tiled keeps it so, on dravel's own grid.
                theirs = self.path("tiled", "bare" + extension)
                self.tiled_export(out, theirs, *(["json"] if extension == ".json" else []))
                if extension == ".tmx":
                    root = ET.parse(theirs).getroot()
                    self.assertEqual((root.get("tilewidth"), root.get("tileheight")),
                                     ("32", "32"))
                    self.assertEqual([t.get("type") for t in root.iter("tile")],
                                     ["WALL", "FLOOR", "LAVA"])
                back = self.path("tiled", "bare.map")
                self.convert(theirs, back)
                self.assertEqual(read(back), text)

    def test_malformed_lines_are_warned_as_check_finds_them(self):
        folders = [os.path.join(SOURCE_DIR, "tests", "data", "broken"),
                   os.path.join(SOURCE_DIR, "maps")]
        sources = [os.path.join(f, e) for f in folders for e in sorted(os.listdir(f))
                   if e.endswith(".map")]
        warned = 0
        for source in sources:
            with self.subTest(os.path.basename(source)):
                found = tool("check", source).stdout.decode().splitlines()
                malformed = [line.replace(": error: ", ": warning: ", 1) for line in found
                             if ": error: malformed line" in line]
                for extension in (".tmx", ".json"):
                    res = tool("convert", source, self.path("out" + extension), "--no-textures")
                    self.assertEqual(res.returncode, 0, res.stderr)
                    self.assertEqual(res.stderr.decode().splitlines(),
                                     ["dravel-map convert: " + line for line in malformed])
                warned += len(malformed)
        self.assertGreater(warned, 0, "the fixtures have malformed lines")

    # ---- Tiled's own TMX files ----

    def test_files_tiled_wrote_convert_to_the_expected_maps(self):
        for infinite in (False, True):
            for fmt in FORMATS:
                with self.subTest(fmt, infinite=infinite):
                    text, width, height, tiles = self.source_tmx(fmt, infinite)
                    stem = "%s_%s" % (fmt, "infinite" if infinite else "finite")
                    source = self.path(stem + "_source.tmx")
                    write(source, text)
                    written = self.path(stem + ".tmx")
                    self.tiled_export(source, written)

                    # Tiled's file is in the format, with the flip bits and (infinite) chunks.
                    root = ET.parse(written).getroot()
                    self.assertIn(b"tiledversion=\"1.8.2\"", read(written))
                    datas = root.findall(".//layer/data")
                    self.assertEqual(len(datas), 4)
                    self.assertEqual(len(root.findall("group")), 2)
                    encoding, compression, _ = FORMATS[fmt]
                    for data in datas:
                        self.assertEqual(data.get("encoding"), encoding)
                        self.assertEqual(data.get("compression"), compression)
                        self.assertEqual(bool(data.findall("chunk")), infinite)
                    top = datas[2].findall("chunk") if infinite else [datas[2]]
                    gids = [g for piece in top for g in decode_gids(fmt, piece.text)]
                    self.assertIn(3 | 0x80000000, gids, "Tiled kept the flip bits")
                    self.assertIn(1 | 0x20000000, gids)

                    out = self.path(stem + ".map")
                    self.convert(written, out)
                    self.assertEqual(read(out), map_text(stem.encode(), b"1", b"", width, height,
                                                         (1, 1), tiles))

    def tiled_rewrite(self, stem, text):
        """Tiled's export of a source TMX text: (source path, Tiled's file)."""
        source = self.path(stem + "_source.tmx")
        write(source, text)
        written = self.path(stem + ".tmx")
        self.tiled_export(source, written)
        self.assertIn(b"tiledversion=\"1.8.2\"", read(written))
        return source, written

    def test_zstd_layers_tiled_wrote_at_every_size(self):
        # 128x128, 256x128 and 256x256 cells are 64 KiB x 2^k bytes of gids.
        for width, height in ((128, 128), (256, 128), (256, 256), (100, 100)):
            with self.subTest(size=(width, height)):
                rng = random.Random(width * height)
                gids = [rng.choice((1, 2, 3, 2 | 0x80000000)) for _ in range(width * height)]
                names = {1: b"A", 2: b"B", 3: b"C"}
                text = ('<?xml version="1.0" encoding="UTF-8"?>\n<map version="1.8" '
                        'orientation="orthogonal" renderorder="right-down" width="%d" height="%d" '
                        'tilewidth="32" tileheight="32" infinite="0" nextlayerid="2" '
                        'nextobjectid="1">\n<tileset firstgid="1" name="t" tilewidth="32" '
                        'tileheight="32" tilecount="3" columns="0"><tile id="0" type="A"/>'
                        '<tile id="1" type="B"/><tile id="2" type="C"/></tileset>\n'
                        '<layer id="1" name="l" width="%d" height="%d"><data %s>%s</data>'
                        '</layer>\n</map>\n' % (width, height, width, height,
                                               data_attributes("zstd"),
                                               encode_cells("zstd", gids, width)))
                stem = "zstd_%dx%d" % (width, height)
                _, written = self.tiled_rewrite(stem, text)
                data = ET.parse(written).getroot().find("layer/data")
                self.assertEqual(data.get("compression"), "zstd")
                self.assertEqual(decode_gids("zstd", data.text), gids)
                out = self.path(stem + ".map")
                self.convert(written, out)
                self.assertEqual(read(out), map_text(stem.encode(), b"1", b"", width, height,
                                                     (1, 1), [names[g & ~FLIP_BITS] for g in gids]))

    def test_layers_as_tiled_keeps_them(self):
        tileset = ('<tileset firstgid="1" name="t" tilewidth="32" tileheight="32" tilecount="3" '
                   'columns="0"><tile id="0" type="A"/><tile id="1" type="B"/>'
                   '<tile id="2" type="C"/></tileset>\n')
        head = ('<?xml version="1.0" encoding="UTF-8"?>\n<map version="1.8" '
                'orientation="orthogonal" renderorder="right-down" width="%d" height="%d" '
                'tilewidth="32" tileheight="32" infinite="%d" nextlayerid="3" '
                'nextobjectid="1">\n' + tileset)
        names = [b"A", b"B", b"C"]

        # A 3x2 layer in a 2x1 map: Tiled keeps all of it, and exports it whole to CSV.
        larger = (head % (2, 1, 0) + '<layer id="1" name="l" width="3" height="2">\n'
                  '<data encoding="csv">1,2,3,\n3,2,1</data>\n</layer>\n</map>\n')
        source, written = self.tiled_rewrite("larger", larger)
        csv = self.path("larger.csv")
        self.tiled_export(source, csv)
        rows = read(self.path("larger.csv")).decode().split()
        self.assertEqual(rows, ["0,1,2", "2,1,0"], "Tiled's CSV of the layer: tile ids")
        tiles = [names[int(v)] for row in rows for v in row.split(",")]
        for tmx in (source, written):
            out = tmx + ".map"
            self.convert(tmx, out)
            self.assertEqual(read(out), map_text(b"larger_source" if tmx == source else b"larger",
                                                 b"1", b"", 3, 2, (1, 1), tiles))

        # An infinite map whose layer holds its cells itself: Tiled reads them at (0, 0) and
        # writes them as a chunk there.
        direct = (head % (3, 1, 1) + '<layer id="1" name="l" width="3" height="1">\n'
                  '<data encoding="csv">1,2,1</data>\n</layer>\n</map>\n')
        source, written = self.tiled_rewrite("direct", direct)
        chunks = ET.parse(written).getroot().findall("layer/data/chunk")
        self.assertEqual([(c.get("x"), c.get("y")) for c in chunks], [("0", "0")])
        self.assertEqual(decode_gids("csv", chunks[0].text)[:4], [1, 2, 1, 0])
        for tmx, stem in ((source, b"direct_source"), (written, b"direct")):
            out = tmx + ".map"
            self.convert(tmx, out)
            self.assertEqual(read(out), map_text(stem, b"1", b"", 3, 1, (1, 1),
                                                 [b"A", b"B", b"A"]))

    def test_tileset_files_read_as_tiled_reads_them(self):
        """A tileset file is TSX or JSON as Tiled 1.8.2 takes it, from a TMX and from a JSON
        map alike: by its name's ending and, for .json, by what it holds. Tiled's reading is
        measured here too: its export with the tileset embedded names the tile, or names none
        where Tiled cannot read the file."""
        tsx = ('<?xml version="1.0" encoding="UTF-8"?>\n<tileset version="1.8" name="x" '
               'tilewidth="32" tileheight="32" tilecount="1" columns="0">\n'
               ' <tile id="0" type="FROMXML"/>\n</tileset>\n')
        tile = '"tilecount": 1, "columns": 0, "tiles": [{"id": 0, "type": "FROMJSON"}]'
        tsj = '{"type": "tileset", "name": "j", "tilewidth": 32, "tileheight": 32, %s}' % tile
        untyped = '{"name": "j", "tilewidth": 32, "tileheight": 32, %s}' % tile
        other = '{"type": "map", "tilewidth": 32, "tileheight": 32, %s}' % tile
        cases = [  # file name, its text, the tile Tiled reads (None: Tiled cannot read it)
            ("t.tsx", tsx, "FROMXML"),
            ("t.tsx", tsj, None),
            ("t.tsj", tsj, "FROMJSON"),
            ("t.TSJ", tsj, "FROMJSON"),
            ("t.tsj", tsx, None),
            ("t.tsj", "\ufeff" + tsj, "FROMJSON"),  # A byte order mark, which Tiled reads past
            ("t.json", tsj, "FROMJSON"),
            ("t.json", untyped, "FROMJSON"),
            ("t.json", tsx, "FROMXML"),
            ("t.json", "\ufeff" + tsj, "FROMJSON"),
            ("t.json", other, None),
            ("t.json", tsj[:-1] + ",}", None),
            ("t.tileset", tsx, "FROMXML"),
            ("t.tileset", tsj, None),
            ("tileset", tsx, "FROMXML"),
        ]
        tmx = ('<?xml version="1.0" encoding="UTF-8"?>\n<map version="1.8" '
               'orientation="orthogonal" width="1" height="1" tilewidth="32" tileheight="32" '
               'infinite="0">\n <tileset firstgid="1" source="%s"/>\n <layer id="1" name="l" '
               'width="1" height="1"><data encoding="csv">1</data></layer>\n</map>\n')
        tmj = ('{"type": "map", "orientation": "orthogonal", "width": 1, "height": 1, '
               '"tilewidth": 32, "tileheight": 32, "infinite": false, "tilesets": [{"firstgid": '
               '1, "source": "%s"}], "layers": [{"type": "tilelayer", "width": 1, "height": 1, '
               '"data": [1]}]}')
        for i, (name, text, tile) in enumerate(cases):
            folder = self.path("case%d" % i)
            os.makedirs(folder)
            write(os.path.join(folder, name), text)
            for map_name, map_text_of in (("m.tmx", tmx), ("m.tmj", tmj)):
                with self.subTest(name, map=map_name, holds=text[:9]):
                    source = os.path.join(folder, map_name)
                    write(source, map_text_of % name)
                    embedded = self.tiled_export(source, source + ".tiled.tmx", "tmx",
                                                 "--embed-tilesets")
                    types = [t.get("type") for t in ET.parse(embedded).getroot().iter("tile")]
                    self.assertEqual(types, [tile] if tile else [], "what Tiled reads")
                    res = tool("convert", source, source + ".map")
                    if tile:
                        self.assertEqual(res.returncode, 0, res.stderr)
                        self.assertIn(b"TILE %s\n" % tile.encode(), read(source + ".map"))
                    else:
                        self.assertEqual(res.returncode, 2, res.stderr)
                        self.assertIn(os.path.join(folder, name).encode(), res.stderr)

    # ---- What cannot be converted ----

    def test_errors_write_nothing(self):
        grid = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<map version="1.8" orientation="%s" width="1" height="1" tilewidth="%d" '
                'tileheight="%d" infinite="0">\n'
                '<tileset firstgid="1" name="t"><tile id="0" type="LAVA"/></tileset>\n'
                '%s'
                '<layer id="1" name="l" width="1" height="1">\n'
                '<data encoding="csv">%d</data>\n</layer>\n</map>\n')
        wide = (grid.replace('name="l" width="1"', 'name="l" width="2"')
                .replace(">%d</data>", ">%d,1</data>") % ("orthogonal", 32, 32, "", 1))
        cases = [  # name, TMX text, extra arguments, line in the message, words in it
            ("isometric", grid % ("isometric", 32, 32, "", 1), [], 2, "isometric"),
            ("hexagonal", grid % ("hexagonal", 32, 32, "", 1), [], 2, "hexagonal"),
            ("16x16 grid", grid % ("orthogonal", 16, 16, "", 1), [], 2, "16x16"),
            ("bad gid", grid % ("orthogonal", 32, 32, "", 7), [], 5, "gid 7"),
            ("missing tileset", grid % ("orthogonal", 32, 32,
                                        '<tileset firstgid="2" source="gone.tsx"/>\n', 1),
             [], 4, "gone.tsx"),
            ("malformed XML", grid.replace("</layer>", "") % ("orthogonal", 32, 32, "", 1),
             [], 7, "malformed XML"),
            ("a 2x1 layer, --max-cells 1", wide, ["--max-cells", "1"], 2,
             "the map is 2x1 cells, more than the 1 cells"),
        ]
        self.assert_refused(cases, "bad.tmx")
        # With --force the 16x16 map converts, and with --max-cells 2 the 2x1 map.
        write(self.path("small.tmx"), grid % ("orthogonal", 16, 16, "", 1))
        self.convert(self.path("small.tmx"), self.path("small.map"), "--force")
        self.assertIn(b"TILE LAVA\n", read(self.path("small.map")))
        write(self.path("wide.tmx"), wide)
        self.convert(self.path("wide.tmx"), self.path("wide.map"), "--max-cells", "2")
        self.assertIn(b"MAPSIZE 2x1\n", read(self.path("wide.map")))

    def test_files_of_no_map_are_refused(self):
        """A file with no MAPSIZE and no TILE line, random bytes too, is refused with check's
        errors for it, for TMX and JSON alike, and nothing is written; a map of 0x0 or of tiles
        alone still converts."""
        rng = random.Random(26)
        noise = bytes(rng.randrange(256) for _ in range(20000)).replace(b"\nMAPSIZE", b"")
        self.assertNotIn(b"TILE ", noise)
        cases = [  # name, bytes, refused
            ("random", noise, True),
            ("empty", b"", True),
            ("fields alone", b"MAPNAME x\nMAPSCAL 1x1\n", True),
            ("0x0", b"MAPSIZE 0x0\nMAPSCAL 1x1\n", False),
            ("tiles alone", b"TILE WALL\n", False),
        ]
        for name, text, refused in cases:
            source = self.path(name.replace(" ", "_") + ".map")
            write(source, text)
            for ext in (".tmx", ".json"):
                with self.subTest(name, out=ext):
                    out = source + ext
                    res = tool("convert", source, out)
                    if not refused:
                        self.assertEqual(res.returncode, 0, res.stderr)
                        continue
                    self.assertEqual(res.returncode, 2, res.stderr)
                    self.assertFalse(os.path.exists(out))
                    lines = res.stderr.decode(errors="replace").splitlines()
                    prefix = "dravel-map convert: %s: " % source
                    self.assertEqual(lines[0], prefix + "holds no map (no MAPSIZE line and no "
                                     "TILE line), so it is not converted; check finds:")
                    # check's own errors for the file, as check says them.
                    checked = tool("check", source).stdout.decode(errors="replace").splitlines()
                    errors = [l.split(": error: ", 1)[1] for l in checked if ": error: " in l
                              and l.startswith(source + ":0:")]
                    self.assertIn("no MAPSIZE line: with width 0 the game puts every tile on a "
                                  "row of its own", errors)
                    self.assertEqual([l for l in lines[1:] if ": error: " in l],
                                     [prefix + "error: " + e for e in errors])

    def test_wrong_command_lines(self):
        write(self.path("a.map"), map_text(b"a", b"1", b"me", 1, 1, (1, 1), [b"WALL"]))
        self.convert(self.path("a.map"), self.path("a.tmx"))
        for args in (["convert"], ["convert", self.path("a.map")],
                     ["convert", self.path("a.map"), self.path("b.txt")],
                     ["convert", self.path("a.map"), self.path("b.map")],
                     ["convert", self.path("missing.map"), self.path("b.tmx")],
                     ["convert", self.path("a.map"), self.path("no", "such", "dir.tmx")],
                     ["convert", self.path("a.map"), self.path("b.tmx"), "--no-textures",
                      "--textures", TEXTURES],
                     ["convert", self.path("a.map"), self.path("b.tmx"), "--layer-format", "xml"],
                     ["convert", self.path("a.map"), self.path("b.json"), "--layer-format", "csv"],
                     ["convert", self.path("a.tmx"), self.path("b.map"), "--layer-format", "csv"]):
            with self.subTest(args=args[1:]):
                res = tool(*args)
                self.assertEqual(res.returncode, 2, res)
                self.assertTrue(res.stderr.strip(), "a wrong command line says why")
                for out in ("b.map", "b.tmx", "b.json"):
                    self.assertFalse(os.path.exists(self.path(out)), out)
        res = tool("convert", "--help")
        self.assertEqual(res.returncode, 0)
        self.assertIn(b"IN OUT", res.stdout)
        self.assertIn(b".tmx", res.stdout)

    # ---- Killed part way ----

    def test_killed_convert_leaves_no_partial_file(self):
        rows = [b"TILE WALL", b"TILE FLOOR", b"TILE LAVA"] * 333334
        big = self.path("big.map")
        write(big, b"MAPNAME big\nMAPVERS 1\nMAPAUTH me\nMAPSIZE 1000x1000\nMAPSCAL 1x1\nMAP\n"
              + b"\n".join(rows) + b"\nENDMAP\n")
        out = self.path("big.tmx")
        old = b"<!-- the old file -->\n"
        outcomes = set()
        for delay in (0.0, 0.01, 0.02, 0.04, 0.06, 0.09, 0.15):
            for sig in (signal.SIGTERM, signal.SIGKILL, signal.SIGINT):
                write(out, old)
                proc = subprocess.Popen([TOOL, "convert", big, out, "--textures", TEXTURES],
                                        stderr=subprocess.DEVNULL)
                time.sleep(delay)
                proc.send_signal(sig)
                proc.wait(TIMEOUT)
                data = read(out)
                if data == old:
                    outcomes.add("untouched")
                else:
                    self.assertTrue(data.endswith(b"</layer>\n</map>\n"), (delay, sig))
                    outcomes.add("complete")
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["big.map", "big.tmx", "home", "runtime"])
        self.assertIn("untouched", outcomes, "no kill landed during the conversion")


TILESET = ('<tileset firstgid="1" name="t" tilewidth="32" tileheight="32" tilecount="2" '
           'columns="0"><tile id="0" type="A"/><tile id="1" type="B"/></tileset>\n')


def hostile_map(body, width=1, height=1, infinite=0, properties=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<map version="1.8" orientation="orthogonal" '
            'width="%d" height="%d" tilewidth="32" tileheight="32" infinite="%d">\n%s%s%s'
            '</map>\n' % (width, height, infinite, properties, TILESET, body))


def base64_layer(compression, raw, width=1, height=1):
    return ('<layer id="1" name="l" width="%d" height="%d"><data encoding="base64" '
            'compression="%s">%s</data></layer>\n'
            % (width, height, compression, base64.b64encode(raw).decode()))


class HostileTmxTest(unittest.TestCase):
    """Files made to crash convert or exhaust its memory: each converts or is refused with
    exit status 2 and a message, within a memory bound measured against a plain map converted
    side by side."""

    def setUp(self):
        self.assertTrue(os.access(TOOL, os.X_OK), "tool not built: %s" % TOOL)
        self.dir = working_folder(self, "dravel-hostile-")
        plain = os.path.join(self.dir, "plain.tmx")
        write(plain, hostile_map('<layer id="1" name="l" width="1" height="1">'
                                 '<data encoding="csv">1</data></layer>\n'))
        status, _, err, self.baseline_mb = run_measured(["convert", plain, plain + ".map"])
        self.assertEqual(status, 0, err)

    def test_hostile_files(self):
        zeros = bytes(64 << 20)

        def deflated(wbits):  # 1 GB of empty cells, about a MB compressed
            z = zlib.compressobj(9, zlib.DEFLATED, wbits)
            return b"".join(z.compress(zeros) for _ in range(16)) + z.flush()
        one_then_zeros = gzip.compress(b"\x01\0\0\0", mtime=0) + deflated(31)
        deep = 200000
        groups = "<group>" * deep + ('<layer id="1" name="l" width="1" height="1">'
                                     '<data encoding="csv">2</data></layer>') + "</group>" * deep
        chunk = '<chunk x="%d" y="0" width="1" height="1">1</chunk>'
        zstd_chunks = ('<layer id="1" name="l"><data encoding="base64" compression="zstd">\n'
                       '<chunk x="0" y="0" width="32768" height="32768">%s</chunk>\n'
                       '<chunk x="40000" y="0" width="1" height="1">%s</chunk>\n</data></layer>\n'
                       % (base64.b64encode(zstd_empty_cells(32768 * 32768)).decode(),
                          base64.b64encode(zstd_compress(b"\x01\0\0\0")).decode()))
        # name, TMX text, exit status, words in the message or the map's tiles, and the memory
        # it may take above the plain file's (MB)
        cases = [
            ("groups 200000 deep", hostile_map(groups), 0, [b"B"], 400),
            ("tilecount 2^63-1",
             hostile_map('<layer id="1" name="l"><data encoding="csv">1</data></layer>\n',
                         properties='<properties><property name="width" type="int" value="1"/>'
                                    '<property name="height" type="int" value="1"/>'
                                    '<property name="tilecount" type="int" '
                                    'value="9223372036854775807"/></properties>\n'),
             2, ":3: the map property \"tilecount\" is not a count", 400),
            ("cells 2^32 columns apart",
             hostile_map('<layer id="1" name="l"><data encoding="csv">%s%s</data></layer>\n'
                         % (chunk % -2147483647, chunk % 2147483647), infinite=1),
             2, ":2: the cells in use span 4294967295x1", 400),
            ("gzip member after the cell", hostile_map(base64_layer("gzip", one_then_zeros)),
             2, ":4: the layer data does not hold 1 cells: it goes on past them", 400),
            ("zstd bomb", hostile_map(base64_layer("zstd", zstd_compress(zeros))),  # 64 MB
             2, "it goes on past them", 400),
            ("zlib bomb in a layer larger than the map",
             hostile_map(base64_layer("zlib", deflated(15), 4096, 4096)),
             2, "it goes on past them", 400),
            # Only the cells in use are laid out: an empty chunk costs its bytes.
            ("a zstd chunk of 32768x32768 empty cells beside a 1x1 chunk",
             hostile_map(zstd_chunks, infinite=1), 0, [b"A"], 64),
        ]
        # Written before any is converted. (The peak memory of a child counts the peak of this
        # process when it forked, so this process holds little.)
        for i, (_, text, _, _, _) in enumerate(cases):
            write(os.path.join(self.dir, "hostile%d.tmx" % i), text)
        del zeros, one_then_zeros, groups, zstd_chunks
        cases = [(name, i, expected, outcome, memory)
                 for i, (name, _, expected, outcome, memory) in enumerate(cases)]
        for name, i, expected, outcome, memory in cases:
            with self.subTest(name):
                source = os.path.join(self.dir, "hostile%d.tmx" % i)
                out = os.path.join(self.dir, "hostile.map")
                if os.path.exists(out):
                    os.remove(out)
                status, _, err, peak_mb = run_measured(["convert", source, out])
                err = err.decode(errors="replace")
                self.assertEqual(status, expected, err)
                if expected == 0:
                    self.assertEqual(read(out), map_text(b"hostile%d" % i, b"1", b"", 1, 1,
                                                         (1, 1), outcome))
                else:
                    self.assertIn("dravel-map convert: " + source, err)
                    self.assertIn(outcome, err)
                    self.assertFalse(os.path.exists(out))
                self.assertLess(peak_mb, self.baseline_mb + memory, "%s: %.0f MB" % (name, peak_mb))

    def test_one_tileset_named_many_times_is_read_once(self):
        tiles = "".join('<tile id="%d" type="T%d"/>\n' % (i, i) for i in range(20000))
        write(os.path.join(self.dir, "big.tsx"),
              '<?xml version="1.0" encoding="UTF-8"?>\n<tileset name="big" tilewidth="32" '
              'tileheight="32" tilecount="20000" columns="0">\n%s</tileset>\n' % tiles)
        peaks = {}
        for references in (1, 100):
            body = "".join('<tileset firstgid="%d" source="%s"/>\n'
                           % (1 + 20000 * i, "big.tsx" if i % 2 else "./big.tsx")
                           for i in range(references))
            body += ('<layer id="1" name="l" width="2" height="1"><data encoding="csv">1,%d'
                     '</data></layer>\n' % (20000 * references))
            source = os.path.join(self.dir, "refs%d.tmx" % references)
            write(source, '<?xml version="1.0" encoding="UTF-8"?>\n<map version="1.8" '
                          'orientation="orthogonal" width="2" height="1" tilewidth="32" '
                          'tileheight="32" infinite="0">\n%s</map>\n' % body)
            status, _, err, peaks[references] = run_measured(["convert", source, source + ".map"])
            self.assertEqual(status, 0, err)
            self.assertIn(b"TILE T0\nTILE T19999\n", read(source + ".map"))
        # Read and parsed once, a tileset costs the same named once or a hundred times.
        self.assertLess(peaks[100], peaks[1] * 1.5 + 20, peaks)

    def tileset_map(self, kind, count):
        """A 1x1 map of count tiles named in a tileset of its own, or in a .tsj ("spaced")
        whose names hold a space but for the one the cell uses: (path, the tile's name)."""
        if kind == "inline":
            tiles = "".join('  <tile id="%d">\n   <properties>\n    <property name="dravel" '
                            'value="N%d"/>\n   </properties>\n  </tile>\n' % (i, i)
                            for i in range(count))
            tileset, gid, name = '<tileset firstgid="1" name="t">\n%s</tileset>' % tiles, \
                count, "N%d" % (count - 1)
        else:
            tiles = "".join('  {"id": %d, "type": "N %d"},\n' % (i, i) for i in range(count))
            write(os.path.join(self.dir, "spaced%d.tsj" % count),
                  '{"type": "tileset", "name": "t", "tilewidth": 32, "tileheight": 32, '
                  '"tiles": [\n%s  {"id": %d, "type": "LAST"}]}' % (tiles, count))
            tileset, gid, name = '<tileset firstgid="1" source="spaced%d.tsj"/>' % count, \
                count + 1, "LAST"
        path = os.path.join(self.dir, "%s%d.tmx" % (kind, count))
        write(path, '<?xml version="1.0" encoding="UTF-8"?>\n<map version="1.8" '
                    'orientation="orthogonal" width="1" height="1" tilewidth="32" '
                    'tileheight="32" infinite="0">\n%s\n<layer id="1" name="l" width="1" '
                    'height="1"><data encoding="csv">%d</data></layer>\n</map>\n'
                    % (tileset, gid))
        return path, name

    def test_tilesets_of_many_tiles(self):
        """The tool names the cell of a 1x1 map from a tileset of 10^5 tiles, of the map's own
        and in a .tsj whose other names hold a space. That their lines are counted through
        once is convert_test.cpp's TiledImport.LinesCountedThroughOnce; the time,
        bench/tiled_lines_bench.cpp's."""
        for kind in ("inline", "spaced"):
            with self.subTest(kind):
                path, name = self.tileset_map(kind, 100000)
                res = tool("convert", path, path + ".map")
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertIn(b"TILE %s\n" % name.encode(), read(path + ".map"))

if __name__ == "__main__":
    main(verbosity=2)
