"""dravel-map's writing verbs where the output does not fit: on small disks (tmpfs mounts of
4 KB, 64 KB and 1 MB, in a mount namespace of this process's own) and under a file size
limit, through a new file and in place, through the real binary. Each output is several
times the writers' buffers of a quarter of a megabyte and larger than any of the rooms.

Environment: DRAVEL_MAP_BIN (the tool), DRAVEL_SOURCE_DIR. The disks need root (as in CI);
without it only the size limits are tried.
"""

import ctypes
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.fixtures import (  # noqa: E402
    DRAVEL_MAP_BIN as TOOL, GAME_TEXTURES as TEXTURES, working_folder)
from xharness.runner import main  # noqa: E402

NOBODY = 65534
CLONE_NEWNS, MS_REC, MS_PRIVATE, MNT_DETACH = 0x20000, 0x4000, 0x40000, 2
libc = ctypes.CDLL(None, use_errno=True)


def private_mounts():
    """Whether this process now has mounts of its own (it needs root for that)."""
    return (libc.unshare(CLONE_NEWNS) == 0 and
            libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) == 0)


CAN_MOUNT = os.geteuid() == 0 and private_mounts()

# Where the output does not fit: (name, tmpfs size or None, file size limit or None, reason).
# SIGXFSZ is left as the tool gets it by default, which ends it at a write past the limit,
# but in the last: there such a write fails and the old file must still be whole.
ROOMS = [
    ("4 KB disk", "4k", None, "No space left on device"),
    ("64 KB disk", "64k", None, "No space left on device"),
    ("1 MB disk", "1m", None, "No space left on device"),
    ("4 KB limit", None, 4096, "File too large"),
    ("64 KB limit", None, 64 * 1024, "File too large"),
    ("1 MB limit", None, 1024 * 1024, "File too large"),
    ("1 MB limit, SIGXFSZ ignored", None, 1024 * 1024, "File too large"),
]

# How the output replaces what is there: none yet, a new file renamed over the old one, or the
# old file rewritten in place (it has a second link, or its folder is closed to the user).
WAYS = ["new file", "renamed", "hard link", "closed folder"]


class NoRoomTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.inputs = tempfile.mkdtemp(prefix="dravel-map-no-room-")
        os.chmod(cls.inputs, 0o755)  # Readable by nobody, for the closed folder
        cls.map = os.path.join(cls.inputs, "big.map")
        cls.tmx = os.path.join(cls.inputs, "big.tmx")
        for args in (["new", "1000x1000", cls.map],
                     ["convert", cls.map, cls.tmx, "--textures", TEXTURES]):
            res = subprocess.run([TOOL] + args, capture_output=True, timeout=300)
            assert res.returncode == 0, res.stderr
        for name in os.listdir(cls.inputs):
            os.chmod(os.path.join(cls.inputs, name), 0o644)
        # The verbs, each as it writes OUT (named with the extension it writes).
        cls.verbs = [
            ("new", ".map", lambda out: ["new", "1000x1000", out, "--force"]),
            ("convert map to tmx", ".tmx",
             lambda out: ["convert", cls.map, out, "--textures", TEXTURES]),
            ("convert tmx to map", ".map", lambda out: ["convert", cls.tmx, out]),
            ("render", ".png",
             lambda out: ["render", cls.map, out, "--tile", "8", "--textures", TEXTURES]),
        ]
        # What each writes when there is room: the old files under a size limit are longer,
        # so that a rewrite in place has nothing to reserve and meets the limit part way.
        cls.sizes = {}
        for name, extension, command in cls.verbs:
            out = os.path.join(cls.inputs, "whole" + extension)
            res = subprocess.run([TOOL] + command(out), capture_output=True, timeout=300)
            assert res.returncode == 0, (name, res.stderr)
            cls.sizes[name] = os.path.getsize(out)
            assert cls.sizes[name] > 1024 * 1024, (name, cls.sizes[name])
            os.unlink(out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.inputs, True)

    def setUp(self):
        self.assertTrue(os.access(TOOL, os.X_OK), "tool not built: %s" % TOOL)

    def run_without_room(self, verb, room, way):
        name, extension, command = verb
        room_name, disk, limit, reason = room
        folder = working_folder(self, "dravel-map-room-")
        if disk:
            options = ("size=" + disk).encode()
            self.assertEqual(libc.mount(b"tmpfs", folder.encode(), b"tmpfs", 0, options), 0,
                             os.strerror(ctypes.get_errno()))
            self.addCleanup(libc.umount2, folder.encode(), MNT_DETACH)
        os.chmod(folder, 0o755 if way == "closed folder" else 0o777)
        out = os.path.join(folder, "out" + extension)
        old = b""
        if way != "new file":
            old = b"old\n" * (100 if disk else self.sizes[name] // 4 + 4096)
            with open(out, "wb") as f:
                f.write(old)
            os.chmod(out, 0o666)
        if way == "hard link":
            os.link(out, os.path.join(folder, "other" + extension))
        before = sorted(os.listdir(folder))

        def limits():
            if limit:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            if "ignored" in room_name:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            if way == "closed folder" and os.geteuid() == 0:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)

        res = subprocess.run([TOOL] + command(out), capture_output=True, timeout=300,
                             preexec_fn=limits)
        what = "%s, %s, %s: %s" % (name, room_name, way, res.stderr.decode(errors="replace"))
        self.assertEqual(res.returncode, 2, what)
        self.assertIn(reason, res.stderr.decode(), what)
        self.assertEqual(sorted(os.listdir(folder)), before, what)
        if way == "new file":
            self.assertFalse(os.path.exists(out), what)
        else:
            with open(out, "rb") as f:
                now = f.read()
            self.assertTrue(now == old, "%s: %d bytes, not the old %d" % (what, len(now), len(old)))

    def test_output_without_room_fails_and_leaves_everything_as_it_was(self):
        for verb in self.verbs:
            for room in ROOMS:
                for way in WAYS:
                    with self.subTest(verb=verb[0], room=room[0], way=way):
                        if room[1] and not CAN_MOUNT:
                            self.skipTest("needs root to mount small disks")
                        self.run_without_room(verb, room, way)


if __name__ == "__main__":
    main()
