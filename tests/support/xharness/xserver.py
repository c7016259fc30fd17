"""A private X server: Xvfb started and stopped, the X client tools run against it, its windows
found and measured, screenshots of its screen, and a window closed as a window manager's close
button does.  The pointer and the keyboard are :mod:`xharness.xinput`'s, the processes run
under the server :mod:`xharness.processes`', the pictures :mod:`xharness.images`'.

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

* Coordinates are root-window pixels unless a name says otherwise; with no window manager
  running a window's (x, y) from :func:`window_geometry` is the root position of its top-left
  client pixel.
* SDL2 2.26 under Xvfb without a window manager places an SDL_WINDOWPOS_UNDEFINED/CENTERED
  window in the middle of the screen, and Xvfb starts the pointer in the middle of the screen,
  i.e. inside that window: the program gets an enter event and hover effects at once.  Move
  the pointer deliberately before judging hover-sensitive pixels.
"""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

from .images import colour_close, parse_ppm
from .processes import (artifact_dir, command_text, describe_status, die_with_parent, log_tail,
                        stop_at_exit, stop_process)
from .waiting import DEFAULT_TIMEOUT, HarnessError, HarnessTimeout, POLL_INTERVAL, wait_until


# ---------------------------------------------------------------------------
# the server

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
        fd, self.log_path = tempfile.mkstemp(prefix="xvfb-", suffix=".log", dir=artifact_dir())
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
                    preexec_fn=die_with_parent(signal.SIGTERM))
            except OSError as exc:
                raise HarnessError("cannot start %s: %s" % (self._argv0, exc)) from None
            finally:
                os.close(wfd)
                log.close()
            stop_at_exit.add(self)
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
                    % (self._timeout, data, self.log_path, log_tail(self.log_path)))
            ready, _, _ = select.select([rfd], [], [], left)
            if not ready:
                continue
            chunk = os.read(rfd, 64)
            if not chunk:
                self._proc.wait(1)
                raise HarnessError(
                    "Xvfb exited (rc=%s) before reporting a display; log %s:\n%s"
                    % (self._proc.returncode, self.log_path, log_tail(self.log_path)))
            data += chunk
        try:
            return int(data.strip())
        except ValueError:
            raise HarnessError("Xvfb wrote %r on -displayfd, expected a display number"
                               % data) from None

    def stop(self):
        """Stop Xvfb (SIGTERM, then SIGKILL); safe to call more than once."""
        proc, self._proc = self._proc, None
        stop_at_exit.discard(self)
        if proc is not None:
            stop_process(proc, grace=5)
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
                                  log_tail(self.log_path) if self.log_path else ""))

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
            raise HarnessTimeout("%s did not finish within %.1fs"
                                 % (command_text(argv), timeout)) from None
        except OSError as exc:
            raise HarnessError("cannot run %s: %s" % (argv[0], exc)) from None
        if check and res.returncode != 0:
            self.check_alive()
            raise HarnessError("%s failed with status %d: %s"
                               % (command_text(argv), res.returncode,
                                  res.stderr.decode("utf-8", "replace").strip() or "<no stderr>"))
        return res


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
                               % (name, program.argv[0], describe_status(program.returncode),
                                  program.describe()))
        if time.monotonic() >= deadline:
            seen = ["0x%x %r" % w for w in _visible_windows(xs)]
            raise HarnessTimeout("expected a visible window titled %r within %.1fs; visible: %s%s"
                                 % (name, timeout, "; ".join(seen) or "none",
                                    ("\n" + program.describe()) if program else ""))
        time.sleep(POLL_INTERVAL)


def shell_vars(data):
    out = {}
    for line in data.decode("utf-8", "replace").splitlines():
        key, sep, value = line.partition("=")
        if sep:
            out[key.strip()] = value.strip()
    return out


def window_geometry(xs, wid):
    """(x, y, width, height) of window ``wid``; x, y are root coordinates."""
    res = xs.run(["xdotool", "getwindowgeometry", "--shell", str(wid)])
    v = shell_vars(res.stdout)
    try:
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])
    except (KeyError, ValueError):
        raise HarnessError("unexpected xdotool getwindowgeometry output: %r" % res.stdout) from None


# ---------------------------------------------------------------------------
# screenshots

def screenshot(xs):
    """Capture the whole root window as an :class:`~xharness.images.Image`."""
    res = xs.run(["import", "-window", "root", "-depth", "8", "ppm:-"])
    img = parse_ppm(res.stdout)
    if (img.width, img.height) != (xs.width, xs.height):
        raise HarnessError("screenshot is %dx%d, expected the screen's %dx%d"
                           % (img.width, img.height, xs.width, xs.height))
    return img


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
        fd, path = tempfile.mkstemp(prefix="screenshot-", suffix=".png", dir=artifact_dir())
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
