// check MAP...: what makes the game show a map wrongly or not at all, as a compiler says it.
//
// The map is read with the game's own reader, which hands check every line taken apart and says
// which ones it ignores as malformed; check adds what the reader accepts without a word but a
// map's author would want to hear about. A file is read a megabyte at a time. One pass learns
// what is said of the file as a whole (its tile count, its CR lines, the names that draw
// nothing) and keeps the findings of single lines, which are then said in line order among the
// file's. Where those take more than a few megabytes the file is read a second time, saying
// every finding as it comes: memory holds a piece of the file, some megabytes of findings and
// one entry per name that draws nothing, whatever the file's size.
#include <algorithm>  // Required for: std::equal, std::stable_sort
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <new>        // Required for: std::bad_alloc
#include <stdexcept>  // Required for: std::length_error
#include <unordered_map>

#include "commands.h"
#include "enemies.h"
#include "file.h"
#include "tool.h"

namespace {

std::string plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

struct NameUse {
    int64_t firstLine = 0;
    int64_t count = 0;
};

using FindingSink = std::function<void(const Finding&)>;

// One pass over a map file's lines, as the map reader tells them. A first pass learns what is
// said of the file as a whole and keeps the findings of single lines, up to keptBytes of them;
// a second one is given the file's findings and hands every finding to its sink in line order.
class CheckPass final : public MapReadHandler {
public:
    // The plain tile lines ("TILE WALL", "TILE FLOOR") have no finding of their own, and none
    // of the file's findings is at one: they are not handed over.
    explicit CheckPass(std::size_t keptBytes) : keptBytes_(keptBytes) {
        wantsLines = true;
        skipsPlainTiles = true;
    }
    CheckPass(const FindingSink* sink, std::vector<Finding> fileFindings)
        : learning_(false), sink_(sink), pending_(std::move(fileFindings)) {
        wantsLines = true;
        skipsPlainTiles = true;
    }

    void tile(std::string_view) override { ++tiles_; }
    void line(const MapLine& line) override;
    // After a first pass that read these fields, sorted by line.
    std::vector<Finding> fileFindings(const Map& fields) const;
    // After a first pass: the findings of single lines, in line order, unless they were more
    // than it keeps.
    bool keptAll() const { return !overflowed_; }
    const std::vector<Finding>& kept() const { return kept_; }
    int64_t tiles() const { return tiles_; }
    bool holdsMap() const { return sizeLine_ != 0 || tiles_ != 0; }  // After a first pass
    void finish() { sayPending(INT64_MAX); }                         // After a second pass

private:
    template <typename MakeText>
    void say(int64_t line, bool error, const MakeText& makeText) {
        if (sink_) {
            (*sink_)(Finding{line, error, makeText()});
        } else if (learning_ && !overflowed_) {
            kept_.push_back(Finding{line, error, makeText()});
            keptSize_ += sizeof(Finding) + kept_.back().text.capacity();
            if (keptSize_ > keptBytes_) {
                overflowed_ = true;
                std::vector<Finding>().swap(kept_);
            }
        }
    }
    void sayPending(int64_t line);  // The file's findings up to line

    const bool learning_ = true;  // A first pass
    std::size_t keptBytes_ = 0;
    std::vector<Finding> kept_;
    std::size_t keptSize_ = 0;
    bool overflowed_ = false;
    const FindingSink* sink_ = nullptr;
    std::vector<Finding> pending_;
    std::size_t nextPending_ = 0;

    int64_t sizeLine_ = 0;   // The MAPSIZE line the map's size comes from
    int64_t scaleLine_ = 0;  // The MAPSCAL line its scale comes from
    // What the first pass learns.
    int64_t tiles_ = 0;
    int64_t crLines_ = 0;
    int64_t firstCrLine_ = 0;
    std::vector<int64_t> enemyLines_;     // The line of each enemy, in order
    std::deque<std::string> blankNames_;  // Names that draw nothing, in order of first use
    std::unordered_map<std::string_view, NameUse> blankUses_;  // Keys view blankNames_
};

void CheckPass::sayPending(int64_t line) {
    if (!sink_)
        return;
    for (; nextPending_ < pending_.size() && pending_[nextPending_].line <= line; ++nextPending_)
        (*sink_)(pending_[nextPending_]);
}

void CheckPass::line(const MapLine& line) {
    const int64_t lineNumber = line.number;
    // The lines nearly every map consists of.
    if (line.kind == MapKey::Tile && line.rest.size() == line.value.size() &&
        DTileKind(line.value) != TileKind::Other) {
        sayPending(lineNumber);
        return;
    }
    sayPending(lineNumber - 1);
    if (line.malformed)
        say(lineNumber, true, [&] { return DMalformedLineText(line); });

    if (!line.text.empty() && line.text.back() == '\r') {
        if (crLines_++ == 0)
            firstCrLine_ = lineNumber;
    }
    const std::string_view key = line.key;
    if (line.kind == MapKey::Unknown) {
        if (line.text.empty()) {
        } else if (key.empty()) {
            say(lineNumber, false, [] {
                return std::string(
                    "line begins with a space: its key is empty, so the reader ignores the line");
            });
        } else {
            say(lineNumber, false, [&] {
                std::string text = "unknown key " + DQuoted(key) + ": the reader ignores the line";
                if (key.find('\t') != std::string_view::npos)
                    text += " (only a space separates a key from its value)";
                return text;
            });
        }
    } else if (!DMapKeyTakesValue(line.kind)) {
        if (line.spaced) {
            say(lineNumber, false, [&] {
                return std::string(key) + " takes no value: " + DQuoted(line.rest) + " is ignored";
            });
        }
    } else if (line.spaced) {  // Without a value the line is malformed, said above
        const std::string_view value = line.value;
        if (line.rest.size() != value.size()) {
            say(lineNumber, false, [&] {
                return "the reader drops what follows the value " + DQuoted(value) + ": " +
                       DQuoted(line.rest.substr(value.size()));
            });
        }
        if (line.kind == MapKey::Enemy && learning_)
            enemyLines_.push_back(lineNumber);
        if (line.kind == MapKey::Tile) {
            if (learning_ && DTileKind(value) == TileKind::Other) {
                auto use = blankUses_.find(value);
                if (use == blankUses_.end()) {
                    blankNames_.emplace_back(value);
                    use = blankUses_.emplace(blankNames_.back(), NameUse{lineNumber, 0}).first;
                }
                ++use->second.count;
            }
        } else if (!line.malformed && (line.kind == MapKey::Size || line.kind == MapKey::Scale)) {
            int64_t& last = line.kind == MapKey::Size ? sizeLine_ : scaleLine_;
            if (last != 0) {
                say(lineNumber, false, [&] {
                    return "a second " + std::string(key) + " line: it overrides the one on line " +
                           std::to_string(last);
                });
            }
            last = lineNumber;
        }
    }
    sayPending(lineNumber);
}

std::vector<Finding> CheckPass::fileFindings(const Map& fields) const {
    // The size and scale the reader keeps are those of the last good line.
    const int32_t width = fields.width;
    const int32_t height = fields.height;
    const int32_t scaleX = fields.scaleX;
    const int32_t scaleY = fields.scaleY;
    std::vector<Finding> findings;
    const auto error = [&](int64_t line, std::string text) {
        findings.push_back(Finding{line, true, std::move(text)});
    };
    if (crLines_ > 0) {
        error(firstCrLine_,
              "line ends in CR (" + plural(crLines_, "line does", "lines do") +
                  "): the reader keeps the CR in the value, so \"TILE WALL\\r\" draws nothing; "
                  "end lines with LF alone");
    }
    if (scaleLine_ == 0) {
        error(0, "no MAPSCAL line: the game draws at scale 0x0, which shows nothing");
    } else if (scaleX <= 0 || scaleY <= 0) {
        error(scaleLine_, "scale " + std::to_string(scaleX) + "x" + std::to_string(scaleY) +
                              ": at a scale of 0 or below the game shows nothing");
    }
    if (sizeLine_ == 0) {
        error(0, "no MAPSIZE line: with width 0 the game puts every tile on a row of its own");
    } else if (width <= 0) {
        error(sizeLine_, "width " + std::to_string(width) +
                             ": with a width of 0 or below the game puts every tile on a row "
                             "of its own");
    }
    const int64_t expected = int64_t{width} * height;
    if (tiles_ != expected) {
        error(0, plural(tiles_, "tile", "tiles") +
                     ", but width x height = " + std::to_string(width) + " x " +
                     std::to_string(height) + " = " + std::to_string(expected));
    }
    // An enemy written on a cell (TYPE_COLUMN_ROW) that the grid does not hold, by the enemies'
    // own rule: the game draws it nowhere, and the editor cannot reach it.
    const MapCell grid = DEnemyGrid(width, height, tiles_);
    for (std::size_t k = 0; k < fields.enemies.size() && k < enemyLines_.size(); ++k) {
        const std::string& enemy = fields.enemies[k];
        if (DEnemyOutside(enemy, grid.column, grid.row)) {
            findings.push_back(Finding{enemyLines_[k], false,
                                       "enemy " + DPrintable(enemy) + " stands outside the " +
                                           std::to_string(grid.column) + "x" +
                                           std::to_string(grid.row) + " grid"});
        }
    }
    for (const std::string& name : blankNames_) {
        const NameUse& use = blankUses_.at(name);
        findings.push_back(Finding{use.firstLine, false,
                                   "tile name " + DQuoted(name) + (name.empty() ? " (empty)" : "") +
                                       " draws nothing (" + plural(use.count, "tile", "tiles") +
                                       "); only \"WALL\" and \"FLOOR\" are drawn"});
    }
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return findings;
}

}  // namespace

namespace {

// After a first pass over path that read fields: every finding in line order, to onFinding,
// from what the pass kept, or else from a second pass that reads the file again.
ReadOutcome finishCheck(const std::string& path, const CheckPass& first, const Map& firstFields,
                        const FindingSink& onFinding, std::string* reason) {
    std::vector<Finding> fileFindings = first.fileFindings(firstFields);
    if (first.keptAll()) {
        // A line's own findings come before the file's findings at that line.
        const std::vector<Finding>& lines = first.kept();
        auto file = fileFindings.begin();
        for (const Finding& finding : lines) {
            for (; file != fileFindings.end() && file->line < finding.line; ++file)
                onFinding(*file);
            onFinding(finding);
        }
        for (; file != fileFindings.end(); ++file)
            onFinding(*file);
        return ReadOutcome::Complete;
    }
    CheckPass second(&onFinding, std::move(fileFindings));
    Map fields;
    const ReadOutcome outcome = DReadMapFile(path, &fields, second, reason);
    if (outcome != ReadOutcome::Complete)
        return outcome;
    const int32_t read[] = {firstFields.width, firstFields.height, firstFields.scaleX,
                            firstFields.scaleY};
    const int32_t reread[] = {fields.width, fields.height, fields.scaleX, fields.scaleY};
    if (second.tiles() != first.tiles() || !std::equal(read, read + 4, reread)) {
        *reason = "the file changed while it was read";
        return ReadOutcome::Failed;
    }
    second.finish();
    return outcome;
}

// check's report of path (see DPrintCheckReport), its findings from check(sink, reason).
bool printReport(const std::string& path, int64_t shown, bool* hasError,
                 const std::function<ReadOutcome(const FindingSink&, std::string*)>& check) {
    std::string reason;
    std::string out;  // Goes out in pieces of some 64 KB
    int64_t errors = 0;
    int64_t warnings = 0;
    ReadOutcome outcome;
    try {
        const FindingSink print = [&](const Finding& finding) {
            (finding.error ? errors : warnings) += 1;
            if (errors + warnings > shown)
                return;
            out += path + ":" + std::to_string(finding.line) +
                   (finding.error ? ": error: " : ": warning: ") + finding.text + "\n";
            if (out.size() >= (std::size_t{1} << 16)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        };
        outcome = check(print, &reason);
        if (outcome == ReadOutcome::Complete) {
            out += path + ": " + plural(errors, "error", "errors") + ", " +
                   plural(warnings, "warning", "warnings") + "\n";
        }
    } catch (const std::bad_alloc&) {
        outcome = ReadOutcome::Failed;
        reason = "Cannot allocate memory";
    } catch (const std::length_error&) {
        outcome = ReadOutcome::Failed;
        reason = "Cannot allocate memory";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (outcome != ReadOutcome::Complete) {
        std::fflush(stdout);
        DToolFileError("check", path, 0, reason);
        return false;
    }
    *hasError = *hasError || errors > 0;
    return true;
}

}  // namespace

ReadOutcome DCheckMapFile(const std::string& path,
                          const std::function<void(const Finding&)>& onFinding, std::string* reason,
                          std::size_t keptBytes) {
    CheckPass first(keptBytes);
    Map fields;
    const ReadOutcome outcome = DReadMapFile(path, &fields, first, reason);
    if (outcome != ReadOutcome::Complete)
        return outcome;
    return finishCheck(path, first, fields, onFinding, reason);
}

struct CheckAlong::Pass {
    CheckPass first{kCheckKeptFindingBytes};
};

CheckAlong::CheckAlong() : pass_(std::make_unique<Pass>()) {}
CheckAlong::~CheckAlong() = default;

MapReadHandler& CheckAlong::handler() {
    return pass_->first;
}

bool CheckAlong::print(const std::string& path, int64_t shown, const Map& fields,
                       ReadOutcome outcome, const std::string& readReason, bool* hasError) {
    return printReport(path, shown, hasError, [&](const FindingSink& sink, std::string* reason) {
        if (outcome != ReadOutcome::Complete) {
            *reason = readReason;
            return outcome;
        }
        return finishCheck(path, pass_->first, fields, sink, reason);
    });
}

ReadOutcome DCheckHoldsMap(const std::string& path, bool* holdsMap, std::vector<Finding>* errors,
                           std::string* reason) {
    CheckPass pass(0);  // Keeps no findings of lines: the errors are the file's own
    Map fields;
    const ReadOutcome outcome = DReadMapFile(path, &fields, pass, reason);
    if (outcome != ReadOutcome::Complete)
        return outcome;
    *holdsMap = pass.holdsMap();
    for (Finding& finding : pass.fileFindings(fields)) {
        if (finding.error)
            errors->push_back(std::move(finding));
    }
    return outcome;
}

bool DPrintCheckReport(const std::string& path, int64_t shown, bool* hasError) {
    return printReport(path, shown, hasError, [&](const FindingSink& sink, std::string* reason) {
        return DCheckMapFile(path, sink, reason);
    });
}

void addCheckCommand(CLI::App& app) {
    auto paths = std::make_shared<std::vector<std::string>>();
    auto shown = std::make_shared<int64_t>(INT64_MAX);
    CLI::App* command = app.add_subcommand(
        "check", "Say what makes the game show maps wrongly or not at all, like a compiler.");
    command->add_option("MAP", *paths, "The map files to check")->required();
    command
        ->add_option("--max-findings", *shown,
                     "Print at most this many findings of a file; its summary counts them all")
        ->check(kDecimalNumber)
        ->check(CLI::NonNegativeNumber);
    command->footer(
        "Prints each finding as PATH:LINE: error: TEXT or PATH:LINE: warning: TEXT (LINE 0 "
        "for the whole file), then a summary line PATH: N errors, M warnings.\n"
        "Errors: a malformed line (one the game's reader ignores), lines ending in CR (said "
        "once for the file, at the first such line), no MAPSCAL line or a scale of 0 or below, "
        "no MAPSIZE line or a width of 0 or below, a tile count other than width x height.\n"
        "Warnings: an unknown key, a value after MAP, ENEMYS or ENDMAP, text after a value "
        "that the reader drops, a second MAPSIZE or MAPSCAL line that overrides the first, a "
        "tile name that draws nothing (said once per name, at its first line), an enemy whose "
        "cell lies outside the grid (its width by the larger of its height and the rows its "
        "tiles fill).\n"
        "Exit status: 2 if a file cannot be read or the command line is wrong, else 1 if any "
        "file has an error, else 0.\n\nExample:\n  dravel-map check maps/*.map");
    command->callback([paths, shown] {
        bool unreadable = false;
        bool hasError = false;
        for (const std::string& path : *paths)
            unreadable = !DPrintCheckReport(path, *shown, &hasError) || unreadable;
        std::fflush(stdout);
        DSetToolExitStatus(unreadable ? kExitFailure : hasError ? kExitFindings : kExitOk);
    });
}
