// info MAP: what a map holds, one field a line.
#include <algorithm>  // Required for: std::sort
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "commands.h"
#include "tool.h"

std::string DMapInfo(const Map& map) {
    // The two drawable names are nearly every tile of a map: counted without hashing.
    int64_t walls = 0;
    int64_t floors = 0;
    std::unordered_map<std::string_view, int64_t> others;
    for (const std::string& tile : map.tiles) {
        switch (DTileKind(tile)) {
            case TileKind::Wall:
                ++walls;
                break;
            case TileKind::Floor:
                ++floors;
                break;
            case TileKind::Other:
                ++others[tile];
                break;
        }
    }
    std::vector<std::pair<std::string_view, int64_t>> counts(others.begin(), others.end());
    if (walls > 0)
        counts.emplace_back("WALL", walls);
    if (floors > 0)
        counts.emplace_back("FLOOR", floors);
    std::sort(counts.begin(), counts.end());  // Byte order of the names

    std::string out;
    out += "name: " + DPrintable(map.name) + "\n";
    out += "author: " + DPrintable(map.author) + "\n";
    out += "version: " + DPrintable(map.version) + "\n";
    out += "size: " + std::to_string(map.width) + "x" + std::to_string(map.height) + "\n";
    out += "scale: " + std::to_string(map.scaleX) + "x" + std::to_string(map.scaleY) + "\n";
    out += "tiles: " + std::to_string(map.tiles.size()) + "\n";
    for (const auto& [name, count] : counts)
        out += "tile \"" + DPrintable(name) + "\": " + std::to_string(count) + "\n";
    out += "enemies: " + std::to_string(map.enemies.size()) + "\n";
    for (const std::string& enemy : map.enemies)
        out += "enemy: " + DPrintable(enemy) + "\n";
    return out;
}

namespace {

int runInfo(const std::string& path) {
    Map map;
    std::string reason;
    if (!DToolLoadMap(path, &map, &reason)) {
        DToolError("info", "cannot read " + path + ": " + reason);
        return kExitFailure;
    }
    const std::string text = DMapInfo(map);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout)) {
        return kExitFailure;
    }
    return kExitOk;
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
