"""The test scripts' exit status (xharness.runner): CTest shows a skip as a skip only if the
script exits with SKIP_RETURN_CODE, and in CI a skip for something missing must fail, saying
which case skipped and why.  Each case here runs a small script of its own through the runner,
as a test script runs, with and without CI=true.
"""

import os
import subprocess
import sys
import tempfile
import unittest

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
sys.path.insert(0, SUPPORT)
from xharness.runner import SKIP_EXIT, main  # noqa: E402

SCRIPT = """import sys, unittest
sys.path.insert(0, %r)
from xharness.runner import main

class Cases(unittest.TestCase):
%s

if __name__ == "__main__":
    main()
"""

PASS = "    def test_passes(self):\n        self.assertTrue(True)\n"
FAIL = "    def test_fails(self):\n        self.assertTrue(False)\n"
SKIP = "    def test_skips(self):\n        self.skipTest('needs a thing missing here')\n"
SUBTEST_SKIP = ("    def test_skips_a_subtest(self):\n"
                "        for i in range(2):\n"
                "            with self.subTest(i=i):\n"
                "                if i:\n"
                "                    self.skipTest('needs root for the second')\n")
NOTHING = "    pass\n"


class RunnerTest(unittest.TestCase):
    def run_script(self, body, ci):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "case_test.py")
            with open(path, "w") as f:
                f.write(SCRIPT % (SUPPORT, body))
            env = {k: v for k, v in os.environ.items() if k != "CI"}
            if ci is not None:
                env["CI"] = ci
            res = subprocess.run([sys.executable, path], env=env, capture_output=True,
                                 text=True, timeout=60)
        return res.returncode, res.stderr

    def test_exit_status(self):
        # (name, cases, CI, exit status, what standard error says). SKIP_EXIT is 77 in the
        # CMakeLists, written there as a number.
        self.assertEqual(SKIP_EXIT, 77)
        cases = [
            ("pass", PASS, None, 0, None),
            ("pass in CI", PASS, "true", 0, None),
            ("a failure", PASS + FAIL, None, 1, "FAILED"),
            ("a failure and a skip", PASS + FAIL + SKIP, None, 1, "FAILED"),
            ("no case", NOTHING, None, 1, "no test ran"),
            ("a skip", PASS + SKIP, None, 77, "test_skips: needs a thing missing here"),
            ("a skip, CI=false", PASS + SKIP, "false", 77, "SKIPPED"),
            ("a subtest's skip", PASS + SUBTEST_SKIP, None, 77,
             "(i=1): needs root for the second"),
            ("a skip in CI", PASS + SKIP, "true", 1, "CI=true, where everything is installed, "
             "and these skipped:\n  __main__.Cases.test_skips: needs a thing missing here"),
            ("a subtest's skip in CI", PASS + SUBTEST_SKIP, "TRUE", 1,
             "needs root for the second"),
        ]
        for name, body, ci, status, said in cases:
            with self.subTest(name):
                got, err = self.run_script(body, ci)
                self.assertEqual(got, status, err)
                if said:
                    self.assertIn(said, err)
                if name == "both skips in CI":  # Only the skip CI does not accept is named
                    self.assertNotIn("test_skips_in_this_build", err)


if __name__ == "__main__":
    main(verbosity=2)
