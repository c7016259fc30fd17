// Where a map's enemies stand. An enemy is a value of an "ENEMY" line; one whose value ends in
// "_COLUMN_ROW", two decimal numbers of a cell inside the grid, stands on that cell, and the
// text before them is its type ("imp_3_3" is an imp on column 3, row 3). Any other value has no
// cell. No renderer needed.
#pragma once

#include <cstdint>  // Required for: int64_t
#include <string>
#include <string_view>

#include "map.h"

struct EnemyPlace {
    std::string_view type;  // The value before "_COLUMN_ROW", possibly empty
    MapCell cell;
};
// The place of the enemy named value in a grid of columns x rows cells; false for a value
// without one.
bool DEnemyPlace(std::string_view value, int64_t columns, int64_t rows, EnemyPlace* place);
// Whether the enemy named value names a cell ("_COLUMN_ROW") outside a grid of columns x rows.
bool DEnemyOutside(std::string_view value, int64_t columns, int64_t rows);
// The grid a map's enemies stand in, its paint grid (paint.h): columns 0 to width - 1 and rows
// 0 to the larger of the height and the rows tileCount tiles fill, less one; none (0x0) for a
// width of 0 or below.
MapCell DEnemyGrid(int32_t width, int32_t height, int64_t tileCount);
// The value of an enemy of that type on that cell: "TYPE_COLUMN_ROW".
std::string DEnemyValue(std::string_view type, MapCell cell);
