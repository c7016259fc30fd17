// Index of this file:
// [SECTION] Map record
// [SECTION] The format's rules
// [SECTION] Splitting
// [SECTION] Reading
// [SECTION] Writing
// [SECTION] Cells

#include "map.h"

#include <algorithm>  // Required for: std::min, std::max
#include <array>
#include <cerrno>
#include <charconv>  // Required for: std::to_chars
#include <cmath>     // Required for: std::floor, std::ceil, std::isfinite
#include <cstdlib>   // Required for: malloc, realloc, free
#include <cstring>   // Required for: memchr, memrchr, memcmp, memmove, strerror
#include <new>       // Required for: std::bad_alloc
#include <string_view>
#include <type_traits>  // Required for: std::is_same_v

#if defined(__SSE2__)
#include <emmintrin.h>  // Required for: _mm_cmpeq_epi8, _mm_movemask_epi8, _mm_sad_epu8
#endif

#include "file.h"
#include "log.h"
#include "memory.h"

//-----------------------------------------------------------------------------
// [SECTION] Map record
//-----------------------------------------------------------------------------

bool Map::operator==(const Map& other) const {
    return name == other.name && version == other.version && author == other.author &&
           width == other.width && height == other.height && scaleX == other.scaleX &&
           scaleY == other.scaleY && tiles == other.tiles && enemies == other.enemies;
}

namespace {

// Heap bytes of a string: none while it fits in the string's own buffer.
std::size_t heapBytes(const std::string& text) {
    const char* data = text.data();
    const char* self = reinterpret_cast<const char*>(&text);
    if (data >= self && data < self + sizeof text)
        return 0;
    return text.capacity() + 1;
}

std::size_t heapBytes(const std::vector<std::string>& texts) {
    std::size_t bytes = texts.capacity() * sizeof(std::string);
    for (const std::string& text : texts)
        bytes += heapBytes(text);
    return bytes;
}

}  // namespace

std::size_t DMapMemoryBytes(const Map& map) {
    return sizeof(Map) + heapBytes(map.name) + heapBytes(map.version) + heapBytes(map.author) +
           heapBytes(map.tiles) + heapBytes(map.enemies);
}

//-----------------------------------------------------------------------------
// [SECTION] The format's rules
//-----------------------------------------------------------------------------

MapKey DMapKey(std::string_view key) {
    for (const MapKeyEntry& entry : kMapKeys) {
        if (entry.text == key)
            return entry.key;
    }
    return MapKey::Unknown;
}

bool DMapKeyTakesValue(MapKey key) {
    for (const MapKeyEntry& entry : kMapKeys) {
        if (entry.key == key)
            return entry.takesValue;
    }
    return false;
}

std::string_view DMapValueProblem(std::string_view text) {
    if (text.find(' ') != std::string_view::npos)
        return "contains a space, where a map file's value ends";
    if (text.find('\n') != std::string_view::npos)
        return "contains a line feed, where a map file's line ends";
    return {};
}

namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a number piece the way std::stoi does (leading white space, an optional sign, decimal
// digits, anything after them ignored) but reports failure instead of throwing: no digits, or a
// value outside the signed 32-bit range.
bool parseLeadingInt32(std::string_view piece, int32_t* out) {
    std::size_t i = 0;
    while (i < piece.size() && isCSpace(piece[i]))
        ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        negative = piece[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    const int64_t limit = negative ? int64_t{2147483648} : int64_t{2147483647};
    int64_t value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > limit)
            return false;
    }
    if (i == firstDigit)
        return false;
    *out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

}  // namespace

bool DParseMapPair(std::string_view value, int32_t* first, int32_t* second) {
    const std::size_t x = value.find('x');
    if (x == std::string_view::npos)
        return false;
    std::string_view rest = value.substr(x + 1);
    int32_t a;
    int32_t b;
    if (!parseLeadingInt32(value.substr(0, x), &a) ||
        !parseLeadingInt32(rest.substr(0, rest.find('x')), &b)) {
        return false;
    }
    *first = a;
    *second = b;
    return true;
}

bool DParseExactInt32(std::string_view piece, int32_t* out) {
    const bool negative = !piece.empty() && piece[0] == '-';
    if (negative)
        piece.remove_prefix(1);
    if (piece.empty())
        return false;
    const int64_t limit = negative ? int64_t{2147483648} : int64_t{2147483647};
    int64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > limit)
            return false;
    }
    *out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

bool DParseExactPair(std::string_view text, int32_t* first, int32_t* second) {
    const std::size_t x = text.find('x');
    int32_t a;
    int32_t b;
    if (x == std::string_view::npos || !DParseExactInt32(text.substr(0, x), &a) ||
        !DParseExactInt32(text.substr(x + 1), &b)) {
        return false;
    }
    *first = a;
    *second = b;
    return true;
}

TileTableBuilder::TileTableBuilder() {
    table_.names = {std::string(), std::string(kWallTile), std::string(kFloorTile)};
}

void TileTableBuilder::reserve(std::size_t tiles) {
    table_.ids.reserve(tiles);
    DPrepareGrowingBuffer(table_.ids.data(), table_.ids.capacity() * sizeof(int32_t));
}

void TileTableBuilder::add(std::string_view name) {
    if (name == kFloorTile) {
        table_.ids.push_back(2);
    } else if (name == kWallTile) {
        table_.ids.push_back(1);
    } else if (name.empty()) {
        table_.ids.push_back(0);
    } else {
        const auto found = others_.try_emplace(std::string(name), int32_t(table_.names.size()));
        if (found.second)
            table_.names.emplace_back(name);
        table_.ids.push_back(found.first->second);
    }
}

TileTable DTileTable(const std::vector<std::string>& tiles) {
    TileTableBuilder builder;
    builder.reserve(tiles.size());
    for (const std::string& name : tiles)
        builder.add(name);
    return builder.take();
}

//-----------------------------------------------------------------------------
// [SECTION] Splitting
//-----------------------------------------------------------------------------

std::vector<std::string> split(std::string text, std::string delimiter) {
    std::vector<std::string> pieces;
    if (delimiter.empty()) {  // Would match everywhere and never advance
        pieces.push_back(std::move(text));
        return pieces;
    }
    std::size_t start = 0;
    std::size_t found;
    while ((found = text.find(delimiter, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

//-----------------------------------------------------------------------------
// [SECTION] Reading
//-----------------------------------------------------------------------------
// The reader works on string views into the file's bytes: no piece is copied until it is
// stored in the map, and tile names as short as "WALL" stay inside std::string's own buffer.

namespace {

void logMalformedLine(int64_t lineNumber, std::string_view line) {
    const int shown = static_cast<int>(std::min<int64_t>(lineNumber, INT32_MAX));
    DLog("Ignoring malformed map line %i: %s", shown, std::string(line).c_str());
}

// Whether the handler is one that may want every line: the game's own is not.
template <typename Handler>
bool tellsLines(const Handler& handler) {
    if constexpr (std::is_same_v<Handler, MapReadHandler>)
        return handler.wantsLines;
    return false;
}

// Lines of any kind other than a plain tile line.
template <typename Handler>
void readLine(Map* map, int64_t lineNumber, std::string_view text, Handler& handler) {
    MapLine line;
    line.number = lineNumber;
    line.text = text;
    const std::size_t space = text.find(' ');
    line.key = text.substr(0, space);
    line.kind = DMapKey(line.key);
    line.spaced = space != std::string_view::npos;
    if (line.spaced) {
        line.rest = text.substr(space + 1);
        line.value = line.rest.substr(0, line.rest.find(' '));
    }
    const std::string_view value = line.value;
    if (DMapKeyTakesValue(line.kind) &&
        !line.spaced) {  // A key that takes a value, but none follows
        line.malformed = true;
    } else if (DMapKeyTakesValue(line.kind)) {
        switch (line.kind) {
            case MapKey::Name:
                map->name.assign(value);
                break;
            case MapKey::Version:
                map->version.assign(value);
                break;
            case MapKey::Author:
                map->author.assign(value);
                break;
            case MapKey::Size:
                line.malformed = !DParseMapPair(value, &map->width, &map->height);
                break;
            case MapKey::Scale:
                line.malformed = !DParseMapPair(value, &map->scaleX, &map->scaleY);
                break;
            case MapKey::Tile:
                handler.tile(value);
                break;
            case MapKey::Enemy:
                map->enemies.emplace_back(value);
                break;
            default:
                break;
        }
    }
    if (line.malformed) {
        logMalformedLine(lineNumber, text);
        handler.malformed(line);
    }
    if (tellsLines(handler))
        handler.line(line);
}

// Lines that begin with "TILE ": no more tiles than that can be in the file. Counted 16
// positions at a time where SSE2 is there, so that it costs about what counting lines does.
std::size_t countTileLines(const char* data, std::size_t size) {
    if (size < 5)
        return 0;
    std::size_t count = std::memcmp(data, "TILE ", 5) == 0;
    std::size_t i = 0;  // A tile line starts after the line feed at i
#if defined(__SSE2__)
    const auto equal = [data](std::size_t at, char c) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)),
                              _mm_set1_epi8(c));
    };
    // Each lane counts its own matches, up to 255 before the lanes are added up.
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 + 5 <= size) {
        __m128i lanes = zero;
        for (int block = 0; block < 255 && i + 16 + 5 <= size; ++block, i += 16) {
            const __m128i lineFeedT = _mm_and_si128(equal(i, '\n'), equal(i + 1, 'T'));
            const __m128i il = _mm_and_si128(equal(i + 2, 'I'), equal(i + 3, 'L'));
            const __m128i eSpace = _mm_and_si128(equal(i + 4, 'E'), equal(i + 5, ' '));
            lanes = _mm_sub_epi8(lanes, _mm_and_si128(_mm_and_si128(lineFeedT, il), eSpace));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);  // Two sums of eight lanes each
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i + 5 < size; ++i) {
        count += (data[i] == '\n') & (data[i + 1] == 'T') & (data[i + 2] == 'I') &
                 (data[i + 3] == 'L') & (data[i + 4] == 'E') & (data[i + 5] == ' ');
    }
    return count;
}

// The length of the tile name at name, which ends at a line feed or a space: the position of
// the first of them found in the 16 bytes there, or -1 where there is none among them (or
// fewer than 16 bytes are left). Found without a branch on the name itself, so that a map of
// WALL and FLOOR in no order reads as fast as one of either.
int tileNameLength(const char* name, const char* end) {
#if defined(__SSE2__)
    if (end - name >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
        const int stops = _mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
        return stops != 0 ? __builtin_ctz(static_cast<unsigned>(stops)) : -1;
    }
#endif
    (void)name;
    (void)end;
    return -1;
}

// Reads every line into map but the tiles, whose names go to handler.tile in file order.
// Lines are numbered on from lineNumber; returns the number of the last line read.
template <typename Handler>
int64_t readMapBytes(const char* data, std::size_t size, Map* map, Handler& handler,
                     int64_t lineNumber) {
    // Tile lines are nearly all of a map: a short name is found here in one step, without a
    // search for the line's end. Every other line goes to readLine.
    const bool lines = tellsLines(handler);
    const bool plainToo = lines && !handler.skipsPlainTiles;
    const auto tellTile = [&](const char* start, std::string_view name, const char* lineEnd) {
        MapLine line;
        line.number = lineNumber;
        line.text = std::string_view(start, static_cast<std::size_t>(lineEnd - start));
        line.key = line.text.substr(0, 4);
        line.kind = MapKey::Tile;
        line.spaced = true;
        line.rest = line.text.substr(5);
        line.value = name;
        handler.line(line);
    };
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        ++lineNumber;
        if (end - p > 5 && std::memcmp(p, "TILE ", 5) == 0) {
            const char* name = p + 5;
            const int length = tileNameLength(name, end);
            if (length >= 0 && name[length] == '\n') {
                const std::string_view tile(name, static_cast<std::size_t>(length));
                handler.tile(tile);
                if (lines && (plainToo || DTileKind(tile) == TileKind::Other))
                    tellTile(p, tile, name + length);
                p = name + length + 1;
                continue;
            }
            const char* q = name;
            while (q < end && *q != '\n' && *q != ' ')
                ++q;
            const std::string_view tile(name, static_cast<std::size_t>(q - name));
            handler.tile(tile);
            if (q < end && *q == ' ') {  // Pieces after the value are dropped
                q = static_cast<const char*>(std::memchr(q, '\n', end - q));
                if (!q)
                    q = end;
            }
            if (lines)
                tellTile(p, tile, q);
            p = q < end ? q + 1 : end;
            continue;
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* lineEnd = nl ? nl : end;
        readLine(map, lineNumber, std::string_view(p, lineEnd - p), handler);
        p = nl ? nl + 1 : end;
    }
    return lineNumber;
}

// The game's handler: each tile into the record's list.
class RecordTiles final : public MapReadHandler {
public:
    explicit RecordTiles(std::vector<std::string>* tiles) : tiles_(tiles) {}
    void tile(std::string_view name) override { tiles_->emplace_back(name); }

private:
    std::vector<std::string>* tiles_;
};

}  // namespace

int64_t DReadMapLines(const char* data, std::size_t size, Map* fields, MapReadHandler& handler,
                      int64_t lineNumber) {
    return readMapBytes(data, size, fields, handler, lineNumber);
}

ReadOutcome DReadMapFile(const std::string& path, Map* fields, MapReadHandler& handler,
                         std::string* reason) {
    *fields = Map{};
    FileReader file;
    if (!file.open(path, reason))
        return ReadOutcome::Failed;
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    // Grown by realloc, which moves a large block's pages rather than copying them: a long
    // line needs its own size and a half, not that and a copy.
    std::unique_ptr<char, decltype(&std::free)> data(static_cast<char*>(std::malloc(kPiece)),
                                                     &std::free);
    std::size_t capacity = kPiece;
    std::size_t kept = 0;  // An unfinished last line, at the buffer's start
    int64_t lineNumber = 0;
    bool readSome = false;
    for (;;) {
        if (!data)
            throw std::bad_alloc();
        if (capacity - kept < kPiece / 2) {  // A line longer than the pieces so far
            const std::size_t larger = capacity + capacity / 2;
            char* moved = static_cast<char*>(std::realloc(data.get(), larger));
            if (!moved)
                throw std::bad_alloc();
            data.release();
            data.reset(moved);
            capacity = larger;
        }
        char* const buffer = data.get();
        const ssize_t got = file.read(buffer + kept, capacity - kept, reason);
        if (got < 0)  // The lines before the error are kept, as by DLoadMapFromFile
            return readSome ? ReadOutcome::Partial : ReadOutcome::Failed;
        if (got == 0)
            break;
        readSome = true;
        const std::size_t end = kept + static_cast<std::size_t>(got);
        const char* lastLineFeed =
            static_cast<const char*>(memrchr(buffer + kept, '\n', end - kept));
        if (!lastLineFeed) {
            kept = end;
            continue;
        }
        const std::size_t whole = static_cast<std::size_t>(lastLineFeed - buffer) + 1;
        lineNumber = readMapBytes(buffer, whole, fields, handler, lineNumber);
        std::memmove(buffer, buffer + whole, end - whole);
        kept = end - whole;
    }
    readMapBytes(data.get(), kept, fields, handler, lineNumber);  // The last line, unended
    return ReadOutcome::Complete;
}

Map DLoadMapFromMemory(const char* data, std::size_t size) {
    Map map;
    // Room for every tile at once, so the list is never copied while it grows.
    map.tiles.reserve(countTileLines(data, size));
    DPrepareLargeBuffer(map.tiles.data(), map.tiles.capacity() * sizeof(std::string));
    RecordTiles store(&map.tiles);
    readMapBytes(data, size, &map, store, 0);
    return map;
}

Map DLoadMapFromFile(std::string path, std::string* readError) {
    DLog("Loading map from: %s", path.c_str());
    Map map;
    {
        FileBytes bytes;
        std::string reason;
        const ReadOutcome outcome = DReadWholeFile(path, &bytes, &reason);
        if (outcome == ReadOutcome::Partial) {  // Only whole lines came before the error
            const char* data = bytes.data.get();
            std::size_t keep = bytes.size;
            while (keep > 0 && data[keep - 1] != '\n')
                --keep;
            bytes.size = keep;
        }
        if (outcome != ReadOutcome::Failed) {
            // A map larger than memory is refused whole rather than ending the process.
            try {
                map = DLoadMapFromMemory(bytes.data.get(), bytes.size);
            } catch (const std::bad_alloc&) {
                map = Map{};
                reason = std::strerror(ENOMEM);
            }
        }
        if (!reason.empty())  // Nothing read, or only the lines before a read error
            DLog("Could not read map file %s: %s", path.c_str(), reason.c_str());
        if (readError)
            *readError = reason;
    }  // The file's bytes are released before the map is handed out

    DLog("Map info:");
    DLog("Map name: %s", map.name.c_str());
    DLog("Map author: %s", map.author.c_str());
    DLog("Map version: %s", map.version.c_str());
    DLog("Map size: %ix%i", map.width, map.height);
    DLog("Map tile count: %s", std::to_string(map.tiles.size()).c_str());
    DLog("Map enemy count: %s", std::to_string(map.enemies.size()).c_str());
    return map;
}

//-----------------------------------------------------------------------------
// [SECTION] Writing
//-----------------------------------------------------------------------------

namespace {

std::size_t tileTextSize(const MapTiles& tiles) {
    std::size_t size = 0;
    if (const TileTable* table = tiles.table()) {
        std::vector<std::size_t> lineSizes;
        lineSizes.reserve(table->names.size());
        for (const std::string& name : table->names)
            lineSizes.push_back(6 + name.size());
        for (const int32_t id : table->ids)
            size += lineSizes[id];
    } else {
        for (const std::string& tile : *tiles.list())
            size += 6 + tile.size();
    }
    return size;
}

// The text in pieces of up to a quarter of a megabyte, handed to the sink as each fills up.
// Once a write has failed nothing more is copied or written: the rest of the text is dropped.
class ChunkOut {
public:
    explicit ChunkOut(ByteSink* sink) : sink_(sink), buffer_(new char[kSize]) {}
    void append(std::string_view piece) {
        while (ok_ && piece.size() > kSize - used_) {
            const std::size_t room = kSize - used_;
            std::memcpy(buffer_.get() + used_, piece.data(), room);
            used_ = kSize;
            flush();
            piece.remove_prefix(room);
        }
        if (!ok_)
            return;
        std::memcpy(buffer_.get() + used_, piece.data(), piece.size());
        used_ += piece.size();
    }
    void appendTile(std::string_view name) {
        if (!ok_)
            return;
        if (name.size() + 6 > kSize - used_) {  // Rare: a full buffer or a very long name
            append("TILE ");
            append(name);
            append("\n");
            return;
        }
        char* p = buffer_.get() + used_;
        std::memcpy(p, "TILE ", 5);
        std::memcpy(p + 5, name.data(), name.size());
        p[5 + name.size()] = '\n';
        used_ += 6 + name.size();
    }
    void appendLine(std::string_view line) {
        if (!ok_)
            return;
        if (line.size() > kSize - used_) {
            append(line);
            return;
        }
        std::memcpy(buffer_.get() + used_, line.data(), line.size());
        used_ += line.size();
    }
    // A line of at most kShortLine bytes, given in a buffer of kShortLine: copied whole, as one
    // store, while the buffer has room for that.
    void appendShortLine(const char* padded, std::size_t size) {
        if (!ok_)
            return;
        if (kSize - used_ < kShortLine) {
            appendLine(std::string_view(padded, size));
            return;
        }
        std::memcpy(buffer_.get() + used_, padded, kShortLine);
        used_ += size;
    }
    bool finish() {
        flush();
        return ok_;
    }
    static constexpr std::size_t kShortLine = 16;

private:
    static constexpr std::size_t kSize = 256 * 1024;
    void flush() {
        if (ok_ && used_ > 0)
            ok_ = sink_->write(buffer_.get(), used_);
        used_ = 0;
    }
    ByteSink* sink_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

void writeTiles(const MapTiles& tiles, ChunkOut& out) {
    if (const TileTable* table = tiles.table()) {
        // "TILE NAME\n" for each name, made once; a short one (most names are) also padded,
        // to be copied as one store.
        constexpr std::size_t kShort = ChunkOut::kShortLine;
        std::vector<std::string> lines;
        std::vector<std::array<char, kShort>> padded(table->names.size());
        std::vector<uint8_t> shortSize(table->names.size(), 0);  // 0: not short
        lines.reserve(table->names.size());
        for (const std::string& name : table->names) {
            lines.push_back("TILE " + name + "\n");
            const std::string& line = lines.back();
            if (line.size() <= kShort) {
                std::memcpy(padded[lines.size() - 1].data(), line.data(), line.size());
                shortSize[lines.size() - 1] = static_cast<uint8_t>(line.size());
            }
        }
        for (const int32_t id : table->ids) {
            if (shortSize[id] != 0)
                out.appendShortLine(padded[id].data(), shortSize[id]);
            else
                out.appendLine(lines[id]);
        }
    } else {
        for (const std::string& tile : *tiles.list())
            out.appendTile(tile);
    }
}

}  // namespace

std::size_t DMapTextSize(const Map& fields, const MapTiles& tiles) {
    char digits[16];
    std::size_t size = 0;
    for (const int32_t n : {fields.width, fields.height, fields.scaleX, fields.scaleY})
        size +=
            static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    // "MAPNAME \n" three times, "MAPSIZE x\n" twice, "MAP\n" and "ENDMAP\n"
    size +=
        3 * 9 + 2 * 10 + 4 + 7 + fields.name.size() + fields.version.size() + fields.author.size();
    size += tileTextSize(tiles);
    if (!fields.enemies.empty())
        size += 7;
    for (const std::string& enemy : fields.enemies)
        size += 7 + enemy.size();
    return size;
}

bool DWriteMap(const Map& fields, const MapTiles& tiles, ByteSink* sink) {
    using namespace std::string_view_literals;
    ChunkOut out(sink);
    const auto number = [&out](int32_t value) {
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        out.append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    };
    for (const auto& [key, value] :
         {std::pair{"MAPNAME "sv, &fields.name}, std::pair{"MAPVERS "sv, &fields.version},
          std::pair{"MAPAUTH "sv, &fields.author}}) {
        out.append(key);
        out.append(*value);
        out.append("\n"sv);
    }
    out.append("MAPSIZE "sv);
    number(fields.width);
    out.append("x"sv);
    number(fields.height);
    out.append("\nMAPSCAL "sv);
    number(fields.scaleX);
    out.append("x"sv);
    number(fields.scaleY);
    out.append("\nMAP\n"sv);
    writeTiles(tiles, out);
    if (!fields.enemies.empty()) {
        out.append("ENEMYS\n"sv);
        for (const std::string& enemy : fields.enemies) {
            out.append("ENEMY "sv);
            out.append(enemy);
            out.append("\n"sv);
        }
    }
    out.append("ENDMAP\n"sv);
    return out.finish();
}

bool DSaveMapToFile(const Map& fields, const MapTiles& tiles, const std::string& path,
                    std::string* error) {
    DLog("Saving map to: %s", path.c_str());
    FileReplacement file;
    const bool saved = file.open(path, DMapTextSize(fields, tiles)) &&
                       DWriteMap(fields, tiles, &file) && file.commit();
    if (!saved)
        DLog("Could not save map to %s: %s", path.c_str(), file.error().c_str());
    if (error)
        *error = saved ? std::string() : file.error();
    return saved;
}

bool DSaveMapToFile(const Map* map, std::string path, std::string* error) {
    return DSaveMapToFile(*map, map->tiles, path, error);
}

//-----------------------------------------------------------------------------
// [SECTION] Cells
//-----------------------------------------------------------------------------
// Tile k of a map of width w >= 1 sits at column k % w, row k / w; with w <= 0 every tile
// starts a row of its own, the first one included. Cells are 32 by 32 renderer units.

MapCell DMapTileCell(int32_t width, int64_t k) {
    if (width <= 0)
        return MapCell{0, k + 1};
    return MapCell{k % width, k / width};
}

MapCell DMapExtent(int32_t width, int64_t tileCount) {
    if (tileCount <= 0)
        return MapCell{width > 0 ? width : 1, 0};
    if (width <= 0)
        return MapCell{1, tileCount + 1};
    return MapCell{width, (tileCount + width - 1) / width};
}
