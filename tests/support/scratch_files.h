// Scratch directories and files for tests of reading and writing files.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace scratch {

using Strings = std::vector<std::string>;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A scratch directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/dravel-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    Strings entries() const {
        Strings names;
        DIR* dir = opendir(path_.c_str());
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// Runs check in a child process without root's right to ignore file permissions (as the user
// "nobody" when the tests run as root) and returns whether it passed.
// Gives up root's rights for good, becoming "nobody"; true where there were none to give up.
inline bool dropRoot() {
    return geteuid() != 0 ||
           (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
}

template <typename Check>
bool passesWithoutRoot(Check check) {
    const pid_t child = fork();
    if (child == 0) {
        if (!dropRoot())
            _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs check in a child process, so that what it changes of the process (limits, mounts,
// signal handlers) ends with it, and returns whether it passed.
template <typename Check>
bool passesInChild(Check check) {
    const pid_t child = fork();
    if (child == 0)
        _exit(check() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Mounts a tmpfs with these options ("size=64k") on dir, seen only by this process and the
// ones it starts: for a child process (see passesInChild). Needs root.
inline bool mountPrivateTmpfs(const std::string& dir, const std::string& options) {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Whether a tmpfs can be mounted here (root, and a kernel that lets this process do it).
inline bool canMountTmpfs() {
    TempDir dir;
    return passesInChild([&] { return mountPrivateTmpfs(dir.path(), "size=64k"); });
}

}  // namespace scratch
