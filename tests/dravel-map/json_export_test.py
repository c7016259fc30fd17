"""dravel-map convert X.map X.tmj / X.json against the real Tiled 1.8.2, run headless.

- Tiled's JSON of our TMX is our JSON: `tiled --export-map json` of the TMX that convert wrote
  of a map parses to the same document as convert's JSON of the same map (cells, grid, tiles
  with their names, images and properties, map properties), on the fixtures and on generated maps
  (names with any bytes, the empty name, partial rows, enemies, zero, negative and very wide
  sizes). The map properties also hold the map's own fields, escaped.
- Tiled reads our JSON: Tiled's export of convert's JSON is the same document again, its TMX
  export finds the images and converts back to the original map, byte for byte.
- The JSON is valid for any bytes: texts, names and a textures folder with every byte a map
  or a path can hold give JSON that strict UTF-8 decoding and strict parsing (no control
  characters in strings, no duplicate members) accept.
- A textures folder whose path Tiled cannot open (not UTF-8, or control bytes in a TMX) gives a
  warning and a TMX or JSON that Tiled still opens, the images missing, never one it refuses.

Environment: DRAVEL_MAP_BIN (the tool), DRAVEL_SOURCE_DIR (the repository), TILED (default
tiled).
"""

import json
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.fixtures import (  # noqa: E402
    GAME_TEXTURES as TEXTURES, map_file_text as map_text, read_bytes as read, SOURCE_DIR,
    write_file as write)
from xharness.map_tool import run_map_tool as tool  # noqa: E402
from xharness.tiled_maps import TiledTestCase  # noqa: E402
from xharness.runner import main  # noqa: E402

# Every byte a map's text or tile name can hold: a value ends at a space or a line feed.
MAP_BYTES = bytes(b for b in range(256) if b not in b" \n")
# Fixtures in the map writer's own form: converted and back, they are the same bytes.
WRITER_FORM_FIXTURES = {"data_three_by_two", "data_enemies", "dm_scale"}


def strict_json(data):
    """The document of a JSON file's bytes, or an AssertionError: the bytes must be well-formed
    UTF-8 (no surrogates), strings must hold no raw control characters, and no object may name
    a member twice."""
    text = data.decode("utf-8")  # Strict: json.loads(bytes) would let surrogates through

    def no_duplicates(pairs):
        names = [name for name, _ in pairs]
        assert len(names) == len(set(names)), "a member named twice: %r" % names
        return dict(pairs)

    def no_constants(name):
        raise AssertionError("not JSON: %s" % name)
    return json.loads(text, strict=True, object_pairs_hook=no_duplicates,
                      parse_constant=no_constants)


def unescape(text):
    """The bytes of a text escaped for Tiled: "%XX" with two hex digits is that byte."""
    raw = text.encode("utf-8")
    out = bytearray()
    i = 0
    while i < len(raw):
        pair = raw[i + 1:i + 3]
        if raw[i:i + 1] == b"%" and len(pair) == 2 and all(c in b"0123456789abcdefABCDEF"
                                                           for c in pair):
            out.append(int(pair, 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


def properties(container):
    return {p["name"]: (p["type"], p["value"]) for p in container.get("properties", [])}


def enemies_of(document):
    """The enemies a JSON map's layer "enemies" holds, spelt out from its point objects: the
    "dravel" property's value, else NAME_COLUMN_ROW of the cell the point lies in."""
    layers = [layer for layer in document["layers"] if layer["type"] == "objectgroup"]
    if not layers:
        return []
    layer, = layers
    assert layer["name"] == "enemies", layer["name"]
    out = []
    for obj in layer["objects"]:
        assert obj["point"], obj
        kept = properties(obj).get("dravel")
        if kept:
            out.append(unescape(kept[1]))
        else:
            out.append(unescape(obj["name"]) + b"_%d_%d" % (obj["x"] // document["tilewidth"],
                                                            obj["y"] // document["tileheight"]))
    return out


class JsonExportTest(TiledTestCase):
    work_prefix = "dravel-json-export-"

    def maps(self):
        """{stem: (map text, name, author, version, enemies)}: the fixtures and generated odd
        maps, the texts as the map file holds them."""
        maps = {}
        for folder in (("tests", "data"), ("tests", "data", "broken"), ("maps",),
                       ("tests", "dravel-map", "data"), ("tests", "dravel-map", "data", "check")):
            for entry in sorted(os.listdir(os.path.join(SOURCE_DIR, *folder))):
                if entry.endswith(".map"):
                    stem = "_".join(folder[1:] + (entry[:-4],))
                    maps[stem] = (read(os.path.join(SOURCE_DIR, *folder, entry)), None, None,
                                  None, None)
        assert len(maps) >= 12 and WRITER_FORM_FIXTURES <= maps.keys(), maps.keys()
        odd = [b"WALL", b"FLOOR", b"", b"LAVA", b"%41", b"a&<>\"'\\/", b"\x01\x7f", b"\xff",
               b"Mur_\xc3\xa9", b"\xef\xbf\xbe", b"\xe2\x80\xa8", b"\xed\xa0\x80", b"\r", b"x,y",
               b"\xc2\x85", b"\xf0\x9f\x98\x80", b"\xc0\xaf"]
        rng = random.Random(15)
        shapes = [  # width, height, tiles: full, width 0, negative, more, partial last row,
            (4, 3, 12), (0, 5, 4), (-2, -2, 3), (3, 1, 7), (5, 5, 13),  # very wide, none
            (70000, 1, 5), (2, 2, 0)]
        for i, (width, height, count) in enumerate(shapes):
            tiles = [rng.choice(odd) for _ in range(count)]
            enemies = [b"imp", b"", b"o,gre", b"\xc3\xa9%", b"\x00\""] if i % 2 else []
            name, version, author = b"n%d\x02\xff" % i, b"v\r%\t", b"<me>&\"\\"
            maps["odd%d" % i] = (map_text(name, version, author, width, height, (2, -1),
                                          tiles, enemies), name, author, version, enemies)
        return maps

    # ---- Tiled's JSON of our TMX ----

    def test_tiled_json_of_our_tmx_is_our_json(self):
        for stem, (text, name, author, version, enemies) in self.maps().items():
            with self.subTest(stem):
                original = self.path(stem + ".map")
                write(original, text)
                for extension in (".tmx", ".tmj", ".json"):
                    self.convert(original, self.path(stem + extension))
                # In the same folder as ours, so that the image paths are the same too.
                theirs = self.path(stem + ".tiled.json")
                self.tiled_export(self.path(stem + ".tmx"), theirs, "json")

                ours = strict_json(read(self.path(stem + ".tmj")))
                self.assertEqual(read(self.path(stem + ".json")), read(self.path(stem + ".tmj")))
                self.assertEqual(ours, strict_json(read(theirs)))

                # What the document holds, apart from Tiled: the map's texts, the images.
                props = properties(ours)
                if name is not None:
                    self.assertEqual(unescape(props["name"][1]), name)
                    self.assertEqual(unescape(props["author"][1]), author)
                    self.assertEqual(unescape(props["version"][1]), version)
                    self.assertNotIn("enemies", props)  # Objects now
                    self.assertEqual(enemies_of(ours), enemies)
                self.assertEqual(props["scale"][0], "string")
                self.assertEqual(props["tilecount"][0], "int")
                layer = ours["layers"][0]
                self.assertEqual(len(ours["layers"]), 2 if b"\nENEMY " in text else 1)
                self.assertEqual(len(layer["data"]), layer["width"] * layer["height"])
                images = [t["image"] for t in ours["tilesets"][0]["tiles"] if "image" in t]
                self.assertEqual(len(images), 2)
                for image in images:
                    self.assertTrue(os.path.exists(self.path(image)), image)

        # Without the images (a warning each), the tiles refer to them without a size.
        with self.subTest("textures missing"):
            for extension in (".tmx", ".json"):
                res = tool("convert", self.path("dm_scale.map"), self.path("bare" + extension),
                           "--textures", self.path("none"))
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertEqual(res.stderr.count(b"warning: "), 2, res.stderr)
            self.tiled_export(self.path("bare.tmx"), self.path("bare.tiled.json"), "json")
            ours = strict_json(read(self.path("bare.json")))
            self.assertEqual(ours, strict_json(read(self.path("bare.tiled.json"))))
            self.assertEqual([sorted(t) for t in ours["tilesets"][0]["tiles"][:2]],
                             [["id", "image", "properties"]] * 2)

    # ---- Tiled reading our JSON ----

    def test_tiled_reads_our_json(self):
        for stem, (text, name, *_) in self.maps().items():
            with self.subTest(stem):
                original = self.path(stem + ".map")
                write(original, text)
                ours = self.path(stem + ".json")
                self.convert(original, ours)
                # Another folder: Tiled rewrites the image paths, and must have found the images.
                again = self.path("tiled", stem + ".json")
                self.tiled_export(ours, again)
                mine, theirs = strict_json(read(ours)), strict_json(read(again))
                for document in (mine, theirs):
                    for tile in document["tilesets"][0]["tiles"]:
                        if "image" in tile:
                            tile["image"] = os.path.basename(tile["image"])
                self.assertEqual(theirs, mine)
                for tile in strict_json(read(again))["tilesets"][0]["tiles"]:
                    if "image" in tile:
                        self.assertTrue(os.path.exists(self.path("tiled", tile["image"])),
                                        tile["image"])

                back_tmx = self.path("tiled", stem + ".tmx")
                self.tiled_export(ours, back_tmx)
                back = self.path("tiled", stem + ".map")
                self.convert(back_tmx, back)
                # The map as convert writes it: a fixture's malformed lines are left out, and
                # a map in the writer's own form comes back byte for byte.
                self.convert(original, self.path(stem + ".tmx"))
                expected = self.path(stem + ".expected.map")
                self.convert(self.path(stem + ".tmx"), expected)
                if name is not None or stem in WRITER_FORM_FIXTURES:
                    self.assertEqual(read(expected), text)
                self.assertEqual(read(back), read(expected))

    # ---- Valid JSON for any bytes ----

    def test_any_bytes_give_valid_json(self):
        # Every byte alone and in runs, as texts, enemies and tile names.
        singles = [bytes([b]) for b in MAP_BYTES]
        runs = [MAP_BYTES, MAP_BYTES[::-1], b"\xc3" * 3, b"\xf0\x9f\x98", b"\\u0041\\\"\\"]
        text = map_text(MAP_BYTES, MAP_BYTES[::-1], b"\x00\x1f\x7f\\\"", 16, 16, (1, 1),
                        singles + runs, runs + singles)
        source = self.path("bytes.map")
        write(source, text)
        # A textures folder whose path has bytes to escape, one of them not UTF-8.
        for folder in (b"q\"\\\x01\t\xc3\xa9 x", b"raw\xff\xfe"):
            textures = os.path.join(os.fsencode(self.dir), folder)
            os.makedirs(textures, exist_ok=True)
            for image in ("wall_brick.png", "floor.png"):
                shutil.copy(os.path.join(TEXTURES, image), os.path.join(textures, image.encode()))
            with self.subTest(folder=folder):
                out = self.path("bytes.tmj")
                res = tool("convert", source, out, "--textures", textures)
                self.assertEqual(res.returncode, 0, res.stderr)
                document = strict_json(read(out))
                props = properties(document)
                self.assertEqual(unescape(props["name"][1]), MAP_BYTES)
                self.assertEqual(unescape(props["version"][1]), MAP_BYTES[::-1])
                self.assertEqual(enemies_of(document), runs + singles)
                tiles = {t["id"]: properties(t)["dravel"][1]
                         for t in document["tilesets"][0]["tiles"]}
                names = [tiles[g - 1] if g else "" for g in document["layers"][0]["data"]]
                self.assertEqual([unescape(n) for n in names[:len(singles) + len(runs)]],
                                 singles + runs)
                images = [t["image"] for t in document["tilesets"][0]["tiles"] if "image" in t]
                if folder.startswith(b"q"):  # UTF-8: the very path, found from the file
                    for image in images:
                        self.assertTrue(os.path.exists(self.path(image)), image)
                        self.assertIn(folder.decode(), image)

    def test_image_paths_tiled_cannot_open(self):
        """Tiled opens files by UTF-8 names, and XML holds no control bytes: a textures folder
        whose path a file cannot name for Tiled gives a warning and a file Tiled still opens
        (the images missing), never one it refuses."""
        source = self.path("room.map")
        text = map_text(b"room", b"1", b"me", 2, 1, (1, 1), [b"WALL", b"LAVA"], [b"imp"])
        write(source, text)
        cases = [  # textures folder, output, whether Tiled can find the images by it
            (b"raw\xff", ".tmx", False), (b"raw\xff", ".json", False),
            (b"ctl\x01", ".tmx", False), (b"ctl\x01", ".json", True),
            (b"fine\xc3\xa9", ".tmx", True), (b"fine\xc3\xa9", ".tmj", True)]
        for folder, extension, found in cases:
            with self.subTest(folder=folder, out=extension):
                textures = os.path.join(os.fsencode(self.dir), folder)
                os.makedirs(textures, exist_ok=True)
                for image in ("wall_brick.png", "floor.png"):
                    shutil.copy(os.path.join(TEXTURES, image),
                                os.path.join(textures, image.encode()))
                out = self.path("room" + extension)
                res = tool("convert", source, out, "--textures", textures)
                self.assertEqual(res.returncode, 0, res.stderr)
                warned = b"warning: Tiled cannot open a file by this path" in res.stderr
                self.assertEqual(warned, not found, res.stderr)
                if not found:
                    self.assertEqual(res.stderr.count(b"\n"), 2, res.stderr)  # One an image

                # Tiled opens the file and it converts back to the map.
                back_tmx = self.path("tiled", "room.tmx")
                self.tiled_export(out, back_tmx)
                back = self.path("tiled", "room.map")
                self.convert(back_tmx, back)
                self.assertEqual(read(back), text)
                # (Tiled's JSON reader gives a tile without an image an empty embedded one.)
                sources = [line for line in read(back_tmx).split(b"\n")
                           if b"<image" in line and b"source=" in line]
                self.assertEqual(len(sources), 2)
                self.assertEqual(all(b"width=" in line for line in sources), found, sources)


if __name__ == "__main__":
    main(verbosity=2)
