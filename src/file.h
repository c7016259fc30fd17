// The file rules: reading a whole file without hanging or crashing, and replacing a file
// completely or not at all. Plain POSIX (Linux); no SDL, no window.
#pragma once

#include <cstddef>     // Required for: std::size_t
#include <functional>  // Required for: std::function
#include <memory>      // Required for: std::unique_ptr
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
// Replaces the file at path with size bytes, completely or not at all; false with the
// system's reason when it did not. Symbolic links are followed and kept. A regular file with
// one link, in a directory the user may write to, whose owner, group and extended attributes
// (ACLs included) can be kept, is replaced through a temporary file that has no name until it
// is complete; any other regular file is rewritten in place once its old bytes are kept and
// the space for the new ones is reserved, and gets the old bytes back if the rewrite fails.
// Bytes past the file size limit (RLIMIT_FSIZE) fail with "File too large" before any is
// written, so SIGXFSZ never comes. A FIFO or a device is written to directly and never
// replaced; a FIFO nobody reads fails at once.
bool DReplaceFile(const std::string& path, const char* data, std::size_t size, std::string* reason);

// Writes some of a file's new bytes; false once a write has failed.
using FilePut = std::function<bool(const char* data, std::size_t size)>;
// Produces a file's new bytes through put, in pieces; false to give up (put failed).
using FileProducer = std::function<bool(const FilePut& put)>;
// DReplaceFile for bytes made as they are written: produce must put exactly size bytes, so
// that a file rewritten in place can have its space reserved first (a put past size fails).
bool DReplaceFileWith(const std::string& path, std::size_t size, const FileProducer& produce,
                      std::string* reason);

// A replacement written piece by piece (a picture, row by row), under the same rules as
// DReplaceFile: nothing at path changes until commit() succeeds, and a replacement destroyed
// without a commit (or a process killed before it) leaves path as it was.
class FileReplacement {
public:
    FileReplacement();
    ~FileReplacement();  // Discards what was written unless commit() succeeded
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool begin(const std::string& path, std::string* reason);  // false if path cannot be
                                                               // replaced at all
    bool write(const void* data, std::size_t size);  // false once a write failed; commit says why
    bool commit(std::string* reason);                // Puts the new bytes in place

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
