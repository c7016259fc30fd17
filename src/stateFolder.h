// Where the editor keeps the files of its own that are not maps (the recovery record of unsaved
// work, the recently opened files): the desktop's folder for a program's state.
#pragma once

#include <string>

// $XDG_STATE_HOME/dravel, or ~/.local/state/dravel when XDG_STATE_HOME is unset, empty or not an
// absolute path (as the XDG base directory rules have it); "" when neither it nor HOME is set.
// Nothing is made on disk.
std::string DStateFolder();
