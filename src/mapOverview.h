// A map drawn through the paint mode's view (view.h), at any zoom and map size: cells large
// enough to see are drawn one by one with their textures, culled to the screen; smaller ones
// come from an overview, textures with one texel per cell in the mean colour of its tile,
// brought up to date with the cells each change touches. Needs state.renderer and textures 0
// and 1, as DRenderMap does.
#pragma once

#include <SDL.h>

#include <cstdint>  // Required for: int64_t, uint32_t, uint64_t
#include <vector>

#include "map.h"
#include "view.h"

// Cells smaller than this many pixels on the screen are drawn from the overview.
constexpr double kOverviewBelowPixels = 4.0;

// Draws the map's tiles through the view one by one, only those that reach the screen of
// width x height pixels; at zoom 1 with the origin at the screen's corner exactly as DRenderMap.
void DRenderMapInView(const Map& map, const PaintView& view, int width, int height);
// Thin lines between the cells of a grid of columns x rows, where they reach the screen.
void DRenderGridLines(const PaintView& view, int64_t columns, int64_t rows, int width, int height,
                      SDL_Color colour);
// The outline of the cells from one corner cell to the other, both included, `thickness`
// pixels wide, just inside their edges.
void DRenderCellsOutline(const PaintView& view, MapCell a, MapCell b, int thickness,
                         SDL_Color colour);

class MapOverview {
public:
    // Cells that draw nothing show background in the overview: drawn over a background of
    // that colour, an opaque overview draws the same, and faster than one with holes in it.
    // A background with alpha 0 leaves them transparent.
    explicit MapOverview(SDL_Color background = SDL_Color{0, 0, 0, 0});
    ~MapOverview();
    MapOverview(const MapOverview&) = delete;
    MapOverview& operator=(const MapOverview&) = delete;

    void invalidate();  // The whole map may have changed: rebuilt when next drawn
    // Only these cells changed (tile indices); a change of the cells it covers rebuilds it all.
    void update(const Map& map, const std::vector<uint64_t>& cells);
    // Draws the map through the view: from the overview when cells are below
    // kOverviewBelowPixels, cell by cell otherwise.
    void draw(const Map& map, const PaintView& view, int width, int height);
    // Whether the map drawn as last drawn through view `to` shows what it does through `from`
    // moved by dx, dy whole pixels: both from the overview, its textures landing on pixels the
    // same way on every renderer (the same float positions, truncated the same).
    bool drawsMoved(const Map& map, const PaintView& from, const PaintView& to, int dx,
                    int dy) const;

    // For tests: the colour of texel (column, row) of a level, in the textures' pixel format
    // (0 outside it or before any drawing), and the level a view draws from.
    uint32_t texel(int level, int64_t column, int64_t row) const;
    static int levelFor(double cellPixels);

private:
    struct Chunk {
        SDL_Texture* texture = nullptr;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // Texels to upload, empty when x0 >= x1
    };
    // Level L keeps one texel for each square of 2^L x 2^L cells, the colour of its first cell:
    // what nearest scaling of level 0 would show, at a quarter of the texels a level.
    struct Level {
        int64_t columns = 0, rows = 0;  // Texels
        int64_t chunkColumns = 0, chunkRows = 0;
        std::vector<uint32_t> texels;  // Row-major, in format_
        std::vector<Chunk> chunks;
    };
    static constexpr int64_t kChunk = 1024;  // A chunk's side in texels: any renderer takes it
    static constexpr int kLevels = 12;

    static void coverage(const Map& map, int64_t* columns, int64_t* rows);  // The cells covered
    void release();
    void rebuild(const Map& map);
    void setTexel(Level* level, int64_t x, int64_t y, uint32_t colour);
    void upload(Level* level, int64_t cx, int64_t cy);
    void drawLevel(int index, const PaintView& view, int width, int height);
    SDL_FRect chunkPlace(int index, const PaintView& view, int64_t cx, int64_t cy) const;
    int levelIndex(double cellPixels) const;  // The level drawn: levels_ must not be empty
    uint32_t colourOf(const std::string& name) const;
    void chooseFormat();

    bool opaque_ = false;
    bool stale_ = true;
    bool coloursKnown_ = false;
    uint32_t emptyColour_ = 0, wallColour_ = 0, floorColour_ = 0;  // In format_
    uint32_t format_ = SDL_PIXELFORMAT_ARGB8888;
    // The cells the overview covers: the rows the tiles fill and the columns that hold tiles
    // (a single row only up to a power of two past its last tile, never the whole declared
    // width), of a map of width_ columns.
    int64_t width_ = 0, columns_ = 0, rows_ = 0;
    std::vector<Level> levels_;
};
