// The editor's handling of events, driven with SDL events on an editor state, without a window
// or a display: the UI library's context is there for its questions, with no frame drawn.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "editorEvents.h"
#include "editorState.h"
#include "log_capture.h"
#include "mapRegion.h"

namespace {

// The event starts zeroed, so what isn't set here stays 0. Modifiers travel in the event alone:
// SDL's own modifier state is untouched, which is why the Shift drag in the outline test has to
// set that separately.
SDL_Event keyDown(SDL_Keycode key, SDL_Scancode scancode, Uint16 modifiers = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = modifiers;
    return event;
}

SDL_Event button(Uint32 type, Uint8 which, int x, int y) {
    SDL_Event event{};
    event.type = type;
    event.button.button = which;
    event.button.x = x;
    event.button.y = y;
    return event;
}

// Only the position is filled in. The state field stays 0 and names no held button, so in these
// tests a drag rests on the press handled before the motion.
SDL_Event motion(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

// An editor with a loaded 4x3 map of WALL, and the UI library's context for its questions.
class EditorEvents : public ::testing::Test {
protected:
    // The context has to exist before the first event is handled, since handling may ask the UI
    // library questions.
    void SetUp() override {
        ImGui::CreateContext();
        ed = std::make_unique<Editor>();
        Map map;
        map.width = 4;
        map.height = 3;
        // Tiles lie row by row, so cell (c, r) is tile r * 4 + c: cell (3, 2) is tile 11, the last
        // one.
        map.tiles.assign(12, "WALL");
        // Loading through the history makes the load an undoable step. Each test therefore starts
        // with an undo count of 1, not 0.
        ed->history.load(&ed->map, map, "maps/a.map");
        ed->levelPath = "maps/a.map";
        ed->mapLoaded = true;
    }
    // The reverse of SetUp: the editor goes first, so its destruction still has a context.
    void TearDown() override {
        ed.reset();
        ImGui::DestroyContext();
    }
    // Calls the handler directly, with no SDL queue in between, so a test can check the result on
    // its next line.
    void handle(const SDL_Event& event) { DHandleEditorEvent(ed.get(), event); }

    // A pointer, so that the editor can be built after the context and destroyed before it. A
    // plain member would be constructed before SetUp runs.
    std::unique_ptr<Editor> ed;
};

}  // namespace

TEST_F(EditorEvents, PlacementModeAppendsAndRemovesOnlyWhileItIsOn) {
    LogCapture log;
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10));
    EXPECT_EQ(ed->map.tiles.size(), 12u) << "placement mode is off";
    handle(keyDown(SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN));
    EXPECT_TRUE(ed->placeOnClick);
    // The whole log is compared, so the ignored click before the key must have logged nothing.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Got key down", "Toggled place tile on click"}));
    ed->selectedTile = "FLOOR";
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10));
    ASSERT_EQ(ed->map.tiles.size(), 13u);
    EXPECT_EQ(ed->map.tiles.back(), "FLOOR");
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 10));
    // The first right click takes the FLOOR just placed, this one a WALL of the loaded map: 13 - 2
    // = 11.
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 10));
    EXPECT_EQ(ed->map.tiles.size(), 11u);
    // Page Down toggles also while a text field has the keyboard.
    ed->pathFieldHasKeyboard = true;
    handle(keyDown(SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN));
    EXPECT_FALSE(ed->placeOnClick);
}

TEST_F(EditorEvents, ShortcutsUndoAndRedoTheMapButLeaveATextFieldItsKeys) {
    ed->placeOnClick = true;
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10));
    ASSERT_EQ(ed->map.tiles.size(), 13u);
    // Set by hand, as no frame is drawn in which a field could take the keyboard.
    ed->pathFieldHasKeyboard = true;
    handle(keyDown(SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL));
    EXPECT_EQ(ed->map.tiles.size(), 13u) << "Ctrl+Z is the field's own";
    ed->pathFieldHasKeyboard = false;
    handle(keyDown(SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL));
    EXPECT_EQ(ed->map.tiles.size(), 12u);
    EXPECT_EQ(ed->message, "Undid placing WALL");
    handle(keyDown(SDLK_y, SDL_SCANCODE_Y, KMOD_LCTRL));
    EXPECT_EQ(ed->map.tiles.size(), 13u);
    EXPECT_EQ(ed->message, "Redid placing WALL");
    // Undoing the load brings back the empty map and its empty path.
    handle(keyDown(SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL));
    // The undo before this one took back the redone placement; this one takes back the load from
    // SetUp.
    handle(keyDown(SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL));
    EXPECT_EQ(ed->map, Map{});
    EXPECT_EQ(ed->levelPath, "");
}

TEST_F(EditorEvents, APaintDragIsOneStepAndPlayModeTakesTheKeys) {
    handle(keyDown(SDLK_p, SDL_SCANCODE_P));
    ASSERT_TRUE(ed->paintMode);
    ed->selectedTile = "FLOOR";
    // The view starts with cells of 32 pixels from the window's top-left corner.
    handle(motion(16, 16));
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 16, 16));
    // One motion jumps from column 0 to column 3 (x = 112). The count of 4 shows that the cells
    // skipped in between are painted too.
    handle(motion(3 * 32 + 16, 16));
    EXPECT_EQ(ed->drag.change.count(), 4u) << "the stroke paints as it goes";
    handle(button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 3 * 32 + 16, 16));
    EXPECT_EQ(ed->drag.action, PaintAction::None);
    EXPECT_EQ(std::vector<std::string>(ed->map.tiles.begin(), ed->map.tiles.begin() + 4),
              std::vector<std::string>(4, "FLOOR"));
    // The stroke enters the history as a single step, however many cells it covered.
    EXPECT_EQ(ed->history.undoCount(), 2u) << "the load and the stroke";
    EXPECT_EQ(ed->overviewRevision, ed->history.revision()) << "the overview has the stroke";

    handle(keyDown(SDLK_F5, SDL_SCANCODE_F5));
    ASSERT_TRUE(ed->playing);
    // Outside play mode P would leave paint mode and Ctrl+Z would take back the stroke, so an
    // unchanged mode and undo count show that neither key reached the editor.
    handle(keyDown(SDLK_p, SDL_SCANCODE_P));
    handle(keyDown(SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL));
    EXPECT_TRUE(ed->paintMode) << "while playing, the keys are the game's";
    EXPECT_EQ(ed->history.undoCount(), 2u);
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 16, 16));
    EXPECT_EQ(ed->drag.action, PaintAction::None) << "nor has the game a use for the mouse";
    handle(keyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(ed->playing);

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    handle(quit);
    EXPECT_TRUE(ed->done);
}

namespace {

// The middle of cell (c, r) in the view paint mode starts with.
int px(int64_t cell) {
    // Cells are square and the view starts at the corner, so this serves columns and rows alike:
    // cell 3 gives 3 * 32 + 16 = 112.
    return static_cast<int>(cell * 32 + 16);
}

}  // namespace

TEST_F(EditorEvents, TheSelectToolSelectsWithoutPaintingAndDeleteErasesAsOneStep) {
    LogCapture log;
    handle(keyDown(SDLK_p, SDL_SCANCODE_P));
    ed->pathFieldHasKeyboard = true;
    handle(keyDown(SDLK_r, SDL_SCANCODE_R));
    EXPECT_FALSE(ed->tools.selectTool) << "R is the text field's letter";
    ed->pathFieldHasKeyboard = false;
    handle(keyDown(SDLK_r, SDL_SCANCODE_R));
    ASSERT_TRUE(ed->tools.selectTool);
    ed->selectedTile = "FLOOR";
    handle(motion(px(1), px(0)));
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, px(1), px(0)));
    handle(motion(px(3), px(1)));
    handle(button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, px(3), px(1)));
    // Both corner cells count: columns 1 to 3 and rows 0 to 1 make 3x2.
    EXPECT_EQ(ed->message, "Selected 3x2 cells");
    EXPECT_EQ(ed->map.tiles, std::vector<std::string>(12, "WALL")) << "nothing painted";
    EXPECT_EQ(ed->history.undoCount(), 1u);
    handle(keyDown(SDLK_DELETE, SDL_SCANCODE_DELETE));
    EXPECT_EQ(ed->message, "Erased 3x2 cells");
    // An erased cell becomes an empty name and is not taken out of the list, so the others keep
    // their places. The selection covers tiles 1 to 3 and 5 to 7.
    const std::vector<std::string> erased = {"WALL", "", "",     "",     "WALL", "",
                                             "",     "", "WALL", "WALL", "WALL", "WALL"};
    EXPECT_EQ(ed->map.tiles, erased);
    handle(keyDown(SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL));
    EXPECT_EQ(ed->message, "Undid erasing 3x2 cells");
    EXPECT_EQ(ed->map.tiles, std::vector<std::string>(12, "WALL"));
    // The enemy tool and the select tool take the same clicks: one turns the other off.
    handle(keyDown(SDLK_e, SDL_SCANCODE_E));
    EXPECT_TRUE(ed->enemyTool);
    EXPECT_FALSE(ed->tools.selectTool);
    handle(keyDown(SDLK_r, SDL_SCANCODE_R));
    EXPECT_FALSE(ed->enemyTool);
    EXPECT_TRUE(ed->tools.selectTool);
    handle(keyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(ed->tools.hasSelection);
    EXPECT_EQ(ed->message, "Selection cleared");
    // Each line is looked for anywhere in the log, so neither their order nor other lines between
    // them matter.
    const std::vector<std::string> lines = log.lines();
    for (const char* line : {"Select tool on", "Enemy tool on", "Select tool off"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST_F(EditorEvents, AStampPastesOnEachClickUntilARightClickAndOutlinesPaintTheBorder) {
    handle(keyDown(SDLK_p, SDL_SCANCODE_P));
    std::string problem;
    ASSERT_TRUE(DReadStamp("MAPSIZE 2x2\nTILE A\nTILE B\nTILE C\nTILE D\nENEMY imp_1_1\n",
                           &ed->tools.stamp, &problem));
    ed->tools.stamping = true;  // As Ctrl+V leaves it with that text on the clipboard
    handle(motion(px(3), px(2)));
    // Cell (3, 2) is the grid's last, so only the stamp's top-left tile A fits, on tile 11. The
    // enemy at (1, 1) in the stamp would land on (4, 3) and is left out.
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, px(3), px(2)));
    EXPECT_EQ(ed->message, "Pasted 1x1 cells at 3, 2") << "the rest cut off at the grid";
    // The stamp is still held after the first paste. Here A and B go to tiles 0 and 1, C and D to
    // tiles 4 and 5, one row down.
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, px(0), px(0)));
    EXPECT_EQ(ed->message, "Pasted 2x2 cells at 0, 0");
    EXPECT_EQ(std::vector<std::string>(ed->map.tiles.begin(), ed->map.tiles.begin() + 6),
              (std::vector<std::string>{"A", "B", "WALL", "WALL", "C", "D"}));
    EXPECT_EQ(ed->map.tiles[11], "A");
    EXPECT_EQ(ed->map.enemies, std::vector<std::string>{"imp_1_1"}) << "off the grid at 4, 3";
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, px(1), px(1)));
    EXPECT_FALSE(ed->tools.stamping);
    EXPECT_EQ(ed->message, "Stamp dropped");
    // Dropping the stamp is no step of its own, so this undo reaches the latest paste.
    handle(keyDown(SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL));
    EXPECT_EQ(ed->message, "Undid pasting 2x2 cells");
    handle(keyDown(SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL));
    EXPECT_EQ(ed->message, "Undid pasting 1x1 cells");
    EXPECT_EQ(ed->map.tiles, std::vector<std::string>(12, "WALL"));

    handle(keyDown(SDLK_o, SDL_SCANCODE_O));
    EXPECT_EQ(ed->message, "Outline rectangles on");
    ed->selectedTile = "FLOOR";
    // SDL's mouse events carry no modifiers, so Shift is set in SDL's global state. It has to be
    // put back after the drag, or later events and tests would still see it held.
    SDL_SetModState(KMOD_LSHIFT);
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, px(0), px(0)));
    handle(motion(px(3), px(2)));
    handle(button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, px(3), px(2)));
    SDL_SetModState(KMOD_NONE);
    std::vector<std::string> border(12, "FLOOR");
    // The rectangle spans the whole 4x3 grid, so its inside is just row 1, columns 1 and 2: tiles
    // 5 and 6.
    border[5] = border[6] = "WALL";
    EXPECT_EQ(ed->map.tiles, border);
    handle(keyDown(SDLK_g, SDL_SCANCODE_G));
    EXPECT_FALSE(ed->tools.gridLines);
    EXPECT_EQ(ed->message, "Grid lines off");
}
