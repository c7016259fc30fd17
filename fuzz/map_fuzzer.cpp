// The map reader against every input: it never crashes, it reads exactly what a plain reader
// built from split() and strtol() reads, and the text format round-trips: writing the map and
// reading the text back gives the same map, and writing that map again gives the same text.

#include <SDL.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "map.h"

namespace {

void silentLog(void*, int, SDL_LogPriority, const char*) {}

// std::stoi's reading, with a failure instead of an exception.
bool referenceNumber(const std::string& piece, int32_t* out) {
    const char* start = piece.c_str();
    char* stop = nullptr;
    errno = 0;
    const long value = std::strtol(start, &stop, 10);
    if (stop == start || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool referencePair(const std::string& value, int32_t* first, int32_t* second) {
    const std::vector<std::string> pieces = split(value, "x");
    int32_t a, b;
    if (pieces.size() < 2 || !referenceNumber(pieces[0], &a) || !referenceNumber(pieces[1], &b)) {
        return false;
    }
    *first = a;
    *second = b;
    return true;
}

// The reader as plainly as it can be written: line by line, split at every space.
Map referenceLoad(const std::string& text) {
    Map map;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::vector<std::string> pieces = split(text.substr(start, end - start), " ");
        start = end + 1;
        const std::string& key = pieces[0];
        const bool hasValue = pieces.size() > 1;
        const std::string value = hasValue ? pieces[1] : "";
        if (key == "MAPNAME" && hasValue)
            map.name = value;
        if (key == "MAPVERS" && hasValue)
            map.version = value;
        if (key == "MAPAUTH" && hasValue)
            map.author = value;
        if (key == "MAPSIZE" && hasValue)
            referencePair(value, &map.width, &map.height);
        if (key == "MAPSCAL" && hasValue)
            referencePair(value, &map.scaleX, &map.scaleY);
        if (key == "TILE" && hasValue)
            map.tiles.push_back(value);
        if (key == "ENEMY" && hasValue)
            map.enemies.push_back(value);
    }
    return map;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SDL_LogSetOutputFunction(silentLog, nullptr);
    return 0;
}

namespace {

// The text the writer writes for a map's fields with these tiles.
std::string written(const Map& fields, const MapTiles& tiles) {
    StringSink text;
    if (!DWriteMap(fields, tiles, &text) || text.text.size() != DMapTextSize(fields, tiles))
        std::abort();
    return text.text;
}

// Keeps the tiles the reader hands out and checks that each line it tells of is the line it
// reads: the key and value pieces of the line's text, every line numbered in turn.
struct Collect final : MapReadHandler {
    Collect() { wantsLines = true; }
    void tile(std::string_view name) override { tiles.emplace_back(name); }
    void line(const MapLine& line) override {
        if (line.number != ++lines || line.text.find('\n') != std::string_view::npos ||
            line.key != line.text.substr(0, line.text.find(' ')) ||
            line.spaced != (line.key.size() < line.text.size()) ||
            (line.spaced && line.rest != line.text.substr(line.key.size() + 1)) ||
            line.value != line.rest.substr(0, line.rest.find(' ')) ||
            line.kind != DMapKey(line.key)) {
            std::abort();
        }
    }
    std::vector<std::string> tiles;
    int64_t lines = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const Map a = DLoadMapFromMemory(bytes, size);
    if (!(a == referenceLoad(std::string(bytes, size))))
        std::abort();
    const std::string text = written(a, a.tiles);
    const Map b = DLoadMapFromMemory(text.data(), text.size());
    if (!(a == b))
        std::abort();
    if (written(b, b.tiles) != text || written(b, DTileTable(b.tiles)) != text)
        std::abort();
    // The reader told of every line, by the handler the tools use, reads the same map.
    Map fields;
    Collect collect;
    DReadMapLines(bytes, size, &fields, collect);
    fields.tiles = std::move(collect.tiles);
    if (!(fields == a))
        std::abort();
    return 0;
}
