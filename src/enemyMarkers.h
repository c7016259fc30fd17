// A map's enemies drawn through the paint mode's view (view.h): a filled disc on the cell of
// every enemy that has one (enemies.h), 60% of the cell's side across and never less than 3
// pixels where cells are below 4, culled to the screen as the tiles are. Drawing needs
// state.renderer; finding and laying out the markers needs none.
#pragma once

#include <SDL.h>

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t, uint64_t
#include <string_view>
#include <vector>

#include "map.h"
#include "view.h"

inline constexpr SDL_Color kEnemyColour{255, 200, 0, 255};
constexpr double kEnemyMarkerShare = 0.6;     // A marker's diameter, as a share of the cell's side
constexpr int kEnemyMarkerMinPixels = 3;      // ... at least, where cells are below ...
constexpr double kEnemyMarkerMinBelow = 4.0;  // ... this many pixels
constexpr double kEnemyLabelsFrom = 24.0;     // Cells at least this many pixels show enemies' types

int DEnemyMarkerDiameter(double cellPixels);  // A marker's diameter in pixels

// An enemy with a cell: enemy index of the map, its type the first typeLength bytes of its value.
struct EnemyMarker {
    MapCell cell;
    std::size_t index = 0;
    std::size_t typeLength = 0;
};
// A marker on the screen: the square it is drawn in.
struct PlacedMarker {
    std::size_t marker = 0;  // Into markers()
    SDL_Rect box;
};

class EnemyMarkers {
public:
    // The map's enemies with a cell in its paint grid (DPaintGrid), found again only when
    // revision (the editor's history's) or the grid differs from the last call's.
    void update(const Map& map, uint64_t revision);
    void invalidate() { known_ = false; }  // Found again at the next update

    const std::vector<EnemyMarker>& markers() const { return markers_; }
    // The last of the markers on cell, or -1 if none is there.
    int64_t lastOn(MapCell cell) const;

    // The markers that reach a screen of width x height pixels through view, and their shape.
    void layout(const PaintView& view, int width, int height);
    const std::vector<PlacedMarker>& placed() const { return placed_; }
    void draw();  // Draws what layout placed

private:
    std::vector<EnemyMarker> markers_;
    bool known_ = false;
    uint64_t revision_ = 0;
    int64_t columns_ = 0, rows_ = 0;
    const void* enemies_ = nullptr;  // The list the markers were found in
    std::vector<PlacedMarker> placed_;
    std::vector<SDL_Rect> rects_;  // What draw fills: each marker's rows
    std::vector<SDL_Rect> spans_;  // One marker's rows, relative to its box
};
