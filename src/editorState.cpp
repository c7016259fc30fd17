// Index of this file:
// [SECTION] Editor state
// [SECTION] New maps, the map's properties and enemies
// [SECTION] Paint mode's drags
// [SECTION] Modes

#include "editorState.h"

#include <filesystem>  // Required for: std::filesystem::path
#include <new>         // Required for: std::bad_alloc
#include <string>      // Required for: std::to_string
#include <utility>     // Required for: std::move

//-----------------------------------------------------------------------------
// [SECTION] Editor state
//-----------------------------------------------------------------------------

// Whether a text field has the keyboard: keys are then its letters.
bool DTyping(const Editor& ed) {
    return ed.pathFieldHasKeyboard || ed.fieldHasKeyboard;
}

// Logs a line and shows it as the last message.
void DNote(Editor* ed, const std::string& line) {
    SDL_Log("%s", line.c_str());
    ed->message = line;
}

void DUndoStep(Editor* ed) {
    std::string what;
    DNote(ed, ed->history.undo(&ed->map, &what) ? "Undid " + what : "Nothing to undo");
}

void DRedoStep(Editor* ed) {
    std::string what;
    DNote(ed, ed->history.redo(&ed->map, &what) ? "Redid " + what : "Nothing to redo");
}

// "Save level file" and Ctrl+S
void DSaveEditorMap(Editor* ed) {
    std::string saveError;
    if (DSaveMapToFile(&ed->map, ed->levelPath, &saveError)) {
        ed->status = "Saved to " + ed->levelPath;
        ed->history.saved(ed->levelPath);
    } else {
        ed->status = "Could not save to " + ed->levelPath + ": " + saveError;
    }
    ed->message = ed->status;
}

void DLoadEditorMap(Editor* ed) {
    std::string readError;
    ed->history.load(&ed->map, DLoadMapFromFile(ed->levelPath, &readError), ed->levelPath);
    ed->mapLoaded = true;
    ed->view = PaintView{};  // Every load starts where the placement view has the map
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
bool DPointedCell(const Editor& ed, MapCell* cell) {
    if (!ed.paintMode || !ed.pointerInWindow || ImGui::GetIO().WantCaptureMouse)
        return false;
    *cell = DViewScreenToCell(ed.view, ed.pointerX, ed.pointerY);
    return DInGrid(DPaintGrid(ed.map), *cell);
}

//-----------------------------------------------------------------------------
// [SECTION] New maps, the map's properties and enemies
//-----------------------------------------------------------------------------

std::string* DFieldText(RoomTexts* texts, RoomField field) {
    std::string* const fields[] = {&texts->size, &texts->scale, &texts->name, &texts->author,
                                   &texts->version};
    return fields[static_cast<int>(field)];
}

namespace {

std::string pairText(int32_t first, int32_t second) {
    return std::to_string(first) + "x" + std::to_string(second);
}

}  // namespace

// Opens "New map" with its defaults, or "Map properties" with the map's values; one at a time.
void DOpenMapWindow(Editor* ed, MapFieldsWindow* window) {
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

void DCloseMapWindows(Editor* ed) {
    ed->newMap.open = ed->properties.open = false;
}

// After the map was replaced or reshaped: nothing of the old one is drawn or dragged.
void DMapReshaped(Editor* ed) {
    ed->enemyPressed = false;
    ed->tools.hasSelection = ed->tools.selecting = false;
}

// "Create" or "Apply", or Enter in a field: the map made or changed, or the reason why not.
void DTakeMapWindow(Editor* ed, MapFieldsWindow* window) {
    RoomOptions room;
    const RoomProblem problem = DRoomFromTexts(window->texts, &room);
    if (!problem.reason.empty()) {
        const RoomField field = problem.field;
        window->problem = std::string(kFieldLabels[static_cast<int>(field)]) + ": " +
                          (field == RoomField::Size || field == RoomField::Scale
                               ? problem.reason
                               : "'" + *DFieldText(&window->texts, field) + "' " + problem.reason);
        return;
    }
    // Refused before the list is asked for: the system may grant a list it cannot back.
    if (!DTilesFitInMemory(static_cast<uint64_t>(room.width) *
                           static_cast<uint64_t>(room.height))) {
        window->problem = DRoomTooLarge(window->texts.size);
        return;
    }
    DEndDrag(ed);
    try {
        if (window == &ed->newMap) {
            ed->history.newMap(&ed->map, DMakeRoom(room), ed->levelPath);
            ed->mapLoaded = true;
            ed->view = PaintView{};  // As a load
            ed->status.clear();
            DNote(ed, "New map " + pairText(room.width, room.height));
        } else if (ed->history.properties(&ed->map, room)) {
            DNote(ed, "Changed the map's properties");
        }
    } catch (const std::bad_alloc&) {
        window->problem = DRoomTooLarge(window->texts.size);
        return;
    }
    DMapReshaped(ed);
    window->open = false;
}

void DToggleEnemyTool(Editor* ed) {
    ed->enemyTool = !ed->enemyTool;
    if (ed->enemyTool)
        DSelectToolOff(ed);  // The two tools take the same clicks
    ed->enemyPressed = false;
    SDL_Log(ed->enemyTool ? "Enemy tool on" : "Enemy tool off");
}

//-----------------------------------------------------------------------------
// [SECTION] Paint mode's drags
//-----------------------------------------------------------------------------

// A paint that would grow the tile list past what memory holds is refused whole: the map is
// put back as it was, and the tools window and the log say why. True when it was refused.
bool DRefusePaint(Editor* ed, PaintChange* change) {
    if (change->refusedTiles() == 0)
        return false;
    change->undo(&ed->map);
    ed->overview.update(ed->map, change->cells());
    ed->status = "Cannot paint: the map would need " + std::to_string(change->refusedTiles()) +
                 " tiles, more than memory can hold";
    SDL_Log("%s", ed->status.c_str());
    return true;
}

void DSyncOverview(Editor* ed) {
    const uint64_t revision = ed->history.revision();
    if (revision == ed->overviewRevision)
        return;
    // One step since the overview last looked: its cells, or nothing, or the whole map; more
    // than one, the whole map.
    if (revision != ed->overviewRevision + 1) {
        ed->overview.invalidate();
    } else if (const PaintChange* change = ed->history.lastPaint()) {
        ed->overview.update(ed->map, change->cells());
    } else if (const RegionChange* region = ed->history.lastRegion()) {
        ed->overview.update(ed->map, region->tileIndices());
    } else if (!ed->history.lastKeptTiles()) {
        ed->overview.invalidate();
    }
    ed->overviewRevision = revision;
}

// Hands the overview the cells the drag's stroke painted since it last looked.
void DShowStroke(Editor* ed) {
    const std::vector<uint64_t>& cells = ed->drag.change.cells();
    if (ed->drag.shown == cells.size())
        return;
    ed->overview.update(ed->map,
                        std::vector<uint64_t>(cells.begin() + ed->drag.shown, cells.end()));
    ed->drag.shown = cells.size();
}

// Ends a drag: a stroke becomes a step, a rectangle is painted as one.
void DEndDrag(Editor* ed) {
    Drag& drag = ed->drag;
    const PaintGrid grid = DPaintGrid(ed->map);
    if (drag.action == PaintAction::Rectangle || drag.action == PaintAction::EraseRectangle)
        (ed->tools.outline ? DPaintRectangleOutline : DPaintRectangle)(&ed->map, &drag.change, grid,
                                                                       drag.from, drag.last);
    if (drag.action != PaintAction::Pan && drag.action != PaintAction::None) {
        // A stroke hands the overview its cells as it paints them; a rectangle leaves them to
        // the step.
        const bool shown = drag.shown == drag.change.cells().size();
        if (!DRefusePaint(ed, &drag.change) &&
            ed->history.paint(ed->map, std::move(drag.change), false) && shown) {
            ed->overviewRevision = ed->history.revision();
        }
    }
    drag = Drag{};
}

//-----------------------------------------------------------------------------
// [SECTION] Modes
//-----------------------------------------------------------------------------

void DTogglePaintMode(Editor* ed) {
    DEndDrag(ed);
    ed->enemyPressed = false;
    ed->paintMode = !ed->paintMode;
    SDL_Log(ed->paintMode ? "Paint mode on" : "Paint mode off");
}

// F5 and the button "Play (F5)": the window shows the map as the game does, through the game's
// own frame and viewport keys, until F5 or Escape. The map, the view, the history and the
// selected tile wait as they are.
void DStartPlaying(Editor* ed) {
    DEndDrag(ed);
    ed->playing = true;
    ed->playViewport = kGameStartViewport;
    ed->pathFieldHasKeyboard = false;  // Hidden, the field lets the keyboard go
    SDL_Log("Playing the map");
}

void DStopPlaying(Editor* ed) {
    ed->playing = false;
    SDL_RenderSetViewport(state.renderer, nullptr);  // The editor draws on the whole window
    SDL_Log("Back to editing");
}
