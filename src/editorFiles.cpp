// Index of this file:
// [SECTION] A new map's path
// [SECTION] Replacing a file
// [SECTION] "Open map"
// [SECTION] The recent files
// [SECTION] What the decisions ask of the disk

#include "editorFiles.h"

#include <algorithm>     // Required for: std::find, std::sort, std::search
#include <cctype>        // Required for: std::tolower
#include <filesystem>    // Required for: std::filesystem
#include <sstream>       // Required for: std::istringstream
#include <system_error>  // Required for: std::error_code

#include "file.h"
#include "mapRoom.h"

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// [SECTION] A new map's path
//-----------------------------------------------------------------------------

std::string DNewMapPath(const std::string& currentPath,
                        const std::function<bool(const std::string&)>& taken) {
    // The folder is empty when currentPath is a bare file name, and folder / name is then just the
    // name, in the working folder.
    const fs::path folder =
        currentPath.empty() ? fs::path("maps") : fs::path(currentPath).parent_path();
    const std::string current = fs::path(currentPath).lexically_normal().string();
    // The loop has no bound of its own: it ends at the first name that passes, so taken must say
    // no sooner or later.
    for (int k = 1;; ++k) {
        const std::string name = k == 1 ? "untitled.map" : "untitled-" + std::to_string(k) + ".map";
        const std::string path = (folder / name).string();
        // currentPath is ruled out apart from taken, because a new map that was never saved has a
        // path but no file on disk. Both sides are normalised, so "maps//untitled.map" still
        // counts as "maps/untitled.map".
        if (!taken(path) && fs::path(path).lexically_normal().string() != current)
            return path;
    }
}

std::string DNewMapName(const std::string& name, const std::string& openedWith,
                        const std::string& file) {
    const std::string stem = fs::path(file).stem().string();
    // An empty answer from DValueProblem means the stem can be used as a name. With openedWith
    // "untitled" and file "maps/cave.map", an untouched "untitled" becomes "cave".
    return name == openedWith && DValueProblem(stem).empty() ? stem : name;
}

//-----------------------------------------------------------------------------
// [SECTION] Replacing a file
//-----------------------------------------------------------------------------

bool DMayReplace(ReplaceQuestion* question, const std::string& path, bool holdsOtherFile) {
    // The stored path is the only memory between two Enters. Asked about "a.map", a second Enter
    // on "a.map" falls through, while a path changed to "b.map" asks afresh.
    if (holdsOtherFile && question->path != path) {
        question->path = path;
        return false;
    }
    // Forgetting the answer makes it good for one save only.
    question->path.clear();
    return true;
}

std::string DReplaceQuestionText(const std::string& path) {
    return path + " exists: Enter again replaces it";
}

//-----------------------------------------------------------------------------
// [SECTION] "Open map"
//-----------------------------------------------------------------------------

std::vector<std::string> DOpenList(const std::vector<std::string>& recent,
                                   const std::vector<std::string>& found,
                                   const std::function<bool(const std::string&)>& exists) {
    std::vector<std::string> list;
    auto listed = [&list](const std::string& path) {
        return std::find(list.begin(), list.end(), path) != list.end();
    };
    for (const std::string& path : recent) {
        // Paths are compared as text, so recent and found must spell them alike. The disk is asked
        // only about a recent file that found lacks.
        const bool isFound = std::find(found.begin(), found.end(), path) != found.end();
        if (!listed(path) && (isFound || exists(path)))
            list.push_back(path);
    }
    std::vector<std::string> others;
    for (const std::string& path : found) {
        if (!listed(path))
            others.push_back(path);
    }
    // std::unique drops only neighbouring duplicates, so the sort has to come first. Duplicates
    // arise when the open map's folder is itself "maps", which DShowOpenMap then lists twice.
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    list.insert(list.end(), others.begin(), others.end());
    return list;
}

namespace {

bool containsIgnoringCase(const std::string& text, const std::string& word) {
    const auto same = [](char a, char b) {
        // std::tolower is undefined for negative values, which a plain char can hold for bytes
        // above 127, hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

}  // namespace

std::vector<std::string> DOpenMatches(const std::vector<std::string>& list,
                                      const std::string& filter) {
    std::vector<std::string> words;
    std::istringstream in(filter);
    for (std::string word; in >> word;)
        words.push_back(word);
    std::vector<std::string> matches;
    for (const std::string& path : list) {
        // Words may match in any order and anywhere in the path: "e1 maps" finds "maps/E1.map".
        bool all = true;
        for (const std::string& word : words)
            all = all && containsIgnoringCase(path, word);
        if (all)
            matches.push_back(path);
    }
    return matches;
}

std::size_t DMoveChoice(std::size_t choice, int step, std::size_t count) {
    // Without this, count - 1 below would wrap round to a huge unsigned number.
    if (count == 0)
        return 0;
    // A choice left beyond a shortened list is pulled back first: choice 9 with 3 matches moves up
    // to 2.
    if (step < 0)
        return choice == 0 ? 0 : std::min(choice, count) - 1;
    return std::min(choice + 1, count - 1);
}

std::vector<std::string> DMapFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error code a missing or unreadable folder throws nothing: the loop is skipped and
    // the list stays empty.
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : fs::path(folder), error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        // Kept apart from error, so that one entry whose kind cannot be read is passed over
        // without ending the listing.
        std::error_code kindError;
        // Normalising gives "e1.map" for "./e1.map", the spelling DShownPath produces, so
        // DOpenList can recognise the same file in both lists.
        if (path.extension() == ".map" && entries->is_regular_file(kindError))
            files.push_back((fs::path(folder) / path.filename()).lexically_normal().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

//-----------------------------------------------------------------------------
// [SECTION] The recent files
//-----------------------------------------------------------------------------

std::vector<std::string> DRememberRecent(const std::vector<std::string>& recent,
                                         const std::string& path) {
    std::vector<std::string> next{path};
    for (const std::string& other : recent) {
        // Remembering b in {a, b, c} gives {b, a, c}; when the list is full, a new path pushes out
        // the oldest.
        if (next.size() < kRecentFiles && other != path)
            next.push_back(other);
    }
    return next;
}

std::vector<std::string> DReadRecentFiles(const std::string& file) {
    FileBytes bytes;
    std::string reason;
    std::vector<std::string> recent;
    if (DReadWholeFile(file, &bytes, &reason) != ReadOutcome::Complete)
        return recent;
    std::istringstream in(std::string(bytes.data.get(), bytes.size));
    for (std::string line; recent.size() < kRecentFiles && std::getline(in, line);) {
        // A relative path would name another file when the editor runs in another folder, so such
        // lines are skipped, and they do not count towards the limit.
        if (!line.empty() && line[0] == '/')
            recent.push_back(line);
    }
    return recent;
}

bool DWriteRecentFiles(const std::string& file, const std::vector<std::string>& recent,
                       std::string* reason) {
    std::error_code error;
    fs::create_directories(fs::path(file).parent_path(), error);
    // The error is tested, not the returned bool, which is also false when the folder already
    // exists.
    if (error) {
        *reason = error.message();
        return false;
    }
    std::string text;
    for (const std::string& path : recent) {
        if (path.find('\n') == std::string::npos)  // A line each: a path with one is not kept
            text += path + "\n";
    }
    return DReplaceFile(file, text.data(), text.size(), reason);
}

std::string DAbsolutePath(const std::string& path) {
    // The path need not exist, and links are not resolved. Normalising matters because
    // DRememberRecent recognises duplicates by their text.
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

std::string DShownPath(const std::string& absolute) {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    if (error)
        return absolute;
    const fs::path relative = fs::path(absolute).lexically_relative(here);
    // From "/home/u", "/home/u/maps/a.map" becomes "maps/a.map", while "/home/v/a.map" would begin
    // with ".." and stays absolute. The empty test comes first, as an empty path has no first
    // element to read.
    if (relative.empty() || *relative.begin() == "..")
        return absolute;
    return relative.string();
}

//-----------------------------------------------------------------------------
// [SECTION] What the decisions ask of the disk
//-----------------------------------------------------------------------------

bool DHoldsOtherFile(const std::string& path, const std::string& mapPath) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status) || fs::is_directory(status))
        return false;
    // fs::equivalent compares the files themselves, so another spelling of the map's path, or a
    // link to it, needs no question. An empty mapPath makes whatever file is there another one.
    return mapPath.empty() || !fs::equivalent(path, mapPath, error);
}

bool DPathExists(const std::string& path) {
    // The link itself is looked at, not its target, so a dangling link also counts and DNewMapPath
    // avoids its name.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}
