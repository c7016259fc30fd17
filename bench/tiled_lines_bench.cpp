// The time convert's TMX reader takes for a 1x1 map whose tileset of the map's own lists N
// tiles, each with its line taken: it grows as N does (convert_test.cpp's
// TiledImport.LinesCountedThroughOnce asserts the work, the bytes counted through for lines).
// Compare the time per tile at 25000 and 100000 tiles.
#include <benchmark/benchmark.h>

#include <string>

#include "tmx_reader.h"

namespace {

std::string mapOfTiles(int64_t count) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" "
        "orientation=\"orthogonal\" width=\"1\" height=\"1\" tilewidth=\"32\" tileheight=\"32\" "
        "infinite=\"0\">\n <tileset firstgid=\"1\" name=\"t\">\n";
    for (int64_t id = 0; id < count; ++id) {
        const std::string n = std::to_string(id);
        text += "  <tile id=\"" + n + "\">\n   <properties>\n    <property name=\"dravel\" " +
                "value=\"N" + n + "\"/>\n   </properties>\n  </tile>\n";
    }
    return text + " </tileset>\n <layer id=\"1\" name=\"l\" width=\"1\" height=\"1\"><data " +
           "encoding=\"csv\">" + std::to_string(count) + "</data></layer>\n</map>\n";
}

void tilesetOfTiles(benchmark::State& state) {
    const std::string text = mapOfTiles(state.range(0));
    TiledReadOptions options;
    options.path = "map.tmx";
    for (auto _ : state) {
        Map map;
        TileTable tiles;
        TiledError error;
        if (!DReadTmx(text.data(), text.size(), options, &map, &tiles, nullptr, &error))
            state.SkipWithError(error.text.c_str());
        benchmark::DoNotOptimize(tiles.ids.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(tilesetOfTiles)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
