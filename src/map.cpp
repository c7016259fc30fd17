// Index of this file:
// [SECTION] Map record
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
#include <cstdio>    // Required for: rename
#include <cstdlib>   // Required for: mkostemp
#include <cstring>   // Required for: memchr, memcmp, strerror
#include <memory>
#include <string_view>

#include <fcntl.h>     // Required for: open
#include <sys/stat.h>  // Required for: fstat, stat, lstat, fchmod, umask
#include <unistd.h>    // Required for: read, write, fsync, close, readlink, access, unlink

#include "assets.h"
#include "dravel.h"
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

// A "MAPSIZE" or "MAPSCAL" value: the first two pieces between "x"s, both numbers.
bool parseNumberPair(std::string_view value, int32_t* first, int32_t* second) {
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

void logMalformedLine(int64_t lineNumber, std::string_view line) {
    const int shown = static_cast<int>(std::min<int64_t>(lineNumber, INT32_MAX));
    SDL_Log("Ignoring malformed map line %i: %s", shown, std::string(line).c_str());
}

// Lines of any kind other than a plain tile line.
void readLine(Map* map, int64_t lineNumber, std::string_view line) {
    const std::size_t space = line.find(' ');
    const LineKey key = classifyKey(line.substr(0, space));
    if (key == LineKey::Other)
        return;
    if (space == std::string_view::npos) {  // A key that takes a value, but none follows
        logMalformedLine(lineNumber, line);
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
            if (!parseNumberPair(value, &map->width, &map->height)) {
                logMalformedLine(lineNumber, line);
            }
            break;
        case LineKey::Scale:
            if (!parseNumberPair(value, &map->scaleX, &map->scaleY)) {
                logMalformedLine(lineNumber, line);
            }
            break;
        case LineKey::Tile:
            map->tiles.emplace_back(value);
            break;
        case LineKey::Enemy:
            map->enemies.emplace_back(value);
            break;
        case LineKey::Other:
            break;
    }
}

std::size_t countLineFeeds(const char* data, std::size_t size) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i)
        count += data[i] == '\n';  // Vectorised by the compiler
    return count;
}

}  // namespace

bool DReadWholeFile(const std::string& path, std::unique_ptr<char[]>* data, std::size_t* size,
                    std::string* reason) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    std::size_t capacity = 64 * 1024;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        capacity = static_cast<std::size_t>(st.st_size) + 1;  // +1 lets the last read see EOF
    }
    std::unique_ptr<char[]> buffer(new char[capacity]);  // Left uninitialised: read fills it
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            std::unique_ptr<char[]> bigger(new char[capacity * 2]);
            std::memcpy(bigger.get(), buffer.get(), used);
            buffer = std::move(bigger);
            capacity *= 2;
        }
        const ssize_t got = read(fd, buffer.get() + used, capacity - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *reason = std::strerror(errno);
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    close(fd);
    *data = std::move(buffer);
    *size = used;
    return true;
}

Map DLoadMapFromMemory(const char* data, std::size_t size) {
    Map map;

    // Room for every tile at once, so the list is never copied while it grows: a tile line
    // takes at least six bytes, and there are no more tiles than lines.
    const std::size_t lines = countLineFeeds(data, size) + 1;
    const std::size_t maxTiles = std::min(lines, size / 6 + 1);
    map.tiles.reserve(maxTiles);

    // Tile lines are nearly all of a map: they are read here without a search for the line's
    // end, and the two drawable names without even a scan. Every other line goes to readLine.
    const char* p = data;
    const char* const end = data + size;
    int64_t lineNumber = 0;
    while (p < end) {
        ++lineNumber;
        if (end - p > 5 && std::memcmp(p, "TILE ", 5) == 0) {
            const char* name = p + 5;
            if (end - name >= 5 && std::memcmp(name, "WALL\n", 5) == 0) {
                map.tiles.emplace_back("WALL", 4);
                p = name + 5;
                continue;
            }
            if (end - name >= 6 && std::memcmp(name, "FLOOR\n", 6) == 0) {
                map.tiles.emplace_back("FLOOR", 5);
                p = name + 6;
                continue;
            }
            const char* q = name;
            while (q < end && *q != '\n' && *q != ' ')
                ++q;
            map.tiles.emplace_back(name, static_cast<std::size_t>(q - name));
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
        readLine(&map, lineNumber, std::string_view(p, lineEnd - p));
        p = nl ? nl + 1 : end;
    }

    // A reservation made for a file that turned out to hold few tiles is given back.
    if (map.tiles.capacity() > map.tiles.size() + map.tiles.size() / 4 + 1024) {
        map.tiles.shrink_to_fit();
    }
    return map;
}

Map DLoadMapFromFile(std::string path, std::string* readError) {
    SDL_Log("Loading map from: %s", path.c_str());
    Map map;
    {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::string reason;
        if (DReadWholeFile(path, &bytes, &size, &reason)) {
            map = DLoadMapFromMemory(bytes.get(), size);
        } else {
            SDL_Log("Could not read map file %s: %s", path.c_str(), reason.c_str());
        }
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

void appendInt(std::string* out, int32_t value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out->append(digits, result.ptr);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Follows a chain of symbolic links to the file a save must replace; the last link may dangle.
bool resolveLinks(std::string path, std::string* target, std::string* reason) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = path;
            return true;
        }
        std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 256, '\0');
        ssize_t length;
        while ((length = readlink(path.c_str(), link.data(), link.size())) >= 0 &&
               static_cast<std::size_t>(length) == link.size()) {
            link.resize(link.size() * 2);  // Possibly cut short: try again with more room
        }
        if (length < 0) {
            *reason = std::strerror(errno);
            return false;
        }
        link.resize(static_cast<std::size_t>(length));
        path = link[0] == '/' ? link : directoryOf(path) + "/" + link;
    }
    *reason = std::strerror(ELOOP);
    return false;
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t put = write(fd, p, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

// Replaces path with text, or leaves it as it was: the text goes to a temporary file in the
// same directory, which is renamed over the target only once it is written, synced and closed.
bool replaceFile(const std::string& path, const std::string& text, std::string* reason) {
    if (path.empty()) {
        *reason = std::strerror(ENOENT);
        return false;
    }
    std::string target;
    if (!resolveLinks(path, &target, reason))
        return false;
    if (target.back() == '/') {
        *reason = std::strerror(EISDIR);
        return false;
    }

    mode_t mode;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *reason = std::strerror(EISDIR);
            return false;
        }
        // A file its owner made read-only is not replaced behind their back.
        if (access(target.c_str(), W_OK) != 0) {
            *reason = std::strerror(errno);
            return false;
        }
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;  // What creating the file directly would have given it
    }

    const std::size_t slash = target.rfind('/');
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string temp = directoryOf(target) + "/." + base.substr(0, 200) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, text) && fsync(fd) == 0;
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        *reason = std::strerror(savedErrno);
    }
    return ok;
}

}  // namespace

std::string DWriteMapToString(const Map& map) {
    std::size_t size = 64 + map.name.size() + map.version.size() + map.author.size();
    for (const std::string& tile : map.tiles)
        size += 6 + tile.size();
    if (!map.enemies.empty())
        size += 7;
    for (const std::string& enemy : map.enemies)
        size += 7 + enemy.size();

    std::string out;
    out.reserve(size);
    out.append("MAPNAME ").append(map.name).push_back('\n');
    out.append("MAPVERS ").append(map.version).push_back('\n');
    out.append("MAPAUTH ").append(map.author).push_back('\n');
    out.append("MAPSIZE ");
    appendInt(&out, map.width);
    out.push_back('x');
    appendInt(&out, map.height);
    out.append("\nMAPSCAL ");
    appendInt(&out, map.scaleX);
    out.push_back('x');
    appendInt(&out, map.scaleY);
    out.append("\nMAP\n");
    for (const std::string& tile : map.tiles)
        out.append("TILE ").append(tile).push_back('\n');
    if (!map.enemies.empty()) {
        out.append("ENEMYS\n");
        for (const std::string& enemy : map.enemies) {
            out.append("ENEMY ").append(enemy).push_back('\n');
        }
    }
    out.append("ENDMAP\n");
    return out;
}

bool DSaveMapToFile(const Map* map, std::string path, std::string* error) {
    const std::string text = DWriteMapToString(*map);
    SDL_Log("Saving map to: %s", path.c_str());
    std::string reason;
    const bool saved = replaceFile(path, text, &reason);
    if (!saved)
        SDL_Log("Could not save map to %s: %s", path.c_str(), reason.c_str());
    if (error)
        *error = reason;
    return saved;
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------
// Tile k of a map of width w >= 1 sits at column k % w, row k / w; with w <= 0 every tile
// starts a row of its own, the first one included. Cells are 32 by 32 renderer units.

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

    // Culling needs a positive, finite scale and a non-empty viewport; in every other case SDL's
    // handling is not something to second-guess, so every tile is handed to it.
    float scaleX = 0;
    float scaleY = 0;
    SDL_RenderGetScale(state.renderer, &scaleX, &scaleY);
    SDL_Rect viewport{0, 0, 0, 0};
    int outputW = 0;
    int outputH = 0;
    const bool sure = scaleX > 0 && scaleY > 0 && std::isfinite(scaleX) && std::isfinite(scaleY);
    if (sure)
        SDL_RenderGetViewport(state.renderer, &viewport);
    if (!sure || viewport.w <= 0 || viewport.h <= 0 ||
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
