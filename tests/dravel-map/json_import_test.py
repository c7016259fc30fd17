"""dravel-map convert reading Tiled's JSON maps, against the real Tiled 1.8.2 run headless.

- JSON that Tiled wrote itself, of TMX maps in each of its five layer data forms (CSV, base64,
  base64 with zlib, gzip and zstd; Tiled keeps a map's form in JSON as an array or a base64
  text), finite and infinite, with flipped tiles, two shown layers (one in a group), a hidden
  one and one in a hidden group, converts to the same map as the TMX, byte for byte. The test
  checks that Tiled's JSON holds the form meant.
- External tilesets: a map naming a .tsx, and one naming the .tsj (and .json) that Tiled made
  of it, convert as the TMX does.
- The round trip through Tiled's JSON is a row of tiled_test.py's table of round trips.
- A JSON map that cannot be converted: exit status 2, the file and line, nothing written.
- Hostile files (HostileJsonTest, without Tiled): deep groups, decompression bombs, more gids
  than a layer holds, each converted or refused within a bounded memory, measured against a
  plain file side by side.

Environment: DRAVEL_MAP_BIN (the tool), DRAVEL_SOURCE_DIR (the repository), TILED (default
tiled).
"""

import base64
import json
import os
import re
import shutil
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.fixtures import (  # noqa: E402
    DRAVEL_MAP_BIN as TOOL, GAME_TEXTURES as TEXTURES, map_file_text as map_text,
    read_bytes as read, working_folder, write_file as write)
from xharness.map_tool import run_measured  # noqa: E402
from xharness.tiled_maps import (  # noqa: E402
    FORMATS, TiledTestCase, zstd_compress, zstd_empty_cells)
from xharness.runner import main  # noqa: E402


def json_layers(node):
    """The tile layers of a JSON map or group, depth first, with whether each is shown."""
    out = []
    for layer in node.get("layers", []):
        if layer["type"] == "group":
            out += [(member, shown and layer["visible"]) for member, shown in json_layers(layer)]
        elif layer["type"] == "tilelayer":
            out.append((layer, layer["visible"]))
    return out


class JsonImportTest(TiledTestCase):
    work_prefix = "dravel-json-import-"

    def to_json(self, source, target):
        """Tiled's JSON of a map; checks it is Tiled 1.8.2's."""
        self.tiled("--export-map", "json", source, target)
        document = json.loads(read(target))
        self.assertEqual(document["tiledversion"], "1.8.2")
        return document

    def assert_same_conversion(self, tmx, tiled_json):
        """convert gives the same .map of both (named alike: the stem names the map)."""
        self.assertEqual(os.path.splitext(os.path.basename(tmx))[0],
                         os.path.splitext(os.path.basename(tiled_json))[0])
        from_tmx = tmx + ".map"
        from_json = os.path.join(os.path.dirname(tiled_json), "from-json", os.path.basename(tmx)
                                 + ".map")
        os.makedirs(os.path.dirname(from_json), exist_ok=True)
        self.convert(tmx, from_tmx)
        self.convert(tiled_json, from_json)
        self.assertEqual(read(from_json), read(from_tmx))
        return read(from_json)

    # ---- JSON that Tiled wrote ----

    def test_every_data_form_tiled_writes(self):
        for infinite in (False, True):
            for fmt in FORMATS:
                with self.subTest(fmt, infinite=infinite):
                    text, _, _, tiles = self.source_tmx(fmt, infinite)
                    stem = "%s_%s" % (fmt, "infinite" if infinite else "finite")
                    source = self.path(stem + ".tmx")
                    write(source, text)
                    target = self.path("json", stem + ".json")
                    document = self.to_json(source, target)

                    # The form meant: an array or a base64 text, compressed as the TMX was, in
                    # chunks when infinite; the groups and the hidden layers kept.
                    encoding, compression, _ = FORMATS[fmt]
                    layers = json_layers(document)
                    self.assertEqual([shown for _, shown in layers], [True, False, True, False])
                    self.assertEqual(len([l for l in document["layers"]
                                          if l["type"] == "group"]), 2)
                    for layer, _ in layers:
                        self.assertEqual(layer.get("encoding", "csv"), encoding)
                        self.assertEqual(layer.get("compression") or None, compression)
                        pieces = layer["chunks"] if infinite else [layer]
                        self.assertNotIn("chunks" if not infinite else "data", layer)
                        for piece in pieces:
                            self.assertIsInstance(piece["data"],
                                                  list if encoding == "csv" else str)
                    if encoding == "csv":
                        gids = [g for piece in (layers[2][0]["chunks"] if infinite
                                                else [layers[2][0]]) for g in piece["data"]]
                        self.assertIn(3 | 0x80000000, gids, "Tiled kept the flip bits")

                    converted = self.assert_same_conversion(source, target)
                    self.assertIn(b"TILE " + tiles[6] + b"\n", converted)

    def test_external_tilesets(self):
        wall = os.path.relpath(os.path.join(TEXTURES, "wall_brick.png"), self.path("sets"))
        write(self.path("sets", "tiles.tsx"),
              '<?xml version="1.0" encoding="UTF-8"?>\n'
              '<tileset version="1.8" name="tiles" tilewidth="64" tileheight="64" tilecount="3" '
              'columns="0">\n'
              ' <tile id="0"><image width="64" height="64" source="%s"/></tile>\n'
              ' <tile id="1" type="LAVA"/>\n'
              ' <tile id="2"><properties><property name="dravel" value="DOOR%%25"/>'
              '</properties></tile>\n'
              '</tileset>\n' % wall)
        # Tiled's own JSON tileset of it, as .tsj and as .json.
        self.tiled("--export-tileset", "json", self.path("sets", "tiles.tsx"),
                   self.path("sets", "tiles.tsj"))
        tileset = json.loads(read(self.path("sets", "tiles.tsj")))
        self.assertEqual(tileset["type"], "tileset")
        shutil.copy(self.path("sets", "tiles.tsj"), self.path("sets", "tiles2.json"))

        def tmx(sources):
            tilesets = "".join('<tileset firstgid="%d" source="../%s"/>\n' % (1 + 10 * i, s)
                               for i, s in enumerate(sources))
            cells = ",".join(str(1 + 10 * i + k) for i in range(len(sources)) for k in range(3))
            count = 3 * len(sources)
            return ('<?xml version="1.0" encoding="UTF-8"?>\n<map version="1.8" '
                    'orientation="orthogonal" width="%d" height="1" tilewidth="32" '
                    'tileheight="32" infinite="0">\n%s<layer id="1" name="l" width="%d" '
                    'height="1"><data encoding="csv">%s</data></layer>\n</map>\n'
                    % (count, tilesets, count, cells))
        cases = {"tsx": ["sets/tiles.tsx"], "tsj": ["sets/tiles.tsj"],
                 "json": ["sets/tiles2.json"],
                 "all": ["sets/tiles.tsx", "sets/tiles.tsj", "sets/./tiles.tsj",
                         "sets/tiles2.json"]}
        for name, sources in cases.items():
            with self.subTest(name):
                source = self.path("maps", name + ".tmx")
                write(source, tmx(sources))
                target = self.path("json", name + ".json")
                document = self.to_json(source, target)
                # Tiled kept the files, as paths from the JSON map's folder, each once.
                kept = []
                for s in sources:
                    if os.path.normpath(s) not in kept:
                        kept.append(os.path.normpath(s))
                self.assertEqual([t["source"] for t in document["tilesets"]],
                                 ["../" + s for s in kept])
                # The same map as the TMX reader makes of the TSX. (It reads only TSX.)
                reference = self.path("tsx", name + ".tmx")
                write(reference, re.sub(r'source="[^"]*"', 'source="../sets/tiles.tsx"',
                                        tmx(sources)))
                converted = self.assert_same_conversion(reference, target)
                self.assertIn(b"TILE WALL\nTILE LAVA\nTILE DOOR%\n" * len(sources), converted)

    # ---- What cannot be converted ----

    def test_errors_write_nothing(self):
        good = {"type": "map", "orientation": "orthogonal", "width": 1, "height": 1,
                "tilewidth": 32, "tileheight": 32, "infinite": False,
                "tilesets": [{"firstgid": 1, "tiles": [{"id": 0, "type": "LAVA"}]}],
                "layers": [{"type": "tilelayer", "width": 1, "height": 1, "data": [1]}]}

        def text(**changes):
            document = dict(good, **changes)
            return json.dumps(document, indent=1)
        def line_of(source_text, needle, back=""):
            """The line of needle in the text, or of the last back before it."""
            at = source_text.index(needle)
            if back:
                at = source_text.rindex(back, 0, at)
            return source_text[:at].count("\n") + 1
        bad_gid = text(layers=[{"type": "tilelayer", "data": [7]}])
        no_file = text(tilesets=[{"firstgid": 1, "source": "gone.tsj"}])
        malformed = text().replace('"width": 1,', '"width": 1,,')
        cases = [  # name, text, extra arguments, line in the message, words in it
            ("isometric", text(orientation="isometric"), [], 1, "isometric"),
            ("16x16 grid", text(tilewidth=16, tileheight=16), [], 1, "16x16"),
            ("bad gid", bad_gid, [], line_of(bad_gid, '"data"'), "gid 7"),
            ("missing tileset", no_file, [], line_of(no_file, '"source"', "{"), "gone.tsj"),
            ("malformed JSON", malformed, [], line_of(malformed, ",,"), "malformed JSON"),
            ("a tileset, not a map", json.dumps({"type": "tileset"}), [], 1,
             "not a Tiled JSON map"),
        ]
        self.assert_refused(cases, "bad.tmj")

def hostile_map(layers):
    return ('{"width": 1, "height": 1, "tilesets": [{"firstgid": 1, "tiles": [{"id": 0, "type": '
            '"A"}, {"id": 1, "type": "B"}]}], "layers": [%s]}' % layers)


class HostileJsonTest(unittest.TestCase):
    """Files made to crash convert or exhaust its memory: each converts or is refused with exit
    status 2 and a message, within a memory bound measured against a plain map converted side
    by side."""

    def setUp(self):
        self.assertTrue(os.access(TOOL, os.X_OK), "tool not built: %s" % TOOL)
        self.dir = working_folder(self, "dravel-hostile-json-")
        plain = os.path.join(self.dir, "plain.json")
        write(plain, hostile_map('{"type": "tilelayer", "data": [1]}'))
        status, _, err, self.baseline_mb = run_measured(["convert", plain, plain + ".map"])
        self.assertEqual(status, 0, err)

    def test_hostile_files(self):
        deep = 200000
        groups = ('{"type": "group", "layers": [' * deep +
                  '{"type": "tilelayer", "data": [2]}' + "]}" * deep)
        z = zlib.compressobj(9)
        bomb = b"".join(z.compress(bytes(64 << 20)) for _ in range(16)) + z.flush()  # 1 GB

        def infinite(layers):
            return hostile_map(layers).replace('"width": 1,', '"infinite": true,', 1)
        zstd_chunks = ('{"type": "tilelayer", "encoding": "base64", "compression": "zstd", '
                       '"chunks": [{"x": 0, "y": 0, "width": 32768, "height": 32768, "data": '
                       '"%s"}, {"x": 40000, "y": 0, "width": 1, "height": 1, "data": "%s"}]}'
                       % (base64.b64encode(zstd_empty_cells(32768 * 32768)).decode(),
                          base64.b64encode(zstd_compress(b"\x01\0\0\0")).decode()))
        # name, JSON text, exit status, the map's tiles or words in the message, and the memory
        # it may take above the plain file's (MB)
        cases = [
            ("groups 200000 deep", hostile_map(groups), 0, [b"B"], 400),
            ("zlib bomb", hostile_map('{"type": "tilelayer", "encoding": "base64", '
                                      '"compression": "zlib", "data": "%s"}'
                                      % base64.b64encode(bomb).decode()),
             2, "it goes on past them", 400),
            ("3 million gids for one cell",
             hostile_map('{"type": "tilelayer", "data": [%s]}' % ",".join(["1"] * 3000000)),
             2, ":1: the layer data holds 3000000 cells instead of 1", 400),
            ("a chunk of 2^32 cells",
             hostile_map('{"type": "tilelayer", "chunks": [{"x": 0, "y": 0, "width": 65536, '
                         '"height": 65536, "data": []}]}').replace('"width": 1,',
                                                                    '"infinite": true,'),
             2, "the layer data holds 0 cells instead of 4294967296", 400),
            # Only the cells in use are laid out, and no more than --max-cells of them.
            ("a zstd chunk of 32768x32768 empty cells beside a 1x1 chunk", infinite(zstd_chunks),
             0, [b"A"], 64),
            ("two 1x1 chunks 2^31-2 columns apart",
             infinite('{"type": "tilelayer", "chunks": [{"x": 0, "y": 0, "width": 1, "height": '
                      '1, "data": [1]}, {"x": 2147483646, "y": 0, "width": 1, "height": 1, '
                      '"data": [1]}]}'),
             2, ":1: the map is 2147483647x1 cells, more than the 268435456 cells", 64),
        ]
        for i, (_, text, _, _, _) in enumerate(cases):  # Written before any is converted
            write(os.path.join(self.dir, "hostile%d.json" % i), text)
        del groups, bomb, zstd_chunks
        cases = [(name, expected, outcome, memory)
                 for name, _, expected, outcome, memory in cases]
        for i, (name, expected, outcome, memory) in enumerate(cases):
            with self.subTest(name):
                source = os.path.join(self.dir, "hostile%d.json" % i)
                out = os.path.join(self.dir, "hostile.map")
                if os.path.exists(out):
                    os.remove(out)
                status, _, err, peak_mb = run_measured(["convert", source, out])
                err = err.decode(errors="replace")
                self.assertEqual(status, expected, err)
                if expected == 0:
                    self.assertEqual(read(out), map_text(
                        b"hostile%d" % i, b"1", b"", 1, 1, (1, 1), outcome))
                else:
                    self.assertIn("dravel-map convert: " + source, err)
                    self.assertIn(outcome, err)
                    self.assertFalse(os.path.exists(out))
                self.assertLess(peak_mb, self.baseline_mb + memory, "%s: %.0f MB" % (name, peak_mb))


if __name__ == "__main__":
    main(verbosity=2)
