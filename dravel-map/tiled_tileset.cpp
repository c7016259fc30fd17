/*
 * Gives the readers of Tiled's files their error and line helpers, and number parsers that take
 * the whole text or return false with the output untouched.
 */
#include "tiled_tileset.h"

#include <charconv>  // Required for: std::from_chars
#include <cmath>     // Required for: std::isfinite
#include <limits>

bool DTiledFail(TiledError* error, const std::string& path, int64_t line, std::string text) {
    if (error) {
        error->path = path;
        error->line = line;
        error->text = std::move(text);
    }
    return false;
}

int64_t DTiledLine(const TiledLines* lines, int64_t line) {
    return lines ? lines->line(line) : line;
}

bool DParseTiledInteger(std::string_view text, int64_t* out) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    if (i == text.size())
        return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = text[i] - '0';
        // Tests before multiplying, so value never overflows: after 922337203685477580 a 7 still
        // fits and an 8 is refused. The minus sign is applied last, so INT64_MIN, which is
        // kTiledRequired, cannot come from a text.
        if (digit < 0 || digit > 9 || value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = negative ? -value : value;
    return true;
}

bool DParseTiledNumber(std::string_view text, double* out) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "12px" gives 12 with ptr short of
    // end; it also accepts "inf" and "nan", which isfinite refuses.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}
