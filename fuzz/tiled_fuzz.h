// What the fuzzers of convert's Tiled readers share: an input as a map and the tileset every
// external tileset reads as, the options to read it with, and the checks of what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>  // Required for: std::size
#include <string>
#include <string_view>

#include "tmx.h"

// The map's text and the tileset's: the input is cut at the first mark (no tileset without).
struct TiledFuzzInput {
    std::string_view map;
    std::string_view tileset;
};

inline TiledFuzzInput DSplitTiledFuzzInput(const uint8_t* data, std::size_t size,
                                           std::string_view mark) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t at = input.find(mark);
    return {input.substr(0, at),
            at == input.npos ? std::string_view() : input.substr(at + mark.size())};
}

// Reading path with --force, within 2^22 cells (16 MB a layer of gids, with room for a few);
// every external tileset reads as tileset, and no file is ever opened.
inline TiledReadOptions DTiledFuzzOptions(const char* path, std::string_view tileset) {
    TiledReadOptions options;
    options.path = path;
    options.force = true;
    options.maxCells = int64_t{1} << 22;
    options.readFile = [tileset](const std::string&, FileBytes* bytes, std::string* reason) {
        if (tileset.empty()) {
            *reason = "no tileset in the input";
            return ReadOutcome::Failed;
        }
        bytes->data.reset(new char[tileset.size()]);
        std::memcpy(bytes->data.get(), tileset.data(), tileset.size());
        bytes->size = tileset.size();
        return ReadOutcome::Complete;
    };
    return options;
}

struct TiledFuzzRead {
    bool ok = false;
    Map map;
    TileTable tiles;
    TiledError error;
};

inline bool DSameTiledFuzzTiles(const TileTable& a, const TileTable& b) {
    if (a.ids.size() != b.ids.size())
        return false;
    for (std::size_t k = 0; k < a.ids.size(); ++k) {
        if (a[k] != b[k])
            return false;
    }
    return true;
}

// Aborts unless a read is sound: a refusal says why and gives no map; a map's tiles are all in
// its table, and the map, written as TMX (in a layer format the tile count picks) and read
// again, comes back the same.
inline void DCheckTiledFuzzRead(const TiledFuzzRead& first) {
    if (!first.ok) {
        if (first.error.text.empty() || !first.tiles.ids.empty())
            std::abort();
        return;
    }
    for (const int32_t id : first.tiles.ids) {
        if (id < 0 || std::size_t(id) >= first.tiles.names.size())
            std::abort();
    }
    const TmxLayerFormat format =
        kTmxLayerFormats[first.tiles.ids.size() % std::size(kTmxLayerFormats)];
    const std::string written = DWriteTmx(first.map, first.tiles, TiledExportOptions{}, format);
    TiledFuzzRead second;
    second.ok =
        DReadTmx(written.data(), written.size(), DTiledFuzzOptions("/nonexistent/fuzz/map.tmx", {}),
                 &second.map, &second.tiles, nullptr, &second.error);
    if (!second.ok || !(second.map == first.map) || !DSameTiledFuzzTiles(second.tiles, first.tiles))
        std::abort();
}
