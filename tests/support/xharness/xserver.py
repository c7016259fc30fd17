"""A private X server and the programs run under it: starting and stopping processes, their
logs, windows, the pointer, the keyboard, screenshots read pixel by pixel, and closing a window
as a window manager's close button does.

External tools used: ``Xvfb``, ``xdotool``, ImageMagick's ``import`` (screenshots) and the
small ``xclose`` helper built from ``tests/tools/xclose.c`` (polite window close).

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
import ctypes
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

__all__ = [
    "HarnessError", "HarnessTimeout", "DEFAULT_TIMEOUT",
    "XServer", "Program", "start_program",
    "find_window", "window_geometry", "window_name",
    "move", "click", "click_at", "mouse_down", "mouse_up", "pointer_position",
    "key_down", "key_up", "key_tap", "hold_keys", "type_text", "focus_window",
    "Image", "screenshot", "region_mean", "colour_close",
    "wait_until", "wait_for_colour", "close_window", "artifact_path",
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
    DISPLAY set, SDL_VIDEODRIVER=x11, SDL_AUDIODRIVER=dummy, XDG_STATE_HOME a
    fresh folder removed with the server, and WAYLAND_DISPLAY / XAUTHORITY
    removed so nothing leaks onto a real desktop), ``width``, ``height``,
    ``log_path`` (Xvfb's output),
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
        self._state_home = None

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
        # The programs keep their own state (the editor's recent files) in a folder of this
        # server's, never in the user's; a test that needs it across servers sets its own.
        self._state_home = tempfile.mkdtemp(prefix="dravel-state-")
        env["XDG_STATE_HOME"] = self._state_home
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
        if self._state_home is not None:
            shutil.rmtree(self._state_home, ignore_errors=True)
            self._state_home = None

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


def artifact_path(name):
    """A new screenshot path in the artifacts folder."""
    return os.path.join(_artifact_dir(), "%s-%d.png" % (name, int(time.time() * 1000)))
