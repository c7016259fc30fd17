// textures MAP: the folder of the wall and floor images that belong to a map, found as the
// Tiled extension and play find them.
//
// The nearest assets/textures at or above the map's folder, else that of the repository given
// (the Tiled extension's) or, when none is, of the one this program was built in (the folder
// above its own), else none. A folder counts only when it and
// the assets folder holding it are owned by the user or by root, as git judges a repository
// safe: anyone can make assets/textures in a shared temporary folder, and whoever opens a map
// kept there would load that user's files.
#include <sys/stat.h>  // Required for: stat, lstat
#include <unistd.h>    // Required for: geteuid

#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;

bool isFolder(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "" when path, and what it links to, are owned by the user or by root; else who owns it.
std::string ownerProblem(const fs::path& path) {
    const uid_t self = geteuid();
    struct stat link;
    struct stat target;
    if (lstat(path.c_str(), &link) != 0 || stat(path.c_str(), &target) != 0)
        return "cannot be read";
    for (const uid_t owner : {link.st_uid, target.st_uid}) {
        if (owner != self && owner != 0)
            return "owned by user " + std::to_string(owner) + ", not by you or root";
    }
    return "";
}

// The textures folder of root (root/assets/textures) when it is there and safe; a folder that
// is there but not safe is said in skipped.
bool safeTextures(const fs::path& root, std::vector<std::string>* skipped, fs::path* found) {
    const fs::path assets = root / "assets";
    const fs::path textures = assets / "textures";
    if (!isFolder(textures))
        return false;
    for (const fs::path& folder : {assets, textures}) {
        const std::string problem = ownerProblem(folder);
        if (!problem.empty()) {
            skipped->push_back(folder.string() + ": " + problem + "; its textures are not used");
            return false;
        }
    }
    *found = textures;
    return true;
}

}  // namespace

std::string DTexturesFor(const std::string& mapPath, const std::string& repository,
                         std::vector<std::string>* skipped) {
    std::error_code error;
    fs::path folder = fs::absolute(fs::path(mapPath), error).parent_path();
    fs::path found;
    for (; !error && !folder.empty(); folder = folder.parent_path()) {
        if (safeTextures(folder, skipped, &found))
            return found.string();
        if (folder == folder.root_path())
            break;
    }
    if (!repository.empty())
        return safeTextures(repository, skipped, &found) ? found.string() : "";
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error && safeTextures(self.parent_path().parent_path(), skipped, &found))
        return found.string();
    return "";
}

std::string DFindTextures(const std::string& mapPath, const std::string& repository) {
    std::vector<std::string> skipped;
    const std::string found = DTexturesFor(mapPath, repository, &skipped);
    for (const std::string& text : skipped)
        std::fprintf(stderr, "dravel-map textures: %s\n", text.c_str());
    return found;
}

void addTexturesCommand(CLI::App& app) {
    auto path = std::make_shared<std::string>();
    auto repository = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "textures", "Print the folder of the wall and floor images a map is shown with.");
    command->add_option("MAP", *path, "The map file (it need not exist)")->required();
    command->add_option(
        "REPOSITORY", *repository,
        "A dravel repository whose textures come next (default: the one this program is in)");
    command->footer(
        "The nearest assets/textures at or above MAP's folder, else REPOSITORY's (without one, "
        "those of the repository this program was built in), else none: exit status 1, nothing "
        "printed. A "
        "folder is "
        "used only when it and its assets folder are owned by you or by root; another is said "
        "as a warning and passed over.\n\nExample:\n  dravel-map textures ~/levels/cave.map");
    command->callback([path, repository] {
        const std::string found = DFindTextures(*path, *repository);
        if (!found.empty())
            std::printf("%s\n", found.c_str());
        DSetToolExitStatus(found.empty() ? kExitFindings : kExitOk);
    });
}
