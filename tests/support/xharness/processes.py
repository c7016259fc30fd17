"""The programs under test as processes: started with their output in log files, waited for,
read and stopped, and the artifacts folder where their logs and the screenshots of failures
stay.

* Every process started here (Xvfb, the program under test) is stopped when its context manager
  exits, at interpreter exit, and, through ``PR_SET_PDEATHSIG``, when the Python process dies
  without cleaning up.
* Logs of the program under test and of Xvfb go to files in the directory named by
  ``DRAVEL_E2E_ARTIFACTS`` if set, otherwise in a fresh temporary directory; they are left in
  place for inspection after a failure.
"""

import atexit
import ctypes
import os
import signal
import subprocess
import tempfile
import time

from .waiting import DEFAULT_TIMEOUT, HarnessError, HarnessTimeout, POLL_INTERVAL

_LOG_TAIL_CHARS = 2000

# ---------------------------------------------------------------------------
# process plumbing

# The XServer and Program objects whose process may still be running, stopped at exit.
stop_at_exit = set()


@atexit.register
def _cleanup_at_exit():
    for obj in list(stop_at_exit):
        try:
            obj._emergency_stop()
        except Exception:  # noqa: BLE001 - best effort while exiting
            pass


try:
    _prctl = ctypes.CDLL(None, use_errno=True).prctl
except (OSError, AttributeError):  # not Linux/glibc: rely on atexit alone
    _prctl = None
_PR_SET_PDEATHSIG = 1


def die_with_parent(sig):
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


def log_tail(path, limit=_LOG_TAIL_CHARS):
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


def stop_process(proc, grace):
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


def command_text(argv):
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
        log_dir = log_dir or artifact_dir()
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
                preexec_fn=die_with_parent(signal.SIGKILL))
        except OSError as exc:
            raise HarnessError("cannot start %s: %s" % (command_text(self.argv), exc)) from None
        finally:
            out.close()
            err.close()
        self.pid = self._proc.pid
        stop_at_exit.add(self)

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
            stop_at_exit.discard(self)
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
                % (command_text(self.argv), self.pid, self.returncode,
                   self.stdout_path, log_tail(self.stdout_path),
                   self.stderr_path, log_tail(self.stderr_path)))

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
        stop_at_exit.discard(self)
        return rc

    def expect_exit(self, expected=0, timeout=DEFAULT_TIMEOUT):
        """Wait for exit and raise HarnessError unless the status is ``expected``."""
        rc = self.wait(timeout)
        if rc != expected:
            raise HarnessError("expected %s to exit with status %s, got %s\n%s"
                               % (self.argv[0], expected, describe_status(rc), self.describe()))
        return rc

    def kill(self):
        """Kill the program (and its process group) with SIGKILL; idempotent."""
        if self._proc.poll() is None:
            _kill_group(self._proc, signal.SIGKILL)
        self._proc.wait()
        stop_at_exit.discard(self)

    def terminate(self, grace=5.0):
        """SIGTERM, then SIGKILL after ``grace`` seconds; return exit status."""
        rc = stop_process(self._proc, grace)
        stop_at_exit.discard(self)
        return rc

    def _emergency_stop(self):
        self.kill()

    def check_running(self, what="running"):
        """Raise HarnessError if the program has exited."""
        rc = self.returncode
        if rc is not None:
            raise HarnessError("expected %s to be %s, but it exited with %s\n%s"
                               % (self.argv[0], what, describe_status(rc), self.describe()))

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
                                      describe_status(self.returncode), self.describe()))
            if time.monotonic() >= deadline:
                raise HarnessTimeout("expected %r in %s of %s within %.1fs, not seen\n%s"
                                     % (substring, stream, self.argv[0], timeout,
                                        self.describe()))
            time.sleep(POLL_INTERVAL)


def _read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def describe_status(rc):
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


def can_mount_tmpfs():
    """Whether a program can be started in a mount namespace of its own with a tmpfs mounted
    there (``unshare -m``): root, and a kernel that lets this process make the namespace."""
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            "d=$(mktemp -d) && mount -t tmpfs -o size=4k tmpfs \"$d\""],
                           capture_output=True)
    return probe.returncode == 0


# ---------------------------------------------------------------------------
# artifacts

_artifacts = None


def artifact_dir():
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


def artifact_path(name):
    """A new screenshot path in the artifacts folder."""
    return os.path.join(artifact_dir(), "%s-%d.png" % (name, int(time.time() * 1000)))
