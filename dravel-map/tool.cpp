#include "tool.h"

#include <cstdio>  // Required for: std::snprintf

bool DToolLoadMap(const std::string& path, Map* map, std::string* reason) {
    *map = DLoadMapFromFile(path, reason);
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

void DToolFileError(const char* verb, const std::string& path, int64_t line,
                    const std::string& text) {
    if (line > 0) {
        std::fprintf(stderr, "dravel-map %s: %s:%lld: %s\n", verb, path.c_str(),
                     static_cast<long long>(line), text.c_str());
    } else {
        std::fprintf(stderr, "dravel-map %s: %s: %s\n", verb, path.c_str(), text.c_str());
    }
}
