// convert's JSON reader against every input: it never crashes and stays within its bounds, and
// a map it reads, written as TMX and read again, comes back the same.
//
// An input is a JSON map, optionally followed by a line "//tileset" and a tileset (JSON or TSX,
// as the map names it): every external tileset the map names reads as that text, and no file
// is ever opened. No JSON text holds that line: a line feed cannot stand in a JSON string.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "json_reader.h"
#include "tmx.h"

namespace {

constexpr std::string_view kTilesetMark = "\n//tileset\n";
constexpr int64_t kMaxCells = int64_t{1} << 22;  // 16 MB a layer of gids, with room for a few

struct Read {
    bool ok = false;
    Map map;
    TileTable tiles;
    TmxError error;
};

TmxReadOptions options(std::string_view tileset) {
    TmxReadOptions options;
    options.path = "/nonexistent/fuzz/map.tmj";
    options.force = true;
    options.maxCells = kMaxCells;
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

bool sameTiles(const TileTable& a, const TileTable& b) {
    if (a.ids.size() != b.ids.size())
        return false;
    for (std::size_t k = 0; k < a.ids.size(); ++k) {
        if (a[k] != b[k])
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t mark = input.find(kTilesetMark);
    const std::string_view text = input.substr(0, mark);
    const std::string_view tileset =
        mark == input.npos ? std::string_view() : input.substr(mark + kTilesetMark.size());

    Read first;
    first.ok = DReadTiledJson(text.data(), text.size(), options(tileset), &first.map, &first.tiles,
                              nullptr, &first.error);
    if (!first.ok) {
        if (first.error.text.empty() || !first.tiles.ids.empty())
            std::abort();  // A refusal says why and gives no map
        return 0;
    }
    for (const int32_t id : first.tiles.ids) {
        if (id < 0 || std::size_t(id) >= first.tiles.names.size())
            std::abort();
    }
    const std::string written = DWriteTmx(first.map, first.tiles, TmxExportOptions{});
    Read second;
    second.ok = DReadTmx(written.data(), written.size(), options({}), &second.map, &second.tiles,
                         nullptr, &second.error);
    if (!second.ok || !(second.map == first.map) || !sameTiles(second.tiles, first.tiles))
        std::abort();
    return 0;
}
