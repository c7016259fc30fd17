/*
 * Makes short, printable messages out of map file text and starts other programs. DQuoted cuts a
 * long text and passes it through DPrintable, DMalformedLineText builds its reason on DQuoted, and
 * DToolFileError prints a finished text with its place. DProgramBeside finds a program's path next
 * to the running one, and DStartChild forks and runs a program tied to the tool's life.
 */
#include "tool.h"

#include <sys/prctl.h>  // Required for: prctl, PR_SET_PDEATHSIG
#include <unistd.h>     // Required for: fork, execv, chdir, dup2, getppid

#include <csignal>  // Required for: SIGKILL
#include <cstdio>   // Required for: std::snprintf
#include <filesystem>

std::string DPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string DQuoted(std::string_view text) {
    constexpr std::size_t kQuotedBytes = 200;
    if (text.size() <= kQuotedBytes)
        return "\"" + DPrintable(text) + "\"";
    std::size_t cut = kQuotedBytes;
    // Steps back over UTF-8 continuation bytes: if a three-byte character starts at 199, bytes 200
    // and 201 belong to it and the cut moves to 199.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return "\"" + DPrintable(text.substr(0, cut)) + "\"... (cut: the first " + std::to_string(cut) +
           " of " + std::to_string(text.size()) + " bytes)";
}

std::string DMalformedLineText(const MapLine& line) {
    if (!line.spaced)
        return "malformed line, ignored by the reader: " + DQuoted(line.text) + " without a value";
    return "malformed line, ignored by the reader: " + std::string(line.key) + " value " +
           DQuoted(line.value) + " is not two numbers AxB";
}

void DToolFileError(const char* verb, const std::string& path, int64_t line,
                    const std::string& text) {
    if (line > 0) {
        std::fprintf(stderr, "dravel-map %s: %s:%lld: %s\n", verb, path.c_str(),
                     static_cast<long long>(line), text.c_str());
    } else {
        std::fprintf(stderr, "dravel-map %s: %s: %s\n", verb, path.c_str(), text.c_str());
    }
}

pid_t DStartChild(char* const argv[], int outFd, const std::string& folder) {
    // Taken before the fork: the death signal covers only a parent that dies after prctl, so the
    // child compares getppid with this to notice an earlier death.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child: only calls that are safe between fork and exec.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)  // The tool already gone
        _exit(127);
    if ((outFd >= 0 && dup2(outFd, STDOUT_FILENO) < 0) ||
        (!folder.empty() && chdir(folder.c_str()) != 0)) {
        _exit(127);
    }
    // Returns only on failure. _exit then leaves without flushing the stdio buffers copied from
    // the parent, which would print their text twice. As chdir came first, a relative argv[0] is
    // looked up in folder.
    execv(argv[0], argv);
    _exit(127);
}

std::string DProgramBeside(const char* name) {
    std::error_code error;
    // If the link cannot be read, the result is the bare name, relative to the current folder.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return ((error ? std::filesystem::path() : self.parent_path()) / name).string();
}
