// convert's TMX reader against every input: it never crashes and stays within its bounds, and a
// map it reads, written as TMX and read again, comes back the same.
//
// An input is a TMX text, optionally followed by a line "<!--tsx-->" and a tileset: every
// external tileset the map names reads as that text, and no file is ever opened.

#include "tiled_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const TiledFuzzInput input = DSplitTiledFuzzInput(data, size, "\n<!--tsx-->\n");
    TiledFuzzRead read;
    read.ok = DReadTmx(input.map.data(), input.map.size(),
                       DTiledFuzzOptions("/nonexistent/fuzz/map.tmx", input.tileset), &read.map,
                       &read.tiles, nullptr, &read.error);
    DCheckTiledFuzzRead(read);
    return 0;
}
