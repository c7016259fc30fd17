// Map file texts for tests. The builders spell the text out rather than calling the map writer,
// so that the writer can be held to them and fixtures do not depend on the code under test;
// textOf is the writer's own text, for the tests that compare a saved file with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "map.h"

namespace support {

// The header lines the writer puts before MAP, in its order.
struct MapHeader {
    std::string name;
    std::string version;
    std::string author;
    int64_t width = 0;
    int64_t height = 0;
    int64_t scaleX = 0;
    int64_t scaleY = 0;
};

inline std::string headerText(const MapHeader& h) {
    return "MAPNAME " + h.name + "\nMAPVERS " + h.version + "\nMAPAUTH " + h.author + "\nMAPSIZE " +
           std::to_string(h.width) + "x" + std::to_string(h.height) + "\nMAPSCAL " +
           std::to_string(h.scaleX) + "x" + std::to_string(h.scaleY) + "\nMAP\n";
}

inline std::string enemiesText(const std::vector<std::string>& enemies) {
    std::string text;
    if (!enemies.empty()) {
        text += "ENEMYS\n";
        for (const std::string& enemy : enemies)
            text += "ENEMY " + enemy + "\n";
    }
    return text + "ENDMAP\n";
}

// A whole map file: the header, count tiles named tileAt(0), tileAt(1), ..., then the enemies.
template <typename TileAt>
std::string mapText(const MapHeader& header, int64_t count, TileAt tileAt,
                    const std::vector<std::string>& enemies = {}) {
    std::string text = headerText(header);
    text.reserve(text.size() + static_cast<std::size_t>(count) * 11 + 64);
    for (int64_t k = 0; k < count; ++k) {
        text += "TILE ";
        text += tileAt(k);
        text += '\n';
    }
    return text + enemiesText(enemies);
}

inline std::string mapText(const MapHeader& header, const std::vector<std::string>& tiles,
                           const std::vector<std::string>& enemies = {}) {
    return mapText(
        header, static_cast<int64_t>(tiles.size()),
        [&](int64_t k) -> const std::string& { return tiles[k]; }, enemies);
}

// A map "Level" of 1000 columns with `tiles` tiles all named `name`, at scale 1x1.
inline std::string levelText(int tiles, const std::string& name) {
    return mapText(MapHeader{"Level", "", "", 1000, tiles / 1000, 1, 1}, tiles,
                   [&](int64_t) -> const std::string& { return name; });
}

// A map record with every field given.
inline Map makeMap(std::string name, std::string version, std::string author, int32_t width,
                   int32_t height, int32_t scaleX, int32_t scaleY, std::vector<std::string> tiles,
                   std::vector<std::string> enemies = {}) {
    Map map;
    map.name = std::move(name);
    map.version = std::move(version);
    map.author = std::move(author);
    map.width = width;
    map.height = height;
    map.scaleX = scaleX;
    map.scaleY = scaleY;
    map.tiles = std::move(tiles);
    map.enemies = std::move(enemies);
    return map;
}

inline const Map kEmptyMap;

// The complete file text of a map as the map writer writes it, checked against the length the
// writer gives for it beforehand.
inline std::string textOf(const Map& map) {
    StringSink text;
    EXPECT_TRUE(DWriteMap(map, map.tiles, &text));
    EXPECT_EQ(text.text.size(), DMapTextSize(map, map.tiles));
    return text.text;
}

// tests/data/three_by_two.map's text: the map makeMap("Test", "1", "me", 3, 2, 2, 2, {"WALL",
// "FLOOR", "WALL", "FLOOR"}) as the writer puts it.
inline const std::string kThreeByTwo =
    "MAPNAME Test\nMAPVERS 1\nMAPAUTH me\nMAPSIZE 3x2\nMAPSCAL 2x2\nMAP\n"
    "TILE WALL\nTILE FLOOR\nTILE WALL\nTILE FLOOR\nENDMAP\n";

}  // namespace support
