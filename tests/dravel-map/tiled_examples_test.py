"""dravel-map convert on every example map that Tiled 1.8.2 ships (/usr/share/doc/tiled/examples).

The examples are copied into the test's folder (Debian gzips the larger ones; they are unpacked
there). Each orthogonal map converts (with --force where its grid is not 32x32) to the cells
that Tiled itself reads from it: Tiled exports the map as JSON with its tilesets embedded, and
the test flattens Tiled's layers and names each cell by its tile (its "dravel" property, its
image, its type) or, for a tile without a name, after its tileset (DESERT_30). Every tileset
whose unnamed tiles are used is reported once on standard error, with its cell count, and the
exit status stays 0. The isometric, staggered and hexagonal maps are refused with the message
that says so, and nothing is written.

Environment: DRAVEL_MAP_BIN (the tool), TILED (default tiled), TILED_EXAMPLES (default
/usr/share/doc/tiled/examples).
"""

import base64
import gzip
import json
import os
import re
import shutil
import sys
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.fixtures import read_bytes as read  # noqa: E402
from xharness.map_tool import run_map_tool  # noqa: E402
from xharness.tiled_maps import TiledTestCase  # noqa: E402
from xharness.runner import main  # noqa: E402

EXAMPLES = os.environ.get("TILED_EXAMPLES", "/usr/share/doc/tiled/examples")
GID_MASK = 0x0FFFFFFF


def unpacked_examples(folder):
    """The examples copied into folder, each .gz file unpacked beside it; the .tmx paths."""
    shutil.copytree(EXAMPLES, folder)
    for parent, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".gz"):
                path = os.path.join(parent, name)
                with gzip.open(path) as packed, open(path[:-3], "wb") as out:
                    out.write(packed.read())
                os.remove(path)
    return sorted(os.path.join(parent, name) for parent, _, files in os.walk(folder)
                  for name in files if name.endswith(".tmx"))


def tileset_tile_name(tileset, local):
    name = bytearray(tileset.encode())
    for i, c in enumerate(name):
        if ord("a") <= c <= ord("z"):
            name[i] = c - 32
        elif c <= 0x20 or c == 0x7F:
            name[i] = ord("_")
    return bytes(name) + b"_%d" % local


def image_name(source):
    stem = os.path.splitext(os.path.basename(source))[0]
    return {"wall_brick": "WALL", "floor": "FLOOR"}.get(stem, stem.upper()).encode()


def layer_gids(layer):
    data = layer["data"]
    if isinstance(data, list):
        return data
    raw = base64.b64decode(data)
    if layer.get("compression") in ("zlib", "gzip"):
        raw = zlib.decompress(raw, 47)
    else:
        assert layer.get("compression", "") == "", layer.get("compression")
    return [int.from_bytes(raw[i:i + 4], "little") for i in range(0, len(raw), 4)]


def tiled_cells(map_json):
    """The cells Tiled reads from a finite map (its JSON export, tilesets embedded): the name of
    each cell, row by row, and per tileset the cells named after it."""
    tilesets = sorted(map_json["tilesets"], key=lambda t: t["firstgid"])

    def name_of(gid):
        tileset = [t for t in tilesets if t["firstgid"] <= gid][-1]
        local = gid - tileset["firstgid"]
        tile = {t["id"]: t for t in tileset.get("tiles", [])}.get(local, {})
        for prop in tile.get("properties", []):
            if prop["name"] == "dravel":
                return prop["value"].encode(), None
        if "image" in tile:
            return image_name(tile["image"]), None
        if tile.get("type") or tile.get("class"):
            return (tile.get("type") or tile.get("class")).encode(), None
        return tileset_tile_name(tileset["name"], local), tileset["name"]

    width, height = map_json["width"], map_json["height"]
    cells = [0] * (width * height)
    shown = [layer for layer in map_json["layers"] if layer["visible"]]
    while shown:  # Bottom first; the layers of a shown group in its place
        layer = shown.pop(0)
        if layer["type"] == "group":
            shown[0:0] = [child for child in layer["layers"] if child["visible"]]
        elif layer["type"] == "tilelayer":
            assert (layer["width"], layer["height"]) == (width, height), layer["name"]
            for i, gid in enumerate(layer_gids(layer)):
                if gid & GID_MASK:
                    cells[i] = gid & GID_MASK
    names, unnamed = [], {}
    for gid in cells:
        name, tileset = name_of(gid) if gid else (b"", None)
        names.append(name)
        if tileset is not None:
            unnamed[tileset] = unnamed.get(tileset, 0) + 1
    return names, unnamed


def tiled_objects(map_json):
    """The objects of every object layer of Tiled's JSON of a map, shown or hidden, in groups or
    not, in order, each with its layer's name."""
    out, layers = [], list(map_json["layers"])
    while layers:
        layer = layers.pop(0)
        if layer["type"] == "group":
            layers[0:0] = layer["layers"]
        elif layer["type"] == "objectgroup":
            out += [(layer["name"], obj) for obj in layer["objects"]]
    return out


def map_enemies(path):
    """The ENEMY values of a .map file."""
    return [line[6:] for line in read(path).split(b"\n") if line.startswith(b"ENEMY ")]


def map_tiles(path):
    """(width, height, tile names) of a .map file."""
    lines = read(path).split(b"\n")
    size = [line for line in lines if line.startswith(b"MAPSIZE ")][0][8:]
    width, height = (int(v) for v in size.split(b"x"))
    return width, height, [line[5:] for line in lines if line.startswith(b"TILE ")]


class TiledExamplesTest(TiledTestCase):
    work_prefix = "dravel-tiled-examples-"

    def setUp(self):
        super().setUp()
        # Not a skip: the package tiled installs them, and without them nothing is proved.
        self.assertTrue(os.path.isdir(EXAMPLES), "Tiled's examples are not in " + EXAMPLES)
        self.maps = unpacked_examples(self.path("examples"))

    def tiled_json(self, tmx):
        out = self.tiled("--export-map", "--embed-tilesets", "json", tmx, tmx[:-4] + ".tiled.json")
        with open(out, encoding="utf-8") as f:
            return json.load(f)

    def test_every_example_map_converts_as_tiled_reads_it_or_is_refused(self):
        self.assertGreaterEqual(len(self.maps), 17)
        converted = refused = 0
        for tmx in self.maps:
            with self.subTest(map=os.path.relpath(tmx, self.dir)):
                root = ET.parse(tmx).getroot()
                orientation = root.get("orientation", "orthogonal")
                grid = (int(root.get("tilewidth")), int(root.get("tileheight")))
                out = tmx[:-4] + ".map"
                force = ["--force"] if grid != (32, 32) else []
                result = run_map_tool("convert", tmx, out, *force)
                stderr = result.stderr.decode(errors="replace")
                if orientation != "orthogonal":
                    self.assertEqual(result.returncode, 2, stderr)
                    self.assertIn("%s:2: the map is %s; only orthogonal maps can be converted"
                                  % (os.path.basename(tmx), orientation), stderr)
                    self.assertFalse(os.path.exists(out))
                    refused += 1
                    continue
                self.assertEqual(result.returncode, 0, stderr)
                map_json = self.tiled_json(tmx)
                names, unnamed = tiled_cells(map_json)
                # Every object Tiled reads is an enemy, in order; those warned of are named
                # with their layer.
                objects = tiled_objects(map_json)
                self.assertEqual(len(map_enemies(out)), len(objects), stderr)
                object_warnings = re.findall(
                    r"warning: the object \"[^\"]*\" \(id (\d+)\) of the layer \"([^\"]*)\" "
                    r"(?:lies outside the \d+x\d+ grid; it is kept as the enemy \"[^\"]*\", which "
                    r"stands on no cell|is kept as the enemy \"[^\" ]*\", with '_' for each space "
                    r"or line feed, which a map file cannot hold)$", stderr, re.M)
                known = {(str(obj["id"]), layer) for layer, obj in objects}
                self.assertLessEqual(set(object_warnings), known, stderr)
                width, height, tiles = map_tiles(out)
                self.assertEqual((width, height), (root.get("width") and int(root.get("width")),
                                                   int(root.get("height"))))
                self.assertEqual(tiles, names)
                warnings = re.findall(
                    r"warning: (\d+) cells? uses? tiles of the tileset \"([^\"]*)\" that have no "
                    r"dravel name; they are named ([^ ]*)_<id>, which the game does not draw "
                    r"\(give the tiles a \"dravel\" property such as WALL\)", stderr)
                self.assertEqual(
                    {tileset: int(count) for count, tileset, _ in warnings}, unnamed, stderr)
                self.assertEqual(len(warnings) + len(object_warnings), len(stderr.splitlines()),
                                 stderr)
                for _, tileset, prefix in warnings:
                    self.assertEqual(prefix.encode() + b"_0", tileset_tile_name(tileset, 0))
                converted += 1
        # What the examples are: the maps drawn with tilesets of one image have every cell in
        # use named, and three are not orthogonal.
        self.assertEqual(refused, 4)
        self.assertGreaterEqual(converted, 17)


if __name__ == "__main__":
    main()
