// Index of this file:
// [SECTION] Texts
// [SECTION] Layer geometry

#include "tmx_format.h"

#include <algorithm>  // Required for: std::max
#include <limits>

namespace {

constexpr int64_t kExtraCells = int64_t{1} << 20;  // Empty cells a layer may add to show height
constexpr int64_t kWideWidth = 65536;  // Wider than this and wider than the tiles: one row

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Texts
//-----------------------------------------------------------------------------

namespace {

// The length of the well-formed UTF-8 sequence at s[i] if it encodes a character that XML
// allows and that is not a C1 control (U+0080-U+009F); 0 otherwise.
std::size_t xmlCharLength(const unsigned char* s, std::size_t n, std::size_t i) {
    const std::size_t length = DUtf8CharLength(s, n, i);
    if (length == 2 && s[i] == 0xC2 && s[i + 1] < 0xA0)  // C1 controls
        return 0;
    if (length == 3 && s[i] == 0xEF && s[i + 1] == 0xBF && s[i + 2] >= 0xBE)  // U+FFFE, U+FFFF
        return 0;
    return length;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::size_t DUtf8CharLength(const unsigned char* s, std::size_t n, std::size_t i) {
    const unsigned char b = s[i];
    const auto cont = [&](std::size_t j, unsigned char lo, unsigned char hi) {
        return i + j < n && s[i + j] >= lo && s[i + j] <= hi;
    };
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return cont(1, 0x80, 0xBF) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b == 0xED ? 0x9F : 0xBF;  // No surrogates
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

std::string DEscapeTmxText(std::string_view bytes, std::string_view alsoEscaped) {
    static const char kHex[] = "0123456789ABCDEF";
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b >= 0x20 && b < 0x7F && b != '%' && alsoEscaped.find(char(b)) == alsoEscaped.npos) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        if (b >= 0x80) {
            const std::size_t length = xmlCharLength(s, n, i);
            if (length > 0) {
                out.append(bytes.data() + i, length);
                i += length;
                continue;
            }
        }
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
        ++i;
    }
    return out;
}

std::string DUnescapeTmxText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out.push_back(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Layer geometry
//-----------------------------------------------------------------------------

TmxLayerSize DTmxLayerSize(int32_t width, int32_t height, int64_t tileCount) {
    TmxLayerSize size;
    // Written so that no count overflows: a count read from a file may be any int64_t.
    if (width <= 0) {  // One tile per row from row 1, as the game draws them
        size.columns = 1;
        size.rows = tileCount < std::numeric_limits<int64_t>::max() ? tileCount + 1 : tileCount;
        return size;
    }
    size.columns = width;
    if (width > tileCount && width > kWideWidth)  // The tiles fill part of row 0 only
        size.columns = std::max<int64_t>(tileCount, 1);
    size.rows =
        std::max<int64_t>(1, tileCount / size.columns + (tileCount % size.columns > 0 ? 1 : 0));
    if (size.columns == width && height > size.rows &&
        int64_t{width} * height - kExtraCells <= tileCount) {
        size.rows = height;
    }
    return size;
}

bool DPngImageSize(const char* data, std::size_t size, int64_t* width, int64_t* height) {
    if (size < 24 || std::string_view(data, 8) != "\x89PNG\r\n\x1a\n" ||
        std::string_view(data + 12, 4) != "IHDR") {
        return false;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    const auto be32 = [&](std::size_t at) {
        return int64_t{b[at]} << 24 | int64_t{b[at + 1]} << 16 | int64_t{b[at + 2]} << 8 |
               int64_t{b[at + 3]};
    };
    *width = be32(16);
    *height = be32(20);
    return true;
}
