// Reading and replacing files of every kind: what is refused, what is written in place, what
// is replaced whole, and what a full disk, a size limit or a kill leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "file.h"
#include "log_capture.h"
#include "map.h"
#include "map_text.h"
#include "sanitizer.h"
#include "scratch_files.h"
#include "skip.h"

namespace {

using namespace scratch;
using support::kEmptyMap;
using support::kThreeByTwo;
using support::levelText;
using support::makeMap;
using support::textOf;

struct stat statOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

bool replace(const std::string& path, const std::string& text, std::string* reason) {
    return DReplaceFile(path, text.data(), text.size(), reason);
}

// An AF_UNIX socket bound at path, closed with the object (the file stays).
class BoundSocket {
public:
    explicit BoundSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() { close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

}  // namespace

// ---- Reading ----

TEST(FileRead, OnlyRegularFilesAreRead) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // No writer: opening it could block
    BoundSocket socket(dir / "socket");
    ASSERT_TRUE(socket.bound());
    ASSERT_EQ(symlink("/dev/zero", (dir / "zero.map").c_str()), 0);
    struct Case {
        std::string path, reason;
    };
    const Case cases[] = {
        {"/dev/zero", "not a regular file"},
        {"/dev/urandom", "not a regular file"},
        {dir / "fifo", "not a regular file"},
        {dir / "socket", "not a regular file"},
        {dir / "zero.map", "not a regular file"},
        {dir.path(), "Is a directory"},
        {dir / "missing", "No such file or directory"},
    };
    for (const Case& c : cases) {
        FileBytes bytes;
        std::string reason;
        EXPECT_EQ(DReadWholeFile(c.path, &bytes, &reason), ReadOutcome::Failed) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        EXPECT_EQ(bytes.size, 0u);
    }

    LogCapture log;
    std::string readError;
    EXPECT_EQ(DLoadMapFromFile(dir / "fifo", &readError), Map{});
    EXPECT_EQ(readError, "not a regular file");
    ASSERT_GE(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1], "Could not read map file " + dir / "fifo" + ": not a regular file");
}

TEST(FileRead, MapWithoutReadPermission) {
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    writeFile(dir / "secret.map", kThreeByTwo);
    chmod((dir / "secret.map").c_str(), 0200);
    EXPECT_TRUE(passesWithoutRoot([&] {
        std::string readError;
        return DLoadMapFromFile(dir / "secret.map", &readError) == Map{} &&
               readError == "Permission denied";
    }));
}

// ---- Replacing ----

TEST(FileReplace, FilesThatAreNotRegularAreWrittenToNeverReplaced) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string reason;

    // Nobody reads it: fails at once instead of blocking.
    EXPECT_FALSE(replace(fifo, "MAP\n", &reason));
    EXPECT_EQ(reason, "No such device or address");

    // A reader takes the bytes as they are written.
    std::string received;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
        close(fd);
    });
    const std::string text = levelText(10000, "WALL");  // More than a pipe holds at once
    bool written = false;
    for (int attempt = 0; attempt < 500 && !written; ++attempt) {  // Until the reader is there
        written = replace(fifo, text, &reason);
        if (!written)
            usleep(2000);
    }
    reader.join();
    EXPECT_TRUE(written) << reason;
    EXPECT_EQ(received, text);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));

    EXPECT_TRUE(replace("/dev/null", text, &reason)) << reason;
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));

    BoundSocket socket(dir / "socket");
    ASSERT_TRUE(socket.bound());
    EXPECT_FALSE(replace(dir / "socket", text, &reason));
    EXPECT_EQ(reason, "No such device or address");
    EXPECT_TRUE(S_ISSOCK(statOf(dir / "socket").st_mode));
    EXPECT_EQ(dir.entries(), (Strings{"fifo", "socket"}));
}

TEST(FileReplace, HardLinkedFileIsRewrittenInPlace) {
    TempDir dir;
    writeFile(dir / "level.map", "old text that is longer than the new one\n");
    ASSERT_EQ(link((dir / "level.map").c_str(), (dir / "other.map").c_str()), 0);
    const ino_t inode = statOf(dir / "level.map").st_ino;
    std::string reason;
    ASSERT_TRUE(replace(dir / "level.map", "new\n", &reason)) << reason;
    EXPECT_EQ(readFile(dir / "level.map"), "new\n");
    EXPECT_EQ(readFile(dir / "other.map"), "new\n");
    EXPECT_EQ(statOf(dir / "level.map").st_ino, inode);
    EXPECT_EQ(dir.entries(), (Strings{"level.map", "other.map"}));
}

TEST(FileReplace, ReplacedFileHasNoOtherLinksAndLeavesNothingBehind) {
    TempDir dir;
    writeFile(dir / "level.map", "old\n");
    const ino_t inode = statOf(dir / "level.map").st_ino;
    std::string reason;
    ASSERT_TRUE(replace(dir / "level.map", "new\n", &reason)) << reason;
    EXPECT_EQ(readFile(dir / "level.map"), "new\n");
    EXPECT_NE(statOf(dir / "level.map").st_ino, inode);  // A new file, renamed over the old
    EXPECT_EQ(statOf(dir / "level.map").st_nlink, 1u);
    EXPECT_EQ(dir.entries(), Strings{"level.map"});
}

TEST(FileReplace, OwnerGroupAndModeAreKept) {
    if (geteuid() != 0)
        DRAVEL_SKIP_FOR_WANT("needs root to give files to other users");
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string path = dir / "theirs.map";
    writeFile(path, "old\n");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 06754), 0);  // Set-user-ID and set-group-ID included
    std::string reason;
    ASSERT_TRUE(replace(path, "new\n", &reason)) << reason;
    struct stat st = statOf(path);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 06754u);
    EXPECT_EQ(readFile(path), "new\n");

    // Someone who cannot give a new file these owners has the file rewritten in place.
    const std::string rootGroup = dir / "group.map";  // nobody's file in root's group
    writeFile(rootGroup, "old old old\n");
    ASSERT_EQ(chown(rootGroup.c_str(), 65534, 0), 0);
    ASSERT_EQ(chmod(rootGroup.c_str(), 0664), 0);
    const std::string rootOwned = dir / "root.map";  // root's file that anyone may write
    writeFile(rootOwned, "old old old\n");
    ASSERT_EQ(chmod(rootOwned.c_str(), 0666), 0);
    const ino_t groupInode = statOf(rootGroup).st_ino;
    const ino_t rootInode = statOf(rootOwned).st_ino;
    EXPECT_TRUE(passesWithoutRoot([&] {
        std::string why;
        return replace(rootGroup, "new\n", &why) && replace(rootOwned, "new\n", &why);
    }));
    for (const auto& [file, inode, uid] :
         {std::tuple{rootGroup, groupInode, 65534u}, std::tuple{rootOwned, rootInode, 0u}}) {
        st = statOf(file);
        EXPECT_EQ(st.st_ino, inode) << file;
        EXPECT_EQ(st.st_uid, uid) << file;
        EXPECT_EQ(st.st_gid, 0u) << file;
        EXPECT_EQ(readFile(file), "new\n") << file;
    }
    EXPECT_EQ(dir.entries(), (Strings{"group.map", "root.map", "theirs.map"}));
}

TEST(FileReplace, WritableFileInAClosedDirectoryIsRewrittenInPlace) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    mkdir((dir / "closed").c_str(), 0755);  // Root's: nobody may not add names to it
    const std::string path = dir / "closed/level.map";
    writeFile(path, "old text\n");
    chmod(path.c_str(), 0666);
    EXPECT_TRUE(passesWithoutRoot([&] {
        std::string why;
        return replace(path, "new\n", &why) && readFile(path) == "new\n";
    }));
    EXPECT_EQ(readFile(path), "new\n");
}

TEST(FileReplace, SizeLimitFailsBeforeTheOldBytesChange) {
    // In place (a hard-linked file) and through a new file alike.
    TempDir dir;
    const std::string old = levelText(100, "WALL");
    writeFile(dir / "linked.map", old);
    ASSERT_EQ(link((dir / "linked.map").c_str(), (dir / "link2.map").c_str()), 0);
    writeFile(dir / "single.map", old);
    EXPECT_TRUE(passesInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 64 * 1024;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        const std::string big = levelText(100000, "FLOOR");
        std::string inPlace, renamed;
        return !replace(dir / "linked.map", big, &inPlace) && inPlace == "File too large" &&
               !replace(dir / "single.map", big, &renamed) && renamed == "File too large";
    }));
    EXPECT_EQ(readFile(dir / "linked.map"), old);
    EXPECT_EQ(readFile(dir / "single.map"), old);
    EXPECT_EQ(dir.entries(), (Strings{"link2.map", "linked.map", "single.map"}));
}

TEST(FileReplace, FullDiskFailsBeforeTheOldBytesChange) {
    if (!canMountTmpfs())
        DRAVEL_SKIP_FOR_WANT("cannot mount a small tmpfs here; the size limit test covers this");
    TempDir dir;
    EXPECT_TRUE(passesInChild([&] {
        if (!mountPrivateTmpfs(dir.path(), "size=256k"))
            return false;
        const std::string old = levelText(1000, "WALL");
        writeFile(dir / "linked.map", old);
        link((dir / "linked.map").c_str(), (dir / "link2.map").c_str());
        writeFile(dir / "single.map", old);
        const std::string big = levelText(100000, "FLOOR");  // About 1 MB: far more than is free
        std::string inPlace, renamed;
        const bool failed =
            !replace(dir / "linked.map", big, &inPlace) && inPlace == "No space left on device" &&
            !replace(dir / "single.map", big, &renamed) && renamed == "No space left on device";
        return failed && readFile(dir / "linked.map") == old &&
               statOf(dir / "linked.map").st_size == static_cast<off_t>(old.size()) &&
               readFile(dir / "single.map") == old &&
               dir.entries() == Strings{"link2.map", "linked.map", "single.map"};
    }));
}

TEST(FileReplace, KilledSaveLeavesTheOldFileOrTheNewOneAndNothingElse) {
    TempDir dir;
    const std::string path = dir / "level.map";
    const std::string a = levelText(300000, "WALL");
    const std::string b = levelText(300000, "FLOOR");
    writeFile(path, a);
    // The children are killed at any point of their first few saves, however long a save
    // takes on this build and machine: a sanitized build on a busy machine takes many times
    // what a release build does.
    const auto started = std::chrono::steady_clock::now();
    std::string firstReason;
    ASSERT_TRUE(replace(path, a, &firstReason)) << firstReason;
    const auto saveMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count();
    const int longest = static_cast<int>(std::min<int64_t>(4 * saveMicroseconds + 1000, 2000000));
    std::mt19937 random(20261221);
    int sawA = 0, sawB = 0, hiddenLinks = 0;
    std::string lastHidden;
    Strings killed;  // The hidden names that saves of the children killed so far could leave
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            for (int i = round;; ++i) {  // Half the children start with each text
                std::string reason;
                replace(path, i % 2 ? a : b, &reason);
            }
        }
        usleep(std::uniform_int_distribution<int>(0, longest)(random));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        killed.push_back(".level.map.dravel-save-" + std::to_string(child));
        const std::string now = readFile(path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        (now == a ? sawA : sawB)++;
        // Killed between linking the complete new file and renaming it, a save leaves that
        // link, whole; the next save that gets as far removes it, so there is at most one.
        // A child killed before its first save got that far leaves an earlier child's link.
        const Strings entries = dir.entries();
        if (entries.size() == 2) {
            const std::string& hidden = entries[0];
            ASSERT_EQ(entries[1], "level.map") << "round " << round;
            ASSERT_NE(std::find(killed.begin(), killed.end(), hidden), killed.end())
                << "round " << round << ": " << hidden;
            const std::string copy = readFile(dir / hidden);
            EXPECT_TRUE(copy == a || copy == b);
            hiddenLinks += hidden != lastHidden;
            lastHidden = hidden;
        } else {
            ASSERT_EQ(entries, Strings{"level.map"}) << "round " << round;
        }
    }
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
    // The window lasts microseconds of a save's milliseconds; a named temporary file would be
    // left in most rounds.
    EXPECT_LE(hiddenLinks, rounds / 10);
    std::string reason;
    ASSERT_TRUE(replace(path, a, &reason)) << reason;
    EXPECT_EQ(dir.entries(), Strings{"level.map"});
}

TEST(FileReplace, NextSaveRemovesOnlyLinksOfDeadSaves) {
    TempDir dir;
    const std::string path = dir / "level.map";
    writeFile(path, "old\n");
    const std::string live = ".level.map.dravel-save-" + std::to_string(getppid());
    const Strings kept = {".level.map.bak", ".level.map.dravel-save-12x",
                          ".other.map.dravel-save-1", live};
    for (const std::string& name : kept)
        writeFile(dir / name, "old\n");
    writeFile(dir / ".level.map.dravel-save-2147483000", "new\n");  // No such process
    std::string reason;
    ASSERT_TRUE(replace(path, "new\n", &reason)) << reason;
    Strings expected = kept;
    expected.push_back("level.map");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    EXPECT_EQ(readFile(path), "new\n");
}

TEST(FileReplace, PiecesReplaceTheFileOnlyAtCommit) {
    TempDir dir;
    const std::string path = dir / "picture.png";
    writeFile(path, "old");
    std::string reason;
    {
        FileReplacement abandoned;
        ASSERT_TRUE(abandoned.open(path)) << abandoned.error();
        ASSERT_TRUE(abandoned.write("new", 3));
    }  // Destroyed without a commit
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(dir.entries(), Strings{"picture.png"});

    for (const bool linked : {false, true}) {  // Through a new file, then in place
        if (linked) {
            ASSERT_EQ(link(path.c_str(), (dir / "also.png").c_str()), 0);
        }
        const ino_t inode = statOf(path).st_ino;
        FileReplacement file;
        ASSERT_TRUE(file.open(path)) << file.error();
        std::string text;
        for (int i = 0; i < 10000; ++i) {
            const std::string piece = "row " + std::to_string(i) + (linked ? " linked\n" : "\n");
            ASSERT_TRUE(file.write(piece.data(), piece.size()));
            text += piece;
        }
        const std::string before = readFile(path);
        EXPECT_TRUE(before == "old" || before.find("row 0\n") == 0) << "changed before commit";
        ASSERT_TRUE(file.commit()) << file.error();
        EXPECT_EQ(readFile(path), text);
        EXPECT_EQ(statOf(path).st_ino == inode, linked);
        if (linked) {
            EXPECT_EQ(readFile(dir / "also.png"), text);
        }
    }
    EXPECT_EQ(dir.entries(), (Strings{"also.png", "picture.png"}));
}

TEST(FileReplace, InPlaceRewriteFailingPartWayPutsTheOldBytesBack) {
    const std::string text = levelText(30000, "FLOOR");  // A third of a megabyte, in pieces
    const std::size_t half = text.size() / 2;
    // Each case writes into a replacement opened with the size of text, and says whether it
    // failed with the reason expected: a writer that stops part way is the caller's own affair,
    // the old bytes are back once the replacement is gone.
    struct Case {
        const char* name;
        std::function<bool(FileReplacement&)> fails;
    };
    const Case cases[] = {
        {"gives up part way", [&](FileReplacement& file) { return file.write(text.data(), half); }},
        {"writes fewer bytes than it said",
         [&](FileReplacement& file) {
             return file.write(text.data(), half) && !file.commit() &&
                    file.error() == "Input/output error";
         }},
        {"writes more bytes than it said",
         [&](FileReplacement& file) {
             return file.write(text.data(), text.size()) && !file.write("MORE\n", 5) &&
                    !file.commit() && file.error() == "Input/output error";
         }},
    };
    for (const Case& c : cases) {
        for (const bool linked : {true, false}) {  // A second link, or a closed folder
            for (const std::size_t oldSize : {std::size_t{100}, std::size_t{1} << 20}) {
                TempDir dir;
                const std::string path = dir / "level.map";
                const std::string old = levelText(oldSize / 11, "WALL").substr(0, oldSize);
                writeFile(path, old);
                chmod(path.c_str(), 0666);
                chmod(dir.path().c_str(), 0755);
                if (linked)
                    link(path.c_str(), (dir / "other.map").c_str());
                const ino_t inode = statOf(path).st_ino;
                const auto rewrite = [&] {
                    FileReplacement file;
                    return file.open(path, text.size()) && c.fails(file);
                };
                EXPECT_TRUE(linked ? rewrite() : passesWithoutRoot(rewrite))
                    << c.name << (linked ? ", linked" : ", closed folder") << ", " << oldSize;
                const std::string now = readFile(path);
                EXPECT_TRUE(now == old) << c.name << (linked ? ", linked" : ", closed folder")
                                        << ": " << now.size() << " bytes for " << old.size();
                EXPECT_EQ(statOf(path).st_ino, inode);
                EXPECT_EQ(dir.entries(),
                          linked ? (Strings{"level.map", "other.map"}) : Strings{"level.map"});
            }
        }
    }
}

TEST(FileReplace, BytesOtherThanTheSizeGivenReplaceNothing) {
    // Through a new file, and into a new name: too few bytes, or one too many, and the old
    // file (or no file) stays, with no temporary file left behind.
    for (const bool exists : {true, false}) {
        for (const std::size_t written : {std::size_t{0}, std::size_t{3}, std::size_t{5}}) {
            TempDir dir;
            const std::string path = dir / "level.map";
            if (exists)
                writeFile(path, "old");
            {
                FileReplacement file;
                ASSERT_TRUE(file.open(path, 4)) << file.error();
                EXPECT_EQ(file.write("12345", written), written <= 4);
                EXPECT_FALSE(file.commit());
                EXPECT_EQ(file.error(), "Input/output error");
                EXPECT_FALSE(file.write("1", 1));  // Nothing more once it has failed
            }
            EXPECT_EQ(dir.entries(), exists ? Strings{"level.map"} : Strings{}) << written;
            if (exists) {
                EXPECT_EQ(readFile(path), "old");
            }
        }
    }
}

TEST(FileReplace, SizeLimitIsMetBeforeTheFirstByteWithoutASignal) {
    // SIGXFSZ left as it is by default, which ends a process that writes past the limit; the
    // old file longer than the new bytes, so that a rewrite in place reserves nothing.
    const std::string old = levelText(100000, "WALL");
    const std::string text = levelText(50000, "FLOOR");
    for (const bool pieces : {false, true}) {
        for (const bool linked : {false, true}) {
            TempDir dir;
            const std::string path = dir / "level.png";
            writeFile(path, old);
            if (linked)
                link(path.c_str(), (dir / "other.png").c_str());
            const Strings before = dir.entries();
            EXPECT_TRUE(passesInChild([&] {
                signal(SIGXFSZ, SIG_DFL);
                rlimit limit{64 * 1024, 64 * 1024};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    return false;
                std::string reason;
                if (!pieces)
                    return !replace(path, text, &reason) && reason == "File too large";
                FileReplacement file;
                if (!file.open(path))
                    return false;
                bool written = true;
                for (std::size_t at = 0; at < text.size() && written; at += 1000)
                    written =
                        file.write(text.data() + at, std::min<std::size_t>(1000, text.size() - at));
                return !written && !file.commit() && file.error() == "File too large";
            })) << (pieces ? "in pieces" : "whole")
                << (linked ? ", linked" : "");
            EXPECT_TRUE(readFile(path) == old) << (pieces ? "in pieces" : "whole");
            EXPECT_EQ(dir.entries(), before);
        }
    }
}

namespace {

// An access ACL in the kernel's form: the owner rw, user nobody rw, the group r, a mask of rw,
// others nothing.
std::string aclGivingNobodyWrite() {
    std::string acl("\x02\0\0\0", 4);
    const auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        for (const uint32_t v : {uint32_t{tag} | uint32_t{perm} << 16, id})
            for (int i = 0; i < 4; ++i)
                acl.push_back(static_cast<char>(v >> (8 * i)));
    };
    entry(0x01, 6, ~0u);    // The owner
    entry(0x02, 6, 65534);  // A named user
    entry(0x04, 4, ~0u);    // The owning group
    entry(0x10, 6, ~0u);    // The mask
    entry(0x20, 0, ~0u);    // Others
    return acl;
}

// The extended attributes of a file, name by name.
std::map<std::string, std::string> attributesOf(const std::string& path) {
    std::map<std::string, std::string> attributes;
    char names[4096];
    const ssize_t length = listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t size = getxattr(path.c_str(), names + at, value, sizeof value);
        attributes[names + at] = std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0);
    }
    return attributes;
}

bool setAttribute(const std::string& path, const char* name, const std::string& value) {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

}  // namespace

TEST(FileReplace, ExtendedAttributesAndAclsAreKept) {
    TempDir dir;
    const std::string path = dir / "level.map";
    writeFile(path, "old\n");
    const std::string acl = aclGivingNobodyWrite();
    ASSERT_TRUE(setAttribute(path, "user.origin", "drawn by hand")) << std::strerror(errno);
    ASSERT_TRUE(setAttribute(path, "system.posix_acl_access", acl)) << std::strerror(errno);
    // New files in the folder get an ACL of their own, which the old file does not have.
    const std::string plain = dir / "plain.map";
    writeFile(plain, "old\n");
    ASSERT_TRUE(setAttribute(dir.path(), "system.posix_acl_default", acl));
    const auto kept = attributesOf(path);
    ASSERT_EQ(kept.size(), 2u);
    const mode_t mode = statOf(path).st_mode;
    for (const bool pieces : {false, true}) {
        for (const std::string& file : {path, plain}) {
            const ino_t inode = statOf(file).st_ino;
            const std::string text = pieces ? "new in pieces\n" : "new\n";
            std::string reason;
            FileReplacement replacement;
            ASSERT_TRUE(pieces ? replacement.open(file) &&
                                     replacement.write(text.data(), text.size()) &&
                                     replacement.commit()
                               : replace(file, text, &reason))
                << reason << replacement.error();
            EXPECT_EQ(readFile(file), text);
            EXPECT_NE(statOf(file).st_ino, inode) << "not replaced by a new file";
            EXPECT_EQ(attributesOf(file), file == path ? kept : decltype(kept){}) << file;
        }
        EXPECT_EQ(statOf(path).st_mode, mode);
    }
    EXPECT_EQ(dir.entries(), (Strings{"level.map", "plain.map"}));
}

TEST(FileReplace, AttributesTheNewFileCannotTakeHaveTheFileRewrittenInPlace) {
    if (!canMountTmpfs())
        DRAVEL_SKIP_FOR_WANT("needs a tmpfs whose room for attributes can be filled");
    // A tmpfs of four inodes has room for the attributes of about one: the old file's fit, a
    // second copy of them does not.
    TempDir dir;
    EXPECT_TRUE(passesInChild([&] {
        if (!mountPrivateTmpfs(dir.path(), "size=1m,nr_inodes=4"))
            return false;
        const std::string path = dir / "level.map";
        writeFile(path, "old\n");
        const std::string note(600, 'n');
        if (!setAttribute(path, "user.note", note))
            return false;
        const ino_t inode = statOf(path).st_ino;
        std::string reason;
        return replace(path, "new\n", &reason) && readFile(path) == "new\n" &&
               statOf(path).st_ino == inode &&
               attributesOf(path) == std::map<std::string, std::string>{{"user.note", note}} &&
               dir.entries() == Strings{"level.map"};
    }));
}

#ifndef DRAVEL_ASAN  // The sanitizer's shadow memory does not fit under an address-space limit
TEST(FileReplace, OldBytesTooLargeForMemoryAreKeptInTheTemporaryFolder) {
    TempDir dir;
    mkdir((dir / "tmp").c_str(), 0700);
    const std::string path = dir / "level.map";
    const std::string head = levelText(1000, "WALL");
    writeFile(path, head);
    ASSERT_EQ(truncate(path.c_str(), off_t{256} << 20), 0);  // The rest sparse: no disk space
    ASSERT_EQ(link(path.c_str(), (dir / "other.map").c_str()), 0);
    const std::string text = levelText(100000, "FLOOR");
    EXPECT_TRUE(passesInChild([&] {
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = std::size_t{160} << 20;  // No room for 256 MB
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return false;
        // Half the text written, then given up: the old bytes go back from the spool.
        FileReplacement file;
        return file.open(path, text.size()) && file.write(text.data(), text.size() / 2);
    }));
    EXPECT_EQ(statOf(path).st_size, off_t{256} << 20);
    const std::string now = readFile(path);
    EXPECT_TRUE(now.compare(0, head.size(), head) == 0);
    EXPECT_EQ(now.find_first_not_of('\0', head.size()), std::string::npos);
    EXPECT_EQ(dir.entries(), (Strings{"level.map", "other.map", "tmp"}));
    EXPECT_EQ(statOf(dir / "tmp").st_nlink, 2u);  // Nothing left in it
}
#endif

TEST(FileReplace, WriteFailureKeepsTheOldFileWhole) {
    // A file size limit makes the write itself fail part way, as a full disk would.
    TempDir dir;
    const std::string path = dir / "old.map";
    writeFile(path, kThreeByTwo);
    Map big = makeMap("Big", "1", "me", 100, 100, 1, 1, Strings(10000, "FLOOR"));

    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool saved_ok = DSaveMapToFile(&big, path, &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(readFile(path), kThreeByTwo);
    EXPECT_EQ(dir.entries(), Strings{"old.map"});
}

TEST(FileReplace, SaveWithoutRoomFailsAndLeavesEverythingAsItWas) {
    // Texts of several times the writer's buffer (a quarter of a megabyte) and more than any
    // room below; a failed put must stop the writer, not let it run on past its buffer.
    const Strings twoNames = {"WALL", "FLOOR"};
    Map big = makeMap("Big", "1", "me", 1000, 300, 1, 1, Strings(300000, "FLOOR"));
    std::vector<int32_t> ids(300000);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<int32_t>(i % 7 == 0 ? 0 : 1);
    // Under a size limit the old file is longer than the new text, so that a rewrite in place
    // reserves nothing: the limit is met only part way through the old bytes.
    const std::string longOld =
        textOf(makeMap("Old", "1", "me", 1000, 400, 1, 1, Strings(400000, "WALL")));
    struct Room {
        const char* name;
        const char* tmpfs;  // A disk of this size, or
        rlim_t limit;       // this file size limit
        const char* reason;
    };
    const Room rooms[] = {
        {"4 KB disk", "size=4k", 0, "No space left on device"},
        {"64 KB disk", "size=64k", 0, "No space left on device"},
        {"1 MB disk", "size=1m", 0, "No space left on device"},
        {"4 KB limit", nullptr, 4096, "File too large"},
        {"64 KB limit", nullptr, 64 * 1024, "File too large"},
        {"1 MB limit", nullptr, 1024 * 1024, "File too large"},
    };
    enum class Way { NewFile, Renamed, HardLinked, ClosedDirectory };
    const std::pair<Way, const char*> ways[] = {{Way::NewFile, "new file"},
                                                {Way::Renamed, "replaced by a new file"},
                                                {Way::HardLinked, "hard-linked, in place"},
                                                {Way::ClosedDirectory, "closed folder, in place"}};
    const bool canMount = canMountTmpfs();
    for (const Room& room : rooms) {
        if (room.tmpfs && !canMount) {
            ADD_FAILURE() << "cannot mount a tmpfs here for the " << room.name;
            continue;
        }
        for (const auto& [way, wayName] : ways) {
            for (const bool table : {false, true}) {  // The editor's save, and convert's
                TempDir dir;
                const bool passed = passesInChild([&, way = way] {
                    if (room.tmpfs && !mountPrivateTmpfs(dir.path(), room.tmpfs))
                        return false;
                    const std::string path = dir / "level.map";
                    const std::string old = room.tmpfs ? kThreeByTwo : longOld;
                    if (way != Way::NewFile) {
                        writeFile(path, old);
                        chmod(path.c_str(), 0666);
                    }
                    if (way == Way::HardLinked)
                        link(path.c_str(), (dir / "other.map").c_str());
                    if (way == Way::ClosedDirectory &&
                        (chmod(dir.path().c_str(), 0755) != 0 || !dropRoot())) {
                        return false;
                    }
                    const Strings before = dir.entries();
                    rlimit limit{room.limit, room.limit};
                    if (!room.tmpfs && setrlimit(RLIMIT_FSIZE, &limit) != 0)
                        return false;
                    std::string error;
                    const bool saved =
                        table ? DSaveMapToFile(big, TileTable{twoNames, ids}, path, &error)
                              : DSaveMapToFile(&big, path, &error);
                    return !saved && error == room.reason && dir.entries() == before &&
                           (way == Way::NewFile || readFile(path) == old);
                });
                EXPECT_TRUE(passed)
                    << room.name << ", " << wayName << (table ? ", by table" : ", from the record");
            }
        }
    }
}

TEST(FileReplace, ReplacedFileKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir / "shared.map";
    writeFile(path, kThreeByTwo);
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(DSaveMapToFile(&kEmptyMap, path));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const mode_t previousMask = umask(027);
    ASSERT_TRUE(DSaveMapToFile(&kEmptyMap, dir / "fresh.map"));
    umask(previousMask);
    ASSERT_EQ(stat((dir / "fresh.map").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask, as a plain create gives
}

TEST(FileReplace, ReadOnlyFileOrDirectoryIsNotWritten) {
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string path = dir / "locked.map";
    writeFile(path, kThreeByTwo);
    chmod(path.c_str(), 0444);
    mkdir((dir / "closed").c_str(), 0555);
    EXPECT_TRUE(passesWithoutRoot([&] {
        std::string lockedError;
        std::string closedError;
        return !DSaveMapToFile(&kEmptyMap, path, &lockedError) &&
               lockedError == "Permission denied" &&
               !DSaveMapToFile(&kEmptyMap, dir / "closed/new.map", &closedError) &&
               closedError == "Permission denied";
    }));
    EXPECT_EQ(readFile(path), kThreeByTwo);
    EXPECT_EQ(dir.entries(), (Strings{"closed", "locked.map"}));
}

TEST(FileReplace, SymbolicLinksKeepPointingAtTheSavedFile) {
    TempDir dir;
    mkdir((dir / "real").c_str(), 0755);
    writeFile(dir / "real/level.map", kThreeByTwo);
    ASSERT_EQ(symlink("real/level.map", (dir / "link.map").c_str()), 0);
    ASSERT_EQ(symlink("link.map", (dir / "chain.map").c_str()), 0);
    ASSERT_EQ(symlink("real/new.map", (dir / "dangling.map").c_str()), 0);

    const Map map = makeMap("Linked", "1", "me", 1, 1, 1, 1, {"WALL"});
    ASSERT_TRUE(DSaveMapToFile(&map, dir / "chain.map"));
    ASSERT_TRUE(DSaveMapToFile(&map, dir / "dangling.map"));
    for (const char* name : {"link.map", "chain.map", "dangling.map"}) {
        struct stat st {};
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    EXPECT_EQ(readFile(dir / "real/level.map"), textOf(map));
    EXPECT_EQ(readFile(dir / "real/new.map"), textOf(map));
}

TEST(FileReplace, LinkLoopFails) {
    TempDir dir;
    ASSERT_EQ(symlink("b.map", (dir / "a.map").c_str()), 0);
    ASSERT_EQ(symlink("a.map", (dir / "b.map").c_str()), 0);
    std::string error;
    EXPECT_FALSE(DSaveMapToFile(&kEmptyMap, dir / "a.map", &error));
    EXPECT_EQ(error, "Too many levels of symbolic links");
}
