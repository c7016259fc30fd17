// A test that cannot run here for want of something (root, a mount) skips, and says why. In CI
// (CI=true), where everything a test needs is there, such a skip is a failure instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>    // Required for: std::getenv
#include <strings.h>  // Required for: strcasecmp

inline bool DInCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && strcasecmp(ci, "true") == 0;
}

// Skips the test for reason, or in CI fails it: DRAVEL_SKIP_FOR_WANT("needs root to ...").
#define DRAVEL_SKIP_FOR_WANT(reason)                                                     \
    do {                                                                                 \
        if (DInCi())                                                                     \
            GTEST_FAIL() << "CI=true, where everything is installed, and this skipped: " \
                         << (reason);                                                    \
        GTEST_SKIP() << (reason);                                                        \
    } while (0)
