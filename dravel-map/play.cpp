// play MAP: the game on a map file kept anywhere, with maps/dm_scale.map left as it is.
//
// The game reads maps/dm_scale.map and assets/textures from its working folder. play makes a
// folder of its own in the temporary folder holding a copy of MAP as maps/dm_scale.map and of
// the textures found for MAP (as `textures` finds them), runs the game beside this program
// there, and removes the folder when the game ends, however it ends.
#include <sys/wait.h>  // Required for: waitpid
#include <unistd.h>    // Required for: access

#include <cerrno>
#include <csignal>
#include <cstdlib>  // Required for: std::getenv, mkdtemp
#include <cstring>  // Required for: strerror, strsignal
#include <filesystem>
#include <memory>

#include "commands.h"
#include "file.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t gamePid = 0;

// SIGINT and SIGTERM end the game, and then play, which removes its folder.
void onStopSignal(int) {
    if (gamePid > 0)
        kill(static_cast<pid_t>(gamePid), SIGTERM);
}

// Copies the file at from to to, complete or not at all; false with the reason, naming from.
bool copyFile(const std::string& from, const std::string& to, std::string* reason) {
    FileBytes bytes;
    if (DReadWholeFile(from, &bytes, reason) != ReadOutcome::Complete) {
        *reason = from + ": " + *reason;
        return false;
    }
    if (!DReplaceFile(to, bytes.data.get(), bytes.size, reason)) {
        *reason = to + ": " + *reason;
        return false;
    }
    return true;
}

// The game's working folder: a new folder of the temporary folder with the map and the
// textures in their places. "" with the reason when it cannot be made (nothing is left).
std::string makeFolder(const FileBytes& map, const std::string& textures, std::string* reason) {
    const char* set = std::getenv("TMPDIR");
    std::error_code error;
    const fs::path base = fs::absolute(set && *set ? set : "/tmp", error);
    std::string name = (base / "dravel-play-XXXXXX").string();
    if (error || !mkdtemp(name.data())) {
        *reason = "cannot make a folder in " + base.string() + ": " + std::strerror(errno);
        return "";
    }
    const fs::path folder = name;
    bool made = fs::create_directories(folder / "assets" / "textures", error) &&
                fs::create_directory(folder / "maps", error);
    if (!made)
        *reason = folder.string() + ": " + error.message();
    for (const char* image : {"wall_brick.png", "floor.png"}) {
        made = made && copyFile((fs::path(textures) / image).string(),
                                (folder / "assets" / "textures" / image).string(), reason);
    }
    made = made && DReplaceFile((folder / "maps" / "dm_scale.map").string(), map.data.get(),
                                map.size, reason);
    if (!made) {
        fs::remove_all(folder, error);
        return "";
    }
    return folder.string();
}

int runPlay(const std::string& path) {
    FileBytes map;
    std::string reason;
    if (DReadWholeFile(path, &map, &reason) != ReadOutcome::Complete) {
        DToolFileError("play", path, 0, reason);
        return kExitFailure;
    }
    std::vector<std::string> skipped;
    const std::string textures = DTexturesFor(path, "", &skipped);
    for (const std::string& text : skipped)
        std::fprintf(stderr, "dravel-map play: %s\n", text.c_str());
    if (textures.empty()) {
        DToolFileError("play", path, 0,
                       "no assets/textures above it, nor in the repository of this program: "
                       "the game has no images to draw it with");
        return kExitFailure;
    }
    const std::string game = DProgramBeside("dravel");
    if (access(game.c_str(), X_OK) != 0) {
        DToolFileError("play", game, 0, std::string("cannot run: ") + std::strerror(errno));
        return kExitFailure;
    }
    const std::string folder = makeFolder(map, textures, &reason);
    if (folder.empty()) {
        DToolFileError("play", path, 0, reason);
        return kExitFailure;
    }
    map = FileBytes{};

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    char* const argv[] = {const_cast<char*>(game.c_str()), nullptr};
    const pid_t pid = DStartChild(argv, -1, folder);
    const int startError = errno;
    int status = 0;
    if (pid > 0) {
        gamePid = pid;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        gamePid = 0;
    }
    std::error_code error;
    fs::remove_all(folder, error);
    if (pid < 0) {
        DToolFileError("play", game, 0, std::string("cannot run: ") + std::strerror(startError));
        return kExitFailure;
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::fprintf(stderr, "dravel-map play: the game was ended by signal %d (%s)\n", signal,
                     strsignal(signal));
        return 128 + signal;
    }
    return WEXITSTATUS(status);
}

}  // namespace

void addPlayCommand(CLI::App& app) {
    auto path = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "play", "Run the game on a map file, wherever it is, leaving maps/dm_scale.map as it is.");
    command->add_option("MAP", *path, "The map file to play")->required();
    command->footer(
        "The game (dravel, beside dravel-map) runs in a temporary folder holding a copy of MAP "
        "as maps/dm_scale.map and of the textures found as 'dravel-map textures MAP' finds "
        "them; the folder is removed when the game ends, however it ends. The exit status is "
        "the game's (128+N when signal N ended it); a MAP that cannot be read is refused first, "
        "with 2.\n\nExample:\n  dravel-map play maps/level.map");
    command->callback([path] { DSetToolExitStatus(runPlay(*path)); });
}
