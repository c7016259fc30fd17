#include "tool.h"

#include <cstdio>  // Required for: std::snprintf

bool DToolLoadMap(const std::string& path, Map* map, std::string* reason,
                  const MalformedLineHandler& onMalformed) {
    *map = DLoadMapFromFile(path, reason, onMalformed);
    return reason->empty();
}

std::string DPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

void DToolError(const char* verb, const std::string& text) {
    std::fprintf(stderr, "dravel-map %s: %s\n", verb, text.c_str());
}

bool DParsePositivePair(const std::string& text, int32_t* first, int32_t* second) {
    const auto number = [](std::string_view digits, int32_t* out) {
        if (digits.empty() || digits.size() > 10)
            return false;
        int64_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > INT32_MAX)
            return false;
        *out = static_cast<int32_t>(value);
        return true;
    };
    const std::string_view all = text;
    const std::size_t x = all.find('x');
    return x != std::string_view::npos && number(all.substr(0, x), first) &&
           number(all.substr(x + 1), second);
}
