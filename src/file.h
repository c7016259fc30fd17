// The file rules: reading a whole file without hanging or crashing, and replacing a file
// completely or not at all. Plain POSIX (Linux); no SDL, no window.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <memory>   // Required for: std::unique_ptr
#include <string>

#include <sys/types.h>  // Required for: ssize_t

// ---- Reading ----
enum class ReadOutcome {
    Complete,  // The whole file is in memory
    Partial,   // A read error part way: what came before it is in memory, reason says why
    Failed,    // Nothing could be read: reason says why
};

// The bytes of a file, in one block of memory.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

// Reads the whole of a regular file (symbolic links followed). Anything else is not read and
// fails with "not a regular file", a directory with "Is a directory"; the open cannot block.
// A file too large for memory fails with "Cannot allocate memory".
ReadOutcome DReadWholeFile(const std::string& path, FileBytes* bytes, std::string* reason);

// A regular file read from its start in pieces, refused under the same rules as in
// DReadWholeFile, for files that need not be in memory whole.
class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool open(const std::string& path, std::string* reason);  // false with the reason
    // Reads up to size bytes: their number, 0 at the end of the file, -1 with the reason.
    ssize_t read(char* buffer, std::size_t size, std::string* reason);

private:
    int fd_ = -1;
};

// The read(2) that DReadWholeFile and FileReader call; tests put one in that fails part way
// (nullptr restores the system's).
using FileReadFunction = ssize_t (*)(int fd, void* buffer, std::size_t size);
void DSetFileReadFunction(FileReadFunction function);

// ---- Replacing ----
// Somewhere bytes go, piece by piece: a file being replaced, or memory.
class ByteSink {
public:
    virtual bool write(const void* data, std::size_t size) = 0;  // false once a write failed

protected:
    ~ByteSink() = default;
};

// Bytes kept in memory.
class StringSink final : public ByteSink {
public:
    bool write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
        return true;
    }
    std::string text;
};

// The replacement of a file, completely or not at all: open, write, commit. Symbolic links are
// followed and kept. A regular file with one link, in a directory the user may write to, whose
// owner, group and extended attributes (ACLs included) can be kept, is replaced through a
// temporary file that has no name until it is complete; any other regular file is rewritten in
// place once its old bytes are kept and the space for the new ones is reserved, and gets the old
// bytes back if the rewrite fails. Bytes past the file size limit (RLIMIT_FSIZE) fail with "File
// too large" before any is written, so SIGXFSZ never comes. A FIFO or a device is written to
// directly and never replaced; a FIFO nobody reads fails at once.
//
// Opened with the size the new bytes will have, a file rewritten in place is written as the
// bytes come (SIGINT, SIGTERM and SIGHUP wait until commit() or the end); opened without, they
// are gathered among the system's temporary files first. Nothing at path changes for good until
// commit() succeeds: a replacement destroyed without one (or a process killed before it) leaves
// path as it was.
class FileReplacement final : public ByteSink {
public:
    FileReplacement();
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool open(const std::string& path, std::size_t size);     // Exactly size bytes will follow
    bool open(const std::string& path);                       // So many bytes as will come
    bool write(const void* data, std::size_t size) override;  // false once a write failed
    bool commit();                                            // Puts the new bytes in place
    const std::string& error() const { return error_; }       // Why open, write or commit failed

private:
    bool start(const std::string& path, bool sized, std::size_t size);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string error_;
};

// Replaces the file at path with size bytes: a FileReplacement opened, written and committed.
// false with the reason when it did not.
bool DReplaceFile(const std::string& path, const char* data, std::size_t size, std::string* reason);
