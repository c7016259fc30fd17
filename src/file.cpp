// Index of this file:
// [SECTION] Helpers
// [SECTION] Reading
// [SECTION] Replacing: choosing the way
// [SECTION] Replacing: the replacement

#include "file.h"

#include "memory.h"

#include <algorithm>  // Required for: std::min, std::find
#include <cerrno>
#include <csignal>  // Required for: sigprocmask, kill, SIGINT, SIGTERM, SIGHUP
#include <cstdio>   // Required for: rename, snprintf
#include <cstdlib>  // Required for: mkostemp, getenv, strtol
#include <cstring>  // Required for: memcpy, strerror, strncmp
#include <new>      // Required for: std::nothrow
#include <optional>
#include <vector>

#include <dirent.h>  // Required for: opendir, readdir, dirfd, closedir

#include <fcntl.h>         // Required for: open, openat, fcntl, posix_fallocate, O_TMPFILE, linkat,
                           // sync_file_range
#include <sys/resource.h>  // Required for: getrlimit, RLIMIT_FSIZE
#include <sys/stat.h>      // Required for: fstat, stat, lstat, fchmod, umask
#include <sys/xattr.h>     // Required for: listxattr, getxattr, fsetxattr, fremovexattr
#include <unistd.h>        // Required for: read, write, pread, fsync, ftruncate, fchown, unlink,
                           // unlinkat

//-----------------------------------------------------------------------------
// [SECTION] Helpers
//-----------------------------------------------------------------------------

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string errorText(int error) {
    return std::strerror(error);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Calls io(p, n) (a read or a write) until size bytes have gone through it; false with errno
// (EIO for an early end).
template <typename Byte, typename Io>
bool whole(Byte* p, std::size_t size, Io io) {
    while (size > 0) {
        const ssize_t done = io(p, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return false;
        }
        p += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool writeAll(int fd, const char* p, std::size_t size) {
    return whole(p, size, [fd](const char* q, std::size_t n) { return write(fd, q, n); });
}

// The process's file size limit (RLIMIT_FSIZE) in bytes; SIZE_MAX where there is none.
std::size_t sizeLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, SIZE_MAX));
}

// Whether a regular file may reach end bytes under that limit (errno EFBIG if not). Checked
// before writing, since a write past the limit raises SIGXFSZ, which ends the process unless
// it is ignored.
bool withinSizeLimit(std::size_t end) {
    if (end <= sizeLimit())
        return true;
    errno = EFBIG;
    return false;
}

// pread and pwrite of exactly size bytes at offset; false with errno (EIO for an early end).
bool readAt(int fd, char* p, std::size_t size, off_t offset) {
    return whole(p, size, [&](char* q, std::size_t n) {
        const ssize_t got = pread(fd, q, n, offset);
        offset += got > 0 ? got : 0;
        return got;
    });
}

bool writeAt(int fd, const char* p, std::size_t size, off_t offset) {
    return whole(p, size, [&](const char* q, std::size_t n) {
        const ssize_t put = pwrite(fd, q, n, offset);
        offset += put > 0 ? put : 0;
        return put;
    });
}

// Copies size bytes from the start of one file to the start of another.
bool copyStart(int from, int to, std::size_t size) {
    char buffer[1 << 16];
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min(sizeof buffer, size - at);
        if (!readAt(from, buffer, n, static_cast<off_t>(at)) ||
            !writeAt(to, buffer, n, static_cast<off_t>(at))) {
            return false;
        }
        at += n;
    }
    return true;
}

// Keeps SIGINT, SIGTERM and SIGHUP waiting while a file is being put in place, so that an
// interrupted command cannot stop between the two steps of a replacement.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Reading
//-----------------------------------------------------------------------------

namespace {
FileReadFunction readFunction = ::read;
}  // namespace

void DSetFileReadFunction(FileReadFunction function) {
    readFunction = function ? function : ::read;
}

namespace {

// Opens a regular file for reading (symbolic links followed) and gives its status; -1 with
// the reason for anything else. Non-blocking, so that opening a FIFO with no writer returns at
// once; it is then refused.
int openRegular(const std::string& path, struct stat* st, std::string* reason) {
    Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENXIO && stat(path.c_str(), st) == 0 && S_ISSOCK(st->st_mode)) {
            *reason = "not a regular file";
        } else {
            *reason = errorText(error);
        }
        return -1;
    }
    if (fstat(fd.get(), st) != 0) {
        *reason = errorText(errno);
        return -1;
    }
    if (S_ISDIR(st->st_mode)) {
        *reason = errorText(EISDIR);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {  // A FIFO, a device, a socket: maybe endless, maybe blocking
        *reason = "not a regular file";
        return -1;
    }
    return fd.release();
}

}  // namespace

ReadOutcome DReadWholeFile(const std::string& path, FileBytes* bytes, std::string* reason) {
    *bytes = FileBytes{};
    struct stat st;
    Descriptor fd(openRegular(path, &st, reason));
    if (fd.get() < 0)
        return ReadOutcome::Failed;

    // Files under /proc report a size of 0 and are read in growing steps.
    std::size_t capacity = 64 * 1024;
    if (st.st_size > 0)
        capacity = static_cast<std::size_t>(st.st_size) + 1;  // +1 lets the last read see EOF
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);  // read fills it
    if (!buffer) {
        *reason = errorText(ENOMEM);
        return ReadOutcome::Failed;
    }
    DPrepareLargeBuffer(buffer.get(), capacity);
    std::size_t used = 0;
    ReadOutcome outcome = ReadOutcome::Complete;
    for (;;) {
        if (used == capacity) {
            std::unique_ptr<char[]> bigger(new (std::nothrow) char[capacity * 2]);
            if (!bigger) {
                *reason = errorText(ENOMEM);
                return ReadOutcome::Failed;
            }
            std::memcpy(bigger.get(), buffer.get(), used);
            buffer = std::move(bigger);
            capacity *= 2;
        }
        const ssize_t got = readFunction(fd.get(), buffer.get() + used, capacity - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *reason = errorText(errno);
            outcome = used > 0 ? ReadOutcome::Partial : ReadOutcome::Failed;
            break;
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    if (outcome != ReadOutcome::Failed) {
        bytes->data = std::move(buffer);
        bytes->size = used;
    }
    return outcome;
}

FileReader::~FileReader() {
    if (fd_ >= 0)
        close(fd_);
}

bool FileReader::open(const std::string& path, std::string* reason) {
    struct stat st;
    fd_ = openRegular(path, &st, reason);
    return fd_ >= 0;
}

ssize_t FileReader::read(char* buffer, std::size_t size, std::string* reason) {
    for (;;) {
        const ssize_t got = readFunction(fd_, buffer, size);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            *reason = errorText(errno);
            return -1;
        }
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Replacing: choosing the way
//-----------------------------------------------------------------------------
// A regular file is replaced by renaming a complete new file over it only when that loses
// nothing: the file has no other hard links, its directory can take the new name, and the new
// file can carry the old one's owner and group. Otherwise it is rewritten in place, after its
// new length has been reserved so that a full disk fails before the old bytes change. Files
// that are not regular (FIFOs, devices) are written to, never replaced.

namespace {

enum class Way { Rename, InPlace, Direct };

struct Target {
    std::string path;  // The file to replace, symbolic links resolved
    Way way = Way::Rename;
    bool exists = false;
    struct stat st {};  // Its status, when it exists
};

// Follows a chain of symbolic links to the file a save must replace; the last link may dangle.
bool resolveLinks(std::string path, std::string* target, std::string* reason) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = path;
            return true;
        }
        std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 256, '\0');
        ssize_t length;
        while ((length = readlink(path.c_str(), link.data(), link.size())) >= 0 &&
               static_cast<std::size_t>(length) == link.size()) {
            link.resize(link.size() * 2);  // Possibly cut short: try again with more room
        }
        if (length < 0) {
            *reason = errorText(errno);
            return false;
        }
        link.resize(static_cast<std::size_t>(length));
        path = link[0] == '/' ? link : directoryOf(path) + "/" + link;
    }
    *reason = errorText(ELOOP);
    return false;
}

bool findTarget(const std::string& path, Target* target, std::string* reason) {
    if (path.empty()) {
        *reason = errorText(ENOENT);
        return false;
    }
    if (!resolveLinks(path, &target->path, reason))
        return false;
    if (target->path.back() == '/') {
        *reason = errorText(EISDIR);
        return false;
    }
    if (stat(target->path.c_str(), &target->st) != 0) {
        if (errno != ENOENT) {
            *reason = errorText(errno);
            return false;
        }
        target->exists = false;
        target->way = Way::Rename;  // A new file: created complete under its name
        return true;
    }
    target->exists = true;
    const struct stat& st = target->st;
    if (S_ISDIR(st.st_mode)) {
        *reason = errorText(EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        target->way = Way::Direct;
        return true;
    }
    // A file the user may not write is not replaced behind its owner's back (root may write
    // it, as a plain open would let it).
    if (faccessat(AT_FDCWD, target->path.c_str(), W_OK, AT_EACCESS) != 0) {
        *reason = errorText(errno);
        return false;
    }
    const bool oneLink = st.st_nlink == 1;
    const bool directoryWritable =
        faccessat(AT_FDCWD, directoryOf(target->path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    // Root can give the new file any owner; anyone else only keeps an owner that is theirs
    // (a group they belong to is tried when the file is made, see keepOwnerAndMode).
    const bool ownerKeepable = geteuid() == 0 || st.st_uid == geteuid();
    target->way = oneLink && directoryWritable && ownerKeepable ? Way::Rename : Way::InPlace;
    return true;
}

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;  // What creating the file directly would have given it
}

// The names of a file's extended attributes, but those of the security modules ("security."),
// which label a new file themselves and would not let them be copied. false with errno.
bool attributeNames(const std::string& path, int fd, std::vector<std::string>* names) {
    names->clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t length =
            fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path.c_str(), nullptr, 0);
        if (length < 0)
            return errno == ENOTSUP;  // A file system without them: there are none
        list.resize(static_cast<std::size_t>(length) + 1);
        const ssize_t got = fd >= 0 ? flistxattr(fd, list.data(), list.size())
                                    : listxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE)  // ERANGE: the list grew meanwhile
            return false;
    }
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (name.compare(0, 9, "security.") != 0)
            names->push_back(name);
    }
    return true;
}

// Gives the new file exactly the old one's extended attributes (user attributes, ACLs), the
// security modules' labels aside. false if one cannot be copied or removed.
bool keepAttributes(int fd, const std::string& oldPath) {
    std::vector<std::string> names;
    std::vector<std::string> given;  // What the new file got when it was made (a default ACL)
    if (!attributeNames(oldPath, -1, &names) || !attributeNames(std::string(), fd, &given))
        return false;
    std::vector<char> value;
    for (const std::string& name : names) {
        ssize_t length;
        while ((length = getxattr(oldPath.c_str(), name.c_str(), nullptr, 0)) >= 0) {
            value.resize(static_cast<std::size_t>(length) + 1);
            length = getxattr(oldPath.c_str(), name.c_str(), value.data(), value.size());
            if (length >= 0 || errno != ERANGE)
                break;
        }
        if (length < 0 ||
            fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(length), 0) != 0) {
            return false;
        }
    }
    for (const std::string& name : given) {
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            fremovexattr(fd, name.c_str()) != 0) {
            return false;
        }
    }
    return true;
}

// Gives the new file the old one's owner and group, its extended attributes, then its mode:
// set-user-ID and set-group-ID bits go only with the owner they belong to. false if the owner,
// group or attributes cannot be kept.
bool keepOwnerAndMode(int fd, const Target& target) {
    const struct stat& old = target.st;
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    return keepAttributes(fd, target.path) && fchmod(fd, old.st_mode & 07777) == 0;
}

// A file in dir with no name: O_TMPFILE where the file system has it, else a hidden named
// one (its name in *name) that the caller removes if it is not put in place.
int makeTemporary(const std::string& dir, const std::string& base, mode_t mode, std::string* name) {
    name->clear();
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0)
        return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -1;
    std::string temp = dir + "/." + base.substr(0, 200) + ".XXXXXX";
    const int named = mkostemp(temp.data(), O_CLOEXEC);
    if (named < 0)
        return -1;
    if (fchmod(named, mode) != 0) {
        const int error = errno;
        close(named);
        unlink(temp.c_str());
        errno = error;
        return -1;
    }
    *name = temp;
    return named;
}

// The new file that will replace target, in its directory, with its owner, group, attributes
// and mode. Where they cannot be kept after all, there is none: target->way becomes InPlace
// and -1 is returned with errno 0. -1 with errno set on a failure.
int openNewFile(Target* target, std::string* tempName) {
    const mode_t mode = target->exists ? (target->st.st_mode & 0777) : newFileMode();
    Descriptor fd(
        makeTemporary(directoryOf(target->path), baseNameOf(target->path), mode, tempName));
    if (fd.get() < 0)
        return -1;
    if (target->exists && !keepOwnerAndMode(fd.get(), *target)) {
        fd.reset();
        if (!tempName->empty())
            unlink(tempName->c_str());
        tempName->clear();
        target->way = Way::InPlace;
        errno = 0;
        return -1;
    }
    return fd.release();
}

// An unnamed file among the system's temporary files ($TMPDIR, else /tmp), for bytes only read
// back through the descriptor.
int makeSpool(const std::string& base) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name;
    const int fd = makeTemporary(tmp && *tmp ? tmp : "/tmp", base, 0600, &name);
    if (fd >= 0 && !name.empty())
        unlink(name.c_str());
    return fd;
}

// The hidden name under which a complete unnamed file is linked just before it is renamed
// over the target: ".NAME.dravel-save-PID". Should a process die between the two steps, the
// name stays behind; the next save of the same file removes it.
constexpr char kLinkTag[] = ".dravel-save-";

std::string hiddenLinkPrefix(const Target& target) {
    return "." + baseNameOf(target.path).substr(0, 200) + kLinkTag;
}

// Removes the hidden links that saves of this target left when their process died.
void removeStaleLinks(const Target& target) {
    const std::string dir = directoryOf(target.path);
    const std::string prefix = hiddenLinkPrefix(target);
    DIR* listing = opendir(dir.c_str());
    if (!listing)
        return;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name + prefix.size(), &end, 10);
        if (end == name + prefix.size() || *end != '\0' || pid <= 0)
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(listing), name, 0);
    }
    closedir(listing);
}

// Gives a complete temporary file the target's name. An unnamed one is linked under a hidden
// name just before the rename; the interruptible signals wait meanwhile, and the old file is
// held open so that the rename only changes names and its blocks are freed after it.
bool putInPlace(int fd, const std::string& tempName, const Target& target) {
    SignalsHeld held;
    if (!tempName.empty())
        return rename(tempName.c_str(), target.path.c_str()) == 0;
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (!target.exists) {  // Nothing to replace: the link is the whole step
        return linkat(AT_FDCWD, procPath, AT_FDCWD, target.path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    removeStaleLinks(target);
    const std::string linked = directoryOf(target.path) + "/" + hiddenLinkPrefix(target) +
                               std::to_string(static_cast<long>(getpid()));
    const Descriptor old(open(target.path.c_str(), O_PATH | O_CLOEXEC));
    // A link of this process's own name can only be left from an earlier save that failed.
    const auto link = [&] {
        return linkat(AT_FDCWD, procPath, AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (!link() && !(errno == EEXIST && unlink(linked.c_str()) == 0 && link()))
        return false;
    if (rename(linked.c_str(), target.path.c_str()) != 0) {
        const int error = errno;
        unlink(linked.c_str());
        errno = error;
        return false;
    }
    return true;
}

// Opens a FIFO or device for writing without blocking (a FIFO nobody reads fails with
// ENXIO), then lets the writes block as usual.
int openDirect(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Rewrites a file in place: keeps its old bytes (in memory, or spooled among the temporary
// files where memory is short) and reserves the new length, then writes from the start, cuts
// the file to its length and syncs. Until the first byte is written the file is unchanged; a
// failed reservation gives back what it added, and a rewrite that fails after that puts the
// old bytes back.
class InPlaceWriter {
public:
    bool open(const Target& target) {
        fd_.reset(::open(target.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
        oldSize_ = static_cast<std::size_t>(target.st.st_size);
        base_ = baseNameOf(target.path);
        return fd_.get() >= 0;
    }
    bool keepOldBytes() {
        kept_.reset(new (std::nothrow) char[oldSize_ > 0 ? oldSize_ : 1]);
        if (kept_)
            return readAt(fd_.get(), kept_.get(), oldSize_, 0);
        spool_.reset(makeSpool(base_));
        return spool_.get() >= 0 && withinSizeLimit(oldSize_) &&
               copyStart(fd_.get(), spool_.get(), oldSize_);
    }
    bool reserve(std::size_t size) {
        const int error = size > 0 ? posix_fallocate(fd_.get(), 0, static_cast<off_t>(size)) : 0;
        if (error == 0)
            return true;
        struct stat now;
        if (fstat(fd_.get(), &now) == 0 && static_cast<std::size_t>(now.st_size) > oldSize_)
            ftruncate(fd_.get(), static_cast<off_t>(oldSize_));
        errno = error;
        return false;
    }
    int fd() const { return fd_.get(); }
    // The last close is of a copy of the descriptor, so that one that fails (NFS reports
    // write errors there) still leaves the file open to put the old bytes back.
    bool finish(std::size_t size) {
        cut_ = size < oldSize_;
        if (ftruncate(fd_.get(), static_cast<off_t>(size)) != 0 || fsync(fd_.get()) != 0)
            return false;
        const int copy = dup(fd_.get());
        return copy >= 0 && close(copy) == 0;
    }
    // After a failure part way through writing size bytes: the old bytes where new ones may
    // have gone (all of them once the file was cut), then the old length. Bytes past the file
    // size limit cannot be written; short of a cut, none were changed there.
    void putBack(std::size_t size) {
        const std::size_t limit = sizeLimit();
        const std::size_t upTo = std::min(cut_ ? oldSize_ : std::min(size, oldSize_), limit);
        const bool restored = kept_ ? writeAt(fd_.get(), kept_.get(), upTo, 0)
                                    : copyStart(spool_.get(), fd_.get(), upTo);
        if (restored && (!cut_ || oldSize_ <= limit))
            ftruncate(fd_.get(), static_cast<off_t>(oldSize_));
        fsync(fd_.get());
    }

private:
    Descriptor fd_;
    std::size_t oldSize_ = 0;
    std::string base_;
    std::unique_ptr<char[]> kept_;  // The old bytes, or
    Descriptor spool_;              // a copy of them
    bool cut_ = false;              // Whether the file may have been cut shorter than it was
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Replacing: the replacement
//-----------------------------------------------------------------------------
// The bytes go to the temporary file that will become the target, or to a FIFO or device
// itself. Where the target is to be rewritten in place, its new length must be known before the
// old bytes change: with the size given at open they go straight into it, else they are first
// gathered in an unnamed file beside the system's temporary files and copied in at commit.

struct FileReplacement::Impl {
    Target target;
    bool sized = false;    // The size was given: no byte may go past it, and all must come
    std::size_t size = 0;  // With sized
    std::size_t written = 0;
    Descriptor fd;                    // The new file, the FIFO or device, or the spool
    std::string tempName;             // The named temporary file, where O_TMPFILE was not available
    std::optional<SignalsHeld> held;  // While a file rewritten in place is changing:
    std::unique_ptr<InPlaceWriter> inPlace;  // finish the rewrite or put the old bytes back
    int error = 0;                           // The first failure
    bool committed = false;

    // Starts the rewrite in place of size bytes.
    bool beginInPlace(std::size_t bytes) {
        held.emplace();
        auto writer = std::make_unique<InPlaceWriter>();
        if (!writer->open(target) || !writer->keepOldBytes() || !writer->reserve(bytes)) {
            const int failure = errno;
            held.reset();
            errno = failure;
            return false;
        }
        sized = true;
        size = bytes;
        written = 0;
        inPlace = std::move(writer);
        return true;
    }
    // Ends a rewrite in place that will not be finished: the old bytes go back.
    void abandonInPlace() {
        if (inPlace) {
            inPlace->putBack(size);
            inPlace.reset();
        }
        held.reset();
    }
    void fail(int failure) {
        if (error == 0)
            error = failure;
        abandonInPlace();
    }
    bool put(const void* data, std::size_t n) {
        if (sized && n > size - written) {  // The bytes would not be those promised
            fail(EIO);
            return false;
        }
        if (!sized && target.way != Way::Direct && !withinSizeLimit(written + n)) {
            fail(errno);
            return false;
        }
        if (!writeAll(inPlace ? inPlace->fd() : fd.get(), static_cast<const char*>(data), n)) {
            fail(errno);
            return false;
        }
        // The new file's writeback starts as its bytes come, so that the sync at commit waits
        // for little more than the last of them (an 11 MB map's, here: 0.5 ms instead of 7).
        // Only advice: a failure shows at the sync.
        if (target.way == Way::Rename) {
            sync_file_range(fd.get(), static_cast<off_t>(written), static_cast<off_t>(n),
                            SYNC_FILE_RANGE_WRITE);
        }
        written += n;
        return true;
    }
    // Copies the spooled bytes into the file, rewritten in place.
    bool rewriteFromSpool() {
        const Descriptor spool(fd.release());
        if (!beginInPlace(written))
            return false;
        char buffer[1 << 16];
        for (std::size_t at = 0; at < size;) {
            const std::size_t n = std::min(sizeof buffer, size - at);
            if (!readAt(spool.get(), buffer, n, static_cast<off_t>(at)) || !put(buffer, n))
                return false;
            at += n;
        }
        return true;
    }
    bool commit() {
        if (sized && written != size) {  // Fewer bytes than promised: the file would be wrong
            errno = EIO;
            return false;
        }
        switch (target.way) {
            case Way::Direct:
                return close(fd.release()) == 0;
            case Way::Rename: {
                bool ok = fsync(fd.get()) == 0 && putInPlace(fd.get(), tempName, target);
                int failure = errno;
                if (ok)
                    tempName.clear();
                if (close(fd.release()) != 0 && ok) {
                    ok = false;
                    failure = errno;
                }
                errno = failure;
                return ok;
            }
            case Way::InPlace:
                if (!inPlace && !rewriteFromSpool())
                    return false;
                if (!inPlace->finish(size))
                    return false;
                inPlace.reset();
                held.reset();
                return true;
        }
        return false;
    }
};

FileReplacement::FileReplacement() = default;

FileReplacement::~FileReplacement() {
    if (!impl_ || impl_->committed)
        return;
    impl_->abandonInPlace();
    if (!impl_->tempName.empty())
        unlink(impl_->tempName.c_str());
}

bool FileReplacement::open(const std::string& path, std::size_t size) {
    return start(path, true, size);
}

bool FileReplacement::open(const std::string& path) {
    return start(path, false, 0);
}

bool FileReplacement::start(const std::string& path, bool sized, std::size_t size) {
    impl_ = std::make_unique<Impl>();
    error_.clear();
    Impl& r = *impl_;
    r.sized = sized;
    r.size = size;
    const auto failed = [&] {
        r.error = errno != 0 ? errno : EIO;
        error_ = errorText(r.error);
        return false;
    };
    if (!findTarget(path, &r.target, &error_)) {
        r.error = EINVAL;  // Said in error_ already
        return false;
    }
    if (sized && r.target.way != Way::Direct && !withinSizeLimit(size))
        return failed();
    if (r.target.way == Way::Direct)
        r.fd.reset(openDirect(r.target.path));
    if (r.target.way == Way::Rename)
        r.fd.reset(openNewFile(&r.target, &r.tempName));
    if (r.target.way == Way::InPlace) {  // Also where the owner could not be kept after all
        if (sized)
            return r.beginInPlace(size) || failed();
        r.fd.reset(makeSpool(baseNameOf(r.target.path)));
    }
    return r.fd.get() >= 0 || failed();
}

bool FileReplacement::write(const void* data, std::size_t size) {
    if (!impl_ || impl_->error != 0 || impl_->committed)
        return false;
    if (impl_->put(data, size))
        return true;
    error_ = errorText(impl_->error);
    return false;
}

bool FileReplacement::commit() {
    if (!impl_ || impl_->committed) {
        error_ = errorText(EBADF);
        return false;
    }
    Impl& r = *impl_;
    if (r.error != 0)  // Said when it happened
        return false;
    if (!r.commit()) {
        r.fail(errno != 0 ? errno : EIO);
        error_ = errorText(r.error);
        return false;
    }
    r.committed = true;
    return true;
}

bool DReplaceFile(const std::string& path, const char* data, std::size_t size,
                  std::string* reason) {
    FileReplacement file;
    if (file.open(path, size) && file.write(data, size) && file.commit())
        return true;
    *reason = file.error();
    return false;
}
