// The map editor: load a map by path, append and remove tiles with the mouse, save it.
#pragma once

#include <SDL.h>

#include <string>

#include "map.h"

// Runs the editor until its window is closed. Returns false if SDL or its renderer could not
// start, true after a normal end.
bool runMapEditor();

// ---- The mouse rule, free of the UI so it can be tested on its own ----
enum class ClickAction { None, PlaceTile, RemoveTile };

// What a mouse button press does: nothing while the UI uses the mouse (an item active, a UI
// window focused or an item hovered, as the previous frame left them) or placement mode is off;
// otherwise the left button places and the right button removes.
ClickAction DDecideClick(bool uiUsesMouse, bool placeOnClick, Uint8 button);
// Places selectedTile as the next cell, or removes the last tile if there is one.
void DApplyClick(Map* map, ClickAction action, const std::string& selectedTile);
