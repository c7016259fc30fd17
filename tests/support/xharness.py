"""The end-to-end scripts' one helper module: driving a real program in a real X window under
Xvfb, and, at the end, the fixtures and working folders the scripts share, the filtering of the
programs' logs, the game's window and the editor's UI as a user sees them.

No test script imports another: what two scripts need lives here.  Standard library only.  External tools used: ``Xvfb``, ``xdotool``,
ImageMagick's ``import`` (screenshots) and the small ``xclose`` helper built
from ``tests/tools/xclose.c`` (polite window close).

Typical use::

    with XServer() as xs, start_program([exe, "map.txt"], None, xs.env) as prog:
        wid = find_window(xs, "dravel", program=prog)
        x, y, w, h = window_geometry(xs, wid)
        focus_window(xs, wid)
        click_at(xs, x + 10, y + 10)
        wait_for_colour(xs, x + 10, y + 10, (255, 0, 0))
        close_window(xs, wid)
        prog.expect_exit(0)

Conventions
-----------
* Coordinates are root-window pixels unless a name says otherwise; with no
  window manager running a window's (x, y) from :func:`window_geometry` is the
  root position of its top-left client pixel.
* Every wait takes ``timeout`` in seconds.  Defaults are multiplied by the
  environment variable ``DRAVEL_E2E_TIMEOUT_SCALE`` (default 1) so slow
  machines or valgrind runs can stretch them without editing tests.
* Failures raise :class:`HarnessError` (a subclass of ``AssertionError``, so
  test runners report them as failures) whose message says what was expected
  and what was seen; timeouts raise its subclass :class:`HarnessTimeout`.
* Every process started here (Xvfb, the program under test) is stopped when
  its context manager exits, at interpreter exit, and, through
  ``PR_SET_PDEATHSIG``, when the Python process dies without cleaning up.
* Logs of the program under test and of Xvfb go to files in the directory
  named by ``DRAVEL_E2E_ARTIFACTS`` if set, otherwise in a fresh temporary
  directory; they are left in place for inspection after a failure.

Facts about SDL2 2.26 under Xvfb without a window manager:
* SDL places an SDL_WINDOWPOS_UNDEFINED/CENTERED window in the middle of
  the screen, and Xvfb starts the pointer in the middle of the screen, i.e.
  inside that window: the program gets an enter event and hover effects at
  once.  Move the pointer deliberately before judging hover-sensitive pixels.
* With no window manager SDL calls XSetInputFocus on its own window when it
  maps it, so keyboard input reaches a freshly shown window without help.
  :func:`focus_window` sets the focus explicitly for other cases (a second
  window, focus lost after another window went away).
* SDL's global pointer position (SDL_GetGlobalMouseState, which Dear ImGui's
  SDL backend uses while its window has keyboard focus) is refreshed only
  after XInput2 raw motion, which an absolute XTEST move does not produce,
  so :func:`move` follows the absolute move with a one-pixel nudge and back.
  Window-relative motion and button events are right either way.
"""

import atexit
import base64
import ctypes
import gzip
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

__all__ = [
    "HarnessError", "HarnessTimeout", "DEFAULT_TIMEOUT",
    "XServer", "Program", "start_program",
    "find_window", "window_geometry", "window_name",
    "move", "click", "click_at", "mouse_down", "mouse_up", "pointer_position",
    "key_down", "key_up", "key_tap", "hold_keys", "type_text", "focus_window",
    "Image", "screenshot", "region_mean", "colour_close",
    "wait_until", "wait_for_colour", "close_window",
]

TIMEOUT_SCALE = float(os.environ.get("DRAVEL_E2E_TIMEOUT_SCALE", "1") or "1")
DEFAULT_TIMEOUT = 10.0 * TIMEOUT_SCALE
_POLL_INTERVAL = 0.05
_LOG_TAIL_CHARS = 2000


class HarnessError(AssertionError):
    """A check made by the harness failed or a helper tool misbehaved."""


class HarnessTimeout(HarnessError):
    """Something awaited by the harness did not happen in time."""


# ---------------------------------------------------------------------------
# process plumbing

_live = set()  # XServer / Program objects whose process may still be running


@atexit.register
def _cleanup_at_exit():
    for obj in list(_live):
        try:
            obj._emergency_stop()
        except Exception:  # noqa: BLE001 - best effort while exiting
            pass


try:
    _prctl = ctypes.CDLL(None, use_errno=True).prctl
except (OSError, AttributeError):  # not Linux/glibc: rely on atexit alone
    _prctl = None
_PR_SET_PDEATHSIG = 1


def _die_with_parent_preexec(sig):
    """Return a preexec_fn making the child receive ``sig`` when we die.

    Linux ties this to the thread that forked the child, so start processes
    from a thread that lives as long as they should (normally the main one).
    """
    parent = os.getpid()

    def preexec():
        if _prctl is not None:
            _prctl(_PR_SET_PDEATHSIG, int(sig), 0, 0, 0)
        if os.getppid() != parent:  # the parent died before prctl took effect
            os._exit(127)

    return preexec


_artifacts = None


def _artifact_dir():
    """Directory for logs and screenshots: $DRAVEL_E2E_ARTIFACTS or one temp dir."""
    global _artifacts
    if _artifacts is None:
        path = os.environ.get("DRAVEL_E2E_ARTIFACTS")
        if path:
            os.makedirs(path, exist_ok=True)
            _artifacts = path
        else:
            _artifacts = tempfile.mkdtemp(prefix="dravel-e2e-")
    return _artifacts


def _tail(path, limit=_LOG_TAIL_CHARS):
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            f.seek(max(0, size - limit))
            text = f.read().decode("utf-8", "replace")
    except OSError as exc:
        return "<cannot read %s: %s>" % (path, exc)
    if size > limit:
        text = "..." + text
    return text if text else "<empty>"


def _kill_group(proc, sig):
    """Send ``sig`` to the process group led by ``proc`` (or just ``proc``)."""
    try:
        os.killpg(proc.pid, sig)
    except (ProcessLookupError, PermissionError):
        try:
            proc.send_signal(sig)
        except ProcessLookupError:
            pass


def _stop_process(proc, grace):
    """SIGTERM, then SIGKILL after ``grace`` seconds; reap; return rc.

    Signals go to the process group only while the leader is unreaped, so
    its pid cannot have been reused by an unrelated process.
    """
    if proc.poll() is None:
        _kill_group(proc, signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            _kill_group(proc, signal.SIGKILL)
            proc.wait()
    return proc.returncode


# ---------------------------------------------------------------------------
# X server

class XServer:
    """A private Xvfb server; use as a context manager.

    ``XServer(width=1600, height=1200, depth=24, timeout=DEFAULT_TIMEOUT)``
    starts ``Xvfb -displayfd`` so the server picks a free display itself;
    parallel tests never clash.  No window manager runs.

    Attributes: ``display`` (":N"), ``env`` (a copy of ``os.environ`` with
    DISPLAY set, SDL_VIDEODRIVER=x11, SDL_AUDIODRIVER=dummy, and
    WAYLAND_DISPLAY / XAUTHORITY removed so nothing leaks onto a real
    desktop), ``width``, ``height``, ``log_path`` (Xvfb's output),
    ``startup_seconds`` (time until the server accepted connections).
    """

    def __init__(self, width=1600, height=1200, depth=24, timeout=DEFAULT_TIMEOUT,
                 xvfb="Xvfb", extra_args=()):
        self.width = int(width)
        self.height = int(height)
        self.depth = int(depth)
        self._timeout = timeout
        self._argv0 = xvfb
        self._extra = list(extra_args)
        self._proc = None
        self.display = None
        self.env = None
        self.log_path = None
        self.startup_seconds = None
        self._root_id = None

    # context manager -----------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    # lifecycle -----------------------------------------------------------
    def start(self):
        """Start Xvfb and wait until it accepts connections."""
        if self._proc is not None:
            raise HarnessError("XServer.start(): already started on %s" % self.display)
        fd, self.log_path = tempfile.mkstemp(prefix="xvfb-", suffix=".log", dir=_artifact_dir())
        log = os.fdopen(fd, "wb")
        rfd, wfd = os.pipe()
        argv = [self._argv0, "-displayfd", str(wfd),
                "-screen", "0", "%dx%dx%d" % (self.width, self.height, self.depth),
                "-nolisten", "tcp", "-noreset"] + self._extra
        began = time.monotonic()
        try:
            try:
                self._proc = subprocess.Popen(
                    argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                    pass_fds=(wfd,), start_new_session=True,
                    preexec_fn=_die_with_parent_preexec(signal.SIGTERM))
            except OSError as exc:
                raise HarnessError("cannot start %s: %s" % (self._argv0, exc)) from None
            finally:
                os.close(wfd)
                log.close()
            _live.add(self)
            number = self._read_display_number(rfd, began)
        except BaseException:
            os.close(rfd)
            self.stop()
            raise
        os.close(rfd)
        self.startup_seconds = time.monotonic() - began
        self.display = ":%d" % number
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY"):
            env.pop(name, None)
        env["DISPLAY"] = self.display
        env["SDL_VIDEODRIVER"] = "x11"
        env["SDL_AUDIODRIVER"] = "dummy"
        self.env = env
        return self

    def _read_display_number(self, rfd, began):
        data = b""
        deadline = began + self._timeout
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                raise HarnessTimeout(
                    "Xvfb did not report a display within %.1fs (got %r so far); log %s:\n%s"
                    % (self._timeout, data, self.log_path, _tail(self.log_path)))
            ready, _, _ = select.select([rfd], [], [], left)
            if not ready:
                continue
            chunk = os.read(rfd, 64)
            if not chunk:
                self._proc.wait(1)
                raise HarnessError(
                    "Xvfb exited (rc=%s) before reporting a display; log %s:\n%s"
                    % (self._proc.returncode, self.log_path, _tail(self.log_path)))
            data += chunk
        try:
            return int(data.strip())
        except ValueError:
            raise HarnessError("Xvfb wrote %r on -displayfd, expected a display number"
                               % data) from None

    def stop(self):
        """Stop Xvfb (SIGTERM, then SIGKILL); safe to call more than once."""
        proc, self._proc = self._proc, None
        _live.discard(self)
        if proc is not None:
            _stop_process(proc, grace=5)

    def _emergency_stop(self):
        self.stop()

    @property
    def running(self):
        return self._proc is not None and self._proc.poll() is None

    def check_alive(self):
        """Raise HarnessError if the server has died."""
        if not self.running:
            rc = None if self._proc is None else self._proc.returncode
            raise HarnessError("Xvfb %s is not running (rc=%s); log %s:\n%s"
                               % (self.display, rc, self.log_path,
                                  _tail(self.log_path) if self.log_path else ""))

    def run(self, argv, timeout=DEFAULT_TIMEOUT, check=True, input_bytes=None):
        """Run an X client tool against this server; return CompletedProcess.

        stdout is returned as bytes; with ``check`` a non-zero exit status or a
        timeout raises HarnessError quoting the command and its stderr.
        """
        if self.env is None:
            raise HarnessError("XServer not started")
        try:
            res = subprocess.run(argv, env=self.env, input=input_bytes,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 timeout=timeout)
        except subprocess.TimeoutExpired:
            self.check_alive()
            raise HarnessTimeout("%s did not finish within %.1fs" % (_cmd(argv), timeout)) from None
        except OSError as exc:
            raise HarnessError("cannot run %s: %s" % (argv[0], exc)) from None
        if check and res.returncode != 0:
            self.check_alive()
            raise HarnessError("%s failed with status %d: %s"
                               % (_cmd(argv), res.returncode,
                                  res.stderr.decode("utf-8", "replace").strip() or "<no stderr>"))
        return res


def _cmd(argv):
    return " ".join(str(a) for a in argv)


# ---------------------------------------------------------------------------
# the program under test

class Program:
    """A started program whose stdout and stderr go to files.

    Create with :func:`start_program`.  Files are used instead of pipes so a
    chatty program can never block on a full pipe.  Use as a context manager
    to have the program killed on exit if it is still running.

    Attributes: ``argv``, ``pid``, ``stdout_path``, ``stderr_path``,
    ``started_at`` (time.monotonic() at start).
    """

    def __init__(self, argv, cwd, env, log_dir=None, name=None):
        if env is None or not env.get("DISPLAY"):
            raise HarnessError("start_program(): env must set DISPLAY (pass XServer.env)")
        self.argv = [str(a) for a in argv]
        name = name or os.path.basename(self.argv[0]) or "program"
        log_dir = log_dir or _artifact_dir()
        os.makedirs(log_dir, exist_ok=True)
        fd, self.stdout_path = tempfile.mkstemp(prefix=name + "-", suffix=".stdout", dir=log_dir)
        out = os.fdopen(fd, "wb")
        self.stderr_path = self.stdout_path[: -len(".stdout")] + ".stderr"
        err = open(self.stderr_path, "wb")
        self.started_at = time.monotonic()
        try:
            self._proc = subprocess.Popen(
                self.argv, cwd=cwd, env=dict(env), stdin=subprocess.DEVNULL,
                stdout=out, stderr=err, start_new_session=True,
                preexec_fn=_die_with_parent_preexec(signal.SIGKILL))
        except OSError as exc:
            raise HarnessError("cannot start %s: %s" % (_cmd(self.argv), exc)) from None
        finally:
            out.close()
            err.close()
        self.pid = self._proc.pid
        _live.add(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        return False

    def __repr__(self):
        return "<Program %s pid=%d rc=%s>" % (self.argv[0], self.pid, self.returncode)

    @property
    def returncode(self):
        """Exit status (negative: killed by that signal), or None if running."""
        rc = self._proc.poll()
        if rc is not None:
            _live.discard(self)
        return rc

    @property
    def running(self):
        return self.returncode is None

    def stdout_text(self):
        """Everything the program wrote to stdout so far (UTF-8, lenient)."""
        return _read_text(self.stdout_path)

    def stderr_text(self):
        """Everything the program wrote to stderr so far (UTF-8, lenient)."""
        return _read_text(self.stderr_path)

    def describe(self):
        """Multi-line status with log tails, for error messages."""
        return ("%s (pid %d, rc=%s)\n--- stdout %s:\n%s\n--- stderr %s:\n%s"
                % (_cmd(self.argv), self.pid, self.returncode,
                   self.stdout_path, _tail(self.stdout_path),
                   self.stderr_path, _tail(self.stderr_path)))

    def wait(self, timeout=DEFAULT_TIMEOUT, kill_on_timeout=True):
        """Wait for exit and return the exit status.

        On timeout the program is killed (unless ``kill_on_timeout`` is False)
        and HarnessTimeout is raised with its log tails.
        """
        try:
            rc = self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            msg = "expected %s to exit within %.1fs, it is still running" % (
                self.argv[0], timeout)
            if kill_on_timeout:
                self.kill()
                msg += " (killed now)"
            raise HarnessTimeout(msg + "\n" + self.describe()) from None
        _live.discard(self)
        return rc

    def expect_exit(self, expected=0, timeout=DEFAULT_TIMEOUT):
        """Wait for exit and raise HarnessError unless the status is ``expected``."""
        rc = self.wait(timeout)
        if rc != expected:
            raise HarnessError("expected %s to exit with status %s, got %s\n%s"
                               % (self.argv[0], expected, _describe_rc(rc), self.describe()))
        return rc

    def kill(self):
        """Kill the program (and its process group) with SIGKILL; idempotent."""
        if self._proc.poll() is None:
            _kill_group(self._proc, signal.SIGKILL)
        self._proc.wait()
        _live.discard(self)

    def terminate(self, grace=5.0):
        """SIGTERM, then SIGKILL after ``grace`` seconds; return exit status."""
        rc = _stop_process(self._proc, grace)
        _live.discard(self)
        return rc

    def _emergency_stop(self):
        self.kill()

    def check_running(self, what="running"):
        """Raise HarnessError if the program has exited."""
        rc = self.returncode
        if rc is not None:
            raise HarnessError("expected %s to be %s, but it exited with %s\n%s"
                               % (self.argv[0], what, _describe_rc(rc), self.describe()))

    def log_offset(self, stream="stderr"):
        """Current size in bytes of stderr (or stdout): a ``since`` for :meth:`wait_for_log`.

        Take it before an action to wait only for output caused by it.
        """
        return os.path.getsize(self.stderr_path if stream == "stderr" else self.stdout_path)

    def wait_for_log(self, substring, timeout=DEFAULT_TIMEOUT, stream="stderr", since=0):
        """Wait until ``substring`` appears in the program's stderr (or stdout).

        Searches from byte offset ``since`` and returns the offset just past
        the match, so successive calls can look for successive occurrences::

            pos = prog.wait_for_log("saved")
            pos = prog.wait_for_log("saved", since=pos)   # the next one

        Raises HarnessError as soon as the program exits without having
        written it, HarnessTimeout when time runs out.
        """
        if stream not in ("stderr", "stdout"):
            raise ValueError("stream must be 'stderr' or 'stdout'")
        path = self.stderr_path if stream == "stderr" else self.stdout_path
        needle = substring.encode("utf-8")
        deadline = time.monotonic() + timeout
        scan_from = since
        while True:
            exited = self.returncode is not None  # read the file after this
            with open(path, "rb") as f:
                f.seek(scan_from)
                chunk = f.read()
            at = chunk.find(needle)
            if at >= 0:
                return scan_from + at + len(needle)
            # Keep the last len(needle)-1 bytes: a match may straddle reads.
            scan_from = max(scan_from, scan_from + len(chunk) - (len(needle) - 1))
            if exited:
                raise HarnessError("expected %r in %s of %s, but it exited with %s first\n%s"
                                   % (substring, stream, self.argv[0],
                                      _describe_rc(self.returncode), self.describe()))
            if time.monotonic() >= deadline:
                raise HarnessTimeout("expected %r in %s of %s within %.1fs, not seen\n%s"
                                     % (substring, stream, self.argv[0], timeout,
                                        self.describe()))
            time.sleep(_POLL_INTERVAL)


def _read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def _describe_rc(rc):
    if rc is None:
        return "<still running>"
    if rc < 0:
        try:
            return "signal %s (%d)" % (signal.Signals(-rc).name, rc)
        except ValueError:
            return "signal %d" % -rc
    return "status %d" % rc


def start_program(argv, cwd, env, log_dir=None, name=None):
    """Start ``argv`` in ``cwd`` (None: current directory) with ``env``.

    ``env`` must contain DISPLAY, normally ``XServer.env`` (possibly a copy
    with additions).  Returns a :class:`Program`; its output goes to files
    in ``log_dir`` (default: the artifacts directory).
    """
    return Program(argv, cwd, env, log_dir=log_dir, name=name)


# ---------------------------------------------------------------------------
# windows

def _ere_escape(text):
    """Escape ``text`` for a POSIX extended regular expression."""
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in text)


def window_name(xs, wid):
    """Title of window ``wid`` (as xdotool getwindowname reports it)."""
    res = xs.run(["xdotool", "getwindowname", str(wid)])
    return res.stdout.decode("utf-8", "replace").rstrip("\n")


def _root_window(xs):
    """Id of the root window (cached on the XServer)."""
    if xs._root_id is None:
        res = xs.run(["xdotool", "search", "--maxdepth", "0", "--name", ""])
        xs._root_id = int(res.stdout.split()[0])
    return xs._root_id


def _visible_windows(xs):
    """[(id, title)] of the viewable windows other than the root, for messages."""
    res = xs.run(["xdotool", "search", "--onlyvisible", "--name", ""], check=False)
    out = []
    for line in res.stdout.decode().split():
        try:
            wid = int(line)
        except ValueError:
            continue
        if wid == _root_window(xs):
            continue
        name = xs.run(["xdotool", "getwindowname", str(wid)], check=False)
        if name.returncode == 0:
            out.append((wid, name.stdout.decode("utf-8", "replace").rstrip("\n")))
    return out


def find_window(xs, name, timeout=DEFAULT_TIMEOUT, program=None):
    """Wait for exactly one visible window titled exactly ``name``; return its id.

    Polls ``xdotool search --onlyvisible --name '^name$'`` and confirms each
    candidate's title by exact string comparison (the root window and
    windows with other titles never count).  With ``program`` given,
    fails at once if that program exits first.  Raises HarnessError if more
    than one such window exists, HarnessTimeout (listing the visible windows)
    if none appears in time.
    """
    # xdotool's regex matching does not handle non-ASCII titles reliably, so
    # for those every visible window is listed and compared here instead.
    pattern = "^" + _ere_escape(name) + "$" if name.isascii() else ""
    deadline = time.monotonic() + timeout
    while True:
        res = xs.run(["xdotool", "search", "--onlyvisible", "--name", pattern], check=False)
        if res.returncode not in (0, 1):
            raise HarnessError("xdotool search failed (%d): %s"
                               % (res.returncode, res.stderr.decode("utf-8", "replace")))
        ids = []
        for line in res.stdout.decode().split():
            wid = int(line)
            if wid == _root_window(xs):
                continue
            title = xs.run(["xdotool", "getwindowname", str(wid)], check=False)
            if title.returncode == 0 and title.stdout.decode("utf-8", "replace").rstrip("\n") == name:
                ids.append(wid)
        if len(ids) == 1:
            return ids[0]
        if len(ids) > 1:
            raise HarnessError("expected one visible window titled %r, found %d: %s"
                               % (name, len(ids), ", ".join("0x%x" % i for i in ids)))
        if program is not None and program.returncode is not None:
            raise HarnessError("expected a window titled %r, but %s exited with %s first\n%s"
                               % (name, program.argv[0], _describe_rc(program.returncode),
                                  program.describe()))
        if time.monotonic() >= deadline:
            seen = ["0x%x %r" % w for w in _visible_windows(xs)]
            raise HarnessTimeout("expected a visible window titled %r within %.1fs; visible: %s%s"
                                 % (name, timeout, "; ".join(seen) or "none",
                                    ("\n" + program.describe()) if program else ""))
        time.sleep(_POLL_INTERVAL)


def _shell_vars(data):
    out = {}
    for line in data.decode("utf-8", "replace").splitlines():
        key, sep, value = line.partition("=")
        if sep:
            out[key.strip()] = value.strip()
    return out


def window_geometry(xs, wid):
    """(x, y, width, height) of window ``wid``; x, y are root coordinates."""
    res = xs.run(["xdotool", "getwindowgeometry", "--shell", str(wid)])
    v = _shell_vars(res.stdout)
    try:
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])
    except (KeyError, ValueError):
        raise HarnessError("unexpected xdotool getwindowgeometry output: %r" % res.stdout) from None


# ---------------------------------------------------------------------------
# pointer

def pointer_position(xs):
    """Current pointer position (x, y) on the root window."""
    v = _shell_vars(xs.run(["xdotool", "getmouselocation", "--shell"]).stdout)
    return int(v["X"]), int(v["Y"])


def move(xs, x, y):
    """Move the pointer to root (x, y), then nudge it one pixel and back.

    The nudge produces relative motion, which is what SDL's global pointer
    state follows.  Raises HarnessError if the pointer does not end at
    (x, y), e.g. because the point is off-screen.
    """
    x, y = int(x), int(y)
    dx = -1 if x >= xs.width - 1 else 1
    res = xs.run(["xdotool", "mousemove", str(x), str(y),
                  "mousemove_relative", "--", str(dx), "0",
                  "mousemove_relative", "--", str(-dx), "0",
                  "getmouselocation", "--shell"])
    v = _shell_vars(res.stdout)
    got = (int(v.get("X", -1)), int(v.get("Y", -1)))
    if got != (x, y):
        raise HarnessError("expected the pointer at (%d, %d), it is at %s (screen %dx%d)"
                           % (x, y, got, xs.width, xs.height))


def click(xs, button=1):
    """Press and release mouse ``button`` (1 left, 2 middle, 3 right, 4/5 wheel)."""
    xs.run(["xdotool", "click", str(int(button))])


def click_at(xs, x, y, button=1, settle=0.05):
    """:func:`move` to root (x, y), wait ``settle`` seconds, then :func:`click`.

    The pause lets a UI that polls the pointer once per frame (Dear ImGui)
    see the hover before the press.
    """
    move(xs, x, y)
    if settle > 0:
        time.sleep(settle)
    click(xs, button)


def mouse_down(xs, button=1):
    """Press mouse ``button`` and keep it pressed (for drags)."""
    xs.run(["xdotool", "mousedown", str(int(button))])


def mouse_up(xs, button=1):
    """Release mouse ``button``."""
    xs.run(["xdotool", "mouseup", str(int(button))])


# ---------------------------------------------------------------------------
# keyboard
#
# Keysyms are X keysym names as xdotool takes them: "w", "Escape", "Return",
# "F1", "ctrl+s" (key_tap only for combinations), "shift", "Left", ...

def key_down(xs, keysym):
    """Press ``keysym`` and keep it pressed."""
    xs.run(["xdotool", "keydown", "--", keysym])


def key_up(xs, keysym):
    """Release ``keysym``."""
    xs.run(["xdotool", "keyup", "--", keysym])


def key_tap(xs, keysym):
    """Press and release ``keysym`` (or a combination such as "ctrl+s")."""
    xs.run(["xdotool", "key", "--", keysym])


def hold_keys(xs, keysyms, seconds):
    """Hold ``keysyms`` (a name or a list) down together for ``seconds``.

    The keys are released even if something goes wrong meanwhile.
    """
    if isinstance(keysyms, str):
        keysyms = [keysyms]
    keysyms = list(keysyms)
    xs.run(["xdotool", "keydown", "--"] + keysyms)
    try:
        time.sleep(seconds)
    finally:
        xs.run(["xdotool", "keyup", "--"] + list(reversed(keysyms)))


def type_text(xs, text, delay_ms=20):
    """Type ``text`` into the focused window, ``delay_ms`` between keys."""
    timeout = DEFAULT_TIMEOUT + len(text) * delay_ms / 1000.0 * 3
    xs.run(["xdotool", "type", "--delay", str(int(delay_ms)), "--", text], timeout=timeout)


def focus_window(xs, wid, timeout=DEFAULT_TIMEOUT):
    """Give window ``wid`` the keyboard focus and put the pointer over it.

    Moves the pointer to the window's centre (so PointerRoot focus, the
    server's default, would agree) and sets the X input focus with
    ``xdotool windowfocus --sync``; SDL reports a change as
    SDL_WINDOWEVENT_FOCUS_GAINED.  Harmless if the window already has focus.
    """
    x, y, w, h = window_geometry(xs, wid)
    move(xs, x + w // 2, y + h // 2)
    xs.run(["xdotool", "windowfocus", "--sync", str(wid)], timeout=timeout)


# ---------------------------------------------------------------------------
# screenshots

class Image:
    """An RGB image: ``width``, ``height``, ``data`` (bytes, 3 per pixel, rows top-down)."""

    __slots__ = ("width", "height", "data")

    def __init__(self, width, height, data):
        if len(data) != width * height * 3:
            raise ValueError("Image: %d bytes for %dx%d RGB" % (len(data), width, height))
        self.width, self.height, self.data = width, height, bytes(data)

    def __repr__(self):
        return "<Image %dx%d>" % (self.width, self.height)

    def pixel(self, x, y):
        """(r, g, b) at (x, y); IndexError outside the image."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d image" % (x, y, self.width, self.height))
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def crop(self, x0, y0, x1, y1):
        """The half-open rectangle [x0, x1) x [y0, y1) as a new Image."""
        _check_rect(self, x0, y0, x1, y1)
        rows = [self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
                for y in range(y0, y1)]
        return Image(x1 - x0, y1 - y0, b"".join(rows))

    def save_png(self, path):
        """Write the image as an 8-bit RGB PNG (for looking at failures)."""
        stride = self.width * 3
        raw = b"".join(b"\x00" + self.data[y * stride:(y + 1) * stride]
                       for y in range(self.height))

        def chunk(kind, body):
            crc = zlib.crc32(kind + body) & 0xFFFFFFFF
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(raw, 6))
               + chunk(b"IEND", b""))
        with open(path, "wb") as f:
            f.write(png)
        return path


def parse_ppm(blob):
    """Parse a binary PPM (P6, maxval 255) into an Image."""
    if not blob.startswith(b"P6"):
        raise HarnessError("screenshot: expected a P6 PPM, got %r" % blob[:16])
    fields, pos = [], 2
    while len(fields) < 3:
        while pos < len(blob) and blob[pos:pos + 1].isspace():
            pos += 1
        if blob[pos:pos + 1] == b"#":  # comment to end of line
            pos = blob.index(b"\n", pos) + 1
            continue
        start = pos
        while pos < len(blob) and not blob[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(blob[start:pos]))
    pos += 1  # the single whitespace byte before the raster
    width, height, maxval = fields
    if maxval != 255:
        raise HarnessError("screenshot: expected maxval 255, got %d" % maxval)
    data = blob[pos:pos + width * height * 3]
    if len(data) != width * height * 3:
        raise HarnessError("screenshot: PPM raster truncated (%d of %d bytes)"
                           % (len(data), width * height * 3))
    return Image(width, height, data)


def screenshot(xs):
    """Capture the whole root window as an :class:`Image`."""
    res = xs.run(["import", "-window", "root", "-depth", "8", "ppm:-"])
    img = parse_ppm(res.stdout)
    if (img.width, img.height) != (xs.width, xs.height):
        raise HarnessError("screenshot is %dx%d, expected the screen's %dx%d"
                           % (img.width, img.height, xs.width, xs.height))
    return img


def _check_rect(img, x0, y0, x1, y1):
    if not (0 <= x0 < x1 <= img.width and 0 <= y0 < y1 <= img.height):
        raise IndexError("rectangle [%d,%d)x[%d,%d) empty or outside %dx%d image"
                         % (x0, x1, y0, y1, img.width, img.height))


def region_mean(img, x0, y0, x1, y1):
    """Mean (r, g, b) as floats over the half-open rectangle [x0, x1) x [y0, y1)."""
    _check_rect(img, x0, y0, x1, y1)
    r = g = b = 0
    stride = img.width * 3
    for y in range(y0, y1):
        row = img.data[y * stride + x0 * 3:y * stride + x1 * 3]
        r += sum(row[0::3])
        g += sum(row[1::3])
        b += sum(row[2::3])
    n = (x1 - x0) * (y1 - y0)
    return r / n, g / n, b / n


def colour_close(a, b, tolerance=8):
    """True if every channel of colours ``a`` and ``b`` differs by <= tolerance."""
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, what="condition", describe=None):
    """Poll ``predicate()`` until it returns a true value; return that value.

    On timeout raise HarnessTimeout naming ``what``; ``describe()``, if
    given, is called then to add what was last seen to the message.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            extra = (": " + describe()) if describe else ""
            raise HarnessTimeout("expected %s within %.1fs%s" % (what, timeout, extra))
        time.sleep(_POLL_INTERVAL)


def wait_for_colour(xs, x, y, expected, tolerance=8, timeout=DEFAULT_TIMEOUT, program=None):
    """Wait until root pixel (x, y) is within ``tolerance`` of ``expected``.

    Returns the matching screenshot.  On timeout the last screenshot is
    saved as a PNG next to the logs and its path is in the message.  With
    ``program`` given, fails at once if it exits.
    """
    expected = tuple(expected)
    last = [None]

    def check():
        if program is not None:
            program.check_running("running while waiting for a colour")
        img = screenshot(xs)
        last[0] = img
        return img if colour_close(img.pixel(x, y), expected, tolerance) else None

    def describe():
        img = last[0]
        if img is None:
            return "no screenshot taken"
        fd, path = tempfile.mkstemp(prefix="screenshot-", suffix=".png", dir=_artifact_dir())
        os.close(fd)
        img.save_png(path)
        return "seen %s (tolerance %d); screenshot %s" % (img.pixel(x, y), tolerance, path)

    return wait_until(check, timeout, "pixel (%d, %d) to be %s" % (x, y, expected), describe)


# ---------------------------------------------------------------------------
# closing

def close_window(xs, wid, xclose=None):
    """Ask window ``wid`` to close, as a window manager's close button does.

    Sends WM_PROTOCOLS / WM_DELETE_WINDOW with the ``xclose`` helper, whose
    path is the ``xclose`` argument or the DRAVEL_XCLOSE environment variable.
    The window is neither destroyed nor its client killed; whether it closes
    is up to the program (SDL turns it into SDL_QUIT for its last window).
    """
    tool = xclose or os.environ.get("DRAVEL_XCLOSE")
    if not tool:
        raise HarnessError("close_window(): set DRAVEL_XCLOSE to the xclose binary "
                           "(built from tests/tools/xclose.c) or pass xclose=")
    if not os.access(tool, os.X_OK):
        raise HarnessError("close_window(): xclose helper %r is missing or not executable" % tool)
    xs.run([tool, str(wid)])


# ---------------------------------------------------------------------------------------------
# Fixtures and working folders
# ---------------------------------------------------------------------------------------------

SOURCE_DIR = os.environ.get("DRAVEL_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DRAVEL_BIN = os.environ.get("DRAVEL_BIN") or os.path.join(SOURCE_DIR, "build", "dravel")
os.environ.setdefault("DRAVEL_XCLOSE", os.path.join(os.path.dirname(DRAVEL_BIN), "tests", "xclose"))
DRAVEL_MAP_BIN = os.environ.get("DRAVEL_MAP_BIN") or os.path.join(SOURCE_DIR, "build", "dravel-map")
GAME_FIXTURES = os.path.join(SOURCE_DIR, "tests", "e2e", "data", "game")  # red wall, blue floor
EDITOR_DATA = os.path.join(SOURCE_DIR, "tests", "e2e", "data", "editor")
GAME_TEXTURES = os.path.join(SOURCE_DIR, "assets", "textures")  # the game's own images

CELL = 32  # A map cell's side in window pixels at scale 1
# The texture fixtures' colours; other tiles draw nothing.
TILE_COLOURS = {"WALL": (255, 0, 0), "FLOOR": (0, 0, 255)}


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


def artifact_path(name):
    """A new screenshot path in the artifacts folder."""
    return os.path.join(_artifact_dir(), "%s-%d.png" % (name, int(time.time() * 1000)))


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


# ---------------------------------------------------------------------------------------------
# The game's window
# ---------------------------------------------------------------------------------------------

SCREEN_W, SCREEN_H = 1600, 1200
WIN_W, WIN_H = 1000, 1000
RED, BLUE, BLACK = (255, 0, 0), (0, 0, 255), (0, 0, 0)
START_VIEW = (0, 0, 500, 500)

# Channel values within 8 of 0 or 255 become exactly that, all others 128, so
# that colours within the tolerance compare equal as bytes.
_QUANTISE = bytes(0 if v <= 8 else 255 if v >= 247 else 128 for v in range(256))


class MapPicture:
    """The window contents the game should show for a map file and a viewport."""

    def __init__(self, path):
        self.width, self.scale, self.tiles = 0, (0, 0), []
        with open(path) as f:
            for line in f.read().split("\n"):
                key, _, value = line.partition(" ")
                if key == "MAPSIZE":
                    self.width = int(value.split("x")[0])
                elif key == "MAPSCAL":
                    self.scale = tuple(int(v) for v in value.split("x")[:2])
                elif key == "TILE":
                    self.tiles.append(value)
        assert self.width >= 1, "the picture model handles maps at least one cell wide"

    def rows(self, view):
        """Expected RGB rows of the window, top to bottom, for ``view``."""
        vx, vy, vw, vh = view
        sx, sy = self.scale
        x0, y0 = vx * sx, vy * sy  # the viewport in window pixels
        x1, y1 = x0 + vw * sx, y0 + vh * sy
        black = bytes(3 * WIN_W)
        cache = {}
        for py in range(WIN_H):
            if not y0 <= py < y1:
                yield black
                continue
            r = (py - y0) // (CELL * sy)
            if r not in cache:
                cache[r] = self._row(r, x0, max(0, x0), min(WIN_W, x1), CELL * sx)
            yield cache[r]

    def _row(self, r, x0, lo, hi, cell):
        out = bytearray(3 * WIN_W)
        for c in range(self.width):
            k = r * self.width + c
            if k >= len(self.tiles):
                break
            colour = TILE_COLOURS.get(self.tiles[k])
            a, b = max(lo, x0 + c * cell), min(hi, x0 + (c + 1) * cell)
            if colour and a < b:
                out[3 * a:3 * b] = bytes(colour) * (b - a)
        return bytes(out)

    def mismatch(self, shot, view):
        """None if ``shot`` (quantised window rows) shows ``view``, else the first difference."""
        for py, (got, want) in enumerate(zip(shot, self.rows(view))):
            if got != want:
                px = next(i for i in range(0, len(got), 3) if got[i:i + 3] != want[i:i + 3])
                return "pixel (%d, %d) is %s, expected %s" % (
                    px // 3, py, tuple(got[px:px + 3]), tuple(want[px:px + 3]))
        return None


def window_rows(img, left, top, width=WIN_W, height=WIN_H):
    """The window's rows of a screenshot (its top-left ``width`` x ``height`` pixels), with
    near-pure colours made pure."""
    stride = 3 * img.width
    return [img.data[(top + y) * stride + 3 * left:(top + y) * stride + 3 * (left + width)]
            .translate(_QUANTISE) for y in range(height)]


def candidates(view):
    """Viewports one kind of key can reach from ``view``: each field varied alone."""
    vx, vy, vw, vh = view
    out = {view}
    out.update((x, vy, vw, vh) for x in range(-480, 500, 20))
    out.update((vx, y, vw, vh) for y in range(-480, 500, 20))
    out.update((vx, vy, vw + d, vh + d) for d in range(-200, 205, 5))
    return sorted(out)


class GameWindow:
    """Helpers for test cases that drive the game on their X server ``self.xs``;
    ``self.origin`` is the window's top-left root pixel, ``self.picture`` the
    MapPicture of the map shown, ``shown`` the part of the window compared with it."""

    shown = (WIN_W, WIN_H)

    def start_game(self, map_fixture):
        """Start the game in a fresh working directory holding the fixtures."""
        self.assertTrue(os.access(DRAVEL_BIN, os.X_OK), "program not built: %s" % DRAVEL_BIN)
        cwd = working_folder(self, "dravel-game-")
        os.makedirs(os.path.join(cwd, "assets", "textures"))
        os.makedirs(os.path.join(cwd, "maps"))
        for image in ("wall_brick.png", "floor.png"):
            shutil.copy(os.path.join(GAME_FIXTURES, image), os.path.join(cwd, "assets", "textures"))
        if map_fixture is not None:  # None: no map file at all
            shutil.copy(os.path.join(GAME_FIXTURES, map_fixture),
                        os.path.join(cwd, "maps", "dm_scale.map"))
        game = start_program([DRAVEL_BIN], cwd, self.xs.env)
        self.addCleanup(game.kill)
        wid = find_window(self.xs, "Dravel", program=game)
        game.wait_for_log("INFO: Map enemy count: ")
        return game, wid

    def expect_log(self, game, lines):
        self.assertEqual(info_lines(game.stderr_text()), lines, game.describe())

    def close_and_expect_status_0(self, game, wid):
        close_window(self.xs, wid)
        game.expect_exit(0)
        self.assertEqual(game.stdout_text(), "", "the game writes nothing to standard output")

    def shot_rows(self):
        img = screenshot(self.xs)
        return img, window_rows(img, *self.origin, *self.shown)

    def settled_rows(self):
        """Window rows once three screenshots in a row agree (the picture stopped changing)."""
        last = [self.shot_rows()]
        agreeing = [1]

        def settled():
            img, rows = self.shot_rows()
            agreeing[0] = agreeing[0] + 1 if rows == last[0][1] else 1
            last[0] = (img, rows)
            return agreeing[0] >= 3
        wait_until(settled, what="the picture to stop changing")
        return last[0]

    def expect_black_window(self, game, wid, seconds=0.5):
        """Screenshots for ``seconds`` show the whole window black, the game still running."""
        left, top, width, height = window_geometry(self.xs, wid)
        self.assertEqual((width, height), (WIN_W, WIN_H))
        end = time.monotonic() + seconds
        while True:
            img = screenshot(self.xs)
            if any(img.crop(left, top, left + WIN_W, top + WIN_H).data):
                self.fail_with_shot(img, "expected an all-black window")
            if time.monotonic() > end:
                break
        game.check_running()

    def fail_with_shot(self, img, message):
        self.fail("%s; screenshot %s" % (message, img.save_png(artifact_path("game"))))

    def find_view(self, around):
        """The viewport the settled picture shows, among those reachable from ``around``."""
        img, rows = self.settled_rows()
        found = [v for v in candidates(around) if self.picture.mismatch(rows, v) is None]
        if around in found:  # the others look the same, e.g. sizes past the window's edges
            return around
        if len(found) != 1:
            self.fail_with_shot(img, "expected the picture of exactly one viewport near %s, found "
                                "%s (against %s: %s)" % (around, found or "none", around,
                                                        self.picture.mismatch(rows, around)))
        return found[0]

    def hold_until(self, keys, view, reached, seconds=0.08, attempts=15):
        """Hold ``keys`` briefly, again and again, until ``reached(new_view)``.

        After every hold the picture must show a viewport that differs from
        the one before in at most one of x, y and size; returns the list of
        viewports seen, the last one reaching the goal.
        """
        seen = []
        for _ in range(attempts):
            hold_keys(self.xs, keys, seconds)
            view = self.find_view(view)
            seen.append(view)
            if reached(view):
                return seen
        self.fail("holding %s %d times gave %s" % (keys, attempts, seen))


# ---------------------------------------------------------------------------------------------
# The editor's UI
# ---------------------------------------------------------------------------------------------

TITLE = "Dear ImGui SDL2+SDL_Renderer example"
MAIN_WINDOW = "Dravel Map Editor"
TOOLS_WINDOW = "Map Editor Tools"

# Frames the UI needs to see the pointer where it now is before a press is judged.
SETTLE = 0.15 * TIMEOUT_SCALE
# A key the editor only logs: the UI has no use for it, neither in the text field nor in a popup.
MARKER_KEY = "F9"

CLEAR = (114, 140, 153)
# Dear ImGui's light style, as drawn over its window background.
BUTTON_COLOURS = [(170, 204, 244), (66, 150, 250), (15, 135, 250)]  # normal, hovered, pressed
SELECTED_ENTRY = (196, 223, 253)  # a selectable shown as selected, in a popup
WINDOW_BG = (240, 240, 240)
TITLE_FOCUSED = (209, 209, 209)
TITLE_UNFOCUSED = (245, 245, 245)
ENTRY_PITCH = 17  # one text line (13) plus the item spacing (4)
# The tools window's rows down to its combo box (which ends at row 103, or 120 below a status
# line); the paint-mode checkbox and the Play button beside it come at row 124 or 141.
TOOLS_UPPER_ROWS = 120


def tools_upper(rect):
    """The part of the tools window at ``rect`` (x, y, w, h) that holds its save button and
    combo box."""
    x, y, w, h = rect
    return x, y, w, min(h, TOOLS_UPPER_ROWS)

# The fixture map courtyard.map: its width, tiles and enemies, and what loading it logs.
MAP_WIDTH = 4
MAP_TILES = ["WALL", "FLOOR", "DOOR", "FLOOR", "WALL"]  # DOOR takes a cell and draws nothing
MAP_ENEMIES = ["grunt", "archer"]
MAP_INFO = ["Map info:", "Map name: Courtyard", "Map author: tester", "Map version: 3",
            "Map size: 4x3", "Map tile count: 5", "Map enemy count: 2"]
EMPTY_MAP_INFO = ["Map info:", "Map name: ", "Map author: ", "Map version: ",
                  "Map size: 0x0", "Map tile count: 0", "Map enemy count: 0"]


def courtyard_text(tiles):
    """The fixture map courtyard.map with ``tiles``, as the editor writes it back."""
    return map_file_text(b"Courtyard", b"3", b"tester", 4, 3, (2, 2),
                         [t.encode() for t in tiles], [e.encode() for e in MAP_ENEMIES])


def read_ini_windows(path):
    """{window name: (x, y, w, h)} from a Dear ImGui settings file."""
    windows, name = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            m = re.fullmatch(r"\[Window\]\[(.*)\]", line)
            if m:
                name = m.group(1)
                windows[name] = [None, None]
            elif name and line.startswith(("Pos=", "Size=")):
                x, y = (int(v) for v in line.split("=", 1)[1].split(","))
                windows[name][0 if line.startswith("Pos=") else 1] = (x, y)
    return {n: ps[0] + ps[1] for n, ps in windows.items() if None not in ps}


def find_blocks(img, rect, colours, tolerance=6, min_run=4):
    """Boxes (x0, y0, x1, y1), half-open, of the areas of ``colours`` inside root ``rect``.

    A row takes part where it has a run of at least ``min_run`` such pixels; rows in a row
    whose runs overlap, and boxes that touch, form one box.  Sorted top to bottom.
    """
    x0, y0, x1, y1 = rect

    def matches(p):
        return any(all(abs(a - b) <= tolerance for a, b in zip(p, c)) for c in colours)

    boxes = []  # [x0, y0, x1, y1, last row]
    for y in range(y0, y1):
        row = img.data[(y * img.width + x0) * 3:(y * img.width + x1) * 3]
        runs, start = [], None
        for i in range(x1 - x0 + 1):
            hit = i < x1 - x0 and matches(row[i * 3:i * 3 + 3])
            if hit and start is None:
                start = i
            elif not hit and start is not None:
                if i - start >= min_run:
                    runs.append((x0 + start, x0 + i))
                start = None
        for a, b in runs:
            for box in boxes:
                if box[4] >= y - 1 and a < box[2] and box[0] < b:
                    box[0], box[2], box[3], box[4] = min(a, box[0]), max(b, box[2]), y + 1, y
                    break
            else:
                boxes.append([a, y, b, y + 1, y])
    merged = [tuple(b[:4]) for b in boxes]  # join touching boxes: a button around its label
    joined = True
    while joined:
        joined = False
        for i, j in ((i, j) for i in range(len(merged)) for j in range(i + 1, len(merged))):
            a, b = merged[i], merged[j]
            if a[0] <= b[2] and b[0] <= a[2] and a[1] <= b[3] and b[1] <= a[3]:
                merged[i] = (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))
                del merged[j]
                joined = True
                break
    return sorted(merged, key=lambda b: (b[1], b[0]))


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def main_window_buttons(buttons):
    """The Load button and the New map button of the main window from the button blocks found
    in it, or None unless they are exactly those two: "Load .map file" right of the path field,
    "New map" below them on a line of its own, at the window's left margin."""
    if len(buttons) != 2:
        return None
    load, new_map = buttons
    if new_map[1] <= load[3] or new_map[0] >= load[0] - 40:
        return None
    return load, new_map


class Session:
    """The running editor, its log and its screen, seen through window coordinates."""

    def __init__(self, test, xs, prog):
        self.test, self.xs, self.prog = test, xs, prog
        self.wid = find_window(xs, TITLE, timeout=30 * TIMEOUT_SCALE, program=prog)
        self.left, self.top, w, h = window_geometry(xs, self.wid)
        test.assertEqual((w, h), (1280, 720), "editor window size")
        self.img = None
        self.shots = 0

    # -- log ---------------------------------------------------------------------------------
    def messages(self, since=0):
        with open(self.prog.stderr_path, "rb") as f:
            f.seek(since)
            return log_messages(f.read().decode("utf-8", "replace"))

    def expect_log(self, since, lines):
        """Wait until ``lines`` appear one right after the other in the log after ``since``."""
        def found():
            got = self.messages(since)
            return any(got[i:i + len(lines)] == lines for i in range(len(got) - len(lines) + 1))
        wait_until(found, what="log lines %r" % lines,
                      describe=lambda: "log since then: %r" % self.messages(since)[-40:])

    def sync(self):
        """Return once the editor has handled everything sent so far and drawn the result.

        X delivers input in order, so once the editor logs a key pressed after the other
        input, it has handled that input; a second key and a short wait cover the frame in
        which the first one was logged being drawn.
        """
        for _ in range(2):
            since = self.prog.log_offset()
            key_tap(self.xs, MARKER_KEY)
            self.prog.wait_for_log("Got key down", since=since)
        time.sleep(0.05)

    # -- input -------------------------------------------------------------------------------
    def point(self, x, y):
        move(self.xs, self.left + x, self.top + y)
        self.sync()
        time.sleep(SETTLE)

    def click(self, x, y, button=1):
        self.point(x, y)
        click(self.xs, button)
        self.sync()

    def type_into_field(self, field, text, replace):
        self.click(*field)
        time.sleep(SETTLE)  # the field becomes active in the frame after the press
        if replace:  # select all, held across frames so that the UI sees both keys down
            key_down(self.xs, "ctrl")
            key_down(self.xs, "a")
            time.sleep(0.1)
            key_up(self.xs, "a")
            key_up(self.xs, "ctrl")
        if text:
            type_text(self.xs, text)  # replaces the selection
        elif replace:
            hold_keys(self.xs, ["BackSpace"], 0.1)  # deletes it, shorter than a repeat
        self.sync()

    def page_down(self, hold=None):
        """Tap or hold Page Down; return how many times placement mode was toggled."""
        since = self.prog.log_offset()
        if hold:
            key_down(self.xs, "Next")
            time.sleep(hold)
            key_up(self.xs, "Next")
        else:
            key_tap(self.xs, "Next")
        self.prog.wait_for_log("Toggled place tile on click", since=since)
        self.sync()
        got = self.messages(since)
        toggles = [i for i, m in enumerate(got) if m == "Toggled place tile on click"]
        for i in toggles:
            self.test.assertGreater(i, 0)
            self.test.assertEqual(got[i - 1], "Got key down", "each toggle follows its key")
        return len(toggles)

    # -- screen ------------------------------------------------------------------------------
    def main_window_controls(self, main_rect):
        """The centre of the Load button in the main window at ``main_rect`` and a point in the
        path field left of it, found on a screenshot."""
        self.sync()
        self.shoot()
        buttons = self.blocks(main_rect, BUTTON_COLOURS)
        found = main_window_buttons(buttons)
        self.check(found is not None, "expected the Load and New map buttons in %r, found %r"
                   % (main_rect, buttons))
        load_button = centre(found[0])
        return load_button, (found[0][0] - 40, load_button[1])

    def shoot(self):
        self.img = screenshot(self.xs)
        return self.img

    def save_shot(self, label):
        self.shots += 1
        logs = os.path.dirname(self.prog.stderr_path)  # the artifacts directory
        path = os.path.join(logs, "editor-%02d-%s.png" % (self.shots, label))
        (self.img or self.shoot()).save_png(path)
        return path

    def pixel(self, x, y):
        return self.img.pixel(self.left + x, self.top + y)

    def root_rect(self, rect):
        x, y, w, h = rect
        return self.left + x, self.top + y, self.left + x + w, self.top + y + h

    def blocks(self, rect, colours):
        return [(b[0] - self.left, b[1] - self.top, b[2] - self.left, b[3] - self.top)
                for b in find_blocks(self.img, self.root_rect(rect), colours)]

    def check(self, ok, message):
        if not ok:
            self.test.fail("%s; screenshot %s" % (message, self.save_shot("check")))

    def expect_colour(self, x, y, colour, what):
        seen = self.pixel(x, y)
        self.check(colour_close(seen, colour),
                   "%s: expected %s at (%d, %d), seen %s" % (what, colour, x, y, seen))

    def expect_map(self, tiles, what, width=MAP_WIDTH):
        """The screen shows exactly ``tiles`` from the top-left, ``width`` to a row; with a
        width of 0 every tile starts a row of its own, the first one on the second row."""
        self.sync()
        self.shoot()
        cells = {(k % width, k // width) if width > 0 else (0, k + 1): name
                 for k, name in enumerate(tiles)}
        wrong = []
        for row in range(6):
            for col in range(MAP_WIDTH + 2):
                want = TILE_COLOURS.get(cells.get((col, row)), CLEAR)
                x, y = col * CELL, row * CELL
                seen = region_mean(self.img, self.left + x + 4, self.top + y + 4,
                                      self.left + x + CELL - 4, self.top + y + CELL - 4)
                if not colour_close(seen, want):
                    wrong.append("cell (%d, %d): expected %s, seen %s"
                                 % (col, row, want, tuple(round(c) for c in seen)))
        self.check(not wrong, "%s: the map on screen is not %r:\n  %s"
                   % (what, tiles, "\n  ".join(wrong)))


def drive(test, xs, prog, body):
    """Runs ``body(session)`` on the editor running as ``prog``; on a failure saves a
    screenshot and prints what the program logged before the failure goes on."""
    ed = None
    try:
        ed = Session(test, xs, prog)
        body(ed)
    except BaseException:
        if ed is not None and xs.running:
            try:
                ed.shoot()
                print("screen at the failure:", ed.save_shot("failure"), file=sys.stderr)
            except HarnessError:
                pass
        print(prog.describe(), file=sys.stderr)
        raise


HISTORY_PREFIXES = ("Undid ", "Redid ", "Nothing to undo", "Nothing to redo")


def make_workdir(with_settings):
    """A working folder for the editor: the texture fixtures, maps/courtyard.map, an empty
    out/ and, ``with_settings``, the settings fixture as imgui.ini.  The caller removes it."""
    work = tempfile.mkdtemp(prefix="dravel-editor-")
    for sub in ("assets/textures", "maps", "out"):
        os.makedirs(os.path.join(work, sub))
    for name in ("wall_brick.png", "floor.png"):
        shutil.copy(os.path.join(EDITOR_DATA, name), os.path.join(work, "assets", "textures"))
    shutil.copy(os.path.join(EDITOR_DATA, "courtyard.map"), os.path.join(work, "maps"))
    if with_settings:
        shutil.copy(os.path.join(EDITOR_DATA, "windows.ini"), os.path.join(work, "imgui.ini"))
    return work


class EditorDriver:
    """What a user does in the editor, on top of a Session."""

    def __init__(self, test, ed):
        self.test, self.ed = test, ed

    def shortcut(self, *keys):
        """Press keys together, held across a frame, and return the log offset before."""
        since = self.ed.prog.log_offset()
        hold_keys(self.ed.xs, list(keys), 0.1)  # shorter than the keyboard's repeat delay
        return since

    def history_lines(self, since):
        return [m for m in self.ed.messages(since) if m.startswith(HISTORY_PREFIXES)]

    def expect_history(self, since, lines, what):
        """Exactly ``lines`` of the history were logged since ``since``."""
        if lines:
            self.ed.expect_log(since, [lines[-1]])
        self.ed.sync()
        self.test.assertEqual(self.history_lines(since), lines, what)

    def expect_no_save(self, since, what):
        self.ed.sync()
        saves = [m for m in self.ed.messages(since) if m.startswith("Saving map to")]
        self.test.assertEqual(saves, [], what)

    def tools_controls(self, tools_rect, status_line):
        """Centres of the save button and of the combo box's arrow; checks the status line."""
        ed = self.ed
        ed.shoot()
        found = ed.blocks(tools_upper(tools_rect), BUTTON_COLOURS)
        ed.check(len(found) == 2, "expected the save button and the combo box's arrow in the "
                 "tools window at %r, found %r" % (tools_rect, found))
        save, arrow = found
        gap = arrow[1] - save[3]
        ed.check(gap == ENTRY_PITCH + 4 if status_line else gap == 4,
                 "expected %s line between the save button %r and the combo box %r"
                 % ("a status" if status_line else "no", save, arrow))
        return centre(save), centre(arrow)


def run_session(test, work, body):
    with XServer() as xs, \
            start_program([DRAVEL_BIN, "-editor"], work, xs.env, name="editor") as prog:
        def started(ed):
            prog.wait_for_log("Loading texture from path: assets/textures/floor.png")
            body(ed)

        drive(test, xs, prog, started)


# ---------------------------------------------------------------------------------------------
# dravel-map and Tiled: the tool's runs, Tiled's layer formats, and a test case with Tiled at hand
# ---------------------------------------------------------------------------------------------

TILED = os.environ.get("TILED", "tiled")
MAP_TOOL_TIMEOUT = 120
FLIP_BITS = 0xF0000000


def run_map_tool(*args, cwd=None):
    """A run of dravel-map with these arguments, its output captured."""
    return subprocess.run([DRAVEL_MAP_BIN] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=MAP_TOOL_TIMEOUT)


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
