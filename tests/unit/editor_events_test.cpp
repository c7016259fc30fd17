// The editor's handling of events, driven with SDL events on an editor state, without a window
// or a display: the UI library's context is there for its questions, with no frame drawn.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "editorEvents.h"
#include "editorState.h"
#include "log_capture.h"

namespace {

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
    void SetUp() override {
        ImGui::CreateContext();
        ed = std::make_unique<Editor>();
        Map map;
        map.width = 4;
        map.height = 3;
        map.tiles.assign(12, "WALL");
        ed->history.load(&ed->map, map, "maps/a.map");
        ed->levelPath = "maps/a.map";
        ed->mapLoaded = true;
    }
    void TearDown() override {
        ed.reset();
        ImGui::DestroyContext();
    }
    void handle(const SDL_Event& event) { DHandleEditorEvent(ed.get(), event); }

    std::unique_ptr<Editor> ed;
};

}  // namespace

TEST_F(EditorEvents, PlacementModeAppendsAndRemovesOnlyWhileItIsOn) {
    LogCapture log;
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10));
    EXPECT_EQ(ed->map.tiles.size(), 12u) << "placement mode is off";
    handle(keyDown(SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN));
    EXPECT_TRUE(ed->placeOnClick);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Got key down", "Toggled place tile on click"}));
    ed->selectedTile = "FLOOR";
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10));
    ASSERT_EQ(ed->map.tiles.size(), 13u);
    EXPECT_EQ(ed->map.tiles.back(), "FLOOR");
    handle(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 10));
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
    handle(motion(3 * 32 + 16, 16));
    EXPECT_EQ(ed->drag.change.count(), 4u) << "the stroke paints as it goes";
    handle(button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 3 * 32 + 16, 16));
    EXPECT_EQ(ed->drag.action, PaintAction::None);
    EXPECT_EQ(std::vector<std::string>(ed->map.tiles.begin(), ed->map.tiles.begin() + 4),
              std::vector<std::string>(4, "FLOOR"));
    EXPECT_EQ(ed->history.undoCount(), 2u) << "the load and the stroke";
    EXPECT_EQ(ed->overviewRevision, ed->history.revision()) << "the overview has the stroke";

    handle(keyDown(SDLK_F5, SDL_SCANCODE_F5));
    ASSERT_TRUE(ed->playing);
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
