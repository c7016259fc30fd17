// Index of this file:
// [SECTION] Map record
// [SECTION] The format's rules
// [SECTION] Splitting
// [SECTION] Reading
// [SECTION] Writing
// [SECTION] Drawing

#include "map.h"

#include <SDL.h>

#include <algorithm>  // Required for: std::min, std::max
#include <cerrno>
#include <charconv>  // Required for: std::to_chars
#include <cmath>     // Required for: std::floor, std::ceil, std::isfinite
#include <cstring>   // Required for: memchr, memrchr, memcmp, memmove, strerror
#include <new>       // Required for: std::bad_alloc
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>  // Required for: _mm_cmpeq_epi8, _mm_movemask_epi8, _mm_sad_epu8
#endif

#include "assets.h"
#include "dravel.h"
#include "file.h"
#include "memory.h"
#include "texture.h"

//-----------------------------------------------------------------------------
// [SECTION] Map record
//-----------------------------------------------------------------------------

bool Map::operator==(const Map& other) const {
    return name == other.name && version == other.version && author == other.author &&
           width == other.width && height == other.height && scaleX == other.scaleX &&
           scaleY == other.scaleY && tiles == other.tiles && enemies == other.enemies;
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
bool parseInt32(std::string_view piece, int32_t* out) {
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

// A plain decimal number with an optional minus sign, and nothing else, within 32 bits.
bool parseExactInt32(std::string_view piece, int32_t* out) {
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

}  // namespace

bool DParseMapPair(std::string_view value, int32_t* first, int32_t* second) {
    const std::size_t x = value.find('x');
    if (x == std::string_view::npos)
        return false;
    std::string_view rest = value.substr(x + 1);
    int32_t a;
    int32_t b;
    if (!parseInt32(value.substr(0, x), &a) || !parseInt32(rest.substr(0, rest.find('x')), &b)) {
        return false;
    }
    *first = a;
    *second = b;
    return true;
}

bool DParseExactPair(std::string_view text, int32_t* first, int32_t* second) {
    const std::size_t x = text.find('x');
    int32_t a;
    int32_t b;
    if (x == std::string_view::npos || !parseExactInt32(text.substr(0, x), &a) ||
        !parseExactInt32(text.substr(x + 1), &b)) {
        return false;
    }
    *first = a;
    *second = b;
    return true;
}

TileTableBuilder::TileTableBuilder() {
    table_.names = {std::string(), std::string(kWallTile), std::string(kFloorTile)};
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

enum class LineKey { Other, Name, Version, Author, Size, Scale, Tile, Enemy };

LineKey classifyKey(std::string_view key) {
    switch (key.size()) {
        case 4:
            return key == "TILE" ? LineKey::Tile : LineKey::Other;
        case 5:
            return key == "ENEMY" ? LineKey::Enemy : LineKey::Other;
        case 7:
            if (key == "MAPNAME")
                return LineKey::Name;
            if (key == "MAPVERS")
                return LineKey::Version;
            if (key == "MAPAUTH")
                return LineKey::Author;
            if (key == "MAPSIZE")
                return LineKey::Size;
            if (key == "MAPSCAL")
                return LineKey::Scale;
            return LineKey::Other;
        default:
            return LineKey::Other;  // "MAP", "ENEMYS", "ENDMAP" and unknown keys
    }
}

void logMalformedLine(int64_t lineNumber, std::string_view line) {
    const int shown = static_cast<int>(std::min<int64_t>(lineNumber, INT32_MAX));
    SDL_Log("Ignoring malformed map line %i: %s", shown, std::string(line).c_str());
}

// Lines of any kind other than a plain tile line.
template <typename OnTile>
void readLine(Map* map, int64_t lineNumber, std::string_view line, OnTile& onTile,
              const MalformedLineHandler& onMalformed) {
    const std::size_t space = line.find(' ');
    const LineKey key = classifyKey(line.substr(0, space));
    if (key == LineKey::Other)
        return;
    const auto malformed = [&] {
        logMalformedLine(lineNumber, line);
        if (onMalformed)
            onMalformed(lineNumber, line);
    };
    if (space == std::string_view::npos) {  // A key that takes a value, but none follows
        malformed();
        return;
    }
    std::string_view value = line.substr(space + 1);
    value = value.substr(0, value.find(' '));
    switch (key) {
        case LineKey::Name:
            map->name.assign(value);
            break;
        case LineKey::Version:
            map->version.assign(value);
            break;
        case LineKey::Author:
            map->author.assign(value);
            break;
        case LineKey::Size:
            if (!DParseMapPair(value, &map->width, &map->height))
                malformed();
            break;
        case LineKey::Scale:
            if (!DParseMapPair(value, &map->scaleX, &map->scaleY))
                malformed();
            break;
        case LineKey::Tile:
            onTile(value);
            break;
        case LineKey::Enemy:
            map->enemies.emplace_back(value);
            break;
        case LineKey::Other:
            break;
    }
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

// Reads every line into map but the tiles, whose names go to onTile in file order. Lines are
// numbered on from lineNumber; returns the number of the last line read.
template <typename OnTile>
int64_t readMapBytes(const char* data, std::size_t size, Map* map, OnTile& onTile,
                     const MalformedLineHandler& onMalformed, int64_t lineNumber = 0) {
    using namespace std::string_view_literals;
    // Tile lines are nearly all of a map: a short name is found here in one step, without a
    // search for the line's end. Every other line goes to readLine.
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        ++lineNumber;
        if (end - p > 5 && std::memcmp(p, "TILE ", 5) == 0) {
            const char* name = p + 5;
            const int length = tileNameLength(name, end);
            if (length >= 0 && name[length] == '\n') {
                onTile(std::string_view(name, static_cast<std::size_t>(length)));
                p = name + length + 1;
                continue;
            }
            const char* q = name;
            while (q < end && *q != '\n' && *q != ' ')
                ++q;
            onTile(std::string_view(name, static_cast<std::size_t>(q - name)));
            if (q < end && *q == ' ') {  // Pieces after the value are dropped
                q = static_cast<const char*>(std::memchr(q, '\n', end - q));
                if (!q)
                    break;
            }
            p = q < end ? q + 1 : end;
            continue;
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* lineEnd = nl ? nl : end;
        readLine(map, lineNumber, std::string_view(p, lineEnd - p), onTile, onMalformed);
        p = nl ? nl + 1 : end;
    }
    return lineNumber;
}

}  // namespace

Map DLoadMapFromMemory(const char* data, std::size_t size,
                       const MalformedLineHandler& onMalformed) {
    Map map;
    // Room for every tile at once, so the list is never copied while it grows.
    map.tiles.reserve(countTileLines(data, size));
    DPrepareLargeBuffer(map.tiles.data(), map.tiles.capacity() * sizeof(std::string));
    const auto store = [&map](std::string_view name) { map.tiles.emplace_back(name); };
    readMapBytes(data, size, &map, store, onMalformed);
    return map;
}

void DReadMapFields(const char* data, std::size_t size, Map* fields, const TileSink& onTile,
                    const MalformedLineHandler& onMalformed) {
    *fields = Map{};
    readMapBytes(data, size, fields, onTile, onMalformed);
}

ReadOutcome DReadMapFileFields(const std::string& path, Map* fields, const TileSink& onTile,
                               std::string* reason, const MalformedLineHandler& onMalformed) {
    *fields = Map{};
    FileReader file;
    if (!file.open(path, reason))
        return ReadOutcome::Failed;
    // The file goes through a buffer of a megabyte: the whole lines of each piece are read,
    // an unfinished last one waits at the buffer's start for the rest of it.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<char> buffer(kPiece);
    std::size_t kept = 0;
    int64_t lineNumber = 0;
    bool readSome = false;
    for (;;) {
        if (buffer.size() - kept < kPiece / 2)  // A line longer than the pieces so far
            buffer.resize(buffer.size() * 2);
        const ssize_t got = file.read(buffer.data() + kept, buffer.size() - kept, reason);
        if (got < 0)  // The lines before the error are kept, as by DLoadMapFromFile
            return readSome ? ReadOutcome::Partial : ReadOutcome::Failed;
        if (got == 0)
            break;
        readSome = true;
        const std::size_t end = kept + static_cast<std::size_t>(got);
        const char* lastLineFeed =
            static_cast<const char*>(memrchr(buffer.data() + kept, '\n', end - kept));
        if (!lastLineFeed) {
            kept = end;
            continue;
        }
        const std::size_t whole = static_cast<std::size_t>(lastLineFeed - buffer.data()) + 1;
        lineNumber = readMapBytes(buffer.data(), whole, fields, onTile, onMalformed, lineNumber);
        std::memmove(buffer.data(), buffer.data() + whole, end - whole);
        kept = end - whole;
    }
    readMapBytes(buffer.data(), kept, fields, onTile, onMalformed, lineNumber);  // No line feed
    return ReadOutcome::Complete;
}

Map DLoadMapFromFile(std::string path, std::string* readError,
                     const MalformedLineHandler& onMalformed) {
    SDL_Log("Loading map from: %s", path.c_str());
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
                map = DLoadMapFromMemory(bytes.data.get(), bytes.size, onMalformed);
            } catch (const std::bad_alloc&) {
                map = Map{};
                reason = std::strerror(ENOMEM);
            }
        }
        if (!reason.empty())  // Nothing read, or only the lines before a read error
            SDL_Log("Could not read map file %s: %s", path.c_str(), reason.c_str());
        if (readError)
            *readError = reason;
    }  // The file's bytes are released before the map is handed out

    SDL_Log("Map info:");
    SDL_Log("Map name: %s", map.name.c_str());
    SDL_Log("Map author: %s", map.author.c_str());
    SDL_Log("Map version: %s", map.version.c_str());
    SDL_Log("Map size: %ix%i", map.width, map.height);
    SDL_Log("Map tile count: %s", std::to_string(map.tiles.size()).c_str());
    SDL_Log("Map enemy count: %s", std::to_string(map.enemies.size()).c_str());
    return map;
}

//-----------------------------------------------------------------------------
// [SECTION] Writing
//-----------------------------------------------------------------------------

namespace {

// The tile lines of a map, in two forms: the record's own list of strings, and a table of
// names with an index per tile, whose lines are made once per name.
struct RecordTiles {
    const std::vector<std::string>& tiles;
    std::size_t textSize() const {
        std::size_t size = 0;
        for (const std::string& tile : tiles)
            size += 6 + tile.size();
        return size;
    }
    template <typename Out>
    void write(Out& out) const {
        for (const std::string& tile : tiles)
            out.appendTile(tile);
    }
};

struct TableTiles {
    std::vector<std::string> lines;  // "TILE NAME\n" for each name of the table
    const std::vector<int32_t>& ids;
    TableTiles(const std::vector<std::string>& names, const std::vector<int32_t>& ids) : ids(ids) {
        lines.reserve(names.size());
        for (const std::string& name : names)
            lines.push_back("TILE " + name + "\n");
    }
    std::size_t textSize() const {
        std::size_t size = 0;
        for (const int32_t id : ids)
            size += lines[id].size();
        return size;
    }
    template <typename Out>
    void write(Out& out) const {
        for (const int32_t id : ids)
            out.appendLine(lines[id]);
    }
};

// The exact length of the file text of fields with these tiles.
template <typename Tiles>
std::size_t mapTextSize(const Map& fields, const Tiles& tiles) {
    char digits[16];
    std::size_t size = 0;
    for (const int32_t n : {fields.width, fields.height, fields.scaleX, fields.scaleY})
        size +=
            static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    // "MAPNAME \n" three times, "MAPSIZE x\n" twice, "MAP\n" and "ENDMAP\n"
    size +=
        3 * 9 + 2 * 10 + 4 + 7 + fields.name.size() + fields.version.size() + fields.author.size();
    size += tiles.textSize();
    if (!fields.enemies.empty())
        size += 7;
    for (const std::string& enemy : fields.enemies)
        size += 7 + enemy.size();
    return size;
}

// Writes the file text of fields with these tiles, line by line as the format lays them down,
// to out.append(text).
template <typename Tiles, typename Out>
void writeMapText(const Map& fields, const Tiles& tiles, Out& out) {
    using namespace std::string_view_literals;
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
    tiles.write(out);
    if (!fields.enemies.empty()) {
        out.append("ENEMYS\n"sv);
        for (const std::string& enemy : fields.enemies) {
            out.append("ENEMY "sv);
            out.append(enemy);
            out.append("\n"sv);
        }
    }
    out.append("ENDMAP\n"sv);
}

// The text into one string.
struct StringOut {
    std::string* text;
    void append(std::string_view piece) { text->append(piece); }
    void appendTile(std::string_view name) {
        text->append("TILE ", 5).append(name).push_back('\n');
    }
    void appendLine(std::string_view line) { text->append(line); }
};

// The text in pieces of up to a quarter of a megabyte, handed to put as each fills up. Once a
// put has failed nothing more is copied or put: the rest of the text is dropped.
class ChunkOut {
public:
    explicit ChunkOut(const FilePut& put) : put_(put), buffer_(new char[kSize]) {}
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
    bool finish() {
        flush();
        return ok_;
    }

private:
    static constexpr std::size_t kSize = 256 * 1024;
    void flush() {
        if (ok_ && used_ > 0)
            ok_ = put_(buffer_.get(), used_);
        used_ = 0;
    }
    const FilePut& put_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

template <typename Tiles>
bool saveMapText(const Map& fields, const Tiles& tiles, const std::string& path,
                 std::string* error) {
    const std::size_t size = mapTextSize(fields, tiles);
    SDL_Log("Saving map to: %s", path.c_str());
    std::string reason;
    const bool saved = DReplaceFileWith(
        path, size,
        [&](const FilePut& put) {
            ChunkOut out(put);
            writeMapText(fields, tiles, out);
            return out.finish();
        },
        &reason);
    if (!saved)
        SDL_Log("Could not save map to %s: %s", path.c_str(), reason.c_str());
    if (error)
        *error = reason;
    return saved;
}

}  // namespace

std::string DWriteMapToString(const Map& map) {
    const RecordTiles tiles{map.tiles};
    std::string text;
    const std::size_t size = mapTextSize(map, tiles);
    text.reserve(size);
    DPrepareLargeBuffer(text.data(), size);
    StringOut out{&text};
    writeMapText(map, tiles, out);
    return text;
}

bool DSaveMapToFile(const Map* map, std::string path, std::string* error) {
    return saveMapText(*map, RecordTiles{map->tiles}, path, error);
}

bool DSaveMapTilesToFile(const Map& fields, const std::vector<std::string>& names,
                         const std::vector<int32_t>& ids, const std::string& path,
                         std::string* error) {
    return saveMapText(fields, TableTiles(names, ids), path, error);
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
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

namespace {

constexpr int64_t kCell = 32;

void drawTile(const std::string& tile, DravelTexture* wall, DravelTexture* floor, int64_t x,
              int64_t y) {
    DravelTexture* texture = tile == "WALL" ? wall : tile == "FLOOR" ? floor : nullptr;
    // A position beyond 32-bit coordinates is far outside any viewport SDL can hold.
    if (texture && x <= INT32_MAX && y <= INT32_MAX) {
        DRenderTexture(texture, static_cast<int32_t>(x), static_cast<int32_t>(y));
    }
}

void walkEveryTile(const Map* map, DravelTexture* wall, DravelTexture* floor) {
    int64_t c = 0;
    int64_t r = 0;
    for (const std::string& tile : map->tiles) {
        int64_t x;
        if (c + 1 <= map->width) {
            x = kCell * c;
        } else {
            x = 0;
            ++r;
            c = 0;
        }
        drawTile(tile, wall, floor, x, kCell * r);
        ++c;
    }
}

// The half-open range of cells along one axis whose tiles can reach the visible part of the
// viewport. Viewport coordinates are in renderer units at the current scale; the output size is
// in pixels. A margin of two cells absorbs SDL's rounding of the viewport to whole units.
void visibleCells(int viewportOffset, int viewportSize, int outputSize, double scale,
                  int64_t* first, int64_t* end) {
    const double offsetPixels = viewportOffset * scale;
    const double lo = std::max(0.0, -offsetPixels / scale) - 2 * kCell;
    const double hi =
        std::min<double>(viewportSize, (outputSize - offsetPixels) / scale) + 2 * kCell;
    const double limit = 1e15;  // Far beyond any cell index a map can hold
    *first = static_cast<int64_t>(std::clamp(std::floor(lo / kCell), 0.0, limit));
    *end = static_cast<int64_t>(std::clamp(std::ceil(hi / kCell), 0.0, limit));
}

}  // namespace

void DRenderMapEveryTile(const Map* map) {
    DravelTexture* wall = DGetTextureById(0);
    DravelTexture* floor = DGetTextureById(1);
    walkEveryTile(map, wall, floor);
}

void DRenderMap(const Map* map) {
    DravelTexture* wall = DGetTextureById(0);
    DravelTexture* floor = DGetTextureById(1);

    // At a scale of 0 or below, or one that is not finite, SDL draws no texture at all: every
    // copy is empty or outside the viewport, so none is handed to it.
    float scaleX = 0;
    float scaleY = 0;
    SDL_RenderGetScale(state.renderer, &scaleX, &scaleY);
    if (!(scaleX > 0 && scaleY > 0 && std::isfinite(scaleX) && std::isfinite(scaleY)))
        return;

    // Culling needs a non-empty viewport and a known output size; without them SDL's handling
    // is not something to second-guess, so every tile is handed to it.
    SDL_Rect viewport{0, 0, 0, 0};
    int outputW = 0;
    int outputH = 0;
    SDL_RenderGetViewport(state.renderer, &viewport);
    if (viewport.w <= 0 || viewport.h <= 0 ||
        SDL_GetRendererOutputSize(state.renderer, &outputW, &outputH) != 0 || outputW <= 0 ||
        outputH <= 0) {
        walkEveryTile(map, wall, floor);
        return;
    }

    int64_t colFirst, colEnd, rowFirst, rowEnd;
    visibleCells(viewport.x, viewport.w, outputW, scaleX, &colFirst, &colEnd);
    visibleCells(viewport.y, viewport.h, outputH, scaleY, &rowFirst, &rowEnd);
    const int64_t count = static_cast<int64_t>(map->tiles.size());

    if (map->width <= 0) {  // One tile per row, starting at row 1
        if (colFirst > 0)
            return;
        const int64_t last = std::min(count, rowEnd - 1);
        for (int64_t k = std::max<int64_t>(0, rowFirst - 1); k < last; ++k) {
            drawTile(map->tiles[k], wall, floor, 0, kCell * (k + 1));
        }
        return;
    }

    const int64_t width = map->width;
    colEnd = std::min(colEnd, width);
    rowEnd = std::min(rowEnd, (count + width - 1) / width);
    for (int64_t r = rowFirst; r < rowEnd; ++r) {
        const int64_t rowStart = r * width;
        const int64_t stop = std::min(colEnd, count - rowStart);
        for (int64_t c = colFirst; c < stop; ++c) {
            drawTile(map->tiles[rowStart + c], wall, floor, kCell * c, kCell * r);
        }
    }
}
