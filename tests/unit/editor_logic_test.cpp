// The editor's mouse rule, without a window.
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

TEST(EditorClicks, PlacingAppendsAndRemovingTakesTheLast) {
    Map map;
    DApplyClick(&map, ClickAction::RemoveTile, "WALL");  // Nothing to remove
    EXPECT_TRUE(map.tiles.empty());
    DApplyClick(&map, ClickAction::PlaceTile, "WALL");
    DApplyClick(&map, ClickAction::PlaceTile, "FLOOR");
    DApplyClick(&map, ClickAction::None, "WALL");
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"WALL", "FLOOR"}));
    DApplyClick(&map, ClickAction::RemoveTile, "WALL");
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"WALL"}));
}
