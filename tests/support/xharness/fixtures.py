"""Fixtures and working folders: where the programs and the fixture folders are, the colours
the texture fixtures draw, fresh working folders, files read and written whole, map files as
dravel's writer writes them, and the filtering of the programs' logs.

The paths come from the environment CTest sets (DRAVEL_SOURCE_DIR, DRAVEL_BIN, DRAVEL_MAP_BIN),
else from the source tree and its build/ folder.  Importing this module also gives
DRAVEL_XCLOSE, which :func:`xharness.xserver.close_window` reads, a default beside DRAVEL_BIN.
"""

import os
import shutil
import tempfile

SOURCE_DIR = os.environ.get("DRAVEL_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
DRAVEL_BIN = os.environ.get("DRAVEL_BIN") or os.path.join(SOURCE_DIR, "build", "dravel")
os.environ.setdefault("DRAVEL_XCLOSE", os.path.join(os.path.dirname(DRAVEL_BIN), "tests", "xclose"))
DRAVEL_MAP_BIN = os.environ.get("DRAVEL_MAP_BIN") or os.path.join(SOURCE_DIR, "build", "dravel-map")
GAME_FIXTURES = os.path.join(SOURCE_DIR, "tests", "e2e", "data", "game")  # red wall, blue floor
EDITOR_DATA = os.path.join(SOURCE_DIR, "tests", "e2e", "data", "editor")
GAME_TEXTURES = os.path.join(SOURCE_DIR, "assets", "textures")  # the game's own images

CELL = 32  # A map cell's side in window pixels at scale 1
# The texture fixtures' colours; other tiles draw nothing.
TILE_COLOURS = {"WALL": (255, 0, 0), "FLOOR": (0, 0, 255)}
RED, BLUE, BLACK = (255, 0, 0), (0, 0, 255), (0, 0, 0)


def working_folder(test, prefix):
    """A fresh temporary folder, removed with everything in it when ``test`` ends."""
    path = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, path, True)
    return path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    """Writes ``data``, bytes or text (as UTF-8), to ``path``, making its folder if need be."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def map_file_text(name, version, author, width, height, scale, tiles, enemies=()):
    """A map file as dravel's writer writes it (bytes; names, tiles and enemies as bytes)."""
    lines = [b"MAPNAME " + name, b"MAPVERS " + version, b"MAPAUTH " + author,
             b"MAPSIZE %dx%d" % (width, height), b"MAPSCAL %dx%d" % scale, b"MAP"]
    lines += [b"TILE " + t for t in tiles]
    if enemies:
        lines += [b"ENEMYS"] + [b"ENEMY " + e for e in enemies]
    lines.append(b"ENDMAP")
    return b"\n".join(lines) + b"\n"


def sanitized(binary):
    """Whether a program was built with AddressSanitizer, whose allocator ends the process where
    a failed allocation would throw."""
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


# ---------------------------------------------------------------------------------------------
# Log filtering: SDL_Log writes "INFO: " before each message on standard error
# ---------------------------------------------------------------------------------------------

def log_messages(text):
    """Every line of ``text``, SDL's "INFO: " taken off where it has one."""
    return [line[len("INFO: "):] if line.startswith("INFO: ") else line
            for line in text.splitlines()]


def info_lines(text):
    """The messages of the SDL_Log lines of ``text``, without their "INFO: "; other lines
    (the sanitizers', a crash's) are left out."""
    return [line[len("INFO: "):] for line in text.split("\n") if line.startswith("INFO: ")]
