// Index of this file:
// [SECTION] Mouse rule
// [SECTION] Shortcuts
// [SECTION] Paint mode's mouse
// [SECTION] The enemy tool
// [SECTION] Events

#include "editorEvents.h"

#include <imgui.h>

#include <cstdint>   // Required for: int64_t
#include <iterator>  // Required for: std::size
#include <string>    // Required for: std::to_string
#include <utility>   // Required for: std::move

#include "editorFileWindows.h"
#include "enemies.h"
#include "paint.h"
#include "view.h"

//-----------------------------------------------------------------------------
// [SECTION] Mouse rule
//-----------------------------------------------------------------------------

ClickAction DDecideClick(bool uiUsesMouse, bool placeOnClick, Uint8 button) {
    // Both conditions stand ahead of the buttons, so a click the UI uses, or any click while
    // placing is off, edits nothing whichever button it was.
    if (uiUsesMouse || !placeOnClick)
        return ClickAction::None;
    if (button == SDL_BUTTON_LEFT)
        return ClickAction::PlaceTile;
    if (button == SDL_BUTTON_RIGHT)
        return ClickAction::RemoveTile;
    return ClickAction::None;
}

// Makes at most one history step, and the history changes the map itself. ClickAction::None passes
// both tests and leaves map and history alone. There is no return value: DHandleEditorEvent
// compares the history's revision before and after to learn whether a step was made.
void DApplyClick(EditHistory* history, Map* map, ClickAction action,
                 const std::string& selectedTile) {
    if (action == ClickAction::PlaceTile)
        history->place(map, selectedTile);
    if (action == ClickAction::RemoveTile)
        history->remove(map);  // Removes nothing, and is no step, when there is no tile
}

// A focused window counts even when the pointer is over the bare map, so this is stricter than the
// WantCaptureMouse test alone that paint mode uses.
bool DUiUsesMouse() {
    return ImGui::IsAnyItemActive() || ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow) ||
           ImGui::IsAnyItemHovered();
}

//-----------------------------------------------------------------------------
// [SECTION] Shortcuts
//-----------------------------------------------------------------------------

KeyCommand DDecideKey(SDL_Keycode key, Uint16 modifiers, bool textFieldHasKeyboard) {
    // KMOD_CTRL covers the left and the right key. Without either there is no command here, and
    // handleKey deals with the plain keys itself.
    if (!(modifiers & KMOD_CTRL))
        return KeyCommand::None;
    if (key == SDLK_s)
        return modifiers & KMOD_SHIFT ? KeyCommand::SaveAs : KeyCommand::Save;
    if (key == SDLK_o)
        return KeyCommand::Open;
    if (key == SDLK_n)
        return KeyCommand::NewMap;
    if (key == SDLK_m)
        return KeyCommand::MapProperties;
    // The order matters: the commands above work even while a text field has the keyboard, while
    // those below would clash with the field's own undo, redo, copy, cut and paste, so they are
    // left to it.
    if (textFieldHasKeyboard)
        return KeyCommand::None;
    if (key == SDLK_z)
        return modifiers & KMOD_SHIFT ? KeyCommand::Redo : KeyCommand::Undo;
    if (key == SDLK_y)
        return KeyCommand::Redo;
    if (key == SDLK_c)
        return KeyCommand::Copy;
    if (key == SDLK_x)
        return KeyCommand::Cut;
    if (key == SDLK_v)
        return KeyCommand::Paste;
    return KeyCommand::None;
}

//-----------------------------------------------------------------------------
// [SECTION] Paint mode's mouse
//-----------------------------------------------------------------------------

PaintAction DDecidePaintPress(bool uiWantsMouse, Uint8 button, Uint16 modifiers) {
    if (uiWantsMouse)
        return PaintAction::None;
    const bool shift = modifiers & KMOD_SHIFT;
    // Tested before any modifier is looked at, so the middle button pans with Ctrl, Alt or Shift
    // held too.
    if (button == SDL_BUTTON_MIDDLE)
        return PaintAction::Pan;
    if (button == SDL_BUTTON_LEFT) {
        // Ctrl wins over Alt, and both win over Shift: Ctrl+Shift+left fills and Alt+Shift+left
        // picks; only without the two does Shift choose between a rectangle and a stroke.
        if (modifiers & KMOD_CTRL)
            return PaintAction::Fill;
        if (modifiers & KMOD_ALT)
            return PaintAction::Pick;
        return shift ? PaintAction::Rectangle : PaintAction::Stroke;
    }
    if (button == SDL_BUTTON_RIGHT) {
        // The right button has no fill or pick, so Ctrl or Alt turns the press into nothing rather
        // than into an erase, with Shift held as well.
        if (modifiers & (KMOD_CTRL | KMOD_ALT))
            return PaintAction::None;
        return shift ? PaintAction::EraseRectangle : PaintAction::Erase;
    }
    return PaintAction::None;
}

//-----------------------------------------------------------------------------
// [SECTION] The enemy tool
//-----------------------------------------------------------------------------

namespace {

// The last enemy of map on cell, or -1.
int64_t lastEnemyOn(const Map& map, MapCell cell) {
    const PaintGrid grid = DPaintGrid(map);
    // Counts down without the unsigned index wrapping inside the body: with 3 enemies k is 2, 1,
    // 0, and with none the body never runs. Going backwards finds the newest enemy first when
    // several share the cell.
    for (std::size_t k = map.enemies.size(); k-- > 0;) {
        EnemyPlace place;
        // A value that gives no place in this grid is skipped, and place is read only after the
        // call has succeeded.
        if (DEnemyPlace(map.enemies[k], grid.columns, grid.rows, &place) &&
            place.cell.column == cell.column && place.cell.row == cell.row) {
            return static_cast<int64_t>(k);
        }
    }
    return -1;
}

}  // namespace

// A press and release on one cell adds an enemy of the given type; on two different cells it moves
// the newest enemy of the first to the second. Returns the message, or "" when no step was made (a
// cell off the grid, or nothing to move), which callers use as the sign of failure.
std::string DEnemyDrag(EditHistory* history, Map* map, MapCell from, MapCell to,
                       const std::string& type) {
    const PaintGrid grid = DPaintGrid(*map);
    if (!DInGrid(grid, from) || !DInGrid(grid, to))
        return "";
    // The cell may hold an enemy already: the new one is appended after it, so lastEnemyOn finds
    // the new one first from then on.
    if (from.column == to.column && from.row == to.row) {
        const std::string value = DEnemyValue(type, from);
        history->addEnemy(map, value);
        return "Added enemy " + value;
    }
    const int64_t moved = lastEnemyOn(*map, from);
    if (moved < 0)
        return "";
    // A copy, since moveEnemy replaces the entry and the message still needs the old value.
    const std::string before = map->enemies[moved];
    EnemyPlace place;
    // The result needs no test: lastEnemyOn returned this index because the same call succeeded
    // for it with the same grid. The moved enemy keeps its own type, not the one passed in.
    DEnemyPlace(before, grid.columns, grid.rows, &place);
    const std::string after = DEnemyValue(place.type, to);
    history->moveEnemy(map, static_cast<std::size_t>(moved), after);
    return "Moved enemy " + before + " to " + after;
}

// Takes one enemy per call, the newest on the cell, so two enemies on one cell need two calls.
// Returns "" and makes no step when the cell has none.
std::string DEnemyRemoveAt(EditHistory* history, Map* map, MapCell cell) {
    const int64_t removed = lastEnemyOn(*map, cell);
    if (removed < 0)
        return "";
    // Copied before the removal, as the entry is gone by the time the message is put together.
    const std::string value = map->enemies[removed];
    history->removeEnemy(map, static_cast<std::size_t>(removed));
    return "Removed enemy " + value;
}

//-----------------------------------------------------------------------------
// [SECTION] Events
//-----------------------------------------------------------------------------

namespace {

// With the enemy tool on, the left button adds or moves an enemy when it is released, and the
// right button removes one.
void pressWithEnemyTool(Editor* ed, const SDL_MouseButtonEvent& button) {
    const MapCell cell = DViewScreenToCell(ed->view, button.x, button.y);
    if (!DInGrid(DPaintGrid(ed->map), cell))
        return;
    if (button.button == SDL_BUTTON_LEFT) {
        // The press only notes where it began. Whether it adds or moves is known at the release,
        // when the second cell is.
        ed->enemyPressed = true;
        ed->enemyFrom = cell;
    } else if (button.button == SDL_BUTTON_RIGHT) {
        if (!DEnemyRemoveAt(&ed->history, &ed->map, cell).empty())
            DNoteStep(ed);
    }
}

// Runs on every left button release, whatever the mode or tool, so enemyPressed alone tells
// whether the release belongs to a press of the enemy tool.
void releaseWithEnemyTool(Editor* ed, const SDL_MouseButtonEvent& button) {
    if (!ed->enemyPressed)
        return;
    // Cleared before anything can return, so a refused type or a release off the grid leaves no
    // press waiting.
    ed->enemyPressed = false;
    const MapCell cell = DViewScreenToCell(ed->view, button.x, button.y);
    // The same test by which DEnemyDrag chooses between adding and moving; the two must agree. The
    // type is checked only for an addition, since a move keeps the enemy's own type and works
    // whatever the type field holds.
    const bool adds = cell.column == ed->enemyFrom.column && cell.row == ed->enemyFrom.row;
    const std::string problem = DValueProblem(ed->enemyType);
    if (adds && !problem.empty()) {
        DNote(ed, "Enemy type '" + ed->enemyType + "' " + problem);
        return;
    }
    if (!DEnemyDrag(&ed->history, &ed->map, ed->enemyFrom, cell, ed->enemyType).empty())
        DNoteStep(ed, adds ? DOnCellText(ed->map, cell) : "");
}

// After an undo or a redo: a load or a new map undone or redone brings back its path.
void showHistoryStep(Editor* ed) {
    if (const std::string* path = ed->history.restoredPath())
        ed->levelPath = *path;
    // A press still waiting for its release is forgotten, so letting the button go after Ctrl+Z
    // neither adds nor moves an enemy in the map now shown.
    ed->enemyPressed = false;
}

void pressInPaintMode(Editor* ed, const SDL_MouseButtonEvent& button) {
    // The modifiers are asked of SDL because its mouse button events do not carry them.
    const PaintAction action =
        DDecidePaintPress(ImGui::GetIO().WantCaptureMouse, button.button, SDL_GetModState());
    // One drag at a time: a second button pressed during a drag is ignored, so it cannot overwrite
    // the change being gathered in ed->drag.
    if (action == PaintAction::None || ed->drag.action != PaintAction::None)
        return;
    // Comes before the tools, so the middle button pans whichever tool is on and even without a
    // grid.
    if (action == PaintAction::Pan) {
        ed->drag.action = action;
        ed->drag.panX = button.x;
        ed->drag.panY = button.y;
        return;
    }
    if (DToolsPress(ed, button))
        return;  // The select tool's drag, or a stamp
    if (ed->enemyTool) {
        pressWithEnemyTool(ed, button);
        return;
    }
    const PaintGrid grid = DPaintGrid(ed->map);
    if (grid.columns <= 0)
        return;  // No grid to paint: the tools window says why
    const MapCell cell = DViewScreenToCell(ed->view, button.x, button.y);
    if (action == PaintAction::Pick) {
        // DCellIndex is asked only for a cell inside the grid; a pick outside it keeps the
        // selected tile.
        if (!DInGrid(grid, cell))
            return;
        ed->selectedTile = DCellName(ed->map, DCellIndex(grid, cell));  // Any name at all
        SDL_Log("Selected tile: %s", ed->selectedTile.c_str());
        return;
    }
    // A fill is complete at the press and starts no drag. The cells are changed first, then the
    // change is offered to DRefusePaint, and only one that is not refused is moved into the
    // history. history.paint returns false when no cell changed, and then there is no step to
    // note.
    if (action == PaintAction::Fill) {
        PaintChange change(ed->map, ed->selectedTile);
        DFloodFill(&ed->map, &change, grid, cell);
        if (!DRefusePaint(ed, &change) && ed->history.paint(ed->map, std::move(change), true))
            DNoteStep(ed);
        return;
    }
    const bool erase = action == PaintAction::Erase || action == PaintAction::EraseRectangle;
    ed->drag.action = action;
    ed->drag.from = ed->drag.last = cell;
    // Erasing is painting with the empty name, so strokes and rectangles share one path for both
    // buttons.
    ed->drag.change = PaintChange(ed->map, erase ? std::string() : ed->selectedTile);
    if (action == PaintAction::Stroke || action == PaintAction::Erase) {
        // A line from the cell to itself, so a click without any movement still paints one cell.
        // Rectangles paint nothing yet; they only remember their first cell.
        DPaintLine(&ed->map, &ed->drag.change, grid, cell, cell);
        DShowStroke(ed);
        // A refused stroke ends here: with the drag reset, later motion finds no action and the
        // button's release has nothing to end.
        if (DRefusePaint(ed, &ed->drag.change))
            ed->drag = Drag{};
    }
}

void moveInPaintMode(Editor* ed, int x, int y) {
    Drag& drag = ed->drag;
    if (drag.action == PaintAction::Pan) {
        // Pans by the distance since the previous motion, not since the press, hence the new panX
        // and panY each time: from x 100 to 110 to 105 the view moves by 10, then by -5.
        ed->view = DViewPan(ed->view, x - drag.panX, y - drag.panY);
        drag.panX = x;
        drag.panY = y;
        return;
    }
    if (drag.action == PaintAction::None)
        return;
    const MapCell cell = DViewScreenToCell(ed->view, x, y);
    if (drag.action == PaintAction::Stroke || drag.action == PaintAction::Erase) {
        // Joins the last cell to this one, because a fast pointer skips cells between two events:
        // going from column 3 straight to column 7 paints 4, 5 and 6 too.
        DPaintLine(&ed->map, &drag.change, DPaintGrid(ed->map), drag.last, cell);
        DShowStroke(ed);
        if (DRefusePaint(ed, &drag.change)) {
            // Leaves before drag.last is set below, so the reset drag stays as new.
            drag = Drag{};
            return;
        }
    }
    // For a rectangle this is all a motion does: from stays at the first cell and last follows the
    // pointer.
    drag.last = cell;
}

// Which button ends a drag: the one that began it.
bool endsDrag(PaintAction action, Uint8 button) {
    switch (action) {
        case PaintAction::Pan:
            return button == SDL_BUTTON_MIDDLE;
        case PaintAction::Stroke:
        case PaintAction::Rectangle:
            return button == SDL_BUTTON_LEFT;
        case PaintAction::Erase:
        case PaintAction::EraseRectangle:
            return button == SDL_BUTTON_RIGHT;
        // Fill and Pick act at the press and never become ed->drag's action, and None is no drag,
        // so no release ends them.
        default:
            return false;
    }
}

// F5 starts play mode once there is a map, F5 or Escape ends it. True when the key did.
bool playKey(Editor* ed, const SDL_KeyboardEvent& key) {
    // Without this, holding F5 would start play mode and its first repeat would end it again.
    if (key.repeat)
        return false;
    const SDL_Keycode code = key.keysym.sym;
    if (ed->playing && (code == SDLK_F5 || code == SDLK_ESCAPE)) {
        DStopPlaying(ed);
        return true;
    }
    if (!ed->playing && code == SDLK_F5 && ed->mapLoaded) {
        DStartPlaying(ed);
        return true;
    }
    return false;
}

// A pan key pans only while held from a press made without Ctrl or Alt: the S of Ctrl+S stays
// part of the save when Ctrl is let go first.
void notePanKey(Editor* ed, const SDL_KeyboardEvent& key) {
    for (std::size_t i = 0; i < std::size(kPanKeys); ++i) {
        if (key.keysym.scancode != kPanKeys[i].key)
            continue;
        // A release clears the flag whatever modifiers are held. Repeats change nothing, otherwise
        // holding S after letting go of Ctrl would turn the shortcut's press into a plain one.
        if (key.type == SDL_KEYUP) {
            ed->panPressPlain[i] = false;
        } else if (!key.repeat) {
            ed->panPressPlain[i] = !(key.keysym.mod & kShortcutModifiers);
        }
    }
}

void handleKey(Editor* ed, const SDL_KeyboardEvent& key) {
    // Seen whatever the UI does with the key, the path field included.
    SDL_Log("Got key down");
    if (key.keysym.scancode == SDL_SCANCODE_PAGEDOWN) {
        ed->placeOnClick = !ed->placeOnClick;
        SDL_Log("Toggled place tile on click");
    }
    // Noted before the return for play mode, so the pan flags keep up with keys pressed while the
    // game has them.
    notePanKey(ed, key);
    if (playKey(ed, key) || ed->playing)
        return;  // While playing, the keys are the game's
    // The path field keeps its letters and keys, and Ctrl+Z and Ctrl+Y for its own text, while
    // it has the keyboard.
    const bool plain = !(key.keysym.mod & kShortcutModifiers);
    // Single-key commands act once per press, and only with a map loaded and no text being typed.
    // Commands with modifiers go through DDecideKey further down.
    if (ed->mapLoaded && !DTyping(*ed) && plain && !key.repeat) {
        if (key.keysym.sym == SDLK_p)
            DTogglePaintMode(ed);
        if (key.keysym.sym == SDLK_e && ed->paintMode)
            DToggleEnemyTool(ed);
        if (ed->paintMode)
            DToolKey(ed, key.keysym.sym);
        if (key.keysym.scancode == SDL_SCANCODE_HOME && ed->paintMode) {
            const MapCell extent = DMapExtent(ed->map.width, ed->map.tiles.size());
            const PaintGrid grid = DPaintGrid(ed->map);
            const ImVec2 size = ImGui::GetIO().DisplaySize;
            // Without a grid there are no columns and rows to fit, so the extent worked out from
            // the map's width and its number of tiles is used instead.
            ed->view = grid.columns > 0 ? DViewFit(grid.columns, grid.rows, size.x, size.y)
                                        : DViewFit(extent.column, extent.row, size.x, size.y);
        }
    }
    // The Escape that ends play mode never gets here, as playKey has taken it, so leaving the game
    // does not also close windows.
    if (key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
        DCloseMapWindows(ed);
        DCloseFileWindows(ed);
    }
    switch (DDecideKey(key.keysym.sym, key.keysym.mod, DTyping(*ed))) {
        case KeyCommand::Undo:
            // A stroke under way has already changed cells of the map, so the drag is ended before
            // the history moves. Repeats are let through: holding Ctrl+Z keeps stepping back.
            DEndDrag(ed);
            DUndoStep(ed);
            showHistoryStep(ed);
            break;
        case KeyCommand::Redo:
            DEndDrag(ed);
            DRedoStep(ed);
            showHistoryStep(ed);
            break;
        case KeyCommand::NewMap:
            if (!key.repeat)  // Held down, the window stays as the press opened it
                DOpenMapWindow(ed, &ed->newMap);
            break;
        case KeyCommand::MapProperties:
            if (ed->mapLoaded && !key.repeat)  // As the button, which comes with the load
                DOpenMapWindow(ed, &ed->properties);
            break;
        case KeyCommand::Save:
            if (ed->mapLoaded)  // As the save button, which comes with the load
                DSaveEditorMap(ed);
            break;
        case KeyCommand::SaveAs:
            if (ed->mapLoaded && !key.repeat)  // A map to save: as Ctrl+S
                DShowSaveAs(ed);
            break;
        case KeyCommand::Open:
            if (!key.repeat)
                DShowOpenMap(ed);
            break;
        case KeyCommand::Copy:
            DCopySelection(ed, false);
            break;
        case KeyCommand::Cut:
            DCopySelection(ed, true);
            break;
        case KeyCommand::Paste:
            DStartStamp(ed);
            break;
        case KeyCommand::None:
            break;
    }
}

}  // namespace

// Play mode turns away mouse presses, the wheel and most keys, but releases and motion still pass,
// so a button let go is noticed in any mode.
void DHandleEditorEvent(Editor* ed, const SDL_Event& event) {
    switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
            if (ed->playing)
                break;  // The game has no use for the mouse
            if (ed->paintMode) {
                pressInPaintMode(ed, event.button);
            } else {
                // The revision changes with every step, so comparing it catches clicks that did
                // nothing: one the UI used, or a removal from a map without tiles.
                const uint64_t revision = ed->history.revision();
                DApplyClick(&ed->history, &ed->map,
                            DDecideClick(DUiUsesMouse(), ed->placeOnClick, event.button.button),
                            ed->selectedTile);
                if (ed->history.revision() != revision)
                    DShowStep(ed);  // Placement mode's clicks log nothing
            }
            break;
        case SDL_MOUSEBUTTONUP:
            // All three handlers see the release, and each checks for itself whether the press was
            // its own. An enemy press never sets ed->drag's action, so endsDrag does not mistake
            // it for a stroke.
            if (endsDrag(ed->drag.action, event.button.button))
                DEndDrag(ed);
            if (event.button.button == SDL_BUTTON_LEFT)
                releaseWithEnemyTool(ed, event.button);
            DToolsRelease(ed, event.button);
            break;
        case SDL_MOUSEMOTION:
            // Kept in every mode, because the wheel zooms about the last position seen here.
            ed->pointerInWindow = true;
            ed->pointerX = event.motion.x;
            ed->pointerY = event.motion.y;
            if (ed->paintMode)
                moveInPaintMode(ed, event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEWHEEL:
            if (ed->paintMode && !ed->playing && !ImGui::GetIO().WantCaptureMouse &&
                event.wheel.y != 0) {
                // Only the direction of the wheel counts: an event with y of 3 zooms one step, as
                // one with y of 1 does.
                ed->view = DViewZoomAbout(ed->view, event.wheel.y > 0 ? 1 : -1, ed->pointerX,
                                          ed->pointerY);
            }
            break;
        case SDL_KEYDOWN:
            handleKey(ed, event.key);
            break;
        case SDL_KEYUP:
            notePanKey(ed, event.key);
            break;
        case SDL_QUIT:
            ed->done = true;
            break;
        case SDL_WINDOWEVENT:
            // Only the editor's own window ends the program this way; a close event for another
            // window is passed over.
            if (event.window.event == SDL_WINDOWEVENT_CLOSE &&
                event.window.windowID == SDL_GetWindowID(ed->window)) {
                ed->done = true;
            }
            if (event.window.event == SDL_WINDOWEVENT_LEAVE)
                ed->pointerInWindow = false;
            break;
        default:
            break;
    }
}

// W, A, S and D held down move the view a cell's width each frame, as they move the game's.
void DPanWithKeys(Editor* ed) {
    // Holding a modifier pauses the panning without clearing the flags, so a key pressed plain
    // pans again once the modifier is let go.
    if (!ed->paintMode || DTyping(*ed) || (SDL_GetModState() & kShortcutModifiers))
        return;
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    const double step = DViewCellSize(ed->view);
    double dx = 0, dy = 0;
    for (std::size_t i = 0; i < std::size(kPanKeys); ++i) {
        // The keyboard state says the key is down now, and the flag says its press was plain; the
        // state alone would pan with the S left over from Ctrl+S.
        if (keys[kPanKeys[i].key] && ed->panPressPlain[i]) {
            // The keys add up, so two held together pan diagonally, and equal opposite moves
            // cancel to 0 and leave the view as it is.
            dx += kPanKeys[i].dx * step;
            dy += kPanKeys[i].dy * step;
        }
    }
    if (dx != 0 || dy != 0)
        ed->view = DViewPan(ed->view, dx, dy);
}
