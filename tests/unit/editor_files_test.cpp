// The editor's decisions about its files and its messages, without a window: where a new map
// goes, when a save asks before replacing, what "Open map" lists, the recent files kept across
// runs, the words a step is said in, and the map properties a 0x0 map takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "editHistory.h"
#include "editorFiles.h"
#include "editorState.h"
#include "mapRoom.h"
#include "scratch_files.h"

namespace {

using Strings = std::vector<std::string>;

//-----------------------------------------------------------------------------
// A new map's path
//-----------------------------------------------------------------------------

TEST(NewMapPath, UntitledInTheCurrentFolderAndNeverATakenPathNorTheCurrentOne) {
    // The set `taken` stands in for the files on disk, so a row can claim that a path exists
    // without creating anything.
    struct Case {
        const char* current;
        std::set<std::string> taken;
        const char* want;
    };
    const Case cases[] = {
        {"", {}, "maps/untitled.map"},
        {"maps/level.map", {}, "maps/untitled.map"},
        {"out/deep/hall.map", {}, "out/deep/untitled.map"},
        {"level.map", {}, "untitled.map"},  // The working folder
        {"/tmp/x/a.map", {}, "/tmp/x/untitled.map"},
        {"maps/level.map", {"maps/untitled.map"}, "maps/untitled-2.map"},
        {"maps/level.map",
         {"maps/untitled.map", "maps/untitled-2.map", "maps/untitled-3.map"},
         "maps/untitled-4.map"},
        // The map open now, not yet saved, keeps its path from the next new map
        {"maps/untitled.map", {}, "maps/untitled-2.map"},
        {"maps/./untitled.map", {}, "maps/./untitled-2.map"},
        {"", {"maps/untitled.map"}, "maps/untitled-2.map"},
    };
    for (const Case& c : cases) {
        // The function under test learns what exists solely through this callback. It captures `c`
        // by reference, which is fine because it is used within the same pass of the loop.
        const auto taken = [&c](const std::string& path) { return c.taken.count(path) > 0; };
        // With untitled, untitled-2 and untitled-3 taken, the first free name is untitled-4: the
        // numbering starts at 2 and goes up until a path is neither taken nor the current one. The
        // folder comes from the current path, or is "maps" when there is none.
        EXPECT_EQ(DNewMapPath(c.current, taken), c.want) << "from '" << c.current << "'";
    }
}

// A name equal to the default counts as untyped and gives way to the file's stem, so "untitled"
// with maps/level.map becomes "level". A name that differs from the default, the empty one
// included, is left alone. A stem with a space in it is not taken over, and the default stays.
TEST(NewMapPath, TheNameFollowsTheFileUntilTyped) {
    struct Case {
        const char* name;
        const char* file;
        const char* want;
    };
    const Case cases[] = {
        {"untitled", "maps/untitled.map", "untitled"},  // The defaults
        {"untitled", "maps/level.map", "level"},        // A file typed over the default
        {"untitled", "maps/level", "level"},
        {"untitled", "", ""},
        {"untitled", "maps/my level.map", "untitled"},  // A stem no MAPNAME may hold
        {"cave", "maps/level.map", "cave"},             // A name typed stays
        {"", "maps/level.map", ""},                     // An empty one too
    };
    // The second argument is the default that the name is compared with; the rows named "untitled"
    // match it on purpose.
    for (const Case& c : cases)
        EXPECT_EQ(DNewMapName(c.name, "untitled", c.file), c.want) << c.name << ", " << c.file;
}

//-----------------------------------------------------------------------------
// Replacing a file
//-----------------------------------------------------------------------------

TEST(ReplaceQuestion, AnotherFileIsReplacedOnlyAtTheSecondEnterOnTheSamePath) {
    // The rows form one sequence and are not independent: what a row expects depends on the
    // question left by the row before, so reordering them changes the right answers.
    struct Enter {
        const char* path;
        bool holdsOtherFile;
        bool goesAhead;
        const char* asked;  // The question afterwards
    };
    // One window's Enters, in order.
    const Enter enters[] = {
        {"out/new.map", false, true, ""},           // Nothing there: written at once
        {"maps/a.map", true, false, "maps/a.map"},  // Asks
        {"maps/b.map", true, false, "maps/b.map"},  // The path changed: asks again for it
        {"maps/b.map", true, true, ""},             // Answered
        {"maps/b.map", true, false, "maps/b.map"},  // A later save asks again
        {"out/new.map", false, true, ""},           // Typed back to a free path
        {"maps/b.map", true, false, "maps/b.map"},  // and the question starts over
    };
    // Declared outside the loop so that the pending path carries over from one Enter to the next.
    // A fresh question per row would make the fourth row ask again instead of going ahead.
    ReplaceQuestion question;
    for (const Enter& e : enters) {
        // This call also updates the question, so it has to come before the check of
        // `question.path`. An answer to go ahead clears the path; otherwise the path asked about
        // is stored there.
        EXPECT_EQ(DMayReplace(&question, e.path, e.holdsOtherFile), e.goesAhead) << e.path;
        EXPECT_EQ(question.path, e.asked) << e.path;
    }
    EXPECT_EQ(DReplaceQuestionText("maps/b.map"), "maps/b.map exists: Enter again replaces it");
}

// Real files are used here because the answer depends on what the disk holds and on whether two
// spellings lead to the same file.
TEST(ReplaceQuestion, OnlyAnExistingFileOtherThanTheMapsOwnIsAskedAbout) {
    scratch::TempDir dir;
    const std::string own = dir.path() + "/own.map";
    const std::string other = dir.path() + "/other.map";
    scratch::writeFile(own, "MAP\nENDMAP\n");
    scratch::writeFile(other, "MAP\nENDMAP\n");
    EXPECT_TRUE(DHoldsOtherFile(other, own));
    // An empty own path means the map has no file yet, so an existing file is always another one.
    EXPECT_TRUE(DHoldsOtherFile(other, ""));
    EXPECT_FALSE(DHoldsOtherFile(own, own));
    EXPECT_FALSE(DHoldsOtherFile(dir.path() + "/./own.map", own)) << "the same file, spelt apart";
    EXPECT_FALSE(DHoldsOtherFile(dir.path() + "/missing.map", own));
    EXPECT_FALSE(DHoldsOtherFile(dir.path(), own)) << "a folder: the save says why it fails";
    // The map's own file need not exist: own.map is there and is not the missing path, so saving
    // over it must ask.
    EXPECT_TRUE(DHoldsOtherFile(own, dir.path() + "/missing.map"));
}

//-----------------------------------------------------------------------------
// "Open map"
//-----------------------------------------------------------------------------

TEST(OpenList, RecentFilesFirstThenTheFolders) {
    // Unsorted and with maps/a.map twice, so the expected lists below show both the sorting and
    // the removal of duplicates.
    const Strings found = {"maps/b.map", "maps/a.map", "out/c.map", "maps/a.map"};
    const std::set<std::string> elsewhere = {"/home/me/levels/x.map"};
    // Answers yes for the one path outside the folders. It denies out/c.map, which shows that a
    // recent file already among the found ones needs no such answer.
    const auto exists = [&elsewhere](const std::string& path) { return elsewhere.count(path) > 0; };
    // Recent: one in the folders, one gone, one elsewhere that still exists, one listed twice.
    const Strings recent = {"out/c.map", "maps/gone.map", "/home/me/levels/x.map", "out/c.map"};
    // The recent files keep their own order: out/c.map, then x.map, with the gone file and the
    // repeat dropped. The remaining found files follow in sorted order, without out/c.map, which
    // is already listed.
    EXPECT_EQ(DOpenList(recent, found, exists),
              (Strings{"out/c.map", "/home/me/levels/x.map", "maps/a.map", "maps/b.map"}));
    EXPECT_EQ(DOpenList({}, found, exists), (Strings{"maps/a.map", "maps/b.map", "out/c.map"}));
    // With nothing found, out/c.map has just the callback to vouch for it, is denied, and drops
    // out.
    EXPECT_EQ(DOpenList(recent, {}, exists), (Strings{"/home/me/levels/x.map"}));
}

TEST(OpenList, TheFilterKeepsTheFilesHoldingEveryWordIgnoringCase) {
    // Deliberately not in sorted order: the matches must come back in the order of the list, not
    // in a new one.
    const Strings list = {"out/c.map", "maps/Cave.map", "maps/level.map", "maps/cave-2.map"};
    struct Case {
        const char* filter;
        Strings want;
    };
    const Case cases[] = {
        {"", list},
        {"   ", list},
        {"cave", {"maps/Cave.map", "maps/cave-2.map"}},
        {"CAVE 2", {"maps/cave-2.map"}},
        {"2 cave", {"maps/cave-2.map"}},  // Words in any order
        {"out/", {"out/c.map"}},
        {"lvl", {}},
        {"level.map maps", {"maps/level.map"}},
    };
    // The filter is split at spaces and each word may match anywhere in the path, folder included,
    // so "level.map maps" finds maps/level.map. The letters of a word must stand together: "lvl"
    // does not find "level".
    for (const Case& c : cases)
        EXPECT_EQ(DOpenMatches(list, c.filter), c.want) << "'" << c.filter << "'";
}

TEST(OpenList, UpAndDownStayWithinTheMatches) {
    // `choice` is a zero-based index and unsigned, so a step up from 0 must stop there and not
    // wrap round to a huge number.
    struct Case {
        std::size_t choice;
        int step;
        std::size_t count;
        std::size_t want;
    };
    const Case cases[] = {
        {0, 1, 3, 1},  {1, 1, 3, 2},  {2, 1, 3, 2},  // Down stops at the last
        {2, -1, 3, 1}, {0, -1, 3, 0},                // Up stops at the first
        {0, 1, 0, 0},  {0, -1, 0, 0},                // No matches
        {7, -1, 3, 2}, {7, 1, 3, 2},                 // A choice left from a longer list
    };
    // A stale choice of 7 among 3 matches lands on 2 in both directions. Pulling it back to 2
    // first and then stepping up would give 1, so the limit has to apply to the result of the
    // step. With no matches the result is 0, which is then not a valid index.
    for (const Case& c : cases) {
        EXPECT_EQ(DMoveChoice(c.choice, c.step, c.count), c.want)
            << c.choice << (c.step > 0 ? " down" : " up") << " of " << c.count;
    }
}

TEST(OpenList, TheMapFilesOfAFolderAndNothingElse) {
    scratch::TempDir dir;
    // Written with b before a, so the order of creation is not the expected one. The last three
    // names test the ending: another one, ".map" in the middle, and ".map" with no stem before it.
    for (const char* name : {"b.map", "a.map", "notes.txt", "a.map.bak", ".map"})
        scratch::writeFile(dir.path() + "/" + name, "");
    // A folder whose name ends like a map file must be left out too. The assertion stops the test
    // if it cannot be made, since the check below would then prove nothing about folders.
    ASSERT_EQ(mkdir((dir.path() + "/folder.map").c_str(), 0700), 0);
    EXPECT_EQ(DMapFilesIn(dir.path()), (Strings{dir.path() + "/a.map", dir.path() + "/b.map"}));
    // A folder that does not exist gives an empty list, not an error the caller has to handle.
    EXPECT_EQ(DMapFilesIn(dir.path() + "/missing"), Strings{});
}

//-----------------------------------------------------------------------------
// The recent files
//-----------------------------------------------------------------------------

TEST(RecentFiles, TheNewestFirstEachOnceEightAtMost) {
    // Ten paths go in and eight stay, so /m/1.map and /m/2.map, the oldest, fall off the end.
    Strings recent;
    for (int k = 1; k <= 10; ++k)
        recent = DRememberRecent(recent, "/m/" + std::to_string(k) + ".map");
    EXPECT_EQ(recent, (Strings{"/m/10.map", "/m/9.map", "/m/8.map", "/m/7.map", "/m/6.map",
                               "/m/5.map", "/m/4.map", "/m/3.map"}));
    // Remembering a listed path moves it to the front and costs no other entry its place. /m/3.map
    // must survive: cutting the list to eight before removing the old /m/5.map would lose it.
    recent = DRememberRecent(recent, "/m/5.map");
    EXPECT_EQ(recent, (Strings{"/m/5.map", "/m/10.map", "/m/9.map", "/m/8.map", "/m/7.map",
                               "/m/6.map", "/m/4.map", "/m/3.map"}));
}

TEST(RecentFiles, KeptAcrossRunsInTheirFileWhichMayBeMissingOrDamaged) {
    scratch::TempDir dir;
    // Neither state nor dravel exists yet, so the first write has to create both folders.
    const std::string file = dir.path() + "/state/dravel/recent-maps";
    EXPECT_EQ(DReadRecentFiles(file), Strings{}) << "none yet";
    std::string reason;
    const Strings recent = {"/a/level.map", "/b/with space.map"};
    ASSERT_TRUE(DWriteRecentFiles(file, recent, &reason)) << reason;  // Its folders made
    // The format is one path per line with no quoting, each line ended by a newline, which is why
    // a space is harmless and a line break inside a path is not.
    EXPECT_EQ(scratch::readFile(file), "/a/level.map\n/b/with space.map\n");
    EXPECT_EQ(DReadRecentFiles(file), recent);
    // A path with a line break is not kept: it would read back as two.
    ASSERT_TRUE(DWriteRecentFiles(file, {"/a/x\n/etc/passwd", "/a/y.map"}, &reason));
    // The write above still succeeds: the path that cannot be stored is skipped and the rest of
    // the list is saved.
    EXPECT_EQ(DReadRecentFiles(file), Strings{"/a/y.map"});
    // Lines that are no absolute path, and any past the eighth, are left out.
    std::string text = "relative.map\n\n/ok.map\n";
    // Together with /ok.map this makes eleven usable lines, three more than the limit.
    for (int k = 0; k < 10; ++k)
        text += "/" + std::to_string(k) + ".map\n";
    scratch::writeFile(file, text);
    const Strings read = DReadRecentFiles(file);
    // An assertion rather than an expectation, because `front()` on an empty list below would be
    // undefined.
    ASSERT_EQ(read.size(), kRecentFiles);
    EXPECT_EQ(read.front(), "/ok.map");
    // A folder that cannot be made: false, with the reason, and nothing written.
    scratch::writeFile(dir.path() + "/plain", "");
    // Here "plain" is an ordinary file, so no folder can be created beneath it.
    EXPECT_FALSE(DWriteRecentFiles(dir.path() + "/plain/dravel/recent-maps", recent, &reason));
    EXPECT_FALSE(reason.empty());
}

TEST(RecentFiles, ShownRelativeToTheWorkingFolderWhenInsideIt) {
    // Read at run time so that the test holds from whatever folder it is started in.
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(DAbsolutePath("maps/../maps/level.map"), here + "/maps/level.map");
    EXPECT_EQ(DShownPath(here + "/maps/level.map"), "maps/level.map");
    EXPECT_EQ(DShownPath("/elsewhere-dravel/level.map"), "/elsewhere-dravel/level.map");
}

//-----------------------------------------------------------------------------
// The words of a step, as done
//-----------------------------------------------------------------------------

TEST(StepWords, EachStepSaidAsDoneInTheWordsItsUndoUses) {
    EditHistory history;
    Map map;
    EXPECT_EQ(history.lastStep(), "") << "no step yet";
    std::vector<std::pair<std::string, std::string>> said;  // As done, and undone
    // Reads the words of the step just made, then undoes and redoes it, so the map is back as the
    // step left it and the next edit can build on it. Both calls are handed the same string, which
    // is read after the redo.
    const auto step = [&]() {
        std::string what;
        const std::string done = history.lastStep();
        // A failed assertion returns from this lambda alone, not from the test. The pair is then
        // missing from `said`, and the comparison at the end fails as well.
        ASSERT_TRUE(history.undo(&map, &what));
        ASSERT_TRUE(history.redo(&map, &what));
        said.emplace_back(done, what);
    };
    history.load(&map, Map{}, "maps/a.map");
    step();
    RoomOptions room;
    room.width = 40;
    room.height = 25;
    history.newMap(&map, DMakeRoom(room), "maps/untitled.map");
    step();
    history.place(&map, "WALL");
    step();
    // Takes away the WALL just placed, so the message names the removed tile although the call is
    // given none.
    history.remove(&map);
    step();
    // The change is made from the map before any cell is touched. The stroke then paints the map
    // cell by cell, and `history.paint` afterwards records the finished stroke as a single step:
    // cells 41, 42 and 43 give "3 cells".
    PaintChange stroke(map, "WALL");
    for (int64_t k = 41; k < 44; ++k)
        stroke.paint(&map, k);
    history.paint(map, std::move(stroke), false);
    step();
    // An empty tile name turns painting into erasing. Cell 41 was painted by the stroke above, so
    // there is something to erase.
    PaintChange erase(map, "");
    erase.paint(&map, 41);
    history.paint(map, std::move(erase), false);
    step();
    PaintChange fill(map, "DOOR");
    fill.paint(&map, 50);
    fill.paint(&map, 51);
    // The last argument selects the wording: true says "Filled", while the two strokes above pass
    // false and are said as painted and erased.
    history.paint(map, std::move(fill), true);
    step();
    RoomOptions renamed = room;
    renamed.name = "cave";
    // Just the name differs from the room made above, so the step gets the general wording; a
    // change of size, as in the next one, is said with both sizes.
    history.properties(&map, renamed);
    step();
    RoomOptions smaller = renamed;
    smaller.width = 30;
    smaller.height = 20;
    history.properties(&map, smaller);
    step();
    history.addEnemy(&map, "imp_4_2");
    step();
    // The enemy added above is the first in the list, hence index 0. The old value in the message
    // comes from the map, since the call passes just the new one.
    history.moveEnemy(&map, 0, "imp_5_6");
    step();
    history.removeEnemy(&map, 0);
    step();
    // One pair per call of `step`, in the same order. An edit added above needs its pair at the
    // matching place here.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Loaded maps/a.map", "loading maps/a.map"},
        {"New map 40x25", "a new map 40x25"},
        {"Placed WALL", "placing WALL"},
        {"Removed WALL", "removing WALL"},
        {"Painted 3 cells with WALL", "painting 3 cells with WALL"},
        {"Erased 1 cells", "erasing 1 cells"},
        {"Filled 2 cells with DOOR", "filling 2 cells with DOOR"},
        {"Changed the map's properties", "changing the map's properties"},
        {"Resized 40x25 to 30x20", "resizing 40x25 to 30x20"},
        {"Added enemy imp_4_2", "adding enemy imp_4_2"},
        {"Moved enemy imp_4_2 to imp_5_6", "moving enemy imp_4_2 to imp_5_6"},
        {"Removed enemy imp_5_6", "removing enemy imp_5_6"},
    };
    EXPECT_EQ(said, want);
    // Undoing the enemy's removal leaves the move as the latest step still done, and that is what
    // `lastStep` must report.
    std::string what;
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(history.lastStep(), "Moved enemy imp_4_2 to imp_5_6") << "the step below the undone";
}

TEST(StepWords, EnemiesLeftOutsideAndEnemiesSharingACell) {
    Map map = DMakeRoom(RoomOptions{});
    map.width = 30;
    map.height = 20;
    // 30 by 20 is 600 cells, so the tile list agrees with the smaller size set by hand.
    map.tiles.assign(600, "FLOOR");
    // Cells count from 0, so column 35 and row 25 lie outside a 30x20 grid while imp_29_19 sits on
    // its last cell. The value "grunt" names no cell at all.
    map.enemies = {"imp_35_3", "imp_4_2", "grunt", "ogre_4_25", "imp_4_2", "imp_29_19"};
    EXPECT_EQ(DOutsideText(map), ", 2 enemies now outside the grid");
    map.enemies.erase(map.enemies.begin());
    EXPECT_EQ(DOutsideText(map), ", 1 enemy now outside the grid");
    // With imp_35_3 gone, index 2 is ogre_4_25, the last enemy outside.
    map.enemies.erase(map.enemies.begin() + 2);
    EXPECT_EQ(DOutsideText(map), "") << "a value with no cell is never outside";
    EXPECT_EQ(DOnCellText(map, MapCell{4, 2}), " (2 enemies on this cell)");
    // One enemy alone on a cell is nothing to mention; the note starts at two.
    EXPECT_EQ(DOnCellText(map, MapCell{29, 19}), "");
    EXPECT_EQ(DReplacedMessage("maps/level.map", true),
              "Replaced unsaved changes to maps/level.map: Ctrl+Z brings them back");
}

//-----------------------------------------------------------------------------
// The map's properties
//-----------------------------------------------------------------------------

TEST(MapProperties, AValueLeftAsTheMapHasItIsNeverRefused) {
    // Both maps are pointed to by the rows below, so they must outlive the table.
    Map empty;  // As an unreadable file gives it: 0x0, scale 0x0, empty texts
    Map cr;
    cr.width = 3;
    cr.height = 2;
    cr.scaleX = cr.scaleY = 1;
    cr.name = "odd\r";  // A value a new map refuses, read from a file
    struct Case {
        const Map* map;
        RoomTexts texts;
        RoomField field;      // Of the refusal, when there is one
        const char* refused;  // Its reason, or "" when taken
        // Read just for rows that are taken; refused rows hold 0 as filler. In the same way
        // `field` counts only when there is a refusal.
        int32_t width, height;
    };
    const Case cases[] = {
        {&empty, {"0x0", "0x0", "renamed", "", ""}, RoomField::Size, "", 0, 0},
        {&empty, {"4x3", "0x0", "", "", ""}, RoomField::Size, "", 4, 3},
        {&empty,
         {"0x3", "0x0", "", "", ""},
         RoomField::Size,
         "'0x3' is not two whole numbers from 1 to 2147483647 as AxB",
         0,
         0},
        {&empty,
         {"0x0", "0x1", "", "", ""},
         RoomField::Scale,
         "'0x1' is not two whole numbers from 1 to 2147483647 as AxB",
         0,
         0},
        {&cr, {"3x2", "1x1", "odd\r", "", ""}, RoomField::Size, "", 3, 2},
        {&cr,
         {"0x0", "1x1", "odd\r", "", ""},
         RoomField::Size,
         "'0x0' is not two whole numbers from 1 to 2147483647 as AxB",
         0,
         0},
        {&cr,
         {"3x2", "1x1", "new\r", "", ""},
         RoomField::Name,
         "contains a carriage return, which marks a broken line end in a map file",
         0,
         0},
    };
    for (const Case& c : cases) {
        RoomOptions room;
        // A text that still says what the map has is accepted unchecked, and a changed one must
        // pass the rules for a new map. So "0x0" passes for the 0x0 map but is refused for the 3x2
        // one, and "odd\r" stays while "new\r" is refused.
        const RoomProblem problem = DPropertiesFromTexts(c.texts, *c.map, &room);
        EXPECT_EQ(problem.reason, c.refused) << c.texts.size << " " << c.texts.name;
        // After a refusal the field is compared and the row ends, so nothing is assumed about what
        // `room` then holds.
        if (!problem.reason.empty()) {
            EXPECT_EQ(problem.field, c.field) << c.texts.size;
            continue;
        }
        EXPECT_EQ(room.width, c.width) << c.texts.size;
        EXPECT_EQ(room.height, c.height) << c.texts.size;
        EXPECT_EQ(room.name, c.texts.name);
    }
    // A new map takes none of that: its size is checked, whatever a map has.
    RoomOptions room;
    // This call is given no map to compare with, so the "0x0" accepted above for the empty map is
    // refused here.
    EXPECT_FALSE(DRoomFromTexts({"0x0", "1x1", "", "", ""}, &room).reason.empty());
}

}  // namespace
