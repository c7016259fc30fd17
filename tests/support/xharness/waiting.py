"""What every module of the harness shares: its errors, its timeouts and its way of waiting.

* Every wait takes ``timeout`` in seconds.  Defaults are multiplied by the environment variable
  ``DRAVEL_E2E_TIMEOUT_SCALE`` (default 1) so slow machines or valgrind runs can stretch them
  without editing tests.
* Failures raise :class:`HarnessError` (a subclass of ``AssertionError``, so test runners report
  them as failures) whose message says what was expected and what was seen; timeouts raise its
  subclass :class:`HarnessTimeout`.
"""

import os
import time

TIMEOUT_SCALE = float(os.environ.get("DRAVEL_E2E_TIMEOUT_SCALE", "1") or "1")
DEFAULT_TIMEOUT = 10.0 * TIMEOUT_SCALE
POLL_INTERVAL = 0.05


class HarnessError(AssertionError):
    """A check made by the harness failed or a helper tool misbehaved."""


class HarnessTimeout(HarnessError):
    """Something awaited by the harness did not happen in time."""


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
        time.sleep(POLL_INTERVAL)
