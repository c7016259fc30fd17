#include "assets.h"

#include "globalState.h"

void DLoadTextureAsset(std::string path) {
    state.textures.push_back(DLoadTexture(std::move(path)));
}

DravelTexture* DGetTextureById(int32_t id) {
    // A negative id converts to a huge index, so at() rejects it like any other id out of range.
    return &state.textures.at(static_cast<std::size_t>(id));
}
