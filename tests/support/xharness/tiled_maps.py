"""Tiled's side of the map files: its layer data's formats (the encodings and compressions of
a layer's gids, encoded and decoded here independently of the tool), and
:class:`TiledTestCase`, a test with Tiled 1.8.2 at hand and the maps and checks that the Tiled
tests share.
"""

import base64
import ctypes
import gzip
import os
import random
import shutil
import subprocess
import unittest
import zlib

from .fixtures import (DRAVEL_MAP_BIN, GAME_TEXTURES, SOURCE_DIR, map_file_text, read_bytes,
                       working_folder, write_file)
from .map_tool import MAP_TOOL_TIMEOUT, run_map_tool

TILED = os.environ.get("TILED", "tiled")
FLIP_BITS = 0xF0000000


def zstd_compress(data):
    lib = ctypes.CDLL("libzstd.so.1")
    lib.ZSTD_compressBound.restype = ctypes.c_size_t
    lib.ZSTD_compressBound.argtypes = [ctypes.c_size_t]
    lib.ZSTD_compress.restype = ctypes.c_size_t
    lib.ZSTD_compress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p,
                                  ctypes.c_size_t, ctypes.c_int]
    lib.ZSTD_isError.argtypes = [ctypes.c_size_t]
    out = ctypes.create_string_buffer(lib.ZSTD_compressBound(len(data)))
    size = lib.ZSTD_compress(out, len(out), data, len(data), 3)
    assert not lib.ZSTD_isError(size)
    return out.raw[:size]


def zstd_empty_cells(count):
    """zstd frames of count empty cells (4 zero bytes each), made of one frame of up to 2^22
    cells, repeated: frames may follow each other."""
    cells = min(count, 1 << 22)
    assert count % cells == 0, count
    return zstd_compress(bytes(4 * cells)) * (count // cells)


def zstd_decompress(data, capacity):
    lib = ctypes.CDLL("libzstd.so.1")
    lib.ZSTD_decompress.restype = ctypes.c_size_t
    lib.ZSTD_decompress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p,
                                    ctypes.c_size_t]
    lib.ZSTD_isError.argtypes = [ctypes.c_size_t]
    out = ctypes.create_string_buffer(capacity)
    size = lib.ZSTD_decompress(out, capacity, data, len(data))
    assert not lib.ZSTD_isError(size)
    return out.raw[:size]


def decode_gids(fmt, text):
    """The gids of a <data> or <chunk> text in a format, decoded here independently."""
    encoding, compression, _ = FORMATS[fmt]
    if encoding == "csv":
        return [int(v) for v in text.replace("\n", "").split(",") if v.strip()]
    raw = base64.b64decode(text.strip())
    if compression in ("zlib", "gzip"):
        raw = zlib.decompress(raw, 47)
    elif compression == "zstd":
        raw = zstd_decompress(raw, 1 << 22)
    return [int.from_bytes(raw[i:i + 4], "little") for i in range(0, len(raw), 4)]


FORMATS = {  # name: (encoding, compression, encoder of the little-endian gid bytes)
    "csv": ("csv", None, None),
    "base64": ("base64", None, lambda b: b),
    "zlib": ("base64", "zlib", zlib.compress),
    "gzip": ("base64", "gzip", gzip.compress),
    "zstd": ("base64", "zstd", zstd_compress),
}


def encode_cells(fmt, gids, width):
    encoding, compression, encoder = FORMATS[fmt]
    if encoding == "csv":
        rows = [",".join(str(g) for g in gids[i:i + width]) for i in range(0, len(gids), width)]
        return "\n" + ",\n".join(rows) + "\n"
    raw = b"".join(g.to_bytes(4, "little") for g in gids)
    return base64.b64encode(encoder(raw)).decode()


def data_attributes(fmt):
    encoding, compression, _ = FORMATS[fmt]
    return 'encoding="%s"' % encoding + (' compression="%s"' % compression if compression else "")


class TiledTestCase(unittest.TestCase):
    """A test with Tiled 1.8.2 at hand, run headless: a working folder holding Tiled's own
    settings (HOME and the XDG folders), Tiled's export, convert, and the maps and checks that
    the Tiled tests share."""

    work_prefix = "dravel-tiled-"

    @classmethod
    def setUpClass(cls):
        # Not a skip: a run without Tiled would prove nothing about the files interoperating.
        if not shutil.which(TILED):
            raise AssertionError("Tiled is not installed (scripts/install-deps.sh installs it)")

    def setUp(self):
        self.assertTrue(os.access(DRAVEL_MAP_BIN, os.X_OK), "tool not built: %s" % DRAVEL_MAP_BIN)
        self.dir = working_folder(self, self.work_prefix)
        # Tiled keeps settings under HOME and wants a private runtime folder.
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        for var, sub in (("HOME", "home"), ("XDG_RUNTIME_DIR", "runtime"),
                         ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache")):
            path = os.path.join(self.dir, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[var] = path

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def tiled(self, *args):
        """Tiled run with these arguments, the last its output file: that file."""
        target = args[-1]
        os.makedirs(os.path.dirname(target), exist_ok=True)
        res = subprocess.run([TILED] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=MAP_TOOL_TIMEOUT)
        self.assertEqual(res.returncode, 0, "Tiled failed: %r %r" % (args, res.stderr))
        self.assertTrue(os.path.exists(target), res.stderr)
        return target

    def tiled_export(self, source, target, *fmt):
        """Tiled's export of the map source to target (in format fmt, as "json", if given)."""
        return self.tiled("--export-map", *fmt, source, target)

    def tiled_rasterize(self, source, target):
        """tmxrasterizer's picture of the map source, drawn as Tiled draws it, in target."""
        res = subprocess.run(["tmxrasterizer", source, target], env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=MAP_TOOL_TIMEOUT)
        self.assertEqual(res.returncode, 0, "tmxrasterizer failed: %r" % res.stderr)
        return target

    def convert(self, source, target, *extra):
        res = run_map_tool("convert", source, target, "--textures", GAME_TEXTURES, *extra)
        self.assertEqual(res.returncode, 0, "convert %s: %r" % (source, res.stderr))
        return res

    def round_trip_maps(self):
        """Maps in the writer's form: the fixtures and generated odd ones."""
        maps = {"three_by_two": read_bytes(os.path.join(SOURCE_DIR, "tests", "data",
                                                  "three_by_two.map")),
                "enemies": read_bytes(os.path.join(SOURCE_DIR, "tests", "data", "enemies.map")),
                "dm_scale": read_bytes(os.path.join(SOURCE_DIR, "maps", "dm_scale.map"))}
        odd = [b"WALL", b"FLOOR", b"", b"LAVA", b"%41", b"a&<>\"'", b"\x01\x7f", b"\xff",
               b"Mur_\xc3\xa9", b"\xef\xbf\xbe", b"\r", b"x,y"]
        rng = random.Random(9)
        for i, (width, height) in enumerate([(4, 3), (0, 5), (-2, -2), (3, 1), (5, 5)]):
            count = [12, 4, 3, 7, 13][i]  # Full, width 0, negative, more, partial last row
            tiles = [rng.choice(odd) for _ in range(count)]
            enemies = [b"imp", b"", b"o,gre", b"\xc3\xa9%"] if i % 2 else []
            maps["odd%d" % i] = map_file_text(b"n%d\x02\xff" % i, b"v\r%", b"<me>&", width, height,
                                         (2, -1), tiles, enemies)
        return maps

    def source_tmx(self, fmt, infinite):
        """A map to hand to Tiled: 5x4, flipped gids, two shown layers (one in a group), a hidden
        one and one in a hidden group.

        Returns the TMX text and the expected map's size and tiles."""
        wall = os.path.relpath(os.path.join(GAME_TEXTURES, "wall_brick.png"), self.dir)
        floor = os.path.relpath(os.path.join(GAME_TEXTURES, "floor.png"), self.dir)
        tileset = (
            '<tileset firstgid="1" name="t" tilewidth="64" tileheight="64" tilecount="4" '
            'columns="0">\n'
            ' <tile id="0"><image width="64" height="64" source="%s"/></tile>\n'
            ' <tile id="1"><image width="64" height="64" source="%s"/></tile>\n'
            ' <tile id="2" type="LAVA"/>\n'
            ' <tile id="3"><properties><property name="dravel" value="DOOR"/></properties>'
            '<image width="64" height="64" source="%s"/></tile>\n'
            '</tileset>\n' % (wall, floor, wall))
        width, height = 5, 4
        bottom = [2] * (width * height)  # FLOOR everywhere, WALL round the edge
        for y in range(height):
            for x in range(width):
                if x in (0, width - 1) or y in (0, height - 1):
                    bottom[y * width + x] = 1
        top = [0] * (width * height)
        top[6] = 3 | 0x80000000            # LAVA, flipped horizontally
        top[7] = 4 | 0x40000000            # DOOR, flipped vertically
        top[13] = 1 | 0x20000000           # WALL, flipped diagonally
        bottom[8] |= 0xA0000000            # A flipped FLOOR under nothing
        hidden = [3] * (width * height)
        names = {1: b"WALL", 2: b"FLOOR", 3: b"LAVA", 4: b"DOOR"}
        expected = []
        for i in range(width * height):
            gid = (top[i] or bottom[i]) & ~FLIP_BITS
            expected.append(names[gid])

        layers = ""
        groups = [(None, [("bottom", bottom, True), ("hidden", hidden, False)]),
                  ("shown group", [("top", top, True)]),
                  ("hidden group", [("under a hidden group", [4] * (width * height), True)])]
        lid = 0
        for group, members in groups:
            if group:
                lid += 1
                layers += '<group id="%d" name="%s"%s>\n' % (
                    lid, group, ' visible="0"' if group.startswith("hidden") else "")
            for name, gids, visible in members:
                lid += 1
                vis = '' if visible else ' visible="0"'
                if infinite:  # One chunk at (-3, -2): the map's cells start there
                    body = ('<chunk x="-3" y="-2" width="%d" height="%d">%s</chunk>'
                            % (width, height, encode_cells(fmt, gids, width)))
                else:
                    body = encode_cells(fmt, gids, width)
                layers += ('<layer id="%d" name="%s" width="%d" height="%d"%s>\n'
                           '<data %s>%s</data>\n</layer>\n'
                           % (lid, name, width, height, vis, data_attributes(fmt), body))
            if group:
                layers += '</group>\n'
        text = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<map version="1.8" orientation="orthogonal" renderorder="right-down" '
                'width="%d" height="%d" tilewidth="32" tileheight="32" infinite="%d" '
                'nextlayerid="7" nextobjectid="1">\n%s%s</map>\n'
                % (width, height, 1 if infinite else 0, tileset, layers))
        return text, width, height, expected

    def assert_refused(self, cases, file_name):
        """Each (name, text, extra arguments, line, words) written as file_name and converted:
        exit status 2, the file and line in the message, no output file created and an
        existing one untouched."""
        for name, text, extra, line, words in cases:
            for existing in (False, True):
                with self.subTest(name, existing=existing):
                    source = self.path(file_name)
                    write_file(source, text)
                    out = self.path("out.map")
                    if existing:
                        write_file(out, b"MAPNAME old\n")
                        os.utime(out, (1000000000, 1000000000))
                    elif os.path.exists(out):
                        os.remove(out)
                    res = run_map_tool("convert", source, out, *extra)
                    self.assertEqual(res.returncode, 2, res.stderr)
                    message = res.stderr.decode()
                    self.assertIn("dravel-map convert: %s:%d: " % (source, line), message)
                    self.assertIn(words, message)
                    if existing:
                        self.assertEqual(read_bytes(out), b"MAPNAME old\n")
                        self.assertEqual(os.stat(out).st_mtime, 1000000000)
                    else:
                        self.assertFalse(os.path.exists(out))
                    self.assertEqual(sorted(os.listdir(self.dir)),
                                     sorted([file_name, "home", "runtime"]
                                            + (["out.map"] if existing else [])))
