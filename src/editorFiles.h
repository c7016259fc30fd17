// The editor's map files: where a new map goes, when a save asks before replacing a file, what
// "Open map" lists and how its choice moves, and the recently opened and saved files kept across
// runs. The decisions are free of SDL, the UI and the disk (what they need of the disk is given
// to them), and tested on their own.
#pragma once

#include <cstddef>     // Required for: std::size_t
#include <functional>  // Required for: std::function
#include <string>
#include <vector>

// ---- A new map's path ----
// The path a new map takes: "untitled.map" in the folder of currentPath ("maps" when it is
// empty), else "untitled-2.map", "untitled-3.map", ... the first that is neither taken nor
// currentPath itself.
std::string DNewMapPath(const std::string& currentPath,
                        const std::function<bool(const std::string&)>& taken);

// The name a new map takes: the stem of file when the name field still holds what it opened
// with (the stem of the file it opened with) and the stem is a value a map takes, so that the
// name follows a file typed over the default; otherwise the name as typed.
std::string DNewMapName(const std::string& name, const std::string& openedWith,
                        const std::string& file);

// ---- Replacing a file ----
// A save onto a path that holds another file asks first: the first Enter asks, a second one on
// the same path replaces it.
struct ReplaceQuestion {
    std::string path;  // The path asked about, "" when none
};
// Whether the save to path goes ahead now. holdsOtherFile: path names an existing file other
// than the map's own. False when it asks (question then names path), true when the file may be
// replaced (the question answered, or none needed; question cleared).
bool DMayReplace(ReplaceQuestion* question, const std::string& path, bool holdsOtherFile);
// "PATH exists: Enter again replaces it"
std::string DReplaceQuestionText(const std::string& path);

// ---- "Open map" ----
// The list of the window: the recent files (most recent first) that are among the files found
// or exist (exists), then the other files found, in the order of their paths; each once.
std::vector<std::string> DOpenList(const std::vector<std::string>& recent,
                                   const std::vector<std::string>& found,
                                   const std::function<bool(const std::string&)>& exists);
// The entries of list that hold every word of filter (split at spaces), ignoring case; all of
// them for a filter without words.
std::vector<std::string> DOpenMatches(const std::vector<std::string>& list,
                                      const std::string& filter);
// The choice after Up (-1) or Down (+1) among count matches, kept within them.
std::size_t DMoveChoice(std::size_t choice, int step, std::size_t count);
// The .map files directly in folder ("" for the working folder), named as folder/NAME, sorted.
std::vector<std::string> DMapFilesIn(const std::string& folder);

// ---- The recent files ----
constexpr std::size_t kRecentFiles = 8;  // Kept at most
// path first, then the others of recent, without path, up to kRecentFiles.
std::vector<std::string> DRememberRecent(const std::vector<std::string>& recent,
                                         const std::string& path);
// The recent files kept in file, one absolute path a line; none when there is no such file.
std::vector<std::string> DReadRecentFiles(const std::string& file);
// Writes them there complete or not at all, making its folder if need be; false with the reason.
bool DWriteRecentFiles(const std::string& file, const std::vector<std::string>& recent,
                       std::string* reason);
// The absolute form of a path, as the recent files keep it ...
std::string DAbsolutePath(const std::string& path);
// ... and the form the editor shows: relative to the working folder when inside it.
std::string DShownPath(const std::string& absolute);

// ---- The windows' state ----
// "Save as": its path field, and the question of a file it would replace.
struct SaveAsWindow {
    bool open = false;
    bool focus = false;  // The path field takes the keyboard in the next frame
    std::string path;
    ReplaceQuestion question;
    std::string problem;  // Why the last save from it failed
};
// "Open map": its filter field, the files it lists and the chosen match.
struct OpenWindow {
    bool open = false;
    bool focus = false;  // The filter field takes the keyboard in the next frame
    std::string filter;
    std::vector<std::string> list;  // As DOpenList made it when the window opened
    std::size_t choice = 0;         // Among the matches of the filter
};
// The editor's file windows and its recent files.
struct FileWindows {
    SaveAsWindow saveAs;
    OpenWindow open;
    std::vector<std::string> recent;  // Absolute paths, most recent first
    bool recentRead = false;          // From the state folder, once
    bool recentFailed = false;        // A write failed, which the log said once
};

// ---- What the decisions ask of the disk ----
// Whether path names something that exists, other than a folder and other than the file at
// mapPath (the map's own, which may be "").
bool DHoldsOtherFile(const std::string& path, const std::string& mapPath);
bool DPathExists(const std::string& path);  // Anything at all at path
