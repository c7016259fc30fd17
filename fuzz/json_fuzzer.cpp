// convert's JSON reader against every input: it never crashes and stays within its bounds, and
// a map it reads, written as TMX and read again, comes back the same.
//
// An input is a JSON map, optionally followed by a line "//tileset" and a tileset (JSON or TSX,
// as the map names it): every external tileset the map names reads as that text, and no file
// is ever opened. No JSON text holds that line: a line feed cannot stand in a JSON string.

#include "json_reader.h"
#include "tiled_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const TiledFuzzInput input = DSplitTiledFuzzInput(data, size, "\n//tileset\n");
    TiledFuzzRead read;
    read.ok = DReadTiledJson(input.map.data(), input.map.size(),
                             DTiledFuzzOptions("/nonexistent/fuzz/map.tmj", input.tileset),
                             &read.map, &read.tiles, nullptr, &read.error);
    DCheckTiledFuzzRead(read);
    return 0;
}
