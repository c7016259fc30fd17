// The tile palette: the "Tiles" section of the tools window in paint mode. Each name the map
// holds with its picture and its count, the selected one marked, a "Find" field that filters
// them. Needs a current Dear ImGui context, and state.textures for the pictures.
#pragma once

#include <SDL.h>

#include <string>
#include <string_view>

#include "editHistory.h"
#include "map.h"
#include "tileCounts.h"

struct TilePalette {
    std::string find;              // The "Find" field
    bool findHasKeyboard = false;  // It was active at the end of the last frame
    TileCounts counts;             // Brought up to the history's revision each frame
};

constexpr int kPaletteRowsShown = 8;  // The list scrolls beyond this many

// The colour a name other than WALL and FLOOR is shown in: the same for the same name.
SDL_Color DSwatchColour(std::string_view name);
// Whether name matches the Find text: it holds it, whatever the case.
bool DPaletteMatches(std::string_view name, std::string_view find);
// What Enter in the Find field chooses: the first name held that matches, or else the text
// itself when a map file can hold it as a tile's name. false, with the reason in problem, when
// neither.
bool DFindChoice(TileCounts* counts, const std::string& find, std::string* chosen,
                 std::string* problem);

// The section, within a window: true when a click or Enter chose a name (*chosen), or when
// Enter was refused (*problem set, *chosen empty).
bool DTilePalette(TilePalette* palette, const Map& map, const EditHistory& history,
                  const std::string& selected, std::string* chosen, std::string* problem);
