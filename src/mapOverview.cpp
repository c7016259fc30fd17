// Index of this file:
// [SECTION] Cells one by one
// [SECTION] Grid lines and outlines
// [SECTION] The overview

#include "mapOverview.h"

#include <algorithm>  // Required for: std::min, std::max
#include <cmath>      // Required for: std::floor

#include "assets.h"
#include "globalState.h"
#include "texture.h"

//-----------------------------------------------------------------------------
// [SECTION] Cells one by one
//-----------------------------------------------------------------------------

namespace {

// Picks the texture for a tile's name. Names that are neither wall nor floor give nullptr, which
// DRenderMapInView takes as nothing to draw, so such cells keep whatever is already on the target.
SDL_Texture* textureOf(const std::string& name, SDL_Texture* wall, SDL_Texture* floor) {
    switch (DTileKind(name)) {
        case TileKind::Wall:
            return wall;
        case TileKind::Floor:
            return floor;
        default:
            return nullptr;
    }
}

// Stretches the whole texture over the square of one cell. The corner is worked out in doubles and
// narrowed to float at the end, so large column numbers lose no precision on the way.
void drawCell(SDL_Texture* texture, const PaintView& view, int64_t column, int64_t row) {
    const double cell = DViewCellSize(view);
    const ScreenPoint at =
        DViewCellToScreen(view, static_cast<double>(column), static_cast<double>(row));
    const SDL_FRect destination{static_cast<float>(at.x), static_cast<float>(at.y),
                                static_cast<float>(cell), static_cast<float>(cell)};
    SDL_RenderCopyF(state.renderer, texture, nullptr, &destination);
}

}  // namespace

// Finds the ranges of columns and rows that reach the screen first, then visits only the tiles
// inside them, so the cost follows the screen and not the map's size. MapOverview::draw comes here
// when cells are large enough to be seen one by one.
void DRenderMapInView(const Map& map, const PaintView& view, int width, int height) {
    SDL_Texture* wall = DGetTextureById(0)->texture;
    SDL_Texture* floor = DGetTextureById(1)->texture;
    const double cell = DViewCellSize(view);
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    // The extent comes from the number of tiles as well as the width, so the ranges below stop
    // where the tiles do.
    const MapCell extent = DMapExtent(map.width, count);
    int64_t colFirst, colEnd, rowFirst, rowEnd;
    DViewVisibleRange(view.originX, cell, width, extent.column, &colFirst, &colEnd);
    DViewVisibleRange(view.originY, cell, height, extent.row, &rowFirst, &rowEnd);

    // The callback gets the tile's index k with its column c and row r. The index finds the name,
    // the other two the place on the screen.
    DForEachTileIn(map, colFirst, colEnd, rowFirst, rowEnd, [&](int64_t k, int64_t c, int64_t r) {
        if (SDL_Texture* texture = textureOf(map.tiles[k], wall, floor))
            drawCell(texture, view, c, r);
    });
}

//-----------------------------------------------------------------------------
// [SECTION] Grid lines and outlines
//-----------------------------------------------------------------------------

void DRenderGridLines(const PaintView& view, int64_t columns, int64_t rows, int width, int height,
                      SDL_Color colour) {
    // A grid without columns or rows has no lines between cells, so the draw state is left
    // untouched.
    if (columns <= 0 || rows <= 0)
        return;
    const double cell = DViewCellSize(view);
    int64_t colFirst, colEnd, rowFirst, rowEnd;
    DViewVisibleRange(view.originX, cell, width, columns, &colFirst, &colEnd);
    DViewVisibleRange(view.originY, cell, height, rows, &rowFirst, &rowEnd);
    // The ranges are half-open, so first >= end means that the grid lies wholly off the screen.
    if (colFirst >= colEnd || rowFirst >= rowEnd)
        return;
    SDL_SetRenderDrawColor(state.renderer, colour.r, colour.g, colour.b, colour.a);
    // Blending lets a colour with partial alpha show the tiles under the lines. It is switched off
    // again at the end, so that later draws on the same renderer do not inherit it.
    SDL_SetRenderDrawBlendMode(state.renderer, SDL_BLENDMODE_BLEND);
    // Lines between cells only: none along the grid's outer edges.
    const float top = static_cast<float>(std::max(0.0, view.originY + rowFirst * cell));
    // The four limits cut the lines to the part of the grid on the screen. With the origin at -50,
    // cells of 20 and first row 2, that row starts at -10, so top becomes 0.
    const float bottom = static_cast<float>(std::min<double>(height, view.originY + rowEnd * cell));
    const float left = static_cast<float>(std::max(0.0, view.originX + colFirst * cell));
    const float right = static_cast<float>(std::min<double>(width, view.originX + colEnd * cell));
    for (int64_t c = std::max<int64_t>(1, colFirst); c < colEnd; ++c) {
        // Rounding down puts each line on a whole pixel, so it stays one pixel wide at fractional
        // zooms.
        const float x = static_cast<float>(std::floor(view.originX + c * cell));
        // A line includes its end point, hence the - 1: bottom is the first pixel past the visible
        // grid.
        SDL_RenderDrawLineF(state.renderer, x, top, x, bottom - 1);
    }
    for (int64_t r = std::max<int64_t>(1, rowFirst); r < rowEnd; ++r) {
        const float y = static_cast<float>(std::floor(view.originY + r * cell));
        SDL_RenderDrawLineF(state.renderer, left, y, right - 1, y);
    }
    SDL_SetRenderDrawBlendMode(state.renderer, SDL_BLENDMODE_NONE);
}

// The two corner cells may come in either order. Cells (5, 2) and (3, 4) give the box from the
// corner of cell (3, 2) to the corner of (6, 5), where the + 1 takes in the last column and row.
void DRenderCellsOutline(const PaintView& view, MapCell a, MapCell b, int thickness,
                         SDL_Color colour) {
    const ScreenPoint from =
        DViewCellToScreen(view, static_cast<double>(std::min(a.column, b.column)),
                          static_cast<double>(std::min(a.row, b.row)));
    const ScreenPoint to =
        DViewCellToScreen(view, static_cast<double>(std::max(a.column, b.column) + 1),
                          static_cast<double>(std::max(a.row, b.row) + 1));
    SDL_SetRenderDrawColor(state.renderer, colour.r, colour.g, colour.b, colour.a);
    // Far off the screen an edge needs only to stay off it.
    auto clamp = [](double v) { return static_cast<float>(std::clamp(v, -1e6, 1e6)); };
    // The limit of a million is also small enough for a float to hold whole pixels exactly, so
    // rounding down first and narrowing afterwards keeps the edges on pixels.
    const float x0 = clamp(std::floor(from.x)), y0 = clamp(std::floor(from.y));
    const float x1 = clamp(std::floor(to.x)), y1 = clamp(std::floor(to.y));
    // Thickness is built from one-pixel rings, each a pixel further inside the last. A box 3
    // pixels wide gets rings of width 3 and 1; the next would be -1, so the loop stops there,
    // however large the thickness.
    for (int i = 0; i < thickness; ++i) {
        const SDL_FRect ring{x0 + i, y0 + i, x1 - x0 - 2 * i, y1 - y0 - 2 * i};
        if (ring.w <= 0 || ring.h <= 0)
            break;
        SDL_RenderDrawRectF(state.renderer, &ring);
    }
}

//-----------------------------------------------------------------------------
// [SECTION] The overview
//-----------------------------------------------------------------------------

namespace {

// The mean colour of a texture drawn as a cell, read back from a target of one cell.
uint32_t meanColour(SDL_Texture* texture) {
    // The texture is scaled to 32 x 32 pixels, so its own size does not matter to the cost of the
    // average.
    constexpr int kSide = 32;
    SDL_Texture* target = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888,
                                            SDL_TEXTUREACCESS_TARGET, kSide, kSide);
    if (target == nullptr)
        return 0xFF808080u;  // A renderer without targets: a grey that shows the cell is there
    std::vector<uint32_t> pixels(kSide * kSide, 0);
    // The current target is remembered because this can run in the middle of drawing, through draw
    // and rebuild. Without putting it back, the rest of the frame would go to the small target.
    SDL_Texture* before = SDL_GetRenderTarget(state.renderer);
    SDL_SetRenderTarget(state.renderer, target);
    // The target is cleared before the copy, as a new one has undefined contents. Where a blended
    // texture is transparent, the cleared black counts in the mean.
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 0);
    SDL_RenderClear(state.renderer);
    SDL_RenderCopy(state.renderer, texture, nullptr, nullptr);
    SDL_RenderReadPixels(state.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                         kSide * 4);
    // The old target goes back before the small one is destroyed, so the renderer is not left
    // pointing at a texture that is gone.
    SDL_SetRenderTarget(state.renderer, before);
    SDL_DestroyTexture(target);
    uint64_t sum[3] = {0, 0, 0};
    for (const uint32_t p : pixels) {
        sum[0] += (p >> 16) & 0xFF;
        sum[1] += (p >> 8) & 0xFF;
        sum[2] += p & 0xFF;
    }
    // Adding n / 2 before dividing rounds to the nearest value. With n = 1024 a sum of 1535 gives
    // 1 and 1536 gives 2. The result is opaque whatever alpha was read.
    const uint64_t n = pixels.size();
    return 0xFF000000u | static_cast<uint32_t>((sum[0] + n / 2) / n) << 16 |
           static_cast<uint32_t>((sum[1] + n / 2) / n) << 8 |
           static_cast<uint32_t>((sum[2] + n / 2) / n);
}

}  // namespace

// Packs the background as ARGB, so red 16, green 32, blue 48 with alpha 255 becomes 0xFF102030. It
// stays in that form until chooseFormat converts it. The renderer is not used here, so an overview
// may be constructed before there is one.
MapOverview::MapOverview(SDL_Color background)
    : opaque_(background.a == 255),
      emptyColour_(static_cast<uint32_t>(background.a) << 24 |
                   static_cast<uint32_t>(background.r) << 16 |
                   static_cast<uint32_t>(background.g) << 8 | background.b) {}

// The textures belong to state.renderer, so the overview has to go before the renderer is
// destroyed.
MapOverview::~MapOverview() {
    release();
}

// Chunk holds a plain pointer and has no destructor, so the textures must be destroyed by hand
// before the levels that point to them are cleared. Calling it again on empty levels does nothing.
void MapOverview::release() {
    for (Level& level : levels_) {
        for (Chunk& chunk : level.chunks) {
            if (chunk.texture)
                SDL_DestroyTexture(chunk.texture);
        }
    }
    levels_.clear();
}

// Sets a flag and leaves the work to draw, so several calls between two frames cost a single
// rebuild, and none while the view stays close enough to draw cell by cell.
void MapOverview::invalidate() {
    stale_ = true;
}

// Texels in the format of the target where the overview is opaque, so that drawing converts
// nothing; the colours are given in ARGB and turned into that format.
void MapOverview::chooseFormat() {
    // ARGB8888 is the fallback and the format for an overview that is not opaque, because its
    // empty cells need the alpha channel. This must run once only: emptyColour_ is converted in
    // place below, and a second pass would take the converted value for ARGB.
    format_ = SDL_PIXELFORMAT_ARGB8888;
    SDL_RendererInfo info;
    if (opaque_ && SDL_GetRendererInfo(state.renderer, &info) == 0) {
        // RGB888 where the renderer takes it: the format of windows and surfaces on the
        // desktop, where SDL's software renderer copies without converting.
        for (Uint32 k = 0; k < info.num_texture_formats; ++k) {
            if (info.texture_formats[k] == SDL_PIXELFORMAT_RGB888)
                format_ = SDL_PIXELFORMAT_RGB888;
        }
    }
    SDL_PixelFormat* format = SDL_AllocFormat(format_);
    // Without a format description the colours stay in ARGB. For RGB888 the alpha is dropped, so
    // 0xFF102030 becomes 0x00102030.
    auto convert = [format](uint32_t argb) {
        return format ? SDL_MapRGBA(format, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                                    argb >> 24)
                      : argb;
    };
    wallColour_ = convert(meanColour(DGetTextureById(0)->texture));
    floorColour_ = convert(meanColour(DGetTextureById(1)->texture));
    emptyColour_ = convert(emptyColour_);
    if (format)
        SDL_FreeFormat(format);
}

// The counterpart of textureOf for the overview: a name that draws nothing gets the background's
// colour here, where textureOf gives no texture.
uint32_t MapOverview::colourOf(const std::string& name) const {
    switch (DTileKind(name)) {
        case TileKind::Wall:
            return wallColour_;
        case TileKind::Floor:
            return floorColour_;
        default:
            return emptyColour_;
    }
}

uint32_t MapOverview::texel(int level, int64_t column, int64_t row) const {
    if (level < 0 || level >= static_cast<int>(levels_.size()))
        return 0;
    const Level& l = levels_[level];
    if (column < 0 || row < 0 || column >= l.columns || row >= l.rows)
        return 0;
    return l.texels[row * l.columns + column];
}

int MapOverview::levelFor(double cellPixels) {
    // The level whose texels are a pixel or more: never more texels drawn than pixels.
    int level = 0;
    // Each level doubles the cells along a texel's side. For cells of 0.3 pixels the texels
    // measure 0.3, 0.6 and then 1.2 pixels, so level 2 is chosen. The search ends at level 11,
    // even if its texels are still below a pixel.
    while (level + 1 < kLevels && cellPixels * (int64_t{1} << level) < 1.0)
        ++level;
    return level;
}

// Changes one texel in memory and widens its chunk's rectangle of pending texels; the texture
// itself is left to upload. The position is in texels of this level, not in cells, and must lie
// inside it.
void MapOverview::setTexel(Level* level, int64_t x, int64_t y, uint32_t colour) {
    level->texels[y * level->columns + x] = colour;
    // Texel column 1500 falls in chunk column 1, at 476 inside it.
    Chunk& chunk = level->chunks[y / kChunk * level->chunkColumns + x / kChunk];
    const int cx = static_cast<int>(x % kChunk);
    const int cy = static_cast<int>(y % kChunk);
    // An empty rectangle must be replaced, not widened: its stale corner would otherwise pull in
    // texels that did not change.
    if (chunk.x0 >= chunk.x1) {
        chunk.x0 = cx, chunk.y0 = cy, chunk.x1 = cx + 1, chunk.y1 = cy + 1;
    } else {
        // One rectangle covers the changes since the last upload. Texels (10, 10) and (20, 5) give
        // x from 10 to 21 and y from 5 to 11, ends excluded, along with the unchanged texels
        // between them.
        chunk.x0 = std::min(chunk.x0, cx), chunk.y0 = std::min(chunk.y0, cy);
        chunk.x1 = std::max(chunk.x1, cx + 1), chunk.y1 = std::max(chunk.y1, cy + 1);
    }
}

// Rows are rounded up, so 10 tiles at width 4 cover 3 rows. Both update and rebuild rely on this
// one calculation, which is how update can tell whether the stored levels still fit the map.
void MapOverview::coverage(const Map& map, int64_t* columns, int64_t* rows) {
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    const int64_t width = map.width > 0 ? map.width : 0;
    *rows = width > 0 ? (count + width - 1) / width : 0;
    // With several rows the full width is covered, as the rows before the last are full. No rows
    // means no columns either, and rebuild then makes no levels.
    if (*rows != 1) {
        *columns = *rows > 1 ? width : 0;
        return;
    }
    // A single row: its tiles, rounded up to a power of two so that painting on past its end
    // rebuilds the overview only when the row has doubled.
    int64_t covered = 1;
    // Five tiles cover 8 columns, and painting up to the eighth keeps that number; a ninth makes
    // it 16. The map's width caps the result.
    while (covered < count)
        covered *= 2;
    *columns = std::min(width, covered);
}

// Fills the texels of the levels in memory from the tiles and marks each chunk as wholly pending.
// No chunk texture is made here. The old ones are destroyed first, since their sizes may no longer
// fit.
void MapOverview::rebuild(const Map& map) {
    release();
    stale_ = false;
    // The colours are read back through the renderer, so they wait for the first rebuild. They are
    // kept for later ones, as the format does not change afterwards.
    if (!coloursKnown_) {
        chooseFormat();
        coloursKnown_ = true;
    }
    width_ = map.width > 0 ? map.width : 0;
    coverage(map, &columns_, &rows_);
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    for (int index = 0; index < kLevels && columns_ > 0 && rows_ > 0; ++index) {
        const int64_t side = int64_t{1} << index;
        Level level;
        // Rounding up keeps a partial square at the edge: 5 columns at side 4 need 2 texels.
        level.columns = (columns_ + side - 1) / side;
        level.rows = (rows_ + side - 1) / side;
        level.texels.assign(static_cast<std::size_t>(level.columns * level.rows), emptyColour_);
        for (int64_t y = 0; y < level.rows; ++y) {
            for (int64_t x = 0; x < level.columns; ++x) {
                // The index of the first cell of the square, stepping by the map's own width, not
                // by the columns covered. At side 2 and width 10, texel (3, 2) takes tile 2 * 2 *
                // 10 + 3 * 2 = 46.
                const int64_t k = y * side * width_ + x * side;
                // The last row may be only partly filled; its cells past the list keep the empty
                // colour.
                if (k < count)
                    level.texels[y * level.columns + x] = colourOf(map.tiles[k]);
            }
        }
        level.chunkColumns = (level.columns + kChunk - 1) / kChunk;
        level.chunkRows = (level.rows + kChunk - 1) / kChunk;
        level.chunks.resize(static_cast<std::size_t>(level.chunkColumns * level.chunkRows));
        for (int64_t cy = 0; cy < level.chunkRows; ++cy) {
            for (int64_t cx = 0; cx < level.chunkColumns; ++cx) {
                // Chunks at the right and bottom edges are cut to the level. 2500 columns make
                // three chunks, the last 452 texels wide.
                const int w = static_cast<int>(std::min(kChunk, level.columns - cx * kChunk));
                const int h = static_cast<int>(std::min(kChunk, level.rows - cy * kChunk));
                Chunk& chunk = level.chunks[cy * level.chunkColumns + cx];
                // Made when first drawn: most levels of a map are never looked at.
                chunk.x0 = 0, chunk.y0 = 0, chunk.x1 = w, chunk.y1 = h;
            }
        }
        // Worked out before the move below, which hands the level to levels_. A level of a single
        // texel ends the chain, as a coarser one would show the same.
        const bool last = level.columns <= 1 && level.rows <= 1;
        levels_.push_back(std::move(level));
        if (last)
            break;
    }
}

// Repaints just the texels that the given cells decide, in the levels that rebuild made. It does
// not touch the renderer.
void MapOverview::update(const Map& map, const std::vector<uint64_t>& cells) {
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    int64_t columns = 0, rows = 0;
    coverage(map, &columns, &rows);
    // A different width or coverage changes the shape of the texel arrays, so indices into them
    // would be wrong. The whole overview is then left to the next draw, which rebuilds it.
    if (stale_ || map.width <= 0 || map.width != width_ || columns != columns_ || rows != rows_) {
        stale_ = true;
        return;
    }
    for (const uint64_t cell : cells) {
        const auto k = static_cast<int64_t>(cell);
        if (k >= count)
            continue;
        const uint32_t colour = colourOf(map.tiles[k]);
        const int64_t column = k % width_;
        const int64_t row = k / width_;
        // The cell is its square's first in the levels whose side divides both its numbers.
        for (int index = 0; index < static_cast<int>(levels_.size()); ++index) {
            // Cell (12, 8) passes the masks 0, 1 and 3 and fails at 7, so it sets texels (12, 8),
            // (6, 4) and (3, 2) of levels 0 to 2. A cell that fails one mask fails the wider ones
            // too, so the loop can stop.
            const int64_t mask = (int64_t{1} << index) - 1;
            if ((column & mask) != 0 || (row & mask) != 0)
                break;
            setTexel(&levels_[index], column >> index, row >> index, colour);
        }
    }
}

// Brings one chunk's texture up to date with the texels in memory, making it on first use. A chunk
// with nothing pending returns at once, so an unchanged map uploads nothing while it is panned.
void MapOverview::upload(Level* level, int64_t cx, int64_t cy) {
    Chunk& chunk = level->chunks[cy * level->chunkColumns + cx];
    if (chunk.x0 >= chunk.x1)
        return;
    if (chunk.texture == nullptr) {
        const int w = static_cast<int>(std::min(kChunk, level->columns - cx * kChunk));
        const int h = static_cast<int>(std::min(kChunk, level->rows - cy * kChunk));
        chunk.texture = SDL_CreateTexture(state.renderer, format_, SDL_TEXTUREACCESS_STATIC, w, h);
        if (chunk.texture) {
            SDL_SetTextureBlendMode(chunk.texture,
                                    opaque_ ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
            // Nearest scaling keeps neighbouring cells from bleeding into each other when texels
            // are larger than a pixel.
            SDL_SetTextureScaleMode(chunk.texture, SDL_ScaleModeNearest);
        }
        chunk.x0 = 0, chunk.y0 = 0, chunk.x1 = w, chunk.y1 = h;  // All of it, once
    }
    if (chunk.texture) {
        const SDL_Rect rect{chunk.x0, chunk.y0, chunk.x1 - chunk.x0, chunk.y1 - chunk.y0};
        // The chunk's texels lie inside the rows of the whole level, so the start is counted in
        // level columns. With 2500 columns, chunk (1, 0) and a rectangle from (5, 2), it is 2 *
        // 2500 + 1024 + 5 = 6029. The pitch below is likewise a full level row, at 4 bytes a
        // texel.
        const int64_t first = (cy * kChunk + chunk.y0) * level->columns + cx * kChunk + chunk.x0;
        SDL_UpdateTexture(chunk.texture, &rect, &level->texels[first],
                          static_cast<int>(level->columns * 4));
    }
    chunk.x0 = chunk.x1 = 0;
}

// Where chunk (cx, cy) of a level lands on the screen.
SDL_FRect MapOverview::chunkPlace(int index, const PaintView& view, int64_t cx, int64_t cy) const {
    // Shared by drawLevel and drawsMoved, so the positions compared there are the very floats used
    // for drawing.
    const Level& level = levels_[index];
    const int64_t side = int64_t{1} << index;
    const double texelPixels = DViewCellSize(view) * static_cast<double>(side);
    const int64_t w = std::min(kChunk, level.columns - cx * kChunk);
    const int64_t h = std::min(kChunk, level.rows - cy * kChunk);
    const ScreenPoint at = DViewCellToScreen(view, static_cast<double>(cx * kChunk * side),
                                             static_cast<double>(cy * kChunk * side));
    return SDL_FRect{static_cast<float>(at.x), static_cast<float>(at.y),
                     static_cast<float>(w * texelPixels), static_cast<float>(h * texelPixels)};
}

void MapOverview::drawLevel(int index, const PaintView& view, int width, int height) {
    Level& level = levels_[index];
    const int64_t side = int64_t{1} << index;
    const double texelPixels = DViewCellSize(view) * static_cast<double>(side);
    for (int64_t cy = 0; cy < level.chunkRows; ++cy) {
        for (int64_t cx = 0; cx < level.chunkColumns; ++cx) {
            const int64_t w = std::min(kChunk, level.columns - cx * kChunk);
            const int64_t h = std::min(kChunk, level.rows - cy * kChunk);
            const ScreenPoint at = DViewCellToScreen(view, static_cast<double>(cx * kChunk * side),
                                                     static_cast<double>(cy * kChunk * side));
            // A chunk that merely touches the screen's edge has no pixel on it and is skipped too.
            if (at.x >= width || at.y >= height || at.x + w * texelPixels <= 0 ||
                at.y + h * texelPixels <= 0)
                continue;
            // Textures are made and brought up to date only for chunks on the screen.
            upload(&level, cx, cy);
            const Chunk& chunk = level.chunks[cy * level.chunkColumns + cx];
            if (chunk.texture == nullptr)
                continue;
            const SDL_FRect destination = chunkPlace(index, view, cx, cy);
            SDL_RenderCopyF(state.renderer, chunk.texture, nullptr, &destination);
        }
    }
}

int MapOverview::levelIndex(double cellPixels) const {
    return std::min(levelFor(cellPixels), static_cast<int>(levels_.size()) - 1);
}

void MapOverview::draw(const Map& map, const PaintView& view, int width, int height) {
    const double cell = DViewCellSize(view);
    // Close views go straight to the tiles and leave stale_ as it is, so a pending rebuild waits
    // until the view is zoomed out.
    if (cell >= kOverviewBelowPixels || map.width <= 0) {
        DRenderMapInView(map, view, width, height);
        return;
    }
    if (stale_)
        rebuild(map);
    if (levels_.empty())
        return;
    drawLevel(levelIndex(cell), view, width, height);
}

bool MapOverview::drawsMoved(const Map& map, const PaintView& from, const PaintView& to, int dx,
                             int dy) const {
    // The sizes must be equal exactly, since a scaled picture is not a moved one. A stale overview
    // is refused as well, because the next draw would rebuild it.
    const double cell = DViewCellSize(from);
    if (cell >= kOverviewBelowPixels || map.width <= 0 || stale_ || levels_.empty() ||
        DViewCellSize(to) != cell)
        return false;
    // A renderer places a texture by its float corner (SDL's software renderer truncates it):
    // both must move by whole pixels alike, the sizes staying.
    auto moves = [](float a, float b, int d) {
        // Both tests are needed. Moving -0.5 by 1 gives 0.5 exactly, yet truncation takes -0.5 to
        // 0 and 0.5 to 0, so on a truncating renderer the picture would not move.
        return a + static_cast<float>(d) == b && static_cast<int>(a) + d == static_cast<int>(b);
    };
    const int index = levelIndex(cell);
    const Level& level = levels_[index];
    // Checks the level's chunks whether or not they are on the screen, so one that fails off the
    // screen is enough for a false.
    for (int64_t cy = 0; cy < level.chunkRows; ++cy) {
        for (int64_t cx = 0; cx < level.chunkColumns; ++cx) {
            const SDL_FRect a = chunkPlace(index, from, cx, cy);
            const SDL_FRect b = chunkPlace(index, to, cx, cy);
            if (!moves(a.x, b.x, dx) || !moves(a.y, b.y, dy) || a.w != b.w || a.h != b.h)
                return false;
        }
    }
    return true;
}
