// Index of this file:
// [SECTION] Mouse rule
// [SECTION] Shortcuts
// [SECTION] Paint mode's mouse
// [SECTION] The enemy tool
// [SECTION] Editor state
// [SECTION] New maps, the map's properties and enemies
// [SECTION] Events
// [SECTION] Windows
// [SECTION] Drawing
// [SECTION] Editor: setup, main loop, cleanup

#include "mapEditor.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <imgui_stdlib.h>  // Required for: ImGui::InputText on std::string

#include <algorithm>   // Required for: std::clamp
#include <cstdio>      // Required for: printf
#include <filesystem>  // Required for: std::filesystem::path
#include <iterator>    // Required for: std::size
#include <memory>      // Required for: std::unique_ptr
#include <new>         // Required for: std::bad_alloc
#include <string>      // Required for: std::to_string
#include <utility>     // Required for: std::move

#include "dravel.h"
#include "enemies.h"
#include "enemyMarkers.h"
#include "mapDraw.h"
#include "mapOverview.h"
#include "paint.h"
#include "view.h"

//-----------------------------------------------------------------------------
// [SECTION] Mouse rule
//-----------------------------------------------------------------------------

ClickAction DDecideClick(bool uiUsesMouse, bool placeOnClick, Uint8 button) {
    if (uiUsesMouse || !placeOnClick)
        return ClickAction::None;
    if (button == SDL_BUTTON_LEFT)
        return ClickAction::PlaceTile;
    if (button == SDL_BUTTON_RIGHT)
        return ClickAction::RemoveTile;
    return ClickAction::None;
}

void DApplyClick(EditHistory* history, Map* map, ClickAction action,
                 const std::string& selectedTile) {
    if (action == ClickAction::PlaceTile)
        history->place(map, selectedTile);
    if (action == ClickAction::RemoveTile)
        history->remove(map);  // Removes nothing, and is no step, when there is no tile
}

bool DUiUsesMouse() {
    return ImGui::IsAnyItemActive() || ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow) ||
           ImGui::IsAnyItemHovered();
}

//-----------------------------------------------------------------------------
// [SECTION] Shortcuts
//-----------------------------------------------------------------------------

KeyCommand DDecideKey(SDL_Keycode key, Uint16 modifiers, bool textFieldHasKeyboard) {
    if (!(modifiers & KMOD_CTRL))
        return KeyCommand::None;
    if (key == SDLK_s)
        return KeyCommand::Save;
    if (key == SDLK_n)
        return KeyCommand::NewMap;
    if (key == SDLK_m)
        return KeyCommand::MapProperties;
    if (textFieldHasKeyboard)
        return KeyCommand::None;
    if (key == SDLK_z)
        return modifiers & KMOD_SHIFT ? KeyCommand::Redo : KeyCommand::Undo;
    if (key == SDLK_y)
        return KeyCommand::Redo;
    return KeyCommand::None;
}

//-----------------------------------------------------------------------------
// [SECTION] Paint mode's mouse
//-----------------------------------------------------------------------------

PaintAction DDecidePaintPress(bool uiWantsMouse, Uint8 button, Uint16 modifiers) {
    if (uiWantsMouse)
        return PaintAction::None;
    const bool shift = modifiers & KMOD_SHIFT;
    if (button == SDL_BUTTON_MIDDLE)
        return PaintAction::Pan;
    if (button == SDL_BUTTON_LEFT) {
        if (modifiers & KMOD_CTRL)
            return PaintAction::Fill;
        if (modifiers & KMOD_ALT)
            return PaintAction::Pick;
        return shift ? PaintAction::Rectangle : PaintAction::Stroke;
    }
    if (button == SDL_BUTTON_RIGHT) {
        if (modifiers & (KMOD_CTRL | KMOD_ALT))
            return PaintAction::None;
        return shift ? PaintAction::EraseRectangle : PaintAction::Erase;
    }
    return PaintAction::None;
}

std::string DDescribeCell(MapCell cell, const std::string& name) {
    return "Cell " + std::to_string(cell.column) + ", " + std::to_string(cell.row) + ": " +
           (name.empty() ? std::string("\"\"") : name);
}

//-----------------------------------------------------------------------------
// [SECTION] The enemy tool
//-----------------------------------------------------------------------------

namespace {

// The last enemy of map on cell, or -1.
int64_t lastEnemyOn(const Map& map, MapCell cell) {
    const PaintGrid grid = DPaintGrid(map);
    for (std::size_t k = map.enemies.size(); k-- > 0;) {
        EnemyPlace place;
        if (DEnemyPlace(map.enemies[k], grid.columns, grid.rows, &place) &&
            place.cell.column == cell.column && place.cell.row == cell.row) {
            return static_cast<int64_t>(k);
        }
    }
    return -1;
}

}  // namespace

std::string DEnemyDrag(EditHistory* history, Map* map, MapCell from, MapCell to,
                       const std::string& type) {
    const PaintGrid grid = DPaintGrid(*map);
    if (!DInGrid(grid, from) || !DInGrid(grid, to))
        return "";
    if (from.column == to.column && from.row == to.row) {
        const std::string value = DEnemyValue(type, from);
        history->addEnemy(map, value);
        return "Added enemy " + value;
    }
    const int64_t moved = lastEnemyOn(*map, from);
    if (moved < 0)
        return "";
    const std::string before = map->enemies[moved];
    EnemyPlace place;
    DEnemyPlace(before, grid.columns, grid.rows, &place);
    const std::string after = DEnemyValue(place.type, to);
    history->moveEnemy(map, static_cast<std::size_t>(moved), after);
    return "Moved enemy " + before + " to " + after;
}

std::string DEnemyRemoveAt(EditHistory* history, Map* map, MapCell cell) {
    const int64_t removed = lastEnemyOn(*map, cell);
    if (removed < 0)
        return "";
    const std::string value = map->enemies[removed];
    history->removeEnemy(map, static_cast<std::size_t>(removed));
    return "Removed enemy " + value;
}

//-----------------------------------------------------------------------------
// [SECTION] Editor state
//-----------------------------------------------------------------------------

namespace {

const char* const kTileNames[] = {kWallTile.data(), kFloorTile.data()};  // Literals: NUL-ended

// Where the two UI windows start when the settings file has no place for them: on the right
// half of the window, clear of a map drawn from the top-left corner up to the middle.
constexpr float kWindowMargin = 20.0f;
constexpr float kToolsWindowTop = 120.0f;  // Below the main window's fitted height

constexpr double kGridLinesFrom = 8.0;  // Cells at least this many pixels wide show grid lines
const SDL_Color kBackground{114, 140, 153, 255};  // The window's clear colour
const SDL_Color kGridColour{0, 0, 0, 96};
const SDL_Color kPointerColour{255, 255, 0, 255};
const SDL_Color kRectangleColour{255, 255, 255, 255};

// W, A, S and D, and where each moves the map in paint mode, in cells: as in the game.
struct PanKey {
    SDL_Scancode key;
    int dx, dy;
};
constexpr PanKey kPanKeys[] = {{SDL_SCANCODE_W, 0, 1},
                               {SDL_SCANCODE_A, 1, 0},
                               {SDL_SCANCODE_S, 0, -1},
                               {SDL_SCANCODE_D, -1, 0}};
// With these held a key is a shortcut, not a letter or a pan key.
constexpr Uint16 kShortcutModifiers = KMOD_CTRL | KMOD_ALT | KMOD_GUI;

// "New map" and "Map properties": the fields of a map and the button that takes them.
struct MapFieldsWindow {
    const char* title;
    const char* action;  // The button: "Create" or "Apply"
    bool open = false;
    bool appearing = false;  // Opened since the last frame: the first field takes the keyboard
    RoomTexts texts{};
    std::string problem{};  // Why the last Create or Apply was refused
};

// A drag in paint mode, from the press to the release.
struct Drag {
    PaintAction action = PaintAction::None;  // None: no drag
    MapCell from;                            // The pressed cell (a rectangle's corner)
    MapCell last;                            // The cell the stroke reached
    PaintChange change;                      // The stroke's cells so far
    std::size_t shown = 0;                   // Cells of the change the overview has
    int panX = 0, panY = 0;                  // The pointer when the pan last moved
};

struct Editor {
    SDL_Window* window = nullptr;
    std::string levelPath;
    bool mapLoaded = false;
    bool placeOnClick = false;
    Map map;
    std::string selectedTile = kTileNames[0];
    std::string status;  // Outcome of the last load or save, shown under the save button
    EditHistory history;
    // Whether the path field was active at the end of the last frame. (The IO record's
    // WantTextInput says the same one frame later.)
    bool pathFieldHasKeyboard = false;
    bool done = false;

    // Paint mode
    bool paintMode = false;
    PaintView view;
    PaintLayer overview{kBackground};  // The map with the enemies' markers
    Drag drag;
    bool pointerInWindow = false;
    int pointerX = 0, pointerY = 0;                // In window pixels, the UI's coordinates
    bool panPressPlain[std::size(kPanKeys)] = {};  // Each pan key pressed without Ctrl or Alt

    // Play mode: the map as the game shows it
    bool playing = false;
    SDL_Rect playViewport = kGameStartViewport;

    // New maps, the map's properties and enemies
    MapFieldsWindow newMap{"New map", "Create"};
    MapFieldsWindow properties{"Map properties", "Apply"};
    // Whether a field of theirs, or "Enemy type", was active at the end of the last frame
    bool fieldHasKeyboard = false;
    // The last message shown in paint mode: a step logged, undone or redone, a save, an error
    std::string message;
    bool enemyTool = false;
    std::string enemyType = "imp";
    bool enemyPressed = false;  // The left button went down on enemyFrom with the tool on
    MapCell enemyFrom;
    EnemyMarkers markers;
    std::vector<const ImDrawList*> aboveMap;  // What the UI draws over the map in placement mode
    ImVec2 toolsSize;                         // The tools window's size in the last frame ...
    ImVec2 toolsLacks;                        // ... and what its lines lacked of it
};

// Whether a text field has the keyboard: keys are then its letters.
bool typing(const Editor& ed) {
    return ed.pathFieldHasKeyboard || ed.fieldHasKeyboard;
}

// Logs a line and shows it as the last message.
void note(Editor* ed, const std::string& line) {
    SDL_Log("%s", line.c_str());
    ed->message = line;
}

void undoStep(Editor* ed) {
    std::string what;
    note(ed, ed->history.undo(&ed->map, &what) ? "Undid " + what : "Nothing to undo");
}

void redoStep(Editor* ed) {
    std::string what;
    note(ed, ed->history.redo(&ed->map, &what) ? "Redid " + what : "Nothing to redo");
}

// "Save level file" and Ctrl+S
void saveMap(Editor* ed) {
    std::string saveError;
    if (DSaveMapToFile(&ed->map, ed->levelPath, &saveError)) {
        ed->status = "Saved to " + ed->levelPath;
        ed->history.saved(ed->levelPath);
    } else {
        ed->status = "Could not save to " + ed->levelPath + ": " + saveError;
    }
    ed->message = ed->status;
}

void loadMap(Editor* ed) {
    std::string readError;
    ed->history.load(&ed->map, DLoadMapFromFile(ed->levelPath, &readError), ed->levelPath);
    ed->mapLoaded = true;
    ed->view = PaintView{};  // Every load starts where the placement view has the map
    ed->overview.invalidate();
    if (ed->levelPath.empty()) {
        ed->status = "New, empty map";
    } else if (!readError.empty() && ed->map == Map{}) {
        ed->status =
            "Could not read " + ed->levelPath + ": " + readError + "; editing a new, empty map";
    } else if (!readError.empty()) {  // A read error part way: the lines before it
        ed->status = "Could not read all of " + ed->levelPath + ": " + readError +
                     "; editing the part before the error";
    } else {
        ed->status.clear();
    }
    ed->message = ed->status.empty() ? "Loaded " + ed->levelPath : ed->status;
}

// The cell under the pointer, when the pointer is on the grid and not over a UI window.
bool pointedCell(const Editor& ed, MapCell* cell) {
    if (!ed.paintMode || !ed.pointerInWindow || ImGui::GetIO().WantCaptureMouse)
        return false;
    *cell = DViewScreenToCell(ed.view, ed.pointerX, ed.pointerY);
    return DInGrid(DPaintGrid(ed.map), *cell);
}

//-----------------------------------------------------------------------------
// [SECTION] New maps, the map's properties and enemies
//-----------------------------------------------------------------------------

void endDrag(Editor* ed);

const char* const kFieldLabels[] = {"Size", "Scale", "Name", "Author", "Version"};

std::string* fieldText(RoomTexts* texts, RoomField field) {
    std::string* const fields[] = {&texts->size, &texts->scale, &texts->name, &texts->author,
                                   &texts->version};
    return fields[static_cast<int>(field)];
}

std::string pairText(int32_t first, int32_t second) {
    return std::to_string(first) + "x" + std::to_string(second);
}

// Opens "New map" with its defaults, or "Map properties" with the map's values; one at a time.
void openMapWindow(Editor* ed, MapFieldsWindow* window) {
    ed->newMap.open = ed->properties.open = false;
    window->open = window->appearing = true;
    window->problem.clear();
    RoomTexts& texts = window->texts;
    if (window == &ed->newMap) {
        texts.size = "20x15";
        texts.scale = "1x1";
        texts.name = std::filesystem::path(ed->levelPath).stem().string();
        if (texts.name.empty())
            texts.name = "untitled";
        texts.author = "dravel";
        texts.version = "1";
    } else {
        texts.size = pairText(ed->map.width, ed->map.height);
        texts.scale = pairText(ed->map.scaleX, ed->map.scaleY);
        texts.name = ed->map.name;
        texts.author = ed->map.author;
        texts.version = ed->map.version;
    }
}

void closeMapWindows(Editor* ed) {
    ed->newMap.open = ed->properties.open = false;
}

// After the map was replaced or reshaped: nothing of the old one is drawn or dragged.
void mapReshaped(Editor* ed) {
    ed->overview.invalidate();
    ed->enemyPressed = false;
}

// "Create" or "Apply", or Enter in a field: the map made or changed, or the reason why not.
void takeMapWindow(Editor* ed, MapFieldsWindow* window) {
    RoomOptions room;
    const RoomProblem problem = DRoomFromTexts(window->texts, &room);
    if (!problem.reason.empty()) {
        const RoomField field = problem.field;
        window->problem = std::string(kFieldLabels[static_cast<int>(field)]) + ": " +
                          (field == RoomField::Size || field == RoomField::Scale
                               ? problem.reason
                               : "'" + *fieldText(&window->texts, field) + "' " + problem.reason);
        return;
    }
    // Refused before the list is asked for: the system may grant a list it cannot back.
    if (!DTilesFitInMemory(static_cast<uint64_t>(room.width) *
                           static_cast<uint64_t>(room.height))) {
        window->problem = DRoomTooLarge(window->texts.size);
        return;
    }
    endDrag(ed);
    try {
        if (window == &ed->newMap) {
            ed->history.newMap(&ed->map, DMakeRoom(room), ed->levelPath);
            ed->mapLoaded = true;
            ed->view = PaintView{};  // As a load
            ed->status.clear();
            note(ed, "New map " + pairText(room.width, room.height));
        } else if (ed->history.properties(&ed->map, room)) {
            note(ed, "Changed the map's properties");
        }
    } catch (const std::bad_alloc&) {
        window->problem = DRoomTooLarge(window->texts.size);
        return;
    }
    mapReshaped(ed);
    window->open = false;
}

void toggleEnemyTool(Editor* ed) {
    ed->enemyTool = !ed->enemyTool;
    ed->enemyPressed = false;
    SDL_Log(ed->enemyTool ? "Enemy tool on" : "Enemy tool off");
}

// With the enemy tool on, the left button adds or moves an enemy when it is released, and the
// right button removes one.
void pressWithEnemyTool(Editor* ed, const SDL_MouseButtonEvent& button) {
    const MapCell cell = DViewScreenToCell(ed->view, button.x, button.y);
    if (!DInGrid(DPaintGrid(ed->map), cell))
        return;
    if (button.button == SDL_BUTTON_LEFT) {
        ed->enemyPressed = true;
        ed->enemyFrom = cell;
    } else if (button.button == SDL_BUTTON_RIGHT) {
        const std::string line = DEnemyRemoveAt(&ed->history, &ed->map, cell);
        if (!line.empty())
            note(ed, line);
    }
}

void releaseWithEnemyTool(Editor* ed, const SDL_MouseButtonEvent& button) {
    if (!ed->enemyPressed)
        return;
    ed->enemyPressed = false;
    const MapCell cell = DViewScreenToCell(ed->view, button.x, button.y);
    const bool adds = cell.column == ed->enemyFrom.column && cell.row == ed->enemyFrom.row;
    const std::string problem = DValueProblem(ed->enemyType);
    if (adds && !problem.empty()) {
        note(ed, "Enemy type '" + ed->enemyType + "' " + problem);
        return;
    }
    const std::string line = DEnemyDrag(&ed->history, &ed->map, ed->enemyFrom, cell, ed->enemyType);
    if (!line.empty())
        note(ed, line);
}

//-----------------------------------------------------------------------------
// [SECTION] Events
//-----------------------------------------------------------------------------

// A paint that would grow the tile list past what memory holds is refused whole: the map is
// put back as it was, and the tools window and the log say why. True when it was refused.
bool refusePaint(Editor* ed, PaintChange* change) {
    if (change->refusedTiles() == 0)
        return false;
    change->undo(&ed->map);
    ed->overview.update(ed->map, change->cells());
    ed->status = "Cannot paint: the map would need " + std::to_string(change->refusedTiles()) +
                 " tiles, more than memory can hold";
    SDL_Log("%s", ed->status.c_str());
    return true;
}

// Hands the overview the cells the drag's stroke painted since it last looked.
void showStroke(Editor* ed) {
    const std::vector<uint64_t>& cells = ed->drag.change.cells();
    if (ed->drag.shown == cells.size())
        return;
    ed->overview.update(ed->map,
                        std::vector<uint64_t>(cells.begin() + ed->drag.shown, cells.end()));
    ed->drag.shown = cells.size();
}

// Ends a drag: a stroke becomes a step, a rectangle is painted as one.
void endDrag(Editor* ed) {
    Drag& drag = ed->drag;
    const PaintGrid grid = DPaintGrid(ed->map);
    if (drag.action == PaintAction::Rectangle || drag.action == PaintAction::EraseRectangle)
        DPaintRectangle(&ed->map, &drag.change, grid, drag.from, drag.last);
    if (drag.action != PaintAction::Pan && drag.action != PaintAction::None) {
        showStroke(ed);
        if (!refusePaint(ed, &drag.change))
            ed->history.paint(ed->map, std::move(drag.change), false);
    }
    drag = Drag{};
}

// After an undo or a redo: the overview takes the cells a paint step changed, or the whole map;
// a load or a new map undone or redone brings back its path.
void showHistoryStep(Editor* ed) {
    if (const PaintChange* change = ed->history.lastPaint()) {
        ed->overview.update(ed->map, change->cells());
    } else if (!ed->history.lastKeptTiles()) {
        ed->overview.invalidate();
    }
    if (const std::string* path = ed->history.restoredPath())
        ed->levelPath = *path;
    ed->enemyPressed = false;
}

void pressInPaintMode(Editor* ed, const SDL_MouseButtonEvent& button) {
    const PaintAction action =
        DDecidePaintPress(ImGui::GetIO().WantCaptureMouse, button.button, SDL_GetModState());
    if (action == PaintAction::None || ed->drag.action != PaintAction::None)
        return;
    if (action == PaintAction::Pan) {
        ed->drag.action = action;
        ed->drag.panX = button.x;
        ed->drag.panY = button.y;
        return;
    }
    if (ed->enemyTool) {
        pressWithEnemyTool(ed, button);
        return;
    }
    const PaintGrid grid = DPaintGrid(ed->map);
    if (grid.columns <= 0)
        return;  // No grid to paint: the tools window says why
    const MapCell cell = DViewScreenToCell(ed->view, button.x, button.y);
    if (action == PaintAction::Pick) {
        if (!DInGrid(grid, cell))
            return;
        ed->selectedTile = DCellName(ed->map, DCellIndex(grid, cell));  // Any name at all
        SDL_Log("Selected tile: %s", ed->selectedTile.c_str());
        return;
    }
    if (action == PaintAction::Fill) {
        PaintChange change(ed->map, ed->selectedTile);
        DFloodFill(&ed->map, &change, grid, cell);
        ed->overview.update(ed->map, change.cells());
        if (!refusePaint(ed, &change))
            ed->history.paint(ed->map, std::move(change), true);
        return;
    }
    const bool erase = action == PaintAction::Erase || action == PaintAction::EraseRectangle;
    ed->drag.action = action;
    ed->drag.from = ed->drag.last = cell;
    ed->drag.change = PaintChange(ed->map, erase ? std::string() : ed->selectedTile);
    if (action == PaintAction::Stroke || action == PaintAction::Erase) {
        DPaintLine(&ed->map, &ed->drag.change, grid, cell, cell);
        showStroke(ed);
        if (refusePaint(ed, &ed->drag.change))
            ed->drag = Drag{};
    }
}

void moveInPaintMode(Editor* ed, int x, int y) {
    Drag& drag = ed->drag;
    if (drag.action == PaintAction::Pan) {
        ed->view = DViewPan(ed->view, x - drag.panX, y - drag.panY);
        drag.panX = x;
        drag.panY = y;
        return;
    }
    if (drag.action == PaintAction::None)
        return;
    const MapCell cell = DViewScreenToCell(ed->view, x, y);
    if (drag.action == PaintAction::Stroke || drag.action == PaintAction::Erase) {
        DPaintLine(&ed->map, &drag.change, DPaintGrid(ed->map), drag.last, cell);
        showStroke(ed);
        if (refusePaint(ed, &drag.change)) {
            drag = Drag{};
            return;
        }
    }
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
        default:
            return false;
    }
}

void togglePaintMode(Editor* ed) {
    endDrag(ed);
    ed->enemyPressed = false;
    ed->paintMode = !ed->paintMode;
    SDL_Log(ed->paintMode ? "Paint mode on" : "Paint mode off");
}

// F5 and the button "Play (F5)": the window shows the map as the game does, through the game's
// own frame and viewport keys, until F5 or Escape. The map, the view, the history and the
// selected tile wait as they are.
void startPlaying(Editor* ed) {
    endDrag(ed);
    ed->playing = true;
    ed->playViewport = kGameStartViewport;
    ed->pathFieldHasKeyboard = false;  // Hidden, the field lets the keyboard go
    SDL_Log("Playing the map");
}

void stopPlaying(Editor* ed) {
    ed->playing = false;
    SDL_RenderSetViewport(state.renderer, nullptr);  // The editor draws on the whole window
    SDL_Log("Back to editing");
}

// F5 starts play mode once there is a map, F5 or Escape ends it. True when the key did.
bool playKey(Editor* ed, const SDL_KeyboardEvent& key) {
    if (key.repeat)
        return false;
    const SDL_Keycode code = key.keysym.sym;
    if (ed->playing && (code == SDLK_F5 || code == SDLK_ESCAPE)) {
        stopPlaying(ed);
        return true;
    }
    if (!ed->playing && code == SDLK_F5 && ed->mapLoaded) {
        startPlaying(ed);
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
    notePanKey(ed, key);
    if (playKey(ed, key) || ed->playing)
        return;  // While playing, the keys are the game's
    // The path field keeps its letters and keys, and Ctrl+Z and Ctrl+Y for its own text, while
    // it has the keyboard.
    const bool plain = !(key.keysym.mod & kShortcutModifiers);
    if (ed->mapLoaded && !typing(*ed) && plain && !key.repeat) {
        if (key.keysym.sym == SDLK_p)
            togglePaintMode(ed);
        if (key.keysym.sym == SDLK_e && ed->paintMode)
            toggleEnemyTool(ed);
        if (key.keysym.scancode == SDL_SCANCODE_HOME && ed->paintMode) {
            const MapCell extent = DMapExtent(ed->map.width, ed->map.tiles.size());
            const PaintGrid grid = DPaintGrid(ed->map);
            const ImVec2 size = ImGui::GetIO().DisplaySize;
            ed->view = grid.columns > 0 ? DViewFit(grid.columns, grid.rows, size.x, size.y)
                                        : DViewFit(extent.column, extent.row, size.x, size.y);
        }
    }
    if (key.keysym.scancode == SDL_SCANCODE_ESCAPE)
        closeMapWindows(ed);
    switch (DDecideKey(key.keysym.sym, key.keysym.mod, typing(*ed))) {
        case KeyCommand::Undo:
            endDrag(ed);
            undoStep(ed);
            showHistoryStep(ed);
            break;
        case KeyCommand::Redo:
            endDrag(ed);
            redoStep(ed);
            showHistoryStep(ed);
            break;
        case KeyCommand::NewMap:
            if (!key.repeat)  // Held down, the window stays as the press opened it
                openMapWindow(ed, &ed->newMap);
            break;
        case KeyCommand::MapProperties:
            if (ed->mapLoaded && !key.repeat)  // As the button, which comes with the load
                openMapWindow(ed, &ed->properties);
            break;
        case KeyCommand::Save:
            if (ed->mapLoaded)  // As the save button, which comes with the load
                saveMap(ed);
            break;
        case KeyCommand::None:
            break;
    }
}

void handleEvent(Editor* ed, const SDL_Event& event) {
    switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
            if (ed->playing)
                break;  // The game has no use for the mouse
            if (ed->paintMode) {
                pressInPaintMode(ed, event.button);
            } else {
                DApplyClick(&ed->history, &ed->map,
                            DDecideClick(DUiUsesMouse(), ed->placeOnClick, event.button.button),
                            ed->selectedTile);
                ed->overview.invalidate();
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (endsDrag(ed->drag.action, event.button.button))
                endDrag(ed);
            if (event.button.button == SDL_BUTTON_LEFT)
                releaseWithEnemyTool(ed, event.button);
            break;
        case SDL_MOUSEMOTION:
            ed->pointerInWindow = true;
            ed->pointerX = event.motion.x;
            ed->pointerY = event.motion.y;
            if (ed->paintMode)
                moveInPaintMode(ed, event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEWHEEL:
            if (ed->paintMode && !ed->playing && !ImGui::GetIO().WantCaptureMouse &&
                event.wheel.y != 0) {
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
void panWithKeys(Editor* ed) {
    if (!ed->paintMode || typing(*ed) || (SDL_GetModState() & kShortcutModifiers))
        return;
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    const double step = DViewCellSize(ed->view);
    double dx = 0, dy = 0;
    for (std::size_t i = 0; i < std::size(kPanKeys); ++i) {
        if (keys[kPanKeys[i].key] && ed->panPressPlain[i]) {
            dx += kPanKeys[i].dx * step;
            dy += kPanKeys[i].dy * step;
        }
    }
    if (dx != 0 || dy != 0)
        ed->view = DViewPan(ed->view, dx, dy);
}

//-----------------------------------------------------------------------------
// [SECTION] Windows
//-----------------------------------------------------------------------------

// In paint mode the tools window grows by what its lines lack, never shrinking. (While its
// lines lack height, a vertical scrollbar takes some of its width, which they will have back.)
void growToolsWindow(Editor* ed) {
    const ImVec2 lacks = ed->toolsLacks;
    const float width =
        lacks.y > 0.0f ? std::max(0.0f, lacks.x - ImGui::GetStyle().ScrollbarSize) : lacks.x;
    if (!ed->paintMode || (width <= 0.0f && lacks.y <= 0.0f))
        return;
    ImGui::SetNextWindowSize(ImVec2(ed->toolsSize.x + width, ed->toolsSize.y + lacks.y));
}

void measureToolsWindow(Editor* ed) {
    ed->toolsSize = ImGui::GetWindowSize();
    ed->toolsLacks = ImVec2(ImGui::GetScrollMaxX(), ImGui::GetScrollMaxY());
}

// Paint mode's keys and mouse actions, as the tools window's "Controls" list them: a key or a
// mouse action and what it does, two to a row.
const char* const kPaintControls[][2] = {
    {"Left drag", "paint"},
    {"Right drag", "erase"},
    {"Shift + drag", "a rectangle"},
    {"Ctrl + click", "fill"},
    {"Alt + click", "pick the cell's tile"},
    {"Middle drag, W/A/S/D", "pan"},
    {"Wheel", "zoom"},
    {"Home", "fit the map"},
    {"P", "paint mode on, off"},
    {"F5", "play the map"},
    {"E", "the enemy tool on, off"},
    {"E on: click", "add an enemy"},
    {"E on: drag", "move an enemy"},
    {"E on: right click", "remove an enemy"},
    {"Ctrl+N", "new map"},
    {"Ctrl+M", "map properties"},
    {"Ctrl+Z", "undo"},
    {"Ctrl+Y, Ctrl+Shift+Z", "redo"},
    {"Ctrl+S", "save"},
    {"PageDown", "placement mode"},
};

constexpr int kEnemyRowsShown = 8;  // The enemies list scrolls beyond this many

// The enemies list: each enemy and a button that removes it.
void enemiesList(Editor* ed) {
    const std::vector<std::string>& enemies = ed->map.enemies;
    const std::string header = "Enemies (" + std::to_string(enemies.size()) + ")###Enemies";
    if (!ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen) ||
        enemies.empty()) {
        return;
    }
    const float row = ImGui::GetTextLineHeightWithSpacing();
    const int rows = static_cast<int>(std::min<std::size_t>(enemies.size(), kEnemyRowsShown));
    int64_t removed = -1;
    ImGui::BeginChild("##EnemyList", ImVec2(0.0f, rows * row));
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(std::min<std::size_t>(enemies.size(), INT32_MAX)), row);
    while (clipper.Step()) {
        for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
            ImGui::PushID(k);
            if (ImGui::SmallButton("Remove"))
                removed = k;
            ImGui::PopID();
            ImGui::SameLine();
            ImGui::TextUnformatted(enemies[k].c_str());
        }
    }
    ImGui::EndChild();
    if (removed >= 0) {
        const std::string value = enemies[removed];
        ed->history.removeEnemy(&ed->map, static_cast<std::size_t>(removed));
        note(ed, "Removed enemy " + value);
    }
}

// What paint mode adds to the tools window, below the pointed cell.
void paintTools(Editor* ed) {
    ImGui::TextUnformatted(ed->message.c_str());
    if (ed->history.unsaved())
        ImGui::TextUnformatted("Unsaved changes");
    if (ImGui::Button("Map properties"))
        openMapWindow(ed, &ed->properties);
    ImGui::TextUnformatted("Enemy type");
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 10);
    ImGui::InputText("##Enemy type", &ed->enemyType);
    ed->fieldHasKeyboard = ed->fieldHasKeyboard || ImGui::IsItemActive();
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::TextUnformatted(ed->enemyTool ? "Enemy tool on (E)" : "Enemy tool off (E)");
    enemiesList(ed);
    if (ImGui::CollapsingHeader("Controls")) {
        // Four columns, each as wide as its widest text: lines of text, which the window grows
        // to hold (a table's columns would be cut to the window's width instead).
        float widths[4] = {};
        for (std::size_t k = 0; k < std::size(kPaintControls); ++k) {
            for (int part = 0; part < 2; ++part) {
                float& width = widths[k % 2 * 2 + part];
                width = std::max(width, ImGui::CalcTextSize(kPaintControls[k][part]).x);
            }
        }
        const float gap = ImGui::GetFontSize();
        const float start = ImGui::GetCursorPosX();
        for (std::size_t k = 0; k < std::size(kPaintControls); ++k) {
            float x = start;
            for (std::size_t column = 0; column < k % 2 * 2; ++column)
                x += widths[column] + gap;
            if (k % 2)
                ImGui::SameLine(x);
            ImGui::TextUnformatted(kPaintControls[k][0]);
            ImGui::SameLine(x + widths[k % 2 * 2] + gap);
            ImGui::TextUnformatted(kPaintControls[k][1]);
        }
    }
}

// "New map" or "Map properties", while open: the fields, the reason of a refusal, the buttons.
void mapWindow(Editor* ed, MapFieldsWindow* window) {
    if (!window->open)
        return;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (window->appearing)
        ImGui::SetNextWindowFocus();
    ImGui::Begin(window->title, &window->open,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ed->aboveMap.push_back(ImGui::GetWindowDrawList());
    bool take = false;
    for (int k = 0; k < 5; ++k) {
        if (k == 0 && window->appearing)
            ImGui::SetKeyboardFocusHere();
        // Each field selects its whole text when it takes the keyboard, so that typing replaces
        // it (without the flag a field that had the keyboard before keeps its old cursor).
        take |= ImGui::InputText(
            kFieldLabels[k], fieldText(&window->texts, RoomField(k)),
            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        ed->fieldHasKeyboard = ed->fieldHasKeyboard || ImGui::IsItemActive();
    }
    window->appearing = false;
    if (!window->problem.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.8f, 0.0f, 0.0f, 1.0f));
        ImGui::TextUnformatted(window->problem.c_str());
        ImGui::PopStyleColor();
    }
    take |= ImGui::Button(window->action);
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Cancel"))
        window->open = false;
    ImGui::End();
    if (take && window->open)
        takeMapWindow(ed, window);
}

// Each enemy's type beside its marker, where cells are large enough, under the UI windows.
void enemyLabels(Editor* ed) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ed->markers.update(ed->map, ed->history.revision());
    ed->markers.layout(ed->view, static_cast<int>(size.x), static_cast<int>(size.y));
    if (DViewCellSize(ed->view) < kEnemyLabelsFrom)
        return;
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const float lineHeight = ImGui::GetFontSize();
    for (const PlacedMarker& placed : ed->markers.placed()) {
        const EnemyMarker& marker = ed->markers.markers()[placed.marker];
        const std::string& value = ed->map.enemies[marker.index];
        const ImVec2 at(static_cast<float>(placed.box.x + placed.box.w + 3),
                        placed.box.y + placed.box.h * 0.5f - lineHeight * 0.5f);
        const char* begin = value.data();
        const char* end = begin + marker.typeLength;
        list->AddText(ImVec2(at.x + 1, at.y + 1), IM_COL32(0, 0, 0, 255), begin, end);
        list->AddText(at, IM_COL32(kEnemyColour.r, kEnemyColour.g, kEnemyColour.b, 255), begin,
                      end);
    }
}

void mainWindow(Editor* ed, float left) {
    ImGui::SetNextWindowPos(ImVec2(left, kWindowMargin), ImGuiCond_FirstUseEver);
    ImGui::Begin("Dravel Map Editor");
    ImGui::TextUnformatted(
        "The Dravel map editor outputs .map files which can be loaded by dravel");
    ImGui::InputText("##Level file path", &ed->levelPath);
    ed->pathFieldHasKeyboard = ImGui::IsItemActive();
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Load .map file")) {
        endDrag(ed);
        loadMap(ed);
        mapReshaped(ed);
    }
    if (ImGui::Button("New map"))
        openMapWindow(ed, &ed->newMap);
    ImGui::End();
}

// Paint mode's lines in the tools window: why nothing can be painted, or the pointed cell.
void paintStatus(const Editor& ed) {
    if (ed.map.width <= 0) {
        ImGui::TextUnformatted("Paint needs a map at least one tile wide (MAPSIZE)");
        return;
    }
    MapCell cell;
    if (!pointedCell(ed, &cell)) {
        ImGui::TextUnformatted("");  // The line stays, so that the lines below it stay too
        return;
    }
    const std::string& name = DCellName(ed.map, DCellIndex(DPaintGrid(ed.map), cell));
    ImGui::TextUnformatted(DDescribeCell(cell, name).c_str());
}

void toolsWindow(Editor* ed, float left) {
    ImGui::SetNextWindowPos(ImVec2(left, kToolsWindowTop), ImGuiCond_FirstUseEver);
    growToolsWindow(ed);
    ImGui::Begin("Map Editor Tools");
    ImGui::TextUnformatted("Keybinds:");
    ImGui::TextUnformatted("PageDown : Toggle place tile on click");
    if (ImGui::Button("Save level file"))
        saveMap(ed);
    if (!ed->status.empty())
        ImGui::TextUnformatted(ed->status.c_str());
    ImGui::TextUnformatted("Selected tile");
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::BeginCombo("##EditorSelectedTile", ed->selectedTile.c_str())) {
        for (const char* name : kTileNames) {
            const bool isSelected = ed->selectedTile == name;
            if (ImGui::Selectable(name, isSelected)) {
                ed->selectedTile = name;
                SDL_Log("Selected tile: %s", name);
            }
            if (isSelected)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::TextUnformatted("Ctrl+Z : Undo   Ctrl+Y : Redo   Ctrl+S : Save");
    bool paintMode = ed->paintMode;
    if (ImGui::Checkbox("Paint at the pointer (P)", &paintMode))
        togglePaintMode(ed);
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Play (F5)"))
        startPlaying(ed);
    if (ed->paintMode) {
        paintStatus(*ed);
        paintTools(ed);
    }
    measureToolsWindow(ed);
    ImGui::End();
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

// The UI's windows that are (above) or are not "New map" and "Map properties".
void drawUi(const Editor& ed, bool above) {
    ImDrawData* data = ImGui::GetDrawData();
    std::vector<ImDrawList*> lists;
    for (int k = 0; k < data->CmdListsCount; ++k) {
        const bool isAbove = std::find(ed.aboveMap.begin(), ed.aboveMap.end(), data->CmdLists[k]) !=
                             ed.aboveMap.end();
        if (isAbove == above)
            lists.push_back(data->CmdLists[k]);
    }
    ImDrawData part = *data;
    part.CmdLists = lists.data();
    part.CmdListsCount = static_cast<int>(lists.size());
    ImGui_ImplSDLRenderer_RenderDrawData(&part);
}

// Placement mode: the UI first, then the map over it from the window's top-left corner; the
// windows of a new map and of the map's properties above it, so that a map cannot hide them.
void drawPlacementMode(const Editor& ed) {
    drawUi(ed, false);
    if (ed.mapLoaded)
        DRenderMap(&ed.map);
    drawUi(ed, true);
}

// Paint mode: the map through the view with its grid and the pointed cell, the UI above it.
void drawPaintMode(Editor* ed) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const int width = static_cast<int>(size.x);
    const int height = static_cast<int>(size.y);
    // The markers were laid out with the UI frame.
    ed->overview.draw(ed->map, ed->view, width, height, &ed->markers);
    const PaintGrid grid = DPaintGrid(ed->map);
    if (DViewCellSize(ed->view) >= kGridLinesFrom)
        DRenderGridLines(ed->view, grid.columns, grid.rows, width, height, kGridColour);
    const Drag& drag = ed->drag;
    const bool rectangle =
        drag.action == PaintAction::Rectangle || drag.action == PaintAction::EraseRectangle;
    if (rectangle && grid.columns > 0 && grid.rows > 0) {  // What the release will paint
        const MapCell a{std::clamp<int64_t>(drag.from.column, 0, grid.columns - 1),
                        std::clamp<int64_t>(drag.from.row, 0, grid.rows - 1)};
        const MapCell b{std::clamp<int64_t>(drag.last.column, 0, grid.columns - 1),
                        std::clamp<int64_t>(drag.last.row, 0, grid.rows - 1)};
        DRenderCellsOutline(ed->view, a, b, 2, kRectangleColour);
    }
    MapCell cell;
    if (pointedCell(*ed, &cell))
        DRenderCellsOutline(ed->view, cell, cell, 1, kPointerColour);
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

// Play mode: the game's own frame of the map, with its viewport.
void drawPlayFrame(const Editor& ed) {
    DRenderGameFrame(ed.map);
    DPresentGameFrame(ed.playViewport);
}

void drawFrame(Editor* ed) {
    ImGuiIO& io = ImGui::GetIO();
    SDL_RenderSetScale(state.renderer, io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y);
    SDL_SetRenderDrawColor(state.renderer, kBackground.r, kBackground.g, kBackground.b,
                           kBackground.a);
    SDL_RenderClear(state.renderer);
    if (ed->paintMode) {
        drawPaintMode(ed);
    } else {
        drawPlacementMode(*ed);
    }
    SDL_RenderPresent(state.renderer);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Editor: setup, main loop, cleanup
//-----------------------------------------------------------------------------

bool runMapEditor() {
    // Setup SDL
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        printf("Error: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");

    // Setup window and renderer
    SDL_Window* window = SDL_CreateWindow(
        "Dear ImGui SDL2+SDL_Renderer example", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
        1280, 720, static_cast<SDL_WindowFlags>(SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    state.renderer =
        SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (state.renderer == nullptr) {
        SDL_Log("Error creating SDL_Renderer!");
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
        return false;
    }

    // Setup Dear ImGui context, style and backends
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsLight();
    ImGui_ImplSDL2_InitForSDLRenderer(window);
    ImGui_ImplSDLRenderer_Init(state.renderer);

    // Editor state. The overview's textures go before the renderer does.
    auto editor = std::make_unique<Editor>();
    Editor* ed = editor.get();
    ed->window = window;

    DRunBoostrap();

    // Main loop
    while (!ed->done) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            ImGui_ImplSDL2_ProcessEvent(&event);
            handleEvent(ed, event);
        }
        if (ed->playing) {
            ed->playViewport = DStepViewport(SDL_GetKeyboardState(nullptr), ed->playViewport);
        } else {
            panWithKeys(ed);
        }

        // Start the Dear ImGui frame
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        const float rightHalf = io.DisplaySize.x * 0.5f + kWindowMargin;
        ed->fieldHasKeyboard = false;
        ed->aboveMap.clear();
        if (!ed->playing) {  // Play mode hides the UI windows
            mainWindow(ed, rightHalf);
            if (ed->mapLoaded)
                toolsWindow(ed, rightHalf);
            mapWindow(ed, &ed->newMap);
            mapWindow(ed, &ed->properties);
            if (ed->paintMode)
                enemyLabels(ed);
        }
        ImGui::Render();

        // Rendering
        if (ed->playing) {
            drawPlayFrame(*ed);
        } else {
            drawFrame(ed);
        }
    }

    // Cleanup
    editor.reset();
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_DestroyRenderer(state.renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return true;
}
