// Index of this file:
// [SECTION] Editor state
// [SECTION] New maps, the map's properties and enemies
// [SECTION] Paint mode's drags
// [SECTION] Modes

#include "editorState.h"

#include "editorFileWindows.h"
#include "enemies.h"

#include <chrono>      // Required for: std::chrono::steady_clock
#include <filesystem>  // Required for: std::filesystem::path, std::filesystem::current_path
#include <new>         // Required for: std::bad_alloc
#include <string>      // Required for: std::to_string
#include <utility>     // Required for: std::move

#include "stateFolder.h"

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
    ed->status.clear();
    DNote(ed, ed->history.undo(&ed->map, &what) ? "Undid " + what : "Nothing to undo");
}

void DRedoStep(Editor* ed) {
    std::string what;
    ed->status.clear();
    DNote(ed, ed->history.redo(&ed->map, &what) ? "Redid " + what : "Nothing to redo");
}

void DShowStep(Editor* ed, const std::string& more) {
    ed->status.clear();  // The last load's or save's outcome, now behind this step
    ed->message = ed->history.lastStep() + more;
}

void DNoteStep(Editor* ed, const std::string& more) {
    DShowStep(ed, more);
    SDL_Log("%s", ed->message.c_str());
}

std::string DReplacedMessage(const std::string& path, bool undoable) {
    const std::string what = path.empty() ? "Replaced unsaved changes to a map with no path"
                                          : "Replaced unsaved changes to " + path;
    return what +
           (undoable ? ": Ctrl+Z brings them back" : ": too large for the undo history to keep");
}

namespace {

// What a load or a new map is about to replace: unsaved work on a map the user has seen.
struct Replaced {
    bool unsaved;
    std::string path;
};
Replaced replacing(const Editor& ed) {
    return Replaced{ed.mapLoaded && ed.history.unsaved(), ed.history.path()};
}

// After the load or the new map: the unsaved work it replaced said in the tools window and the
// log, before what the load itself has to say. (Undo keeps it unless the history's bound made
// it drop that very step, and with it every step before.)
void sayReplaced(Editor* ed, const Replaced& replaced) {
    if (!replaced.unsaved)
        return;
    const std::string line = DReplacedMessage(replaced.path, ed->history.undoCount() > 0);
    SDL_Log("%s", line.c_str());
    ed->status = ed->status.empty() ? line : line + "; " + ed->status;
    ed->message = ed->status;
}

}  // namespace

// "Save level file" and Ctrl+S
bool DSaveEditorMap(Editor* ed) {
    std::string saveError;
    const bool saved = DSaveMapToFile(&ed->map, ed->levelPath, &saveError);
    if (saved) {
        ed->status = "Saved to " + ed->levelPath;
        ed->history.saved(ed->levelPath);
        DRememberFile(ed, ed->levelPath);
    } else {
        ed->status = "Could not save to " + ed->levelPath + ": " + saveError;
    }
    ed->message = ed->status;
    return saved;
}

void DLoadEditorMap(Editor* ed) {
    std::string readError;
    const Replaced replaced = replacing(*ed);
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
        DRememberFile(ed, ed->levelPath);
    }
    ed->message = ed->status.empty() ? "Loaded " + ed->levelPath : ed->status;
    sayReplaced(ed, replaced);
}

// At start: the unsaved work the last run in this working directory left, as one step whose
// undo gives the map as its file holds it. A file changed on disk since is not written over
// unasked: the work comes back without a path.
void DRestoreUnsavedWork(Editor* ed) {
    ed->history.observe(&ed->recovery);
    std::error_code failed;
    const std::string directory = std::filesystem::current_path(failed).string();
    const std::string folder = failed ? "" : DStateFolder();
    if (folder.empty()) {
        ed->recovery.start("", "", false);
        return;
    }
    const std::string recordPath = ed->recovery.claim(folder, directory);
    if (recordPath.empty()) {  // No slot to be had: the others are other editors'
        ed->recovery.start("", "", false);
        DNote(ed, "Cannot keep unsaved work in " + folder + ": " +
                      std::to_string(RecoveryRecord::kSlots) + " other editors keep theirs there");
        return;
    }
    RecoveredWork work;
    std::string reason;
    const bool restored = DReadRecovery(recordPath, &work, &reason) && work.directory == directory;
    if (!reason.empty())
        SDL_Log("Cannot restore unsaved work from %s: %s", recordPath.c_str(), reason.c_str());
    ed->recovery.start(folder, directory, restored);
    if (!restored)
        return;
    const std::string named = work.path.empty() ? "the map without a path" : work.path;
    std::string line = "Restored unsaved changes to " + named;
    if (DFileIdentity(work.path) != work.file) {
        line += " as a map without a path: " + work.path + " changed on disk since";
    } else if (!work.path.empty()) {
        ed->levelPath = work.path;
        ed->map = DLoadMapFromFile(work.path);
        ed->history.saved(work.path);
    }
    ed->history.restore(&ed->map, std::move(work.map), named);
    ed->mapLoaded = true;
    ed->view = PaintView{};
    DMapReshaped(ed);
    ed->status = line;
    DNote(ed, line);
}

namespace {

uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

void DKeepUnsavedWork(Editor* ed) {
    // A drag's cells are in the map before its step is: no snapshot takes them meanwhile.
    ed->recovery.update(ed->map, ed->history, nowMs(), ed->drag.action != PaintAction::None);
    std::string problem;
    if (ed->recovery.takeProblem(&problem)) {
        ed->status = problem;
        DNote(ed, problem);
    }
}

void DFinishUnsavedWork(Editor* ed) {
    DEndDrag(ed);  // A stroke under way is work too
    ed->recovery.finish(ed->map, ed->history);
    ed->history.observe(nullptr);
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
    DCloseFileWindows(ed);
    window->open = window->appearing = true;
    window->problem.clear();
    RoomTexts& texts = window->texts;
    if (window == &ed->newMap) {
        window->file = DNewMapPath(ed->levelPath, DPathExists);
        window->fileQuestion = ReplaceQuestion{};
        texts.size = "20x15";
        texts.scale = "1x1";
        texts.name = window->openedName = std::filesystem::path(window->file).stem().string();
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
    const bool made = window == &ed->newMap;
    const RoomProblem problem = made ? DRoomFromTexts(window->texts, &room)
                                     : DPropertiesFromTexts(window->texts, ed->map, &room);
    if (made && problem.reason.empty())
        room.name = DNewMapName(room.name, window->openedName, window->file);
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
    // The new map's file: one that holds another map is taken only at the second Enter.
    if (made &&
        !DMayReplace(&window->fileQuestion, window->file, DHoldsOtherFile(window->file, ""))) {
        window->problem = window->file + " exists: Enter again makes it the new map's file";
        window->appearing = true;  // For the Enter that answers
        return;
    }
    DEndDrag(ed);
    const Replaced replaced = made ? replacing(*ed) : Replaced{false, ""};
    try {
        if (made) {
            ed->history.newMap(&ed->map, DMakeRoom(room), window->file);
            ed->levelPath = window->file;  // Ctrl+S never writes over the map open before
            ed->mapLoaded = true;
            ed->view = PaintView{};  // As a load
            DNoteStep(ed);
        } else if (ed->history.properties(&ed->map, room)) {
            DNoteStep(ed, DOutsideText(ed->map));
        }
    } catch (const std::bad_alloc&) {
        window->problem = DRoomTooLarge(window->texts.size);
        return;
    }
    sayReplaced(ed, replaced);
    DMapReshaped(ed);
    window->open = false;
    if (made && !ed->paintMode)
        DTogglePaintMode(ed);  // Where the UI windows stay above the map
}

std::string DOutsideText(const Map& map) {
    const PaintGrid grid = DPaintGrid(map);
    std::size_t outside = 0;
    for (const std::string& enemy : map.enemies)
        outside += DEnemyOutside(enemy, grid.columns, grid.rows);
    if (outside == 0)
        return "";
    return ", " + std::to_string(outside) + (outside == 1 ? " enemy" : " enemies") +
           " now outside the grid";
}

std::string DOnCellText(const Map& map, MapCell cell) {
    const PaintGrid grid = DPaintGrid(map);
    std::size_t here = 0;
    for (const std::string& enemy : map.enemies) {
        EnemyPlace place;
        here += DEnemyPlace(enemy, grid.columns, grid.rows, &place) &&
                place.cell.column == cell.column && place.cell.row == cell.row;
    }
    return here > 1 ? " (" + std::to_string(here) + " enemies on this cell)" : "";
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
            ed->history.paint(ed->map, std::move(drag.change), false)) {
            if (shown)
                ed->overviewRevision = ed->history.revision();
            DNoteStep(ed);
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
