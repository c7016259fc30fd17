// The paint mode's view of a map: where the grid of cells stands on the screen, panned and
// zoomed. Plain arithmetic on screen pixels (the UI's coordinates), no window needed.
#pragma once

#include <cstdint>  // Required for: int64_t

#include "map.h"

constexpr double kViewCell = 32.0;         // A cell's side at zoom 1, in pixels
constexpr double kViewMinZoom = 1.0 / 64;  // The wheel zooms out no further ...
constexpr double kViewMaxZoom = 8.0;       // ... and in no further
constexpr double kViewZoomStep = 1.25;     // One notch of the wheel

struct PaintView {
    double zoom = 1.0;     // A cell is kViewCell * zoom pixels on the screen
    double originX = 0.0;  // Where the corner of cell (0, 0) is on the screen
    double originY = 0.0;
    bool operator==(const PaintView& other) const;
};

struct ScreenPoint {
    double x = 0.0;
    double y = 0.0;
};

double DViewCellSize(const PaintView& view);  // A cell's side on the screen, in pixels
// The screen position of a point of the grid given in cells (fractions allowed), and back.
ScreenPoint DViewCellToScreen(const PaintView& view, double column, double row);
ScreenPoint DViewScreenToGrid(const PaintView& view, double x, double y);
MapCell DViewScreenToCell(const PaintView& view, double x, double y);  // The cell under it

// The view moved by dx, dy pixels: the map follows the pointer.
PaintView DViewPan(const PaintView& view, double dx, double dy);
// The view zoomed by steps notches of the wheel (in for steps > 0) about the screen point x, y,
// which keeps the grid point under it. The zoom stays within kViewMinZoom and kViewMaxZoom,
// except that a view already zoomed out further (see DViewFit) is never zoomed out more.
PaintView DViewZoomAbout(const PaintView& view, int steps, double x, double y);
// The view that shows a grid of columns x rows cells whole, centred in a screen of width x
// height pixels, zoomed in no further than 1 (however small the grid).
PaintView DViewFit(int64_t columns, int64_t rows, double width, double height);

// The half-open range [first, end) of cells along one axis that reach into [0, screen) pixels,
// clamped to [0, cells).
void DViewVisibleRange(double origin, double cellSize, double screen, int64_t cells, int64_t* first,
                       int64_t* end);
