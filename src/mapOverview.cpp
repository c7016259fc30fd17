// Index of this file:
// [SECTION] Cells one by one
// [SECTION] Grid lines and outlines
// [SECTION] The overview

#include "mapOverview.h"

#include <algorithm>  // Required for: std::min, std::max
#include <cmath>      // Required for: std::floor

#include "assets.h"
#include "dravel.h"
#include "texture.h"

//-----------------------------------------------------------------------------
// [SECTION] Cells one by one
//-----------------------------------------------------------------------------

namespace {

SDL_Texture* textureOf(const std::string& name, SDL_Texture* wall, SDL_Texture* floor) {
    return name == "WALL" ? wall : name == "FLOOR" ? floor : nullptr;
}

void drawCell(SDL_Texture* texture, const PaintView& view, int64_t column, int64_t row) {
    const double cell = DViewCellSize(view);
    const ScreenPoint at =
        DViewCellToScreen(view, static_cast<double>(column), static_cast<double>(row));
    const SDL_FRect destination{static_cast<float>(at.x), static_cast<float>(at.y),
                                static_cast<float>(cell), static_cast<float>(cell)};
    SDL_RenderCopyF(state.renderer, texture, nullptr, &destination);
}

}  // namespace

void DRenderMapInView(const Map& map, const PaintView& view, int width, int height) {
    SDL_Texture* wall = DGetTextureById(0)->texture;
    SDL_Texture* floor = DGetTextureById(1)->texture;
    const double cell = DViewCellSize(view);
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    const MapCell extent = DMapExtent(map.width, count);
    int64_t colFirst, colEnd, rowFirst, rowEnd;
    DViewVisibleRange(view.originX, cell, width, extent.column, &colFirst, &colEnd);
    DViewVisibleRange(view.originY, cell, height, extent.row, &rowFirst, &rowEnd);

    if (map.width <= 0) {  // One tile per row, starting at row 1
        if (colFirst > 0 || colEnd == 0)
            return;
        for (int64_t k = std::max<int64_t>(0, rowFirst - 1); k < std::min(count, rowEnd - 1); ++k) {
            if (SDL_Texture* texture = textureOf(map.tiles[k], wall, floor))
                drawCell(texture, view, 0, k + 1);
        }
        return;
    }
    const int64_t columns = map.width;
    for (int64_t r = rowFirst; r < rowEnd; ++r) {
        const int64_t rowStart = r * columns;
        const int64_t stop = std::min(colEnd, count - rowStart);
        for (int64_t c = colFirst; c < stop; ++c) {
            if (SDL_Texture* texture = textureOf(map.tiles[rowStart + c], wall, floor))
                drawCell(texture, view, c, r);
        }
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Grid lines and outlines
//-----------------------------------------------------------------------------

void DRenderGridLines(const PaintView& view, int64_t columns, int64_t rows, int width, int height,
                      SDL_Color colour) {
    if (columns <= 0 || rows <= 0)
        return;
    const double cell = DViewCellSize(view);
    int64_t colFirst, colEnd, rowFirst, rowEnd;
    DViewVisibleRange(view.originX, cell, width, columns, &colFirst, &colEnd);
    DViewVisibleRange(view.originY, cell, height, rows, &rowFirst, &rowEnd);
    if (colFirst >= colEnd || rowFirst >= rowEnd)
        return;
    SDL_SetRenderDrawColor(state.renderer, colour.r, colour.g, colour.b, colour.a);
    SDL_SetRenderDrawBlendMode(state.renderer, SDL_BLENDMODE_BLEND);
    // Lines between cells only: none along the grid's outer edges.
    const float top = static_cast<float>(std::max(0.0, view.originY + rowFirst * cell));
    const float bottom = static_cast<float>(std::min<double>(height, view.originY + rowEnd * cell));
    const float left = static_cast<float>(std::max(0.0, view.originX + colFirst * cell));
    const float right = static_cast<float>(std::min<double>(width, view.originX + colEnd * cell));
    for (int64_t c = std::max<int64_t>(1, colFirst); c < colEnd; ++c) {
        const float x = static_cast<float>(std::floor(view.originX + c * cell));
        SDL_RenderDrawLineF(state.renderer, x, top, x, bottom - 1);
    }
    for (int64_t r = std::max<int64_t>(1, rowFirst); r < rowEnd; ++r) {
        const float y = static_cast<float>(std::floor(view.originY + r * cell));
        SDL_RenderDrawLineF(state.renderer, left, y, right - 1, y);
    }
    SDL_SetRenderDrawBlendMode(state.renderer, SDL_BLENDMODE_NONE);
}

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
    const float x0 = clamp(std::floor(from.x)), y0 = clamp(std::floor(from.y));
    const float x1 = clamp(std::floor(to.x)), y1 = clamp(std::floor(to.y));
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
    constexpr int kSide = 32;
    SDL_Texture* target = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888,
                                            SDL_TEXTUREACCESS_TARGET, kSide, kSide);
    if (target == nullptr)
        return 0xFF808080u;  // A renderer without targets: a grey that shows the cell is there
    std::vector<uint32_t> pixels(kSide * kSide, 0);
    SDL_Texture* before = SDL_GetRenderTarget(state.renderer);
    SDL_SetRenderTarget(state.renderer, target);
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 0);
    SDL_RenderClear(state.renderer);
    SDL_RenderCopy(state.renderer, texture, nullptr, nullptr);
    SDL_RenderReadPixels(state.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                         kSide * 4);
    SDL_SetRenderTarget(state.renderer, before);
    SDL_DestroyTexture(target);
    uint64_t sum[3] = {0, 0, 0};
    for (const uint32_t p : pixels) {
        sum[0] += (p >> 16) & 0xFF;
        sum[1] += (p >> 8) & 0xFF;
        sum[2] += p & 0xFF;
    }
    const uint64_t n = pixels.size();
    return 0xFF000000u | static_cast<uint32_t>((sum[0] + n / 2) / n) << 16 |
           static_cast<uint32_t>((sum[1] + n / 2) / n) << 8 |
           static_cast<uint32_t>((sum[2] + n / 2) / n);
}

}  // namespace

MapOverview::~MapOverview() {
    release();
}

void MapOverview::release() {
    for (Chunk& chunk : chunks_) {
        if (chunk.texture)
            SDL_DestroyTexture(chunk.texture);
    }
    chunks_.clear();
}

void MapOverview::invalidate() {
    stale_ = true;
}

uint32_t MapOverview::colourOf(const std::string& name) const {
    return name == "WALL" ? wallColour_ : name == "FLOOR" ? floorColour_ : 0;
}

uint32_t MapOverview::texel(int64_t k) const {
    return k >= 0 && static_cast<std::size_t>(k) < texels_.size() ? texels_[k] : 0;
}

void MapOverview::setTexel(const Map& map, int64_t k) {
    texels_[k] = colourOf(map.tiles[k]);
    const int64_t column = k % columns_;
    const int64_t row = k / columns_;
    Chunk& chunk = chunks_[row / kChunk * chunkColumns_ + column / kChunk];
    const int x = static_cast<int>(column % kChunk);
    const int y = static_cast<int>(row % kChunk);
    if (chunk.x0 >= chunk.x1) {
        chunk.x0 = x, chunk.y0 = y, chunk.x1 = x + 1, chunk.y1 = y + 1;
    } else {
        chunk.x0 = std::min(chunk.x0, x), chunk.y0 = std::min(chunk.y0, y);
        chunk.x1 = std::max(chunk.x1, x + 1), chunk.y1 = std::max(chunk.y1, y + 1);
    }
}

void MapOverview::rebuild(const Map& map) {
    release();
    stale_ = false;
    if (!coloursKnown_) {
        wallColour_ = meanColour(DGetTextureById(0)->texture);
        floorColour_ = meanColour(DGetTextureById(1)->texture);
        coloursKnown_ = true;
    }
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    columns_ = map.width > 0 ? map.width : 0;
    rows_ = columns_ > 0 ? (count + columns_ - 1) / columns_ : 0;
    texels_.assign(static_cast<std::size_t>(columns_ * rows_), 0);
    chunkColumns_ = (columns_ + kChunk - 1) / kChunk;
    chunkRows_ = (rows_ + kChunk - 1) / kChunk;
    chunks_.resize(static_cast<std::size_t>(chunkColumns_ * chunkRows_));
    for (int64_t cy = 0; cy < chunkRows_; ++cy) {
        for (int64_t cx = 0; cx < chunkColumns_; ++cx) {
            const int w = static_cast<int>(std::min(kChunk, columns_ - cx * kChunk));
            const int h = static_cast<int>(std::min(kChunk, rows_ - cy * kChunk));
            Chunk& chunk = chunks_[cy * chunkColumns_ + cx];
            chunk.texture = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888,
                                              SDL_TEXTUREACCESS_STATIC, w, h);
            if (chunk.texture) {
                SDL_SetTextureBlendMode(chunk.texture, SDL_BLENDMODE_BLEND);
                SDL_SetTextureScaleMode(chunk.texture, SDL_ScaleModeNearest);
            }
            chunk.x0 = 0, chunk.y0 = 0, chunk.x1 = w, chunk.y1 = h;
        }
    }
    for (int64_t k = 0; k < count; ++k)
        texels_[k] = colourOf(map.tiles[k]);
}

void MapOverview::update(const Map& map, const std::vector<uint64_t>& cells) {
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    if (stale_ || map.width <= 0 || map.width != columns_ ||
        (count + columns_ - 1) / columns_ != rows_) {
        stale_ = true;
        return;
    }
    for (const uint64_t cell : cells) {
        if (static_cast<int64_t>(cell) < count)
            setTexel(map, static_cast<int64_t>(cell));
    }
}

void MapOverview::upload() {
    for (int64_t cy = 0; cy < chunkRows_; ++cy) {
        for (int64_t cx = 0; cx < chunkColumns_; ++cx) {
            Chunk& chunk = chunks_[cy * chunkColumns_ + cx];
            if (chunk.x0 >= chunk.x1)
                continue;
            if (chunk.texture) {
                const SDL_Rect rect{chunk.x0, chunk.y0, chunk.x1 - chunk.x0, chunk.y1 - chunk.y0};
                const int64_t first = (cy * kChunk + chunk.y0) * columns_ + cx * kChunk + chunk.x0;
                SDL_UpdateTexture(chunk.texture, &rect, &texels_[first],
                                  static_cast<int>(columns_ * 4));
            }
            chunk.x0 = chunk.x1 = 0;
        }
    }
}

void MapOverview::draw(const Map& map, const PaintView& view, int width, int height) {
    const double cell = DViewCellSize(view);
    if (cell >= kOverviewBelowPixels || map.width <= 0) {
        DRenderMapInView(map, view, width, height);
        return;
    }
    if (stale_)
        rebuild(map);
    upload();
    for (int64_t cy = 0; cy < chunkRows_; ++cy) {
        for (int64_t cx = 0; cx < chunkColumns_; ++cx) {
            const Chunk& chunk = chunks_[cy * chunkColumns_ + cx];
            if (chunk.texture == nullptr)
                continue;
            const int64_t w = std::min(kChunk, columns_ - cx * kChunk);
            const int64_t h = std::min(kChunk, rows_ - cy * kChunk);
            const ScreenPoint at = DViewCellToScreen(view, static_cast<double>(cx * kChunk),
                                                     static_cast<double>(cy * kChunk));
            if (at.x >= width || at.y >= height || at.x + w * cell <= 0 || at.y + h * cell <= 0)
                continue;
            const SDL_FRect destination{static_cast<float>(at.x), static_cast<float>(at.y),
                                        static_cast<float>(w * cell), static_cast<float>(h * cell)};
            SDL_RenderCopyF(state.renderer, chunk.texture, nullptr, &destination);
        }
    }
}
