// The editor's handling of events: what a key, a click, a drag or the wheel does to the
// editor's state. The decisions are free of the UI and of any window, and tested on their own;
// the handler needs a current Dear ImGui context (it asks whether the UI wants the mouse), no
// window.
#pragma once

#include <SDL.h>

#include <string>

#include "editHistory.h"
#include "editorState.h"
#include "map.h"

// ---- Events: each one handled in turn, after the UI's platform backend has seen it ----
void DHandleEditorEvent(Editor* ed, const SDL_Event& event);
// W, A, S and D held down move the paint view a cell's width each frame, as they move the
// game's viewport.
void DPanWithKeys(Editor* ed);

// ---- The mouse rule and the clicks, free of the UI so they can be tested on their own ----
enum class ClickAction { None, PlaceTile, RemoveTile };

// What a mouse button press does: nothing while the UI uses the mouse (an item active, a UI
// window focused or an item hovered, as the previous frame left them) or placement mode is off;
// otherwise the left button places and the right button removes.
ClickAction DDecideClick(bool uiUsesMouse, bool placeOnClick, Uint8 button);
// Places selectedTile as the next cell, or removes the last tile if there is one, as a step of
// the history.
void DApplyClick(EditHistory* history, Map* map, ClickAction action,
                 const std::string& selectedTile);

// ---- Whether the UI uses the mouse (needs a current Dear ImGui context, no window) ----
// The editor's question when a mouse button goes down, before the UI has seen the press: an
// item active, a UI window focused or an item hovered, asked in this order up to the first yes.
// The answers describe the UI as the previous frame left it.
bool DUiUsesMouse();

// ---- The editor's shortcuts, by key code (they follow the keyboard's layout) ----
enum class KeyCommand {
    None,
    Undo,
    Redo,
    Save,
    NewMap,
    MapProperties,
    SaveAs,
    Open,
    Copy,
    Cut,
    Paste
};

// What a key press does: Ctrl+Z undoes, Ctrl+Y and Ctrl+Shift+Z redo, Ctrl+S saves, Ctrl+N opens
// "New map", Ctrl+M "Map properties", Ctrl+Shift+S "Save as" and Ctrl+O "Open map"; Ctrl+C
// copies, Ctrl+X cuts and Ctrl+V pastes. While a text field has the keyboard, undo, redo, copy,
// cut and paste are the field's own and the map is left alone.
KeyCommand DDecideKey(SDL_Keycode key, Uint16 modifiers, bool textFieldHasKeyboard);

// ---- Paint mode's mouse, free of the UI ----

// What a mouse button press does in paint mode: nothing while the UI wants the mouse (its own
// hit test, as the previous frame left it); the middle button pans; the left button paints a
// stroke, with Shift a rectangle, with Ctrl a fill, with Alt picks the cell's tile; the right
// button erases a stroke, with Shift a rectangle.
PaintAction DDecidePaintPress(bool uiWantsMouse, Uint8 button, Uint16 modifiers);

// ---- The enemy tool, free of the UI ----
// A left press of the enemy tool on cell from and its release on cell to, as a step of the
// history: on the same cell, adds an enemy of that type there ("TYPE_COLUMN_ROW"); from a cell
// with an enemy to another cell of the paint grid, moves the last enemy of from there. Returns
// the line to log ("Added enemy imp_4_2", "Moved enemy imp_3_3 to imp_5_6"), or "" when
// nothing changed.
std::string DEnemyDrag(EditHistory* history, Map* map, MapCell from, MapCell to,
                       const std::string& type);
// A right click of the enemy tool: removes the last enemy of cell. Returns the line to log
// ("Removed enemy imp_4_2"), or "" when the cell has none.
std::string DEnemyRemoveAt(EditHistory* history, Map* map, MapCell cell);
