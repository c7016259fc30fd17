// The texture registry: textures by id, in load order. Loading needs state.renderer.
#pragma once

#include <cstdint>
#include <string>

#include "texture.h"

void DLoadTextureAsset(std::string path);  // Loads a texture as the next id (the registry's size)
// The entry for an id; an id outside the registry throws std::out_of_range. The pointer is
// valid until the next DLoadTextureAsset call.
DravelTexture* DGetTextureById(int32_t id);
