// The map reader and writer, without a display.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "log_capture.h"
#include "scratch_files.h"
#include "map.h"

namespace {

using namespace scratch;

using Strings = std::vector<std::string>;

// Takes the fields in the order the writer puts them into a file: name, version, author, size,
// scale, tiles, enemies. The four numbers stand side by side with one type, so a swapped pair
// compiles without a word. Nothing compares the tile count with width times height, and several
// cases rely on that.
Map makeMap(std::string name, std::string version, std::string author, int32_t width,
            int32_t height, int32_t scaleX, int32_t scaleY, Strings tiles, Strings enemies = {}) {
    Map map;
    map.name = std::move(name);
    map.version = std::move(version);
    map.author = std::move(author);
    map.width = width;
    map.height = height;
    map.scaleX = scaleX;
    map.scaleY = scaleY;
    map.tiles = std::move(tiles);
    map.enemies = std::move(enemies);
    return map;
}

// Renders a map for failure messages. Each text is set in quotes so that an empty name or a
// trailing blank can be told from nothing at all.
std::string describe(const Map& m) {
    std::ostringstream out;
    out << "name='" << m.name << "' version='" << m.version << "' author='" << m.author
        << "' size=" << m.width << "x" << m.height << " scale=" << m.scaleX << "x" << m.scaleY
        << " tiles=[";
    for (const auto& t : m.tiles)
        out << "'" << t << "' ";
    out << "] enemies=[";
    for (const auto& e : m.enemies)
        out << "'" << e << "' ";
    out << "]";
    return out.str();
}

// Stands in the permission and link loop tests as a map whose content does not matter. Those tests
// look at modes, errors and the files left behind.
const Map kEmptyMap;

// The complete file text of a map, as the writer writes it.
std::string textOf(const Map& map) {
    // Goes through a sink in memory instead of a file, which gives the save tests a text to
    // compare the disk with that no file code has touched.
    StringSink text;
    EXPECT_TRUE(DWriteMap(map, map.tiles, &text));
    // The size is worked out apart from the writing, so both must agree to the byte. Because the
    // check sits here, each test that calls this helper repeats it for its own maps.
    EXPECT_EQ(text.text.size(), DMapTextSize(map, map.tiles));
    return text.text;
}

// The tiles and malformed lines the reader tells of, and the lines it tells of when asked.
struct Collect final : MapReadHandler {
    // Sets the base class flag before any read begins. With it false the reader makes no line()
    // calls and lineNumbers stays empty; tile() and malformed() are called in both modes.
    explicit Collect(bool lines = false) { wantsLines = lines; }
    // Builds a string from the view, so the collected names do not depend on how long the reader
    // keeps its bytes.
    void tile(std::string_view name) override { tiles.emplace_back(name); }
    void malformed(const MapLine& line) override { malformedLines.push_back(line.number); }
    void line(const MapLine& line) override { lineNumbers.push_back(line.number); }
    Strings tiles;
    std::vector<int64_t> malformedLines;
    std::vector<int64_t> lineNumbers;
};

// Has four tiles although 3x2 makes six cells: reader and writer carry the list as it is. The text
// is also byte for byte what the writer gives for this map, so it serves as input here and as
// expected output in the writer's tests.
const std::string kThreeByTwo =
    "MAPNAME Test\nMAPVERS 1\nMAPAUTH me\nMAPSIZE 3x2\nMAPSCAL 2x2\nMAP\n"
    "TILE WALL\nTILE FLOOR\nTILE WALL\nTILE FLOOR\nENDMAP\n";

}  // namespace

// ---- Reading ----

TEST(MapReader, ReadsEveryKindOfLine) {
    // An empty log list is a check too: it says the lines were dropped or taken without a message.
    // Unknown keys such as "TILES X" pass in silence, while a known key with a missing or bad
    // value is reported.
    struct Case {
        const char* what;
        std::string text;
        Map expected;
        Strings log;  // The malformed-line messages, in order
    };
    const Map empty;
    // Just one space parts key and value, so "MAPSIZE  7x7" has an empty value and is malformed,
    // while other white space may lead a number: "\v\t+3x\r-0" gives 3 and 0. The NUL case passes
    // its length, 9 + 10 = 19 bytes, because a string built from the bare literal would end after
    // "TILE W".
    const Case cases[] = {
        {"a whole map",
         kThreeByTwo,
         makeMap("Test", "1", "me", 3, 2, 2, 2, {"WALL", "FLOOR", "WALL", "FLOOR"}),
         {}},
        {"empty file", "", empty, {}},
        {"value stops at the next space",
         "MAPNAME My Map\n",
         makeMap("My", "", "", 0, 0, 0, 0, {}),
         {}},
        {"two spaces give an empty value", "MAPNAME  Far\n", empty, {}},
        {"key and one space: empty name and empty tile",
         "MAPNAME X\nMAPNAME \nTILE \n",
         makeMap("", "", "", 0, 0, 0, 0, {""}),
         {}},
        {"enemies",
         "ENEMYS\nENEMY imp\nENEMY ogre\n",
         makeMap("", "", "", 0, 0, 0, 0, {}, {"imp", "ogre"}),
         {}},
        {"tiles anywhere, in file order",
         "TILE A\nMAP\nTILE B\nENDMAP\nTILE C\n",
         makeMap("", "", "", 0, 0, 0, 0, {"A", "B", "C"}),
         {}},
        {"leading space or a tab: not a key", " TILE WALL\nTILE\tWALL\nMAPNAME\tX\n", empty, {}},
        {"unknown keys, markers and empty lines",
         "\nMAP\nENEMYS\nENDMAP\nTILES X\ntile X\n",
         empty,
         {}},
        {"later values overwrite",
         "MAPNAME a\nMAPNAME b\nMAPSIZE 1x1\nMAPSIZE 9x8\n",
         makeMap("b", "", "", 9, 8, 0, 0, {}),
         {}},
        {"numbers as std::stoi reads them",
         "MAPSIZE 10x7abc\nMAPSCAL 3x2x9\n",
         makeMap("", "", "", 10, 7, 3, 2, {}),
         {}},
        {"signs, leading zeros, white space",
         "MAPSIZE -1x+05\nMAPSCAL \v\t+3x\r-0\n",
         makeMap("", "", "", -1, 5, 3, 0, {}),
         {}},
        {"the ends of the 32-bit range",
         "MAPSIZE 2147483647x-2147483648\n",
         makeMap("", "", "", 2147483647, -2147483648, 0, 0, {}),
         {}},
        {"carriage returns stay in the values",
         "MAPNAME n\r\nMAPSIZE 3x2\r\nTILE WALL\r\n",
         makeMap("n\r", "", "", 3, 2, 0, 0, {"WALL\r"}),
         {}},
        {"last line without a line feed",
         "TILE WALL\nTILE FLOOR",
         makeMap("", "", "", 0, 0, 0, 0, {"WALL", "FLOOR"}),
         {}},
        {"bare keys that take a value",
         "MAPNAME Kept\nMAPNAME\nTILE\nENEMY\nMAPSIZE\nTILE X\n",
         makeMap("Kept", "", "", 0, 0, 0, 0, {"X"}),
         {"Ignoring malformed map line 2: MAPNAME", "Ignoring malformed map line 3: TILE",
          "Ignoring malformed map line 4: ENEMY", "Ignoring malformed map line 5: MAPSIZE"}},
        {"pairs that do not give two numbers keep both earlier numbers",
         "MAPSIZE 4x4\nMAPSIZE 5\nMAPSIZE 5x\nMAPSIZE x5\nMAPSIZE -x1\nMAPSIZE 6xq\n"
         "MAPSIZE  7x7\nMAPSCAL 2x2\nMAPSCAL 9\n",
         makeMap("", "", "", 4, 4, 2, 2, {}),
         {"Ignoring malformed map line 2: MAPSIZE 5", "Ignoring malformed map line 3: MAPSIZE 5x",
          "Ignoring malformed map line 4: MAPSIZE x5", "Ignoring malformed map line 5: MAPSIZE -x1",
          "Ignoring malformed map line 6: MAPSIZE 6xq",
          "Ignoring malformed map line 7: MAPSIZE  7x7",
          "Ignoring malformed map line 9: MAPSCAL 9"}},
        {"numbers outside the 32-bit range",
         "MAPSCAL 1x1\nMAPSCAL 2147483648x1\n"
         "MAPSCAL 1x-2147483649\nMAPSCAL 99999999999999999999x1\n",
         makeMap("", "", "", 0, 0, 1, 1, {}),
         {"Ignoring malformed map line 2: MAPSCAL 2147483648x1",
          "Ignoring malformed map line 3: MAPSCAL 1x-2147483649",
          "Ignoring malformed map line 4: MAPSCAL 99999999999999999999x1"}},
        {"NUL bytes are ordinary bytes",
         std::string("TILE W\0L\nMAPNAME \0\n", 19),
         makeMap(std::string(1, '\0'), "", "", 0, 0, 0, 0, {std::string("W\0L", 3)}),
         {}},
    };
    for (const Case& c : cases) {
        // A capture per case keeps the messages of one text out of the comparison for the next.
        LogCapture log;
        // Pointer and length are passed, with no reliance on a terminator, which is what lets the
        // text with NUL bytes through whole.
        const Map map = DLoadMapFromMemory(c.text.data(), c.text.size());
        EXPECT_EQ(map, c.expected)
            << c.what << "\n got: " << describe(map) << "\nwant: " << describe(c.expected);
        EXPECT_EQ(log.lines(), c.log) << c.what;
    }
}

TEST(MapReader, FileLogsTheMapInfo) {
    LogCapture log;
    const std::string path = DRAVEL_TEST_DATA "/enemies.map";
    // Starts with content so that the check below proves a successful load clears the string, not
    // merely that it leaves it alone.
    std::string readError = "stale";
    const Map map = DLoadMapFromFile(path, &readError);
    EXPECT_EQ(readError, "");
    EXPECT_EQ(map, makeMap("Enemies", "1", "me", 2, 1, 1, 1, {"WALL", "FLOOR"}, {"imp", "ogre"}));
    // Compares the whole list, so the order and the absence of further messages are fixed along
    // with the wording.
    EXPECT_EQ(log.lines(), (Strings{"Loading map from: " + path, "Map info:", "Map name: Enemies",
                                    "Map author: me", "Map version: 1", "Map size: 2x1",
                                    "Map tile count: 2", "Map enemy count: 2"}));
}

TEST(MapReader, FixturesLoadAsFromMemory) {
    for (const char* name :
         {"three_by_two.map", "crlf.map", "enemies.map", "broken/malformed.map"}) {
        const std::string path = std::string(DRAVEL_TEST_DATA "/") + name;
        const std::string text = readFile(path);
        // An empty text loads as the empty map, and so does an unreadable file. Without this stop
        // a wrong path could make the comparison below pass with nothing tested.
        ASSERT_FALSE(text.empty()) << path;
        EXPECT_EQ(DLoadMapFromFile(path), DLoadMapFromMemory(text.data(), text.size())) << path;
    }
    // Comparing file with memory cannot show a mistake that both share, so two of the fixtures are
    // also held against values written out here.
    const Map broken = DLoadMapFromFile(DRAVEL_TEST_DATA "/broken/malformed.map");
    EXPECT_EQ(broken, makeMap("Broken", "", "", 4, 4, 0, 0, {"WALL", "FLOOR"}));
    // The carriage return stays at the end of the texts but does no harm to the numbers: in
    // "2x1\r" it follows the last digit and is ignored, leaving 2 and 1.
    const Map crlf = DLoadMapFromFile(DRAVEL_TEST_DATA "/crlf.map");
    EXPECT_EQ(crlf, makeMap("Crlf\r", "2\r", "me\r", 2, 1, 1, 1, {"WALL\r", "FLOOR\r"}));
}

TEST(MapReader, UnreadableFileGivesTheEmptyMapAndSaysWhy) {
    TempDir dir;
    struct Case {
        std::string path, reason;
    };
    const Case cases[] = {
        {dir / "missing.map", "No such file or directory"},
        {dir.path(), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::string readError;
        // The caller gets an ordinary empty map, equal to that of an empty file. The reason string
        // is what tells the two apart.
        EXPECT_EQ(DLoadMapFromFile(c.path, &readError), Map{}) << c.path;
        EXPECT_EQ(readError, c.reason);
        // The info block follows the error message even after a failed read, with the empty map's
        // zeros and blank texts.
        EXPECT_EQ(log.lines(),
                  (Strings{"Loading map from: " + c.path,
                           "Could not read map file " + c.path + ": " + c.reason, "Map info:",
                           "Map name: ", "Map author: ", "Map version: ", "Map size: 0x0",
                           "Map tile count: 0", "Map enemy count: 0"}));
    }
}

TEST(MapReader, FileWithoutReadPermission) {
    TempDir dir;
    // Opens the directory to everybody, so that an ordinary user reaches the file and the refusal
    // comes from the mode of the file itself.
    chmod(dir.path().c_str(), 0777);
    writeFile(dir / "secret.map", kThreeByTwo);
    // Write permission for the owner and nothing else: no user without special rights can read the
    // file, whether he owns it or not.
    chmod((dir / "secret.map").c_str(), 0200);
    // Root reads files whatever their mode, so the load has to run as an ordinary user. The reason
    // is compared as well as the map, since a missing file would give the empty map too.
    EXPECT_TRUE(passesWithoutRoot([&] {
        std::string readError;
        return DLoadMapFromFile(dir / "secret.map", &readError) == Map{} &&
               readError == "Permission denied";
    }));
}

TEST(MapReader, HugeLinesAndBinaryFiles) {
    LogCapture log;
    // Eight megabytes in one value, to show that the length of a line has no small fixed bound.
    const std::string longName(8 << 20, 'n');
    const std::string text = "MAPNAME " + longName + "\nTILE WALL";
    EXPECT_EQ(DLoadMapFromMemory(text.data(), text.size()),
              makeMap(longName, "", "", 0, 0, 0, 0, {"WALL"}));

    // A megabyte without a line feed is one single line. Its text is no known key, so it is
    // ignored instead of being reported as malformed, and the log stays empty after the three
    // loads.
    const std::string nuls(1 << 20, '\0');
    EXPECT_EQ(DLoadMapFromMemory(nuls.data(), nuls.size()), Map{});
    const std::string noLineFeed(1 << 20, 'x');
    EXPECT_EQ(DLoadMapFromMemory(noLineFeed.data(), noLineFeed.size()), Map{});
    EXPECT_TRUE(log.lines().empty());
}

// Tile lines are counted and their names found sixteen bytes at a time: every name length
// around that window, at every position in it and up to the very end of the text, reads as a
// line of its own would, and the list is reserved to the exact number of tile lines.
TEST(MapReader, TileNamesAtEveryOffsetAndLength) {
    LogCapture log;  // The malformed bare "TILE" lines
    // Each step makes the name line one byte longer and so shifts what follows by one byte. Forty
    // steps take the tile lines through the sixteen positions of a window more than twice.
    for (int offset = 0; offset < 40; ++offset) {
        for (int tail = 0; tail < 20; ++tail) {
            std::string text = "MAPNAME " + std::string(offset, 'm') + "\n";
            Strings tiles;
            // Lengths 0 to 18 lie on both sides of sixteen. The letter changes with the length,
            // 'a' for 0 up to 's' for 18, so a name taken from the wrong line shows itself.
            for (int length = 0; length <= 18; ++length) {
                const std::string name(length, static_cast<char>('a' + length));
                tiles.push_back(name);
                // Lengths 0, 3, 6 and so on to 18 end at a space instead of a line feed, and the
                // rest of the line must be dropped. For length 0 the line is "TILE  dropped",
                // whose name is empty.
                text += "TILE " + name + (length % 3 == 0 ? " dropped\n" : "\n");
            }
            text += "TILES x\nXTILE y\n\nTILE\n";  // No tile lines: a bare "TILE" is malformed
            const std::string last(tail, 'z');     // The last line without a line feed
            // With a tail of 0 the text ends right after "TILE ", which still counts as a tile
            // with an empty name. A search for the end of the name must stop at the end of the
            // text here.
            text += "TILE " + last;
            tiles.push_back(last);
            SCOPED_TRACE("offset " + std::to_string(offset) + ", tail " + std::to_string(tail));
            const Map map = DLoadMapFromMemory(text.data(), text.size());
            EXPECT_EQ(map.tiles, tiles);
            // There are 19 names from the loop and the last one, so the capacity must be 20. A
            // list grown by doubling would end at 32, and one that counted the bare "TILE" would
            // reserve 21.
            EXPECT_EQ(map.tiles.capacity(), tiles.size());
        }
    }
}
// ---- The format's rules ----

TEST(MapFormat, NumberPairsAsTheReaderAndAsTheWriterHaveThem) {
    // Two parsers share the table. Each row the exact one takes is also taken by the reader's,
    // which allows more: a plus, leading white space and trailing characters. Leading zeros pass
    // in both, so "007x08" is exact.
    struct Case {
        const char* text;
        bool reader;  // Taken by DParseMapPair, as
        int32_t a, b;
        bool exact;  // Taken by DParseExactPair too
    };
    const Case cases[] = {
        {"3x2", true, 3, 2, true},
        {"-2147483648x2147483647", true, -2147483648, 2147483647, true},
        {"007x08", true, 7, 8, true},
        {" 3x+2", true, 3, 2, false},  // White space and a plus, as std::stoi takes them
        {"3x2x9", true, 3, 2, false},  // Pieces after the second are ignored
        {"3ax2b", true, 3, 2, false},  // So is what follows a number's digits
        {"2147483648x1", false, 0, 0, false},
        {"1x-2147483649", false, 0, 0, false},
        {"3", false, 0, 0, false},
        {"x2", false, 0, 0, false},
        {"3x", false, 0, 0, false},
        {"-x1", false, 0, 0, false},
        {"", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        // 11 and 12 appear in no row, so finding them afterwards shows that a refused text wrote
        // neither number. That includes "3x", where the first half alone is good.
        int32_t a = 11;
        int32_t b = 12;
        EXPECT_EQ(DParseMapPair(c.text, &a, &b), c.reader) << c.text;
        EXPECT_EQ(std::pair(a, b), c.reader ? std::pair(c.a, c.b) : std::pair(11, 12)) << c.text;
        // Set again because the first parser may have stored its result, which would hide a
        // missing or wrong store by the second.
        a = 11;
        b = 12;
        EXPECT_EQ(DParseExactPair(c.text, &a, &b), c.exact) << c.text;
        EXPECT_EQ(std::pair(a, b), c.exact ? std::pair(c.a, c.b) : std::pair(11, 12)) << c.text;
    }
}

TEST(MapFormat, StorableTextsReadBackAsTheyWereWritten) {
    // Every text the rule lets through is read back unchanged as each field, tile and enemy;
    // the two it refuses would not be.
    for (const std::string& text :
         Strings{"", "LAVA", "Mur_\xC3\xA9", "a\rb", "\t", std::string("\0x", 2)}) {
        EXPECT_TRUE(DMapStorable(text));
        // The text goes into each place that holds one. The plain "WALL" after it shows that the
        // line of the text ended where it should and the next was read on its own.
        const Map map = makeMap(text, text, text, 1, 1, 1, 1, {text, "WALL"}, {text});
        const std::string written = textOf(map);
        EXPECT_EQ(DLoadMapFromMemory(written.data(), written.size()), map);
    }
    // The space would cut the value to "two" on reading. The line feed would leave "a" and turn
    // "b" into a line of its own, with an unknown key.
    EXPECT_EQ(DMapValueProblem("two words"), "contains a space, where a map file's value ends");
    EXPECT_EQ(DMapValueProblem("a\nb"), "contains a line feed, where a map file's line ends");
}

TEST(MapFormat, KeysAndDrawableNames) {
    // Walks the key table itself, so an entry added there is checked without a change here.
    for (const MapKeyEntry& entry : kMapKeys) {
        EXPECT_EQ(DMapKey(entry.text), entry.key) << entry.text;
        EXPECT_EQ(DMapKeyTakesValue(entry.key), entry.takesValue) << entry.text;
    }
    // A key must match as a whole and in case. A trailing space or carriage return is enough to
    // make it unknown.
    for (const char* other : {"", "TIL", "TILES", "tile", "MAPNAME ", "ENEMY\r"})
        EXPECT_EQ(DMapKey(other), MapKey::Unknown) << other;
    EXPECT_FALSE(DMapKeyTakesValue(MapKey::Unknown));
    // Tile names are compared just as strictly: "WALL\r", as a file with carriage returns gives
    // it, counts as Other and not as a wall.
    EXPECT_EQ(DTileKind("WALL"), TileKind::Wall);
    EXPECT_EQ(DTileKind("FLOOR"), TileKind::Floor);
    for (const char* other : {"", "wall", "WALL\r", "FLOOR ", "WALLS"})
        EXPECT_EQ(DTileKind(other), TileKind::Other) << other;
    // The table keeps each name once, "", WALL and FLOOR first, and gives the tiles back.
    const Strings tiles = {"LAVA", "WALL", "", "LAVA", "FLOOR", "ICE", "WALL"};
    // LAVA and ICE follow the three fixed names in order of first use, so LAVA gets index 3 and
    // ICE index 4, and the tiles become 3, 1, 0, 3, 2, 4, 1.
    const TileTable table = DTileTable(tiles);
    EXPECT_EQ(table.names, (Strings{"", "WALL", "FLOOR", "LAVA", "ICE"}));
    // Stops the test on a wrong size, before the loop could index past the end of the table.
    ASSERT_EQ(table.size(), tiles.size());
    for (std::size_t k = 0; k < tiles.size(); ++k)
        EXPECT_EQ(table[k], tiles[k]);
}

// ---- Writing ----

TEST(MapWriter, ExactBytes) {
    // A map without enemies has no ENEMYS line, which the last case here shows between the tiles
    // and ENDMAP.
    EXPECT_EQ(textOf(makeMap("Test", "1", "me", 3, 2, 2, 2, {"WALL", "FLOOR", "WALL", "FLOOR"})),
              kThreeByTwo);
    // Empty texts keep the space after their key. Without it "MAPNAME" would be read back as a
    // malformed line.
    EXPECT_EQ(textOf(Map{}),
              "MAPNAME \nMAPVERS \nMAPAUTH \nMAPSIZE 0x0\nMAPSCAL 0x0\nMAP\nENDMAP\n");
    EXPECT_EQ(
        textOf(makeMap("n", "v", "a", -1, 5, -2147483648, 2147483647, {"", "X"}, {"imp", ""})),
        "MAPNAME n\nMAPVERS v\nMAPAUTH a\nMAPSIZE -1x5\nMAPSCAL -2147483648x2147483647\n"
        "MAP\nTILE \nTILE X\nENEMYS\nENEMY imp\nENEMY \nENDMAP\n");
}

TEST(MapWriter, SavedMapsLoadBackUnchanged) {
    TempDir dir;
    const Map maps[] = {
        makeMap("Test", "1", "me", 3, 2, 2, 2, {"WALL", "FLOOR", "WALL", "FLOOR"}),
        Map{},
        makeMap("Crlf\r", "2\r", "", -1, 5, 0, -3, {"WALL\r", "", "LAVA"}, {"imp", "ogre"}),
    };
    for (const Map& map : maps) {
        // The rounds share one path, so the first save creates the file and the later ones replace
        // it.
        const std::string path = dir / "round.map";
        LogCapture log;
        std::string error = "stale";
        ASSERT_TRUE(DSaveMapToFile(&map, path, &error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(log.lines(), Strings{"Saving map to: " + path});
        const std::string bytes = readFile(path);
        const Map loaded = DLoadMapFromFile(path);
        EXPECT_EQ(loaded, map) << describe(loaded);
        // Saving what was loaded must give the same bytes again, so opening and saving a map
        // repeatedly does not change the file.
        ASSERT_TRUE(DSaveMapToFile(&loaded, path));
        EXPECT_EQ(readFile(path), bytes);
    }
    EXPECT_EQ(dir.entries(), Strings{"round.map"});  // No temporary file left behind
}

TEST(MapWriter, SavedFileIsTheWrittenTextEitherWay) {
    // Saves write the text in pieces, after reserving its exact length for a file rewritten in
    // place: long names across the pieces, extreme numbers and enemies must come out whole.
    Map big = makeMap("Big", "7", "me", -2147483648, 2147483647, -1, 0, {}, {"imp", "", "x"});
    // Two of three tiles are FLOOR. The others have 0 to 6 letters, such as "nnn" for i = 3 and an
    // empty name for i = 21, so that line lengths vary and the joints between pieces fall at
    // different points of a line.
    for (int i = 0; i < 60000; ++i)
        big.tiles.push_back(i % 3 ? "FLOOR" : std::string(i % 7, 'n'));
    big.tiles.push_back(std::string(300 * 1024, 'L'));  // Longer than a piece
    big.tiles.push_back("WALL");
    const Map maps[] = {Map{}, makeMap("Test", "1", "me", 3, 2, 2, 2, {"WALL", "FLOOR"}), big};
    // A second hard link makes the save rewrite the existing file in place, since a new file under
    // this name would part it from the other one. Without the link the file can be replaced.
    for (const bool linked : {false, true}) {
        TempDir dir;
        const std::string path = dir / "level.map";
        writeFile(path, std::string(1 << 20, '#'));  // Longer than some maps: it must be cut
        if (linked) {
            ASSERT_EQ(link(path.c_str(), (dir / "other.map").c_str()), 0);
        }
        // The old megabyte is first cut to the 62 bytes of the empty map, then the file grows
        // again, so shrinking and growing are both covered.
        for (const Map& map : maps) {
            std::string error;
            ASSERT_TRUE(DSaveMapToFile(&map, path, &error)) << error;
            EXPECT_EQ(readFile(path), textOf(map)) << (linked ? "in place" : "new");
            // The same tiles as a table of names and an index per tile.
            Strings names;
            std::vector<int32_t> ids;
            for (const std::string& tile : map.tiles) {
                const auto found = std::find(names.begin(), names.end(), tile);
                // A name not yet in the list gives end(), whose distance from the start is the
                // index the name gets when it is appended below. The first WALL thus has 0 and a
                // FLOOR after it 1. A search through the list is quick enough, as the largest map
                // has ten different names.
                ids.push_back(int32_t(found - names.begin()));
                if (found == names.end())
                    names.push_back(tile);
            }
            Map fields = map;
            // Would show up in the file if the writer took the tiles from the record and not from
            // the table.
            fields.tiles = {"ignored"};
            ASSERT_TRUE(DSaveMapToFile(fields, TileTable{names, ids}, path, &error)) << error;
            EXPECT_EQ(readFile(path), textOf(map));
        }
    }
}

TEST(MapReader, FieldsAndTilesOneByOneAsTheRecordHasThem) {
    const std::string text = kThreeByTwo + "TILE LAVA x\nENEMY imp\nMAPSIZE 3\nTILE \nTILE";
    for (const bool lines : {false, true}) {  // As the tools read, and as check reads
        Map fields;
        Collect collect(lines);
        // The count takes in malformed lines and the last one, which has no line feed.
        EXPECT_EQ(DReadMapLines(text.data(), text.size(), &fields, collect), 16);
        // Tiles go to the handler alone; the other fields, enemies among them, are stored in the
        // map. The caller has to join the two to get a full record.
        EXPECT_TRUE(fields.tiles.empty());
        fields.tiles = collect.tiles;
        EXPECT_EQ(fields, DLoadMapFromMemory(text.data(), text.size()));
        EXPECT_EQ(collect.malformedLines, (std::vector<int64_t>{14, 16}));
        std::vector<int64_t> every;
        for (int64_t line = 1; lines && line <= 16; ++line)
            every.push_back(line);
        EXPECT_EQ(collect.lineNumbers, every);
    }
}

TEST(MapReader, FileReadInPiecesAsWhole) {
    // Lines across the reader's pieces of a megabyte, one longer than several of them, a
    // malformed line after them and a last line without a line feed.
    std::string text = "MAPNAME Pieces\nMAPSIZE 7x3\n";
    // Makes 240000 lines of 11 bytes and 60000 of 12, or 3360000 bytes, so the ends of the pieces
    // fall inside this run. Every fifth line carries text after the name that must be dropped.
    for (int i = 0; i < 300000; ++i)
        text += i % 5 ? "TILE FLOOR\n" : "TILE WALL x\n";
    text += "TILE " + std::string(3 << 20, 'L') + "\nMAPSCAL 2\nENEMY imp\nTILE LAST";
    TempDir dir;
    writeFile(dir / "pieces.map", text);
    for (const std::string& path : {dir / "pieces.map", std::string(DRAVEL_TEST_DATA "/crlf.map"),
                                    std::string(DRAVEL_TEST_DATA "/broken/malformed.map")}) {
        Map fields;
        Collect pieces(true);
        std::string reason;
        ASSERT_EQ(DReadMapFile(path, &fields, pieces, &reason), ReadOutcome::Complete) << reason;
        fields.tiles = pieces.tiles;
        const std::string bytes = readFile(path);
        EXPECT_EQ(fields, DLoadMapFromMemory(bytes.data(), bytes.size())) << path;
        Map wholeFields;
        Collect whole(true);
        // Reads the same bytes in one go as the reference for the line numbers, which the loaded
        // map cannot show.
        DReadMapLines(bytes.data(), bytes.size(), &wholeFields, whole);
        EXPECT_EQ(pieces.malformedLines, whole.malformedLines) << path;
        EXPECT_EQ(pieces.lineNumbers, whole.lineNumbers) << path;
    }
    Map fields;
    Collect none;
    std::string reason;
    // This device gives zeros without end, so a reader that did not refuse it before reading would
    // not come back.
    EXPECT_EQ(DReadMapFile("/dev/zero", &fields, none, &reason), ReadOutcome::Failed);
    EXPECT_EQ(reason, "not a regular file");
}

TEST(MapWriter, FailedSavesLeaveEverythingAsItWas) {
    TempDir dir;
    const Map map = makeMap("New", "2", "me", 1, 1, 1, 1, {"FLOOR"});
    mkdir((dir / "subdir").c_str(), 0755);
    struct Case {
        std::string path, reason;
    };
    const Case cases[] = {
        {"", "No such file or directory"},
        {dir / "missing/dir.map", "No such file or directory"},
        {dir / "subdir", "Is a directory"},
        {dir / "subdir/", "Is a directory"},
        {dir / "old.map/x.map", "Not a directory"},
    };
    // Has to be a regular file by the time the loop runs: the last case uses it as a folder, and
    // its reason depends on that.
    writeFile(dir / "old.map", kThreeByTwo);
    for (const Case& c : cases) {
        LogCapture log;
        std::string error;
        EXPECT_FALSE(DSaveMapToFile(&map, c.path, &error)) << c.path;
        EXPECT_EQ(error, c.reason) << c.path;
        EXPECT_EQ(log.lines(), (Strings{"Saving map to: " + c.path,
                                        "Could not save map to " + c.path + ": " + c.reason}));
    }
    EXPECT_EQ(readFile(dir / "old.map"), kThreeByTwo);
    // The full listing also shows that no temporary file and no "missing" folder was made on the
    // way.
    EXPECT_EQ(dir.entries(), (Strings{"old.map", "subdir"}));
}

TEST(MapWriter, WriteFailureKeepsTheOldFileWhole) {
    // A file size limit makes the write itself fail part way, as a full disk would.
    TempDir dir;
    const std::string path = dir / "old.map";
    writeFile(path, kThreeByTwo);
    Map big = makeMap("Big", "1", "me", 100, 100, 1, 1, Strings(10000, "FLOOR"));

    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // The default action of this signal ends the process. Once it is ignored, the write that
    // crosses the limit returns an error that the save can report.
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Lowers the soft limit alone, because an ordinary process can raise that again but not the
    // hard one. The map needs more than 110000 bytes, far above 4096.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool saved_ok = DSaveMapToFile(&big, path, &error);
    // The limit holds for the whole process, so it is lifted before the checks, whose output may
    // itself go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(readFile(path), kThreeByTwo);
    EXPECT_EQ(dir.entries(), Strings{"old.map"});
}

TEST(MapWriter, SaveWithoutRoomFailsAndLeavesEverythingAsItWas) {
    // Texts of several times the writer's buffer (a quarter of a megabyte) and more than any
    // room below; a failed put must stop the writer, not let it run on past its buffer.
    const Strings twoNames = {"WALL", "FLOOR"};
    // Gives more than 3300000 bytes of text, about three times the largest room. The table of
    // indexes below makes a slightly shorter one, since every seventh tile is WALL.
    Map big = makeMap("Big", "1", "me", 1000, 300, 1, 1, Strings(300000, "FLOOR"));
    std::vector<int32_t> ids(300000);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<int32_t>(i % 7 == 0 ? 0 : 1);
    // Under a size limit the old file is longer than the new text, so that a rewrite in place
    // reserves nothing: the limit is met only part way through the old bytes.
    const std::string longOld =
        textOf(makeMap("Old", "1", "me", 1000, 400, 1, 1, Strings(400000, "WALL")));
    // A row uses one of two limits: with tmpfs set the number is not looked at, and with tmpfs
    // null the file size limit applies.
    struct Room {
        const char* name;
        const char* tmpfs;  // A disk of this size, or
        rlim_t limit;       // this file size limit
        const char* reason;
    };
    const Room rooms[] = {
        {"4 KB disk", "size=4k", 0, "No space left on device"},
        {"64 KB disk", "size=64k", 0, "No space left on device"},
        {"1 MB disk", "size=1m", 0, "No space left on device"},
        {"4 KB limit", nullptr, 4096, "File too large"},
        {"64 KB limit", nullptr, 64 * 1024, "File too large"},
        {"1 MB limit", nullptr, 1024 * 1024, "File too large"},
    };
    enum class Way { NewFile, Renamed, HardLinked, ClosedDirectory };
    const std::pair<Way, const char*> ways[] = {{Way::NewFile, "new file"},
                                                {Way::Renamed, "replaced by a new file"},
                                                {Way::HardLinked, "hard-linked, in place"},
                                                {Way::ClosedDirectory, "closed folder, in place"}};
    const bool canMount = canMountTmpfs();
    for (const Room& room : rooms) {
        if (room.tmpfs && !canMount) {
            // Counts as a failure, not as a skip, so that a machine without mount rights does not
            // pass in silence. The rows with a size limit still run.
            ADD_FAILURE() << "cannot mount a tmpfs here for the " << room.name;
            continue;
        }
        for (const auto& [way, wayName] : ways) {
            for (const bool table : {false, true}) {  // The editor's save, and convert's
                TempDir dir;
                // The mount, the limit and the dropped rights are not undone in here, so this
                // needs a process of its own. The name from the structured binding is copied
                // explicitly because C++17 does not let a lambda capture such a binding directly.
                const bool passed = passesInChild([&, way = way] {
                    if (room.tmpfs && !mountPrivateTmpfs(dir.path(), room.tmpfs))
                        return false;
                    const std::string path = dir / "level.map";
                    // The small text must fit on the 4 KB disk. The long one has over 4000000
                    // bytes, more than the new text.
                    const std::string old = room.tmpfs ? kThreeByTwo : longOld;
                    if (way != Way::NewFile) {
                        writeFile(path, old);
                        // Leaves the file writable to an ordinary user, which the closed folder
                        // case needs after root is dropped.
                        chmod(path.c_str(), 0666);
                    }
                    if (way == Way::HardLinked)
                        link(path.c_str(), (dir / "other.map").c_str());
                    // Once root is dropped, the folder's mode keeps the save from creating a file
                    // beside the old one, so what remains is to rewrite it. The files have to be
                    // in place before this step.
                    if (way == Way::ClosedDirectory &&
                        (chmod(dir.path().c_str(), 0755) != 0 || !dropRoot())) {
                        return false;
                    }
                    // Taken after the setup, so it includes the second link where there is one and
                    // is empty for a new file.
                    const Strings before = dir.entries();
                    // Must come after the old file is written, as that file is itself larger than
                    // any of these limits.
                    rlimit limit{room.limit, room.limit};
                    if (!room.tmpfs && setrlimit(RLIMIT_FSIZE, &limit) != 0)
                        return false;
                    std::string error;
                    const bool saved =
                        table ? DSaveMapToFile(big, TileTable{twoNames, ids}, path, &error)
                              : DSaveMapToFile(&big, path, &error);
                    // For a new file the unchanged listing proves that no partial file stayed. In
                    // the other cases the name exists either way, so the content must be compared
                    // as well.
                    return !saved && error == room.reason && dir.entries() == before &&
                           (way == Way::NewFile || readFile(path) == old);
                });
                EXPECT_TRUE(passed)
                    << room.name << ", " << wayName << (table ? ", by table" : ", from the record");
            }
        }
    }
}

TEST(MapWriter, ReplacedFileKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir / "shared.map";
    writeFile(path, kThreeByTwo);
    chmod(path.c_str(), 0640);
    // A newly created file would have mode 0644 under the common umask of 022, so 0640 shows that
    // the old mode was carried over.
    ASSERT_TRUE(DSaveMapToFile(&kEmptyMap, path));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Takes write from the group and everything from others: 0666 without 0027 is 0640.
    const mode_t previousMask = umask(027);
    ASSERT_TRUE(DSaveMapToFile(&kEmptyMap, dir / "fresh.map"));
    umask(previousMask);
    ASSERT_EQ(stat((dir / "fresh.map").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask, as a plain create gives
}

TEST(MapWriter, ReadOnlyFileOrDirectoryIsNotWritten) {
    TempDir dir;
    // Replacing a file by a rename asks for write permission on the folder, not on the file. As
    // this folder is open, the refusal has to come from a look at the read-only file itself.
    chmod(dir.path().c_str(), 0777);
    const std::string path = dir / "locked.map";
    writeFile(path, kThreeByTwo);
    chmod(path.c_str(), 0444);
    // The opposite case: the file does not exist yet, and the folder does not let one be created.
    mkdir((dir / "closed").c_str(), 0555);
    EXPECT_TRUE(passesWithoutRoot([&] {
        std::string lockedError;
        std::string closedError;
        return !DSaveMapToFile(&kEmptyMap, path, &lockedError) &&
               lockedError == "Permission denied" &&
               !DSaveMapToFile(&kEmptyMap, dir / "closed/new.map", &closedError) &&
               closedError == "Permission denied";
    }));
    EXPECT_EQ(readFile(path), kThreeByTwo);
    EXPECT_EQ(dir.entries(), (Strings{"closed", "locked.map"}));
}

TEST(MapWriter, SymbolicLinksKeepPointingAtTheSavedFile) {
    TempDir dir;
    mkdir((dir / "real").c_str(), 0755);
    writeFile(dir / "real/level.map", kThreeByTwo);
    // A relative target is resolved from the folder of the link, so the save must join it to that
    // folder and not to the current one.
    ASSERT_EQ(symlink("real/level.map", (dir / "link.map").c_str()), 0);
    ASSERT_EQ(symlink("link.map", (dir / "chain.map").c_str()), 0);
    // Points at a file that does not exist. The save has to create it there and leave the link as
    // it is.
    ASSERT_EQ(symlink("real/new.map", (dir / "dangling.map").c_str()), 0);

    const Map map = makeMap("Linked", "1", "me", 1, 1, 1, 1, {"WALL"});
    ASSERT_TRUE(DSaveMapToFile(&map, dir / "chain.map"));
    ASSERT_TRUE(DSaveMapToFile(&map, dir / "dangling.map"));
    for (const char* name : {"link.map", "chain.map", "dangling.map"}) {
        struct stat st {};
        // Looks at the link itself, where stat would follow it and report the file behind it.
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    EXPECT_EQ(readFile(dir / "real/level.map"), textOf(map));
    EXPECT_EQ(readFile(dir / "real/new.map"), textOf(map));
}

TEST(MapWriter, LinkLoopFails) {
    TempDir dir;
    // The two links name each other, so following them has no end. The save must give up with the
    // system's own message for this.
    ASSERT_EQ(symlink("b.map", (dir / "a.map").c_str()), 0);
    ASSERT_EQ(symlink("a.map", (dir / "b.map").c_str()), 0);
    std::string error;
    EXPECT_FALSE(DSaveMapToFile(&kEmptyMap, dir / "a.map", &error));
    EXPECT_EQ(error, "Too many levels of symbolic links");
}
