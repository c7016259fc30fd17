// Where the editor keeps its own files, by the XDG base directory rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stateFolder.h"

// Sets XDG_STATE_HOME and HOME to each pair in a table, compares the path DStateFolder returns
// with the expected one, then restores both variables so later tests in the process see the
// original environment.
TEST(StateFolder, XdgStateHomeWhenAbsoluteElseTheHomeFolders) {
    struct Case {
        const char* stateHome;  // nullptr: unset
        const char* home;
        const char* want;
    };
    const Case cases[] = {
        {"/s", "/h", "/s/dravel"},
        {nullptr, "/h", "/h/.local/state/dravel"},
        {"", "/h", "/h/.local/state/dravel"},
        {"relative/state", "/h", "/h/.local/state/dravel"},  // Relative: to be ignored
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied now, since setenv and unsetenv may invalidate the text getenv pointed to.
    const std::string keptState = savedState ? savedState : "",
                      keptHome = savedHome ? savedHome : "";
    for (const Case& c : cases) {
        c.stateHome ? setenv("XDG_STATE_HOME", c.stateHome, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(DStateFolder(), c.want)
            << (c.stateHome ? c.stateHome : "(unset)") << ", " << (c.home ? c.home : "(unset)");
    }
    // The old pointers are only tested for null, which tells a variable that was unset from one
    // that was empty.
    savedState ? setenv("XDG_STATE_HOME", keptState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    savedHome ? setenv("HOME", keptHome.c_str(), 1) : unsetenv("HOME");
}
