// New maps: the room, and the values a new map refuses, as dravel-map new and the editor's
// "New map" window take them.
#include <gtest/gtest.h>

#include <string>

#include "mapRoom.h"

TEST(MapRoom, RefusesTheFirstValueANewMapCannotTake) {
    struct Case {
        RoomTexts texts;
        bool refused;
        RoomField field;
        // Only the beginning of the expected reason, so the rest of the wording can change without
        // breaking a row.
        const char* reasonStart;
    };
    const RoomTexts good{"30x20", "2x3", "hall", "me", "0.2"};
    // Replaces one text of an otherwise good set, so a refusal can only come from that field.
    auto with = [&](RoomField field, std::string text) {
        RoomTexts texts = good;
        // Indexed by the enumerator's value, so this order must match RoomField's: Size has to be
        // 0 and Version 4, or the wrong text is replaced.
        std::string* fields[] = {&texts.size, &texts.scale, &texts.name, &texts.author,
                                 &texts.version};
        *fields[static_cast<int>(field)] = std::move(text);
        return texts;
    };
    // 2147483648 is one more than a signed 32-bit integer holds.
    const Case cases[] = {
        {good, false, RoomField::Size, ""},
        {with(RoomField::Size, "0x5"), true, RoomField::Size, "'0x5' is not two whole numbers"},
        {with(RoomField::Size, "5x-1"), true, RoomField::Size, "'5x-1' is not"},
        {with(RoomField::Size, "20 x 15"), true, RoomField::Size, "'20 x 15' is not"},
        {with(RoomField::Size, "2147483648x1"), true, RoomField::Size, "'2147483648x1' is not"},
        {with(RoomField::Size, "7"), true, RoomField::Size, "'7' is not"},
        {with(RoomField::Scale, "1x0"), true, RoomField::Scale, "'1x0' is not"},
        {with(RoomField::Name, "two words"), true, RoomField::Name, "contains a space"},
        {with(RoomField::Author, "a\nb"), true, RoomField::Author, "contains a line feed"},
        {with(RoomField::Version, "1\r"), true, RoomField::Version, "contains a carriage return"},
        {with(RoomField::Name, ""), false, RoomField::Size, ""},  // An empty name reads back
        // Both wrong: the size, which comes first, is the one said.
        {RoomTexts{"x", "1x1", "a b", "me", "1"}, true, RoomField::Size, "'x' is not"},
    };
    for (const Case& c : cases) {
        RoomOptions room;
        const RoomProblem problem = DRoomFromTexts(c.texts, &room);
        EXPECT_EQ(!problem.reason.empty(), c.refused) << c.texts.size << " " << c.texts.name;
        if (c.refused) {
            EXPECT_EQ(problem.field, c.field) << problem.reason;
            // Searching backwards from position 0 can match only at the start, so 0 means the
            // reason begins with reasonStart.
            EXPECT_EQ(problem.reason.rfind(c.reasonStart, 0), 0u) << problem.reason;
            continue;
        }
        // Both accepted rows keep the good size and scale, so these numbers are fixed; only the
        // name varies.
        EXPECT_EQ(room.width, 30);
        EXPECT_EQ(room.height, 20);
        EXPECT_EQ(room.scaleX, 2);
        EXPECT_EQ(room.scaleY, 3);
        EXPECT_EQ(room.name, c.texts.name);
        EXPECT_EQ(room.author, "me");
        EXPECT_EQ(room.version, "0.2");
    }
}

TEST(MapRoom, WallsOnTheBorderFloorInside) {
    RoomOptions options;
    options.width = 4;
    options.height = 3;
    const Map room = DMakeRoom(options);
    // Tiles run row by row, x, y being entry y * 4 + x, so only entries 5 and 6 lie off the
    // border.
    EXPECT_EQ(room.tiles,
              (std::vector<std::string>{"WALL", "WALL", "WALL", "WALL", "WALL", "FLOOR", "FLOOR",
                                        "WALL", "WALL", "WALL", "WALL", "WALL"}));
    // The tile count, about 4.6e18, needs 64 bits: in 32 it would wrap to 1 and give a tiny room
    // instead of throwing.
    options.width = options.height = 2147483647;
    EXPECT_THROW(DMakeRoom(options), std::bad_alloc);
}
