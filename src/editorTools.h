// Paint mode's design tools: the tile palette, the select tool with copy, cut, paste and
// Delete through the desktop's clipboard, stamps, outline rectangles and the grid lines. Their
// state is one record of the editor's; the functions are what its event handling and its
// windows call (they need a current Dear ImGui context, and state.renderer for the drawing).
#pragma once

#include <SDL.h>

#include "mapRegion.h"
#include "tilePalette.h"

struct Editor;

struct DesignTools {
    bool selectTool = false;  // R
    bool selecting = false;   // Its drag, from selectFrom, is under way
    MapCell selectFrom;
    bool hasSelection = false;
    CellRect selection;     // In the grid
    bool stamping = false;  // Ctrl+V's stamp follows the pointer
    Stamp stamp;
    bool outline = false;   // O: rectangles paint their border alone
    bool gridLines = true;  // G
    TilePalette palette;
};

// What a key pressed in paint mode without a modifier does to the tools, while no text field
// has the keyboard: R, O, G, Delete and Escape.
enum class ToolKey { None, SelectTool, Outline, GridLines, Erase, Clear };
ToolKey DDecideToolKey(SDL_Keycode key);

// ---- Keys ----
void DToolKey(Editor* ed, SDL_Keycode key);  // A key as DDecideToolKey decides, in paint mode
void DCopySelection(Editor* ed, bool cut);   // Ctrl+C, and with cut Ctrl+X
void DStartStamp(Editor* ed);                // Ctrl+V: the clipboard's map as a stamp
void DSelectToolOff(Editor* ed);             // As R when on; the enemy tool turns it off

// ---- The mouse in paint mode ----
// A press the tools take (the select tool's drag, a stamp placed or dropped): true when taken.
bool DToolsPress(Editor* ed, const SDL_MouseButtonEvent& button);
void DToolsRelease(Editor* ed, const SDL_MouseButtonEvent& button);  // Ends the select tool's drag

// ---- Windows and drawing ----
void DTilesSection(Editor* ed);  // The "Tiles" section of the tools window
void DDrawTools(Editor* ed);     // The selection and the stamp, over the map
