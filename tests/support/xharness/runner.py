"""How a test script runs its cases and what its exit status tells CTest.

:func:`main` takes the place of ``unittest.main``: 0 when every case ran and passed, 1 when one
failed (or none ran), :data:`SKIP_EXIT` when none failed and some were skipped, which the
CMakeLists give CTest as the tests' SKIP_RETURN_CODE so that a skip shows as a skip.

In CI (``CI=true``) everything a test needs is installed, so a skip there means something is
missing that should not be: the script fails and says which cases skipped and why.  A case that
a build rules out (a sanitizer's allocator cannot be limited or replaced) is not a skip: the
script leaves it out of that build, and says why where it does.
"""

import os
import sys
import unittest

SKIP_EXIT = 77  # SKIP_RETURN_CODE in tests/CMakeLists.txt and tests/dravel-map/CMakeLists.txt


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
    failing = in_ci()
    if failing:
        print("\nFAILED: CI=true, where everything is installed, and these skipped:",
              file=sys.stderr)
    else:
        print("\nSKIPPED:", file=sys.stderr)
    cases = {}  # reason -> the cases skipped for it, for one line a reason
    for test, reason in result.skipped:
        cases.setdefault(reason, []).append(test.id())
    for reason, ids in cases.items():
        which = ids[0] if len(ids) == 1 else "%d cases, the first %s" % (len(ids), ids[0])
        print("  %s: %s" % (which, reason), file=sys.stderr)
    sys.exit(1 if failing else SKIP_EXIT)
