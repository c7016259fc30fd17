// dravel-map-tiles TEXTURES PIXELS: the wall and floor tiles drawn by the game's own texture
// drawing on SDL's software renderer, for dravel-map render (see tile_pictures.h).
#include <SDL.h>
#include <SDL_image.h>

#include <climits>  // Required for: INT_MAX
#include <cstdio>
#include <cstdlib>  // Required for: std::strtol
#include <new>      // Required for: std::bad_alloc
#include <string>
#include <vector>

#include "dravel.h"
#include "file.h"
#include "texture.h"
#include "tile_pictures.h"

namespace {

// Draws each tile as the game puts a texture into a cell tilePixels wide, on black, and appends
// its RGB rows to out. false, with the reason, when a picture or the renderer cannot be made.
bool drawTiles(const std::string& texturesDir, int tilePixels, std::vector<unsigned char>* out,
               std::string* reason) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, tilePixels, tilePixels, 32, SDL_PIXELFORMAT_RGB888);
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!renderer) {
        *reason = std::string("cannot start SDL's software renderer: ") + SDL_GetError();
        SDL_FreeSurface(surface);
        return false;
    }
    // The game's texture drawing draws through the render context's renderer.
    state.renderer = renderer;
    bool ok = true;
    for (const char* file : {"wall_brick.png", "floor.png"}) {
        const std::string path = texturesDir + "/" + file;
        // Read as the map unit reads a file: a FIFO or a device is refused, never waited on.
        FileBytes bytes;
        std::string why;
        if (DReadWholeFile(path, &bytes, &why) != ReadOutcome::Complete) {
            *reason = "cannot load " + path + ": " + why;
            ok = false;
            break;
        }
        SDL_RWops* image = bytes.size <= INT_MAX
                               ? SDL_RWFromConstMem(bytes.data.get(), static_cast<int>(bytes.size))
                               : nullptr;
        DravelTexture texture{image ? IMG_LoadTexture_RW(renderer, image, 1) : nullptr};
        if (!texture.texture) {
            *reason = "cannot load " + path + ": " + SDL_GetError();
            ok = false;
            break;
        }
        SDL_RenderSetScale(renderer, 1, 1);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        // tilePixels / 32 is exact in float for every cell size.
        SDL_RenderSetScale(renderer, tilePixels / 32.0f, tilePixels / 32.0f);
        DRenderTexture(&texture, 0, 0);
        SDL_RenderFlush(renderer);
        for (int y = 0; y < tilePixels; ++y) {
            const auto* row =
                reinterpret_cast<const Uint32*>(static_cast<const char*>(surface->pixels) +
                                                static_cast<std::size_t>(y) * surface->pitch);
            for (int x = 0; x < tilePixels; ++x) {
                const Uint32 p = row[x];  // 0x00RRGGBB
                out->push_back(static_cast<unsigned char>(p >> 16));
                out->push_back(static_cast<unsigned char>(p >> 8));
                out->push_back(static_cast<unsigned char>(p));
            }
        }
        DDestroyTexture(&texture);
    }
    state.renderer = nullptr;
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const long tilePixels = argc == 3 ? std::strtol(argv[2], &end, 10) : 0;
    if (argc != 3 || *end != '\0' || tilePixels < kMinTilePixels || tilePixels > kMaxTilePixels) {
        std::printf("usage: %s TEXTURES PIXELS (PIXELS from %d to %d)\n", kTileDrawer,
                    kMinTilePixels, kMaxTilePixels);
        return kTileDrawerFailed;
    }
    std::vector<unsigned char> pictures;
    std::string reason;
    try {
        pictures.reserve(2 * DTilePictureBytes(static_cast<int>(tilePixels)));
        if (drawTiles(argv[1], static_cast<int>(tilePixels), &pictures, &reason)) {
            const bool written =
                std::fwrite(pictures.data(), 1, pictures.size(), stdout) == pictures.size() &&
                std::fflush(stdout) == 0;
            return written ? 0 : kTileDrawerFailed;
        }
    } catch (const std::bad_alloc&) {
        reason = "Cannot allocate memory";
    }
    std::printf("%s\n", reason.c_str());
    return kTileDrawerFailed;
}
