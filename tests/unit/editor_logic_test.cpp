// The editor's mouse rule and shortcuts, without a window.
#include <gtest/gtest.h>

#include "mapEditor.h"

TEST(EditorClicks, OnlyUnclaimedClicksInPlacementModeEditTheMap) {
    struct Case {
        bool uiUsesMouse, placeOnClick;
        Uint8 button;
        ClickAction want;
    };
    const Case cases[] = {
        {false, true, SDL_BUTTON_LEFT, ClickAction::PlaceTile},
        {false, true, SDL_BUTTON_RIGHT, ClickAction::RemoveTile},
        {false, true, SDL_BUTTON_MIDDLE, ClickAction::None},
        {false, true, SDL_BUTTON_X1, ClickAction::None},
        {true, true, SDL_BUTTON_LEFT, ClickAction::None},
        {true, true, SDL_BUTTON_RIGHT, ClickAction::None},
        {false, false, SDL_BUTTON_LEFT, ClickAction::None},
        {false, false, SDL_BUTTON_RIGHT, ClickAction::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DDecideClick(c.uiUsesMouse, c.placeOnClick, c.button), c.want)
            << "ui " << c.uiUsesMouse << " place " << c.placeOnClick << " button " << int(c.button);
    }
}

TEST(EditorClicks, PlacingAppendsAndRemovingTakesTheLastAsStepsOfTheHistory) {
    Map map;
    EditHistory history;
    DApplyClick(&history, &map, ClickAction::RemoveTile, "WALL");  // Nothing to remove
    EXPECT_TRUE(map.tiles.empty());
    EXPECT_EQ(history.undoCount(), 0u) << "a removal of nothing is no step";
    DApplyClick(&history, &map, ClickAction::PlaceTile, "WALL");
    DApplyClick(&history, &map, ClickAction::PlaceTile, "FLOOR");
    DApplyClick(&history, &map, ClickAction::None, "WALL");
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"WALL", "FLOOR"}));
    DApplyClick(&history, &map, ClickAction::RemoveTile, "WALL");
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"WALL"}));
    std::string what;
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(what, "removing FLOOR");
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"WALL", "FLOOR"}));
    EXPECT_EQ(history.undoCount(), 2u);
}

TEST(EditorKeys, ShortcutsByKeyCodeWithTheTextFieldKeepingItsOwn) {
    struct Case {
        SDL_Keycode key;
        Uint16 modifiers;
        bool textField;
        KeyCommand want;
    };
    const Case cases[] = {
        {SDLK_z, KMOD_LCTRL, false, KeyCommand::Undo},
        {SDLK_z, KMOD_RCTRL, false, KeyCommand::Undo},
        {SDLK_z, KMOD_LCTRL | KMOD_NUM | KMOD_CAPS, false, KeyCommand::Undo},
        {SDLK_y, KMOD_LCTRL, false, KeyCommand::Redo},
        {SDLK_z, KMOD_LCTRL | KMOD_LSHIFT, false, KeyCommand::Redo},
        {SDLK_z, KMOD_RCTRL | KMOD_RSHIFT, false, KeyCommand::Redo},
        {SDLK_s, KMOD_LCTRL, false, KeyCommand::Save},
        // The path field has the keyboard: its own undo and redo, but Ctrl+S still saves.
        {SDLK_z, KMOD_LCTRL, true, KeyCommand::None},
        {SDLK_y, KMOD_LCTRL, true, KeyCommand::None},
        {SDLK_z, KMOD_LCTRL | KMOD_LSHIFT, true, KeyCommand::None},
        {SDLK_s, KMOD_LCTRL, true, KeyCommand::Save},
        // Without Ctrl the letters are only letters; other keys with Ctrl do nothing.
        {SDLK_z, KMOD_NONE, false, KeyCommand::None},
        {SDLK_z, KMOD_LSHIFT, false, KeyCommand::None},
        {SDLK_y, KMOD_LALT, false, KeyCommand::None},
        {SDLK_s, KMOD_NONE, false, KeyCommand::None},
        {SDLK_w, KMOD_LCTRL, false, KeyCommand::None},
        {SDLK_PAGEDOWN, KMOD_LCTRL, false, KeyCommand::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DDecideKey(c.key, c.modifiers, c.textField), c.want)
            << SDL_GetKeyName(c.key) << " modifiers " << c.modifiers << " text field "
            << c.textField;
    }
}
