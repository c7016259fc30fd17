#include "enemyMarkers.h"

#include <algorithm>  // Required for: std::max
#include <cmath>      // Required for: std::lround, std::sqrt, std::floor

#include "dravel.h"
#include "enemies.h"
#include "paint.h"

int DEnemyMarkerDiameter(double cellPixels) {
    int diameter = static_cast<int>(std::lround(cellPixels * kEnemyMarkerShare));
    if (cellPixels < kEnemyMarkerMinBelow)
        diameter = std::max(diameter, kEnemyMarkerMinPixels);
    return std::max(diameter, 1);
}

void EnemyMarkers::update(const Map& map, uint64_t revision) {
    const PaintGrid grid = DPaintGrid(map);
    if (known_ && revision == revision_ && grid.columns == columns_ && grid.rows == rows_ &&
        enemies_ == &map.enemies) {
        return;
    }
    known_ = true;
    revision_ = revision;
    columns_ = grid.columns;
    rows_ = grid.rows;
    enemies_ = &map.enemies;
    markers_.clear();
    for (std::size_t k = 0; k < map.enemies.size(); ++k) {
        EnemyPlace place;
        if (DEnemyPlace(map.enemies[k], grid.columns, grid.rows, &place))
            markers_.push_back(EnemyMarker{place.cell, k, place.type.size()});
    }
}

int64_t EnemyMarkers::lastOn(MapCell cell) const {
    for (std::size_t k = markers_.size(); k-- > 0;) {
        if (markers_[k].cell.column == cell.column && markers_[k].cell.row == cell.row)
            return static_cast<int64_t>(k);
    }
    return -1;
}

void EnemyMarkers::layout(const PaintView& view, int width, int height) {
    placed_.clear();
    rects_.clear();
    spans_.clear();
    const double cell = DViewCellSize(view);
    const int diameter = DEnemyMarkerDiameter(cell);
    // The disc's rows: the pixels whose centres are within its radius, row by row.
    const double radius = diameter / 2.0;
    for (int row = 0; row < diameter; ++row) {
        const double dy = row + 0.5 - radius;
        const double half = std::sqrt(std::max(0.0, radius * radius - dy * dy));
        const int x0 = static_cast<int>(std::lround(radius - half));
        const int x1 = static_cast<int>(std::lround(radius + half));
        if (x1 > x0)
            spans_.push_back(SDL_Rect{x0, row, x1 - x0, 1});
    }
    // Far off the screen a position needs only to stay off it.
    auto pixel = [](double v) {
        return static_cast<int>(std::floor(std::max(-1e9, std::min(1e9, v))));
    };
    for (std::size_t k = 0; k < markers_.size(); ++k) {
        const MapCell at = markers_[k].cell;
        const ScreenPoint centre = DViewCellToScreen(view, static_cast<double>(at.column) + 0.5,
                                                     static_cast<double>(at.row) + 0.5);
        const SDL_Rect box{pixel(centre.x - radius + 0.5), pixel(centre.y - radius + 0.5), diameter,
                           diameter};
        if (box.x + box.w <= 0 || box.y + box.h <= 0 || box.x >= width || box.y >= height)
            continue;
        placed_.push_back(PlacedMarker{k, box});
        if (diameter <= kEnemyMarkerMinPixels) {  // A disc this small is its square
            rects_.push_back(box);
            continue;
        }
        for (const SDL_Rect& span : spans_)
            rects_.push_back(SDL_Rect{box.x + span.x, box.y + span.y, span.w, span.h});
    }
}

void EnemyMarkers::draw() {
    if (rects_.empty())
        return;
    SDL_SetRenderDrawColor(state.renderer, kEnemyColour.r, kEnemyColour.g, kEnemyColour.b,
                           kEnemyColour.a);
    SDL_RenderFillRects(state.renderer, rects_.data(), static_cast<int>(rects_.size()));
}
