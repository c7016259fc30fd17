// Index of this file:
// [SECTION] Mouse rule
// [SECTION] Shortcuts
// [SECTION] Paint mode's mouse
// [SECTION] Editor state
// [SECTION] Events
// [SECTION] Windows
// [SECTION] Drawing
// [SECTION] Editor: setup, main loop, cleanup

#include "mapEditor.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <imgui_stdlib.h>  // Required for: ImGui::InputText on std::string

#include <algorithm>  // Required for: std::clamp
#include <cstdio>     // Required for: printf
#include <iterator>   // Required for: std::size
#include <memory>     // Required for: std::unique_ptr
#include <string>     // Required for: std::to_string
#include <utility>    // Required for: std::move

#include "dravel.h"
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
    MapOverview overview{kBackground};
    Drag drag;
    bool pointerInWindow = false;
    int pointerX = 0, pointerY = 0;                // In window pixels, the UI's coordinates
    bool panPressPlain[std::size(kPanKeys)] = {};  // Each pan key pressed without Ctrl or Alt

    // Play mode: the map as the game shows it
    bool playing = false;
    SDL_Rect playViewport = kGameStartViewport;
};

void undoStep(EditHistory* history, Map* map) {
    std::string what;
    if (history->undo(map, &what)) {
        SDL_Log("Undid %s", what.c_str());
    } else {
        SDL_Log("Nothing to undo");
    }
}

void redoStep(EditHistory* history, Map* map) {
    std::string what;
    if (history->redo(map, &what)) {
        SDL_Log("Redid %s", what.c_str());
    } else {
        SDL_Log("Nothing to redo");
    }
}

// "Save level file" and Ctrl+S
void saveMap(Editor* ed) {
    std::string saveError;
    if (DSaveMapToFile(&ed->map, ed->levelPath, &saveError)) {
        ed->status = "Saved to " + ed->levelPath;
    } else {
        ed->status = "Could not save to " + ed->levelPath + ": " + saveError;
    }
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
}

// The cell under the pointer, when the pointer is on the grid and not over a UI window.
bool pointedCell(const Editor& ed, MapCell* cell) {
    if (!ed.paintMode || !ed.pointerInWindow || ImGui::GetIO().WantCaptureMouse)
        return false;
    *cell = DViewScreenToCell(ed.view, ed.pointerX, ed.pointerY);
    return DInGrid(DPaintGrid(ed.map), *cell);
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

// After an undo or a redo: the overview takes the cells a paint step changed, or the whole map.
void showHistoryStep(Editor* ed) {
    if (const PaintChange* change = ed->history.lastPaint()) {
        ed->overview.update(ed->map, change->cells());
    } else {
        ed->overview.invalidate();
    }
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
    if (ed->mapLoaded && !ed->pathFieldHasKeyboard && plain && !key.repeat) {
        if (key.keysym.sym == SDLK_p)
            togglePaintMode(ed);
        if (key.keysym.scancode == SDL_SCANCODE_HOME && ed->paintMode) {
            const MapCell extent = DMapExtent(ed->map.width, ed->map.tiles.size());
            const PaintGrid grid = DPaintGrid(ed->map);
            const ImVec2 size = ImGui::GetIO().DisplaySize;
            ed->view = grid.columns > 0 ? DViewFit(grid.columns, grid.rows, size.x, size.y)
                                        : DViewFit(extent.column, extent.row, size.x, size.y);
        }
    }
    switch (DDecideKey(key.keysym.sym, key.keysym.mod, ed->pathFieldHasKeyboard)) {
        case KeyCommand::Undo:
            endDrag(ed);
            undoStep(&ed->history, &ed->map);
            showHistoryStep(ed);
            break;
        case KeyCommand::Redo:
            endDrag(ed);
            redoStep(&ed->history, &ed->map);
            showHistoryStep(ed);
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
    if (!ed->paintMode || ed->pathFieldHasKeyboard || (SDL_GetModState() & kShortcutModifiers))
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
    }
    ImGui::End();
}

// Paint mode's lines in the tools window: why nothing can be painted, or the pointed cell.
void paintStatus(const Editor& ed) {
    if (ed.map.width <= 0) {
        ImGui::TextUnformatted("Paint needs a map at least one tile wide (MAPSIZE)");
        return;
    }
    MapCell cell;
    if (!pointedCell(ed, &cell))
        return;
    const std::string& name = DCellName(ed.map, DCellIndex(DPaintGrid(ed.map), cell));
    ImGui::TextUnformatted(DDescribeCell(cell, name).c_str());
}

void toolsWindow(Editor* ed, float left) {
    ImGui::SetNextWindowPos(ImVec2(left, kToolsWindowTop), ImGuiCond_FirstUseEver);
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
    if (ed->paintMode)
        paintStatus(*ed);
    ImGui::End();
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

// Placement mode: the UI first, then the map over it from the window's top-left corner.
void drawPlacementMode(const Editor& ed) {
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    if (ed.mapLoaded)
        DRenderMap(&ed.map);
}

// Paint mode: the map through the view with its grid and the pointed cell, the UI above it.
void drawPaintMode(Editor* ed) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const int width = static_cast<int>(size.x);
    const int height = static_cast<int>(size.y);
    ed->overview.draw(ed->map, ed->view, width, height);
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
        if (!ed->playing) {  // Play mode hides the UI windows
            mainWindow(ed, rightHalf);
            if (ed->mapLoaded)
                toolsWindow(ed, rightHalf);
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
