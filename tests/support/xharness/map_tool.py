"""Runs of dravel-map: with their output captured, or with their peak memory measured."""

import subprocess

from .fixtures import DRAVEL_MAP_BIN

MAP_TOOL_TIMEOUT = 120


def run_map_tool(*args, cwd=None):
    """A run of dravel-map with these arguments, its output captured."""
    return subprocess.run([DRAVEL_MAP_BIN] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=MAP_TOOL_TIMEOUT)


def run_measured(args):
    """(exit status, stderr, peak resident memory in MB) of a run of the tool. The peak is
    measured by time(1), whose own process is small: a child forked from this one would count
    this process's memory."""
    res = subprocess.run(["/usr/bin/time", "-f", "peak %M", DRAVEL_MAP_BIN] + list(args),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, timeout=MAP_TOOL_TIMEOUT)
    lines = res.stderr.decode(errors="replace").splitlines(keepends=True)
    peak_mb = int(lines.pop().split()[1]) / 1024
    if lines and lines[-1].startswith("Command exited with non-zero status"):
        lines.pop()
    return res.returncode, "".join(lines), peak_mb
