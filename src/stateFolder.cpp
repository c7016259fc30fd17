/*
 * Builds the path from environment variables alone, XDG_STATE_HOME before HOME; callers must
 * handle an empty result as no folder.
 */
#include "stateFolder.h"

#include <cstdlib>  // Required for: std::getenv

std::string DStateFolder() {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome != nullptr && stateHome[0] == '/')
        return std::string(stateHome) + "/dravel";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        return "";
    return std::string(home) + "/.local/state/dravel";
}
