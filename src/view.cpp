/*
 * Ties screen pixels to grid cells by one linear relation per axis, screen = origin + cell * (32 *
 * zoom), and by its inverse. The conversions and the zoom rest on that relation, so both
 * directions have to change together. Functions that move or zoom a view return a new one, and no
 * state is kept between calls.
 */
#include "view.h"

#include <algorithm>  // Required for: std::min, std::max, std::clamp
#include <cmath>      // Required for: std::floor, std::ceil, std::pow, std::isnan

bool PaintView::operator==(const PaintView& other) const {
    return zoom == other.zoom && originX == other.originX && originY == other.originY;
}

double DViewCellSize(const PaintView& view) {
    return kViewCell * view.zoom;
}

ScreenPoint DViewCellToScreen(const PaintView& view, double column, double row) {
    const double cell = DViewCellSize(view);
    return ScreenPoint{view.originX + column * cell, view.originY + row * cell};
}

ScreenPoint DViewScreenToGrid(const PaintView& view, double x, double y) {
    const double cell = DViewCellSize(view);
    return ScreenPoint{(x - view.originX) / cell, (y - view.originY) / cell};
}

MapCell DViewScreenToCell(const PaintView& view, double x, double y) {
    const ScreenPoint grid = DViewScreenToGrid(view, x, y);
    // With zoom 0 and the point on the origin the division is 0 / 0, a NaN, which clamp lets
    // through and whose cast to an integer is undefined.
    if (std::isnan(grid.x) || std::isnan(grid.y))
        return MapCell{-1, -1};  // A view without size: off every grid
    // Far off the grid a cell number needs no more than to be out of every grid's range.
    const double limit = 4e18;
    return MapCell{static_cast<int64_t>(std::clamp(std::floor(grid.x), -limit, limit)),
                   static_cast<int64_t>(std::clamp(std::floor(grid.y), -limit, limit))};
}

PaintView DViewPan(const PaintView& view, double dx, double dy) {
    PaintView moved = view;
    moved.originX += dx;
    moved.originY += dy;
    return moved;
}

PaintView DViewZoomAbout(const PaintView& view, int steps, double x, double y) {
    double zoom = view.zoom * std::pow(kViewZoomStep, steps);
    // Both limits give way to the current zoom: from 0.01, one notch out asks for 0.008, and the
    // lower limit min(1/64, 0.01) brings it back to 0.01.
    zoom = std::min(zoom, std::max(kViewMaxZoom, view.zoom));
    zoom = std::max(zoom, std::min(kViewMinZoom, view.zoom));
    const ScreenPoint grid = DViewScreenToGrid(view, x, y);
    PaintView zoomed;
    zoomed.zoom = zoom;
    // Solves the relation for the origin: x 64 on grid 2 at zoom 1.25 gives 64 - 2 * 40 = -16.
    zoomed.originX = x - grid.x * kViewCell * zoom;
    zoomed.originY = y - grid.y * kViewCell * zoom;
    return zoomed;
}

PaintView DViewFit(int64_t columns, int64_t rows, double width, double height) {
    const double mapWidth = std::max<double>(1, columns) * kViewCell;
    const double mapHeight = std::max<double>(1, rows) * kViewCell;
    // A window of no size (minimised) fits a map as one of a pixel would.
    width = std::max(width, 1.0);
    height = std::max(height, 1.0);
    PaintView fitted;
    fitted.zoom = std::min({1.0, width / mapWidth, height / mapHeight});
    fitted.originX = (width - mapWidth * fitted.zoom) / 2;
    fitted.originY = (height - mapHeight * fitted.zoom) / 2;
    return fitted;
}

void DViewVisibleRange(double origin, double cellSize, double screen, int64_t cells, int64_t* first,
                       int64_t* end) {
    // Rounding outward keeps the cells cut by an edge: origin -40, cell 32 and screen 100 give [1,
    // 5).
    const double lo = std::floor((0 - origin) / cellSize);
    const double hi = std::ceil((screen - origin) / cellSize);
    const double count = static_cast<double>(std::max<int64_t>(0, cells));
    *first = static_cast<int64_t>(std::clamp(lo, 0.0, count));
    *end = static_cast<int64_t>(std::clamp(hi, 0.0, count));
}
