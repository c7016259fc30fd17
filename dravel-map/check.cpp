// check MAP...: what makes the game show a map wrongly or not at all, as a compiler says it.
//
// The map is read with the game's own reader, which names the lines it ignores as malformed;
// a second pass over the lines finds what the reader accepts without a word but a map's author
// would want to hear about.
#include <algorithm>  // Required for: std::stable_sort
#include <cstdio>
#include <cstring>  // Required for: memchr, memcmp
#include <memory>
#include <new>  // Required for: std::bad_alloc
#include <unordered_map>

#include "commands.h"
#include "file.h"
#include "tool.h"

namespace {

enum class Key { Unknown, Valued, Bare };

Key keyKind(std::string_view key) {
    if (key == "MAPNAME" || key == "MAPVERS" || key == "MAPAUTH" || key == "MAPSIZE" ||
        key == "MAPSCAL" || key == "TILE" || key == "ENEMY")
        return Key::Valued;
    if (key == "MAP" || key == "ENEMYS" || key == "ENDMAP")
        return Key::Bare;
    return Key::Unknown;
}

std::string quoted(std::string_view text) {
    return "\"" + DPrintable(text) + "\"";
}

std::string plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Why the reader ignores a line: a key without its value, or a size or scale that is not two
// numbers.
std::string malformedText(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return "malformed line, ignored by the reader: " + quoted(line) + " without a value";
    std::string_view value = line.substr(space + 1);
    value = value.substr(0, value.find(' '));
    return "malformed line, ignored by the reader: " + std::string(line.substr(0, space)) +
           " value " + quoted(value) + " is not two numbers AxB";
}

struct NameUse {
    int64_t firstLine = 0;
    int64_t count = 0;
};

}  // namespace

std::vector<Finding> DCheckMapBytes(const char* data, std::size_t size) {
    std::vector<Finding> findings;
    const auto error = [&](int64_t line, std::string text) {
        findings.push_back(Finding{line, true, std::move(text)});
    };
    const auto warning = [&](int64_t line, std::string text) {
        findings.push_back(Finding{line, false, std::move(text)});
    };

    std::vector<int64_t> malformedLines;  // In line order, as the reader meets them
    const Map map = DLoadMapFromMemory(data, size, [&](int64_t line, std::string_view text) {
        malformedLines.push_back(line);
        error(line, malformedText(text));
    });

    std::size_t nextMalformed = 0;
    int64_t crLines = 0;
    int64_t firstCrLine = 0;
    int64_t sizeLine = 0;   // The MAPSIZE line the map's size comes from
    int64_t scaleLine = 0;  // The MAPSCAL line its scale comes from
    std::unordered_map<std::string_view, NameUse> blankNames;  // Names that draw nothing
    std::vector<std::string_view> blankOrder;

    const char* p = data;
    const char* const end = data + size;
    int64_t lineNumber = 0;
    while (p < end) {
        ++lineNumber;
        // The lines nearly every map consists of, passed over without a search for their end.
        if (end - p >= 10 && std::memcmp(p, "TILE WALL\n", 10) == 0) {
            p += 10;
            continue;
        }
        if (end - p >= 11 && std::memcmp(p, "TILE FLOOR\n", 11) == 0) {
            p += 11;
            continue;
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const std::string_view line(p, (nl ? nl : end) - p);
        p = nl ? nl + 1 : end;

        while (nextMalformed < malformedLines.size() && malformedLines[nextMalformed] < lineNumber)
            ++nextMalformed;
        const bool malformed =
            nextMalformed < malformedLines.size() && malformedLines[nextMalformed] == lineNumber;

        if (!line.empty() && line.back() == '\r') {
            if (crLines++ == 0)
                firstCrLine = lineNumber;
        }
        const std::size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        switch (keyKind(key)) {
            case Key::Unknown:
                if (line.empty())
                    break;
                if (key.empty()) {
                    warning(lineNumber,
                            "line begins with a space: its key is empty, so the "
                            "reader ignores the line");
                } else {
                    std::string text =
                        "unknown key " + quoted(key) + ": the reader ignores the line";
                    if (key.find('\t') != std::string_view::npos)
                        text += " (only a space separates a key from its value)";
                    warning(lineNumber, std::move(text));
                }
                break;
            case Key::Bare:
                if (space != std::string_view::npos) {
                    warning(lineNumber, std::string(key) + " takes no value: " +
                                            quoted(line.substr(space + 1)) + " is ignored");
                }
                break;
            case Key::Valued: {
                if (space == std::string_view::npos)  // Malformed: the reader named it
                    break;
                const std::string_view rest = line.substr(space + 1);
                const std::size_t next = rest.find(' ');
                const std::string_view value = rest.substr(0, next);
                if (next != std::string_view::npos) {
                    warning(lineNumber, "the reader drops what follows the value " + quoted(value) +
                                            ": " + quoted(rest.substr(next)));
                }
                if (key == "TILE") {
                    if (DTileKind(value) == TileKind::Other) {
                        auto [use, added] = blankNames.try_emplace(value, NameUse{lineNumber, 0});
                        ++use->second.count;
                        if (added)
                            blankOrder.push_back(value);
                    }
                } else if (!malformed && (key == "MAPSIZE" || key == "MAPSCAL")) {
                    int64_t& last = key == "MAPSIZE" ? sizeLine : scaleLine;
                    if (last != 0) {
                        warning(lineNumber, "a second " + std::string(key) +
                                                " line: it overrides the one on line " +
                                                std::to_string(last));
                    }
                    last = lineNumber;
                }
                break;
            }
        }
    }

    if (crLines > 0) {
        error(firstCrLine,
              "line ends in CR (" + plural(crLines, "line does", "lines do") +
                  "): the reader keeps the CR in the value, so \"TILE WALL\\r\" draws nothing; "
                  "end lines with LF alone");
    }
    if (scaleLine == 0) {
        error(0, "no MAPSCAL line: the game draws at scale 0x0, which shows nothing");
    } else if (map.scaleX <= 0 || map.scaleY <= 0) {
        error(scaleLine, "scale " + std::to_string(map.scaleX) + "x" + std::to_string(map.scaleY) +
                             ": at a scale of 0 or below the game shows nothing");
    }
    if (sizeLine == 0) {
        error(0, "no MAPSIZE line: with width 0 the game puts every tile on a row of its own");
    } else if (map.width <= 0) {
        error(sizeLine, "width " + std::to_string(map.width) +
                            ": with a width of 0 or below the game puts every tile on a row "
                            "of its own");
    }
    const int64_t expected = int64_t{map.width} * map.height;
    const auto count = static_cast<int64_t>(map.tiles.size());
    if (count != expected) {
        error(0, plural(count, "tile", "tiles") +
                     ", but width x height = " + std::to_string(map.width) + " x " +
                     std::to_string(map.height) + " = " + std::to_string(expected));
    }
    for (const std::string_view name : blankOrder) {
        const NameUse& use = blankNames[name];
        warning(use.firstLine, "tile name " + quoted(name) + (name.empty() ? " (empty)" : "") +
                                   " draws nothing (" + plural(use.count, "tile", "tiles") +
                                   "); only \"WALL\" and \"FLOOR\" are drawn");
    }

    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return findings;
}

namespace {

// One file's findings on standard output, then its summary line. false if it could not be read.
bool checkFile(const std::string& path, bool* hasError) {
    FileBytes bytes;
    std::string reason;
    std::vector<Finding> findings;
    bool readable = DReadWholeFile(path, &bytes, &reason) == ReadOutcome::Complete;
    if (readable) {
        try {
            findings = DCheckMapBytes(bytes.data.get(), bytes.size);
        } catch (const std::bad_alloc&) {
            reason = "Cannot allocate memory";
            readable = false;
        }
    }
    if (!readable) {
        std::fflush(stdout);
        DToolError("check", "cannot read " + path + ": " + reason);
        return false;
    }
    std::string out;
    int64_t errors = 0;
    for (const Finding& finding : findings) {
        errors += finding.error;
        out += path + ":" + std::to_string(finding.line) +
               (finding.error ? ": error: " : ": warning: ") + finding.text + "\n";
    }
    const auto warnings = static_cast<int64_t>(findings.size()) - errors;
    out += path + ": " + plural(errors, "error", "errors") + ", " +
           plural(warnings, "warning", "warnings") + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    *hasError = *hasError || errors > 0;
    return true;
}

}  // namespace

void addCheckCommand(CLI::App& app) {
    auto paths = std::make_shared<std::vector<std::string>>();
    CLI::App* command = app.add_subcommand(
        "check", "Say what makes the game show maps wrongly or not at all, like a compiler.");
    command->add_option("MAP", *paths, "The map files to check")->required();
    command->footer(
        "Prints each finding as PATH:LINE: error: TEXT or PATH:LINE: warning: TEXT (LINE 0 "
        "for the whole file), then a summary line PATH: N errors, M warnings.\n"
        "Errors: a malformed line (one the game's reader ignores), lines ending in CR (said "
        "once for the file, at the first such line), no MAPSCAL line or a scale of 0 or below, "
        "no MAPSIZE line or a width of 0 or below, a tile count other than width x height.\n"
        "Warnings: an unknown key, a value after MAP, ENEMYS or ENDMAP, text after a value "
        "that the reader drops, a second MAPSIZE or MAPSCAL line that overrides the first, a "
        "tile name that draws nothing (said once per name, at its first line).\n"
        "Exit status: 2 if a file cannot be read or the command line is wrong, else 1 if any "
        "file has an error, else 0.\n\nExample:\n  dravel-map check maps/*.map");
    command->callback([paths] {
        bool unreadable = false;
        bool hasError = false;
        for (const std::string& path : *paths)
            unreadable = !checkFile(path, &hasError) || unreadable;
        std::fflush(stdout);
        DSetToolExitStatus(unreadable ? kExitFailure : hasError ? kExitFindings : kExitOk);
    });
}
