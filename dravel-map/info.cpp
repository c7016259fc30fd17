// info MAP: what a map holds, one field a line.
#include <algorithm>  // Required for: std::sort
#include <cstdio>
#include <memory>
#include <new>        // Required for: std::bad_alloc
#include <stdexcept>  // Required for: std::length_error
#include <unordered_map>

#include "commands.h"
#include "tool.h"

namespace {

// How many tiles of each name a map has. The two drawable names are nearly every tile of a
// map: they are counted without hashing.
struct TileCounts final : MapReadHandler {
    int64_t tiles = 0;
    int64_t walls = 0;
    int64_t floors = 0;
    std::unordered_map<std::string, int64_t> others;

    void tile(std::string_view name) override {
        ++tiles;
        switch (DTileKind(name)) {
            case TileKind::Wall:
                ++walls;
                break;
            case TileKind::Floor:
                ++floors;
                break;
            case TileKind::Other:
                ++others[std::string(name)];
                break;
        }
    }
};

// Prints the lines of `info` for fields (its tiles left aside) with those tiles, each as it is
// made; false if standard output did not take them all.
bool printInfo(const Map& fields, const TileCounts& tiles) {
    bool written = true;
    const auto put = [&written](const std::string& text) {
        written = written && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    };
    std::vector<std::pair<std::string_view, int64_t>> counts(tiles.others.begin(),
                                                             tiles.others.end());
    if (tiles.walls > 0)
        counts.emplace_back(kWallTile, tiles.walls);
    if (tiles.floors > 0)
        counts.emplace_back(kFloorTile, tiles.floors);
    std::sort(counts.begin(), counts.end());  // Byte order of the names

    put("name: " + DPrintable(fields.name) + "\n");
    put("author: " + DPrintable(fields.author) + "\n");
    put("version: " + DPrintable(fields.version) + "\n");
    put("size: " + std::to_string(fields.width) + "x" + std::to_string(fields.height) + "\n");
    put("scale: " + std::to_string(fields.scaleX) + "x" + std::to_string(fields.scaleY) + "\n");
    put("tiles: " + std::to_string(tiles.tiles) + "\n");
    for (const auto& [name, count] : counts)
        put("tile \"" + DPrintable(name) + "\": " + std::to_string(count) + "\n");
    put("enemies: " + std::to_string(fields.enemies.size()) + "\n");
    for (const std::string& enemy : fields.enemies)
        put("enemy: " + DPrintable(enemy) + "\n");
    return written;
}

// The map is read in pieces and its tiles only counted, so that memory holds a piece of the
// file, the enemies and one entry per tile name, whatever the file's size.
int runInfo(const std::string& path) {
    std::string reason;
    try {
        Map fields;
        TileCounts tiles;
        if (DReadMapFile(path, &fields, tiles, &reason) != ReadOutcome::Complete) {
            DToolFileError("info", path, 0, reason);
            return kExitFailure;
        }
        const bool written = printInfo(fields, tiles);
        return written && std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    std::fflush(stdout);
    DToolFileError("info", path, 0, "Cannot allocate memory");
    return kExitFailure;
}

}  // namespace

void addInfoCommand(CLI::App& app) {
    auto path = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "info", "Print a map's fields, its tile names with their counts and its enemies.");
    command->add_option("MAP", *path, "The map file to read")->required();
    command->footer(
        "Prints, one a line: name, author, version, size WIDTHxHEIGHT, scale SXxSY, the tile "
        "count, then 'tile \"NAME\": COUNT' for each tile name in byte order, the enemy count "
        "and 'enemy: NAME' for each enemy in file order. Control bytes, '\"' and '\\' in texts "
        "are escaped (\\r, \\t, \\xHH, ...). A map that cannot be read whole exits with 2.\n\n"
        "Example:\n  dravel-map info maps/dm_scale.map");
    command->callback([path] { DSetToolExitStatus(runInfo(*path)); });
}
