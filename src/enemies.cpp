#include "enemies.h"

#include <algorithm>  // Required for: std::max

namespace {

// The decimal number after the last '_' of text (digits only, at least one) and that '_''s
// position; false without one. A number beyond every grid reads as limit.
bool lastNumber(std::string_view text, int64_t limit, int64_t* number, std::size_t* underscore) {
    const std::size_t at = text.rfind('_');
    if (at == std::string_view::npos || at + 1 == text.size())
        return false;
    int64_t value = 0;
    for (const char c : text.substr(at + 1)) {
        if (c < '0' || c > '9')
            return false;
        value = value >= limit ? limit : value * 10 + (c - '0');
    }
    *number = value;
    *underscore = at;
    return true;
}

constexpr int64_t kBeyond = int64_t{1} << 40;  // Past any grid, and far from overflowing

}  // namespace

bool DEnemyPlace(std::string_view value, int64_t columns, int64_t rows, EnemyPlace* place) {
    int64_t row, column;
    std::size_t rowAt, columnAt;
    if (!lastNumber(value, kBeyond, &row, &rowAt) ||
        !lastNumber(value.substr(0, rowAt), kBeyond, &column, &columnAt)) {
        return false;
    }
    if (column >= columns || row >= rows)
        return false;
    place->type = value.substr(0, columnAt);
    place->cell = MapCell{column, row};
    return true;
}

bool DEnemyOutside(std::string_view value, int64_t columns, int64_t rows) {
    EnemyPlace place;
    return DEnemyPlace(value, kBeyond + 1, kBeyond + 1, &place) &&
           !DEnemyPlace(value, columns, rows, &place);
}

MapCell DEnemyGrid(int32_t width, int32_t height, int64_t tileCount) {
    if (width <= 0)
        return MapCell{};
    return MapCell{width, std::max<int64_t>(height, (tileCount + width - 1) / width)};
}

std::string DEnemyValue(std::string_view type, MapCell cell) {
    return std::string(type) + "_" + std::to_string(cell.column) + "_" + std::to_string(cell.row);
}
