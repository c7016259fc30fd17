"""How a test script runs its cases and what its exit status tells CTest.

:func:`main` takes the place of ``unittest.main``: 0 when every case ran and passed, 1 when one
failed (or none ran), :data:`SKIP_EXIT` when none failed and some were skipped, which the
CMakeLists give CTest as the tests' SKIP_RETURN_CODE so that a skip shows as a skip.

In CI (``CI=true``) everything a test needs is installed, so a skip there means something is
missing that should not be: the script fails and says which cases skipped and why.  The one
exception is a case that the build itself rules out (a sanitizer's allocator cannot be limited
or replaced), skipped with :func:`skip_in_this_build`: it is reported as a skip, in CI too.
"""

import os
import sys
import unittest

SKIP_EXIT = 77  # SKIP_RETURN_CODE in tests/CMakeLists.txt and tests/dravel-map/CMakeLists.txt

_BUILD_REASONS = set()  # The reasons given to skip_in_this_build


def skip_in_this_build(test, reason):
    """Skips ``test`` because of how the program under test was built, not because something is
    missing from the machine: a skip that CI accepts."""
    _BUILD_REASONS.add(reason)
    test.skipTest(reason)


def in_ci():
    return os.environ.get("CI", "").lower() == "true"


def main(verbosity=1):
    """Runs the script's cases as ``unittest.main`` does and exits with the status above."""
    result = unittest.main(exit=False, verbosity=verbosity).result
    if not result.wasSuccessful():
        sys.exit(1)
    if not result.testsRun:
        print("no test ran", file=sys.stderr)
        sys.exit(1)
    if not result.skipped:
        sys.exit(0)
    missing = [(test, reason) for test, reason in result.skipped if reason not in _BUILD_REASONS]
    failing = missing and in_ci()
    if failing:
        print("\nFAILED: CI=true, where everything is installed, and these skipped:",
              file=sys.stderr)
    else:
        print("\nSKIPPED:", file=sys.stderr)
    cases = {}  # reason -> the cases skipped for it, for one line a reason
    for test, reason in (missing if failing else result.skipped):
        cases.setdefault(reason, []).append(test.id())
    for reason, ids in cases.items():
        which = ids[0] if len(ids) == 1 else "%d cases, the first %s" % (len(ids), ids[0])
        print("  %s: %s" % (which, reason), file=sys.stderr)
    sys.exit(1 if failing else SKIP_EXIT)
