// The editor's state, and the operations that both its event handling and its windows call:
// the record of one editor run (the window, the path field, the map and its history, paint
// mode's view and drag, the windows' fields, the last message) and what changes it as a whole
// (a load, a save, an undo, a new map, a mode switched).
#pragma once

#include <SDL.h>
#include <imgui.h>  // Required for: ImVec2, ImDrawList

#include <cstddef>   // Required for: std::size_t
#include <iterator>  // Required for: std::size
#include <string>
#include <vector>

#include "dravel.h"
#include "editHistory.h"
#include "editorTools.h"
#include "editorFiles.h"
#include "enemyMarkers.h"
#include "map.h"
#include "mapOverview.h"
#include "mapRoom.h"
#include "paint.h"
#include "recovery.h"
#include "view.h"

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
    std::string problem{};           // Why the last Create or Apply was refused
    std::string file{};              // "New map" only: the path the map takes,
    std::string openedName{};        // the name the window opened with,
    ReplaceQuestion fileQuestion{};  // and whether it asked about a file there
};

// What a mouse press does in paint mode (DDecidePaintPress), and so which drag it starts.
enum class PaintAction { None, Stroke, Erase, Rectangle, EraseRectangle, Fill, Pick, Pan };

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
    uint64_t overviewRevision = 0;     // The history's revision that the overview shows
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
    DesignTools tools;  // Paint mode's palette, selection, stamp, outline and grid lines

    FileWindows files;        // "Save as", "Open map" and the recent files
    RecoveryRecord recovery;  // The unsaved work, kept for the next start
};

// The labels of the map windows' fields, in RoomField's order.
const char* const kFieldLabels[] = {"Size", "Scale", "Name", "Author", "Version"};
const char* const kFileLabel = "File";  // "New map"'s last field

// ---- The editor as a whole (the drawing ones need state.renderer) ----
bool DTyping(const Editor& ed);  // A text field has the keyboard: keys are its letters
void DNote(Editor* ed, const std::string& line);  // Logs a line and shows it as the last message
void DUndoStep(Editor* ed);                       // Ctrl+Z, said in the message line
void DRedoStep(Editor* ed);                       // Ctrl+Y, said in the message line
bool DSaveEditorMap(Editor* ed);  // "Save level file" and Ctrl+S; false when it was not written
void DLoadEditorMap(Editor* ed);  // "Load .map file": the path field's map
// A step just made: the history's words for it ("Painted 12 cells with WALL") and more, logged
// and shown in place of the last message and of the last load's or save's outcome.
void DNoteStep(Editor* ed, const std::string& more = "");
void DShowStep(Editor* ed, const std::string& more = "");  // The same, not logged
// "Replaced unsaved changes to PATH: Ctrl+Z brings them back", or why it cannot.
std::string DReplacedMessage(const std::string& path, bool undoable);
// What a resize adds to its words: ", 4 enemies now outside the grid", or "" when none is.
std::string DOutsideText(const Map& map);
// What adding an enemy on cell adds: " (2 enemies on this cell)", or "" when it is alone there.
std::string DOnCellText(const Map& map, MapCell cell);
// ---- Unsaved work kept across quits and crashes (recovery.h) ----
// At start: the unsaved work the last run in this working directory left, as one step.
void DRestoreUnsavedWork(Editor* ed);
void DKeepUnsavedWork(Editor* ed);    // Once a frame: the record brought up to date
void DFinishUnsavedWork(Editor* ed);  // At quit: the record complete, or removed
// The cell under the pointer, when the pointer is on the grid and not over a UI window.
bool DPointedCell(const Editor& ed, MapCell* cell);

// ---- New maps and the map's properties ----
std::string* DFieldText(RoomTexts* texts, RoomField field);  // The window's text of field
// Opens "New map" with its defaults, or "Map properties" with the map's values; one at a time.
void DOpenMapWindow(Editor* ed, MapFieldsWindow* window);
void DCloseMapWindows(Editor* ed);
// After the map was replaced or reshaped: nothing of the old one is drawn or dragged.
void DMapReshaped(Editor* ed);
// "Create" or "Apply", or Enter in a field: the map made or changed, or the reason why not.
void DTakeMapWindow(Editor* ed, MapFieldsWindow* window);

// ---- Paint mode, its drags, the enemy tool and play mode ----
void DToggleEnemyTool(Editor* ed);  // E
void DTogglePaintMode(Editor* ed);  // P and the checkbox
// A paint that would grow the tile list past what memory holds is refused whole: the map is
// put back as it was, and the tools window and the log say why. True when it was refused.
bool DRefusePaint(Editor* ed, PaintChange* change);
// The overview brought up to the history's revision: every step that changes tiles is shown by
// it, whatever its kind. (A drag in progress is no step yet: DShowStroke shows it.)
void DSyncOverview(Editor* ed);
void DShowStroke(Editor* ed);  // Hands the overview the cells the drag painted since it looked
void DEndDrag(Editor* ed);  // Ends a drag: a stroke becomes a step, a rectangle is painted as one
// F5 and the button "Play (F5)": the window shows the map as the game does, through the game's
// own frame and viewport keys, until F5 or Escape. The map, the view, the history and the
// selected tile wait as they are.
void DStartPlaying(Editor* ed);
void DStopPlaying(Editor* ed);
