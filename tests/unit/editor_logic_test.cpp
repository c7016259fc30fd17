// The editor's mouse rule and shortcuts, without a window.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "editorEvents.h"

TEST(EditorClicks, OnlyUnclaimedClicksInPlacementModeEditTheMap) {
    struct Case {
        bool uiUsesMouse, placeOnClick;
        Uint8 button;
        ClickAction want;
    };
    // The first four rows vary the button while the click is free to edit; the others block it by
    // one condition at a time, so a rule that checked just one of them would fail.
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
        // button is a Uint8, which a stream would print as a character, hence the cast in the
        // message.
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
    // Neither edits nor becomes a step, as the final undo count of 2 confirms.
    DApplyClick(&history, &map, ClickAction::None, "WALL");
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"WALL", "FLOOR"}));
    // The tile name plays no part in a removal: WALL is passed and FLOOR, the last one, goes.
    DApplyClick(&history, &map, ClickAction::RemoveTile, "WALL");
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"WALL"}));
    std::string what;
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(what, "removing FLOOR");
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"WALL", "FLOOR"}));
    // The two placements; the undone removal is no longer counted.
    EXPECT_EQ(history.undoCount(), 2u);
}

namespace {

// A key press as a user names it: modifiers, then the key as SDL names it, joined by "+"
// ("Ctrl+Shift+Z", "Right Ctrl+Y", "Ctrl+PageDown").
struct Press {
    SDL_Keycode key = SDLK_UNKNOWN;
    Uint16 modifiers = KMOD_NONE;
};
// Cuts at each plus sign and takes what follows the last one as the key: "Ctrl+Shift+Z" gives
// KMOD_LCTRL | KMOD_LSHIFT and the key Z. The plus key itself cannot be named by its sign, which
// would be read as a separator.
Press press(const std::string& words) {
    // The Ctrl, Shift and Alt names each set one side's bit, as a single held key does. SDL's
    // KMOD_CTRL covers both sides, so a rule that demanded the whole mask would miss these
    // presses.
    const std::pair<const char*, Uint16> modifierNames[] = {
        {"Ctrl", KMOD_LCTRL},         {"Right Ctrl", KMOD_RCTRL}, {"Shift", KMOD_LSHIFT},
        {"Right Shift", KMOD_RSHIFT}, {"Alt", KMOD_LALT},         {"Num Lock", KMOD_NUM},
        {"Caps Lock", KMOD_CAPS}};
    Press out;
    std::size_t from = 0;
    for (std::size_t plus; (plus = words.find('+', from)) != std::string::npos; from = plus + 1) {
        const std::string name = words.substr(from, plus - from);
        bool known = false;
        for (const auto& [text, modifier] : modifierNames) {
            if (name == text) {
                out.modifiers |= modifier;
                known = true;
            }
        }
        // A misspelt row fails here instead of quietly testing another press. EXPECT rather than
        // ASSERT, because ASSERT returns without a value and this function must return one.
        EXPECT_TRUE(known) << "no modifier " << name << " in " << words;
    }
    out.key = SDL_GetKeyFromName(words.substr(from).c_str());
    EXPECT_NE(out.key, SDLK_UNKNOWN) << "no key in " << words;
    return out;
}

const char* said(KeyCommand command) {
    switch (command) {
        case KeyCommand::Undo:
            return "undo";
        case KeyCommand::Redo:
            return "redo";
        case KeyCommand::Save:
            return "save";
        case KeyCommand::NewMap:
            return "new map";
        case KeyCommand::MapProperties:
            return "map properties";
        case KeyCommand::SaveAs:
            return "save as";
        case KeyCommand::Open:
            return "open";
        case KeyCommand::Copy:
            return "copy";
        case KeyCommand::Cut:
            return "cut";
        case KeyCommand::Paste:
            return "paste";
        case KeyCommand::None:
            return "nothing";
    }
    return "?";
}

}  // namespace

TEST(EditorKeys, ShortcutsByKeyCodeWithTheTextFieldKeepingItsOwn) {
    struct Case {
        const char* keys;
        const char* onTheMap;    // What the press does
        const char* inTheField;  // The same while the path field has the keyboard
    };
    const Case cases[] = {
        {"Ctrl+Z", "undo", "nothing"},
        {"Right Ctrl+Z", "undo", "nothing"},
        {"Ctrl+Num Lock+Caps Lock+Z", "undo", "nothing"},
        {"Ctrl+Y", "redo", "nothing"},
        {"Ctrl+Shift+Z", "redo", "nothing"},
        {"Right Ctrl+Right Shift+Z", "redo", "nothing"},
        {"Ctrl+S", "save", "save"},        // Saving works from the path field too
        {"Ctrl+N", "new map", "new map"},  // As do the two map windows
        {"Right Ctrl+M", "map properties", "map properties"},
        // The file windows, from the path field too
        {"Ctrl+Shift+S", "save as", "save as"},
        {"Right Ctrl+Right Shift+S", "save as", "save as"},
        {"Ctrl+Caps Lock+S", "save", "save"},  // Caps Lock is no Shift
        {"Ctrl+O", "open", "open"},
        {"Ctrl+Shift+O", "open", "open"},
        {"O", "nothing", "nothing"},
        {"Shift+S", "nothing", "nothing"},
        // The selection's: the text field keeps them for its own text.
        {"Ctrl+C", "copy", "nothing"},
        {"Ctrl+X", "cut", "nothing"},
        {"Right Ctrl+V", "paste", "nothing"},
        {"Ctrl+Shift+V", "paste", "nothing"},
        {"C", "nothing", "nothing"},
        {"V", "nothing", "nothing"},
        // Without Ctrl the letters are only letters; other keys with Ctrl do nothing.
        {"Z", "nothing", "nothing"},
        {"Shift+Z", "nothing", "nothing"},
        {"Alt+Y", "nothing", "nothing"},
        {"S", "nothing", "nothing"},
        {"N", "nothing", "nothing"},
        {"Alt+M", "nothing", "nothing"},
        {"Ctrl+W", "nothing", "nothing"},
        {"Ctrl+PageDown", "nothing", "nothing"},
    };
    for (const Case& c : cases) {
        const Press p = press(c.keys);
        EXPECT_STREQ(said(DDecideKey(p.key, p.modifiers, false)), c.onTheMap) << c.keys;
        EXPECT_STREQ(said(DDecideKey(p.key, p.modifiers, true)), c.inTheField)
            << c.keys << " in the path field";
    }
}

TEST(EditorKeys, ThePaintToolsPlainKeys) {
    // Decided only while no text field has the keyboard and no modifier is held (the key
    // handler's rule for P, E and Home).
    const std::pair<const char*, ToolKey> cases[] = {
        {"R", ToolKey::SelectTool},   {"O", ToolKey::Outline},    {"G", ToolKey::GridLines},
        {"Delete", ToolKey::Erase},   {"Escape", ToolKey::Clear}, {"E", ToolKey::None},
        {"Backspace", ToolKey::None}, {"P", ToolKey::None},
    };
    for (const auto& [keys, tool] : cases)
        EXPECT_EQ(DDecideToolKey(press(keys).key), tool) << keys;
}
