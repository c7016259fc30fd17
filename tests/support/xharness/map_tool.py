"""Runs of dravel-map: with their output captured, the room `new` makes, or with their peak
memory measured."""

import os
import resource
import subprocess
import tempfile

from .fixtures import DRAVEL_MAP_BIN

MAP_TOOL_TIMEOUT = 120
MEASURED_TIMEOUT = 300  # long enough for the memory tests' biggest maps


def run_map_tool(*args, cwd=None):
    """A run of dravel-map with these arguments, its output captured."""
    return subprocess.run([DRAVEL_MAP_BIN] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=MAP_TOOL_TIMEOUT)


def new_room(size, *options):
    """The bytes `dravel-map new SIZE` writes with these options."""
    with tempfile.TemporaryDirectory(prefix="dravel-room-") as folder:
        out = os.path.join(folder, "room.map")
        res = run_map_tool("new", size, out, *options)
        assert res.returncode == 0, res.stderr
        with open(out, "rb") as f:
            return f.read()


def run_measured(args, cwd=None, address_space=None):
    """A run of the tool in ``cwd``, its address space limited to ``address_space`` bytes when
    given: (exit status, stdout, stderr, peak resident memory in MB), the outputs as bytes and
    a status of -N for a run ended by signal N. The peak is measured by time(1), whose own
    process is small: a child forked from this one would count this process's memory."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    res = subprocess.run(["/usr/bin/time", "-f", "peak %M", DRAVEL_MAP_BIN] + list(args),
                         cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                         timeout=MEASURED_TIMEOUT, preexec_fn=limit if address_space else None)
    lines = res.stderr.splitlines(keepends=True)
    peak_mb = int(lines.pop().split()[1]) / 1024
    status = res.returncode
    if lines and lines[-1].startswith(b"Command terminated by signal"):
        status = -int(lines.pop().split()[-1])
    elif lines and lines[-1].startswith(b"Command exited with non-zero status"):
        lines.pop()
    return status, res.stdout, b"".join(lines), peak_mb
