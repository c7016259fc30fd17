// The two tiles that render makes its picture of, and the program that draws them.
//
// `dravel-map-tiles TEXTURES PIXELS` draws TEXTURES/wall_brick.png and TEXTURES/floor.png as the
// game draws a tile into a cell PIXELS square, on black, and writes them to its standard output:
// the wall, then the floor, each PIXELS rows of PIXELS pixels of 8-bit RGB. Where it cannot, it
// writes why as one line of text instead and exits with kTileDrawerFailed.
//
// It is a program of its own, beside dravel-map, so that SDL, SDL_image and the libraries they
// bring are loaded by render alone: the other verbs start without them.
#pragma once

#include <cstddef>  // Required for: std::size_t

inline constexpr char kTileDrawer[] = "dravel-map-tiles";  // Its file name, beside dravel-map
constexpr int kTileDrawerFailed = 1;                       // Its exit status when it says why
constexpr int kMinTilePixels = 1;                          // The cell sizes it draws
constexpr int kMaxTilePixels = 256;

// The bytes of one tile's picture.
inline std::size_t DTilePictureBytes(int tilePixels) {
    return static_cast<std::size_t>(tilePixels) * tilePixels * 3;
}
