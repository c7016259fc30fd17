#include "mapDraw.h"

#include <SDL.h>

#include <algorithm>  // Required for: std::min, std::max, std::clamp
#include <cmath>      // Required for: std::floor, std::ceil, std::isfinite
#include <cstdint>

#include "assets.h"
#include "globalState.h"
#include "texture.h"

namespace {

constexpr int64_t kCell = 32;

void drawTile(const std::string& tile, DravelTexture* wall, DravelTexture* floor, int64_t x,
              int64_t y) {
    DravelTexture* texture = tile == kWallTile ? wall : tile == kFloorTile ? floor : nullptr;
    // A position beyond 32-bit coordinates is far outside any viewport SDL can hold.
    if (texture && x <= INT32_MAX && y <= INT32_MAX) {
        DRenderTexture(texture, static_cast<int32_t>(x), static_cast<int32_t>(y));
    }
}

void walkEveryTile(const Map* map, DravelTexture* wall, DravelTexture* floor) {
    int64_t c = 0;
    int64_t r = 0;
    for (const std::string& tile : map->tiles) {
        int64_t x;
        if (c + 1 <= map->width) {
            x = kCell * c;
        } else {
            x = 0;
            ++r;
            c = 0;
        }
        drawTile(tile, wall, floor, x, kCell * r);
        ++c;
    }
}

// The half-open range of cells along one axis whose tiles can reach the visible part of the
// viewport. Viewport coordinates are in renderer units at the current scale; the output size is
// in pixels. A margin of two cells absorbs SDL's rounding of the viewport to whole units.
void visibleCells(int viewportOffset, int viewportSize, int outputSize, double scale,
                  int64_t* first, int64_t* end) {
    const double offsetPixels = viewportOffset * scale;
    const double lo = std::max(0.0, -offsetPixels / scale) - 2 * kCell;
    const double hi =
        std::min<double>(viewportSize, (outputSize - offsetPixels) / scale) + 2 * kCell;
    const double limit = 1e15;  // Far beyond any cell index a map can hold
    *first = static_cast<int64_t>(std::clamp(std::floor(lo / kCell), 0.0, limit));
    *end = static_cast<int64_t>(std::clamp(std::ceil(hi / kCell), 0.0, limit));
}

}  // namespace

void DRenderMapEveryTile(const Map* map) {
    DravelTexture* wall = DGetTextureById(0);
    DravelTexture* floor = DGetTextureById(1);
    walkEveryTile(map, wall, floor);
}

void DRenderMap(const Map* map) {
    DravelTexture* wall = DGetTextureById(0);
    DravelTexture* floor = DGetTextureById(1);

    // At a scale of 0 or below, or one that is not finite, SDL draws no texture at all: every
    // copy is empty or outside the viewport, so none is handed to it.
    float scaleX = 0;
    float scaleY = 0;
    SDL_RenderGetScale(state.renderer, &scaleX, &scaleY);
    if (!(scaleX > 0 && scaleY > 0 && std::isfinite(scaleX) && std::isfinite(scaleY)))
        return;

    // Culling needs a non-empty viewport and a known output size; without them SDL's handling
    // is not something to second-guess, so every tile is handed to it.
    SDL_Rect viewport{0, 0, 0, 0};
    int outputW = 0;
    int outputH = 0;
    SDL_RenderGetViewport(state.renderer, &viewport);
    if (viewport.w <= 0 || viewport.h <= 0 ||
        SDL_GetRendererOutputSize(state.renderer, &outputW, &outputH) != 0 || outputW <= 0 ||
        outputH <= 0) {
        walkEveryTile(map, wall, floor);
        return;
    }

    int64_t colFirst, colEnd, rowFirst, rowEnd;
    visibleCells(viewport.x, viewport.w, outputW, scaleX, &colFirst, &colEnd);
    visibleCells(viewport.y, viewport.h, outputH, scaleY, &rowFirst, &rowEnd);
    DForEachTileIn(*map, colFirst, colEnd, rowFirst, rowEnd, [&](int64_t k, int64_t c, int64_t r) {
        drawTile(map->tiles[k], wall, floor, kCell * c, kCell * r);
    });
}
