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
#include "map.h"
#include "map_text.h"
#include "sanitizer.h"
#include "scratch_files.h"

namespace {

using namespace scratch;
using support::kEmptyMap;
using support::kThreeByTwo;
using support::makeMap;
using support::textOf;

using Strings = std::vector<std::string>;

// Builds the text for a failed comparison. Quotes around the names make an empty tile or a
// trailing carriage return visible, which a plain list would hide.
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

// The tiles and malformed lines the reader tells of, and the lines it tells of when asked.
struct Collect final : MapReadHandler {
    // wantsLines belongs to the base class, so it can't go in the initializer list and is set in
    // the body. It decides whether the reader calls line().
    explicit Collect(bool lines = false) { wantsLines = lines; }
    // emplace_back builds a string of its own from the view, so the collected names stay valid
    // after the text they were read from is gone.
    void tile(std::string_view name) override { tiles.emplace_back(name); }
    void malformed(const MapLine& line) override { malformedLines.push_back(line.number); }
    void line(const MapLine& line) override { lineNumbers.push_back(line.number); }
    Strings tiles;
    std::vector<int64_t> malformedLines;
    std::vector<int64_t> lineNumbers;
};

}  // namespace

// ---- Reading ----

TEST(MapReader, ReadsEveryKindOfLine) {
    struct Case {
        const char* what;
        std::string text;
        Map expected;
        Strings log;  // The malformed-line messages, in order
    };
    // Expected wherever the text sets nothing: empty strings, zero numbers and empty lists.
    const Map empty;
    // A value runs from just after the key's one space to the next space or the line feed.
    // "MAPNAME  Far" therefore holds an empty name, which is allowed, while "MAPSIZE  7x7" holds
    // an empty pair, which is malformed. Unknown keys are skipped without a message; only a known
    // key with a missing or unusable value is logged. The text with NUL bytes is given its length
    // of 19, because a string built from a plain literal would stop at the first NUL.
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
        // One capture per case, so that the messages of an earlier case can't be mistaken for this
        // one's.
        LogCapture log;
        const Map map = DLoadMapFromMemory(c.text.data(), c.text.size());
        EXPECT_EQ(map, c.expected)
            << c.what << "\n got: " << describe(map) << "\nwant: " << describe(c.expected);
        EXPECT_EQ(log.lines(), c.log) << c.what;
    }
}

TEST(MapReader, FileLogsTheMapInfo) {
    LogCapture log;
    const std::string path = DRAVEL_TEST_DATA "/enemies.map";
    // Starts non-empty to show that a successful load clears the reason and doesn't merely leave
    // it alone.
    std::string readError = "stale";
    const Map map = DLoadMapFromFile(path, &readError);
    EXPECT_EQ(readError, "");
    EXPECT_EQ(map, makeMap("Enemies", "1", "me", 2, 1, 1, 1, {"WALL", "FLOOR"}, {"imp", "ogre"}));
    // The whole list is compared, so this pins the order of the lines and also that nothing else
    // is logged.
    EXPECT_EQ(log.lines(), (Strings{"Loading map from: " + path, "Map info:", "Map name: Enemies",
                                    "Map author: me", "Map version: 1", "Map size: 2x1",
                                    "Map tile count: 2", "Map enemy count: 2"}));
}

TEST(MapReader, FixturesLoadAsFromMemory) {
    for (const char* name :
         {"three_by_two.map", "crlf.map", "enemies.map", "broken/malformed.map"}) {
        const std::string path = std::string(DRAVEL_TEST_DATA "/") + name;
        const std::string text = readFile(path);
        // Guards the comparison below: if a fixture came back empty, both loads could give the
        // empty map and agree without testing anything.
        ASSERT_FALSE(text.empty()) << path;
        EXPECT_EQ(DLoadMapFromFile(path), DLoadMapFromMemory(text.data(), text.size())) << path;
    }
    const Map broken = DLoadMapFromFile(DRAVEL_TEST_DATA "/broken/malformed.map");
    EXPECT_EQ(broken, makeMap("Broken", "", "", 4, 4, 0, 0, {"WALL", "FLOOR"}));
    // Only a line feed ends a line, so text values keep the carriage return. The numbers come out
    // clean because parsing stops after the digits: the "1\r" of the size gives 1.
    const Map crlf = DLoadMapFromFile(DRAVEL_TEST_DATA "/crlf.map");
    EXPECT_EQ(crlf, makeMap("Crlf\r", "2\r", "me\r", 2, 1, 1, 1, {"WALL\r", "FLOOR\r"}));
}

TEST(MapReader, UnreadableFileGivesTheEmptyMapAndSaysWhy) {
    TempDir dir;
    struct Case {
        std::string path, reason;
    };
    // The reasons are the C library's texts for ENOENT and EISDIR, so these cases depend on its
    // wording.
    const Case cases[] = {
        {dir / "missing.map", "No such file or directory"},
        {dir.path(), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::string readError;
        EXPECT_EQ(DLoadMapFromFile(c.path, &readError), Map{}) << c.path;
        EXPECT_EQ(readError, c.reason);
        // A failed read is logged once and the info block still follows, describing the empty map.
        EXPECT_EQ(log.lines(),
                  (Strings{"Loading map from: " + c.path,
                           "Could not read map file " + c.path + ": " + c.reason, "Map info:",
                           "Map name: ", "Map author: ", "Map version: ", "Map size: 0x0",
                           "Map tile count: 0", "Map enemy count: 0"}));
    }
}

TEST(MapReader, HugeLinesAndBinaryFiles) {
    LogCapture log;
    // 8 << 20 is 8 MiB in a single value. The tile after it shows that reading goes on correctly
    // past such a line.
    const std::string longName(8 << 20, 'n');
    const std::string text = "MAPNAME " + longName + "\nTILE WALL";
    EXPECT_EQ(DLoadMapFromMemory(text.data(), text.size()),
              makeMap(longName, "", "", 0, 0, 0, 0, {"WALL"}));

    // With no line feed in it, this is one line of a megabyte that matches no key, so it is
    // ignored as unknown and not reported as malformed.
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
    // The name of 0 to 39 characters pushes all later lines along by one byte per round, which
    // moves the tile lines through the positions of a sixteen-byte window. With the 20 tail
    // lengths this makes 800 texts.
    for (int offset = 0; offset < 40; ++offset) {
        for (int tail = 0; tail < 20; ++tail) {
            std::string text = "MAPNAME " + std::string(offset, 'm') + "\n";
            Strings tiles;
            for (int length = 0; length <= 18; ++length) {
                // Lengths 1 to 18 get their own letters, 'b' to 's', so a name cut short, run on
                // or swapped with its neighbour can't pass for another one.
                const std::string name(length, static_cast<char>('a' + length));
                tiles.push_back(name);
                // Lengths 0, 3, 6 and so on to 18 end at a space and the others at a line feed, so
                // both ways of ending a name are covered. For length 0 the line is "TILE
                // dropped", whose name is empty.
                text += "TILE " + name + (length % 3 == 0 ? " dropped\n" : "\n");
            }
            text += "TILES x\nXTILE y\n\nTILE\n";  // No tile lines: a bare "TILE" is malformed
            const std::string last(tail, 'z');     // The last line without a line feed
            text += "TILE " + last;
            tiles.push_back(last);
            SCOPED_TRACE("offset " + std::to_string(offset) + ", tail " + std::to_string(tail));
            const Map map = DLoadMapFromMemory(text.data(), text.size());
            EXPECT_EQ(map.tiles, tiles);
            // There are 19 names from the inner loop and the last one, 20 in all. A list grown by
            // doubling would end at a capacity of 32, so equality shows that the count was taken
            // beforehand.
            EXPECT_EQ(map.tiles.capacity(), tiles.size());
        }
    }
}
namespace {

// A read(2) that gives the first call's bytes and then fails, as a disk error would.
int gReadCalls = 0;
// Has the signature of read(2), so it can be handed to DSetFileReadFunction. A test has to set
// gReadCalls first: 0 lets one call through, 1 makes even the first call fail.
ssize_t readThenFail(int fd, void* buffer, std::size_t size) {
    if (gReadCalls++ > 0) {
        // The reader's message comes from errno: EIO is what turns into "Input/output error" in
        // the expectations below.
        errno = EIO;
        return -1;
    }
    // Returning fewer bytes than asked for is legal for read, so the caller must go on to a second
    // call, and that is the one that fails.
    return read(fd, buffer, std::min<std::size_t>(size, 27));
}

}  // namespace

TEST(MapReader, ReadErrorPartWayKeepsTheLinesBeforeIt) {
    TempDir dir;
    const std::string path = dir / "torn.map";
    // The first 27 bytes end inside the second tile line.
    writeFile(path, "MAPNAME Torn\nTILE WALL\nTILE FLOOR\nTILE WALL\n");
    LogCapture log;
    // "MAPNAME Torn\n" is 13 bytes and "TILE WALL\n" 10, so the 27 bytes end after the four
    // letters of the next "TILE". That cut-off line must be dropped silently: taken as a full line
    // it would be a bare key and add a malformed-line message to the log.
    gReadCalls = 0;
    DSetFileReadFunction(readThenFail);
    std::string readError;
    const Map map = DLoadMapFromFile(path, &readError);
    // The function stays in use until it is changed, so it is taken out straight after the load;
    // later reads in this process would otherwise fail too.
    DSetFileReadFunction(nullptr);

    Map expected;
    expected.name = "Torn";
    expected.tiles = {"WALL"};
    EXPECT_EQ(map, expected);
    EXPECT_EQ(readError, "Input/output error");
    // The reason is logged before the info block, which describes the part that was kept: one name
    // and one tile.
    EXPECT_EQ(log.lines(), (Strings{"Loading map from: " + path,
                                    "Could not read map file " + path + ": Input/output error",
                                    "Map info:", "Map name: Torn", "Map author: ", "Map version: ",
                                    "Map size: 0x0", "Map tile count: 1", "Map enemy count: 0"}));

    gReadCalls = 1;  // Failing from the first read: nothing was read
    DSetFileReadFunction(readThenFail);
    FileBytes bytes;
    // DReadWholeFile is called directly because its outcome is what matters here, and
    // DLoadMapFromFile returns only the map.
    EXPECT_EQ(DReadWholeFile(path, &bytes, &readError), ReadOutcome::Failed);
    DSetFileReadFunction(nullptr);
}

TEST(MapReader, TileListIsReservedFromTheTileLines) {
    // Two million empty lines. A reservation guessed from the file's size or its number of lines
    // would give a large capacity here instead of 0.
    const std::string blank(2 << 20, '\n');
    EXPECT_EQ(DLoadMapFromMemory(blank.data(), blank.size()).tiles.capacity(), 0u);
    std::string text;
    // Odd rounds add one named tile. Even rounds add one empty tile and three lines that must not
    // be counted, so both kinds yield exactly one tile and the total is 1000.
    for (int i = 0; i < 1000; ++i)
        text += i % 2 ? "TILE WALL\n" : "TILE \nTILE\nTILES x\n T\n";  // Only "TILE " lines count
    text += blank;
    const Map map = DLoadMapFromMemory(text.data(), text.size());
    EXPECT_EQ(map.tiles.size(), 1000u);
    EXPECT_EQ(map.tiles.capacity(), 1000u);
}

#ifndef DRAVEL_ASAN  // The sanitizer's shadow memory does not fit under an address-space limit
TEST(MapReader, MapLargerThanMemoryIsRefusedNotACrash) {
    TempDir dir;
    const std::string sparse = dir / "huge.map";  // 4 GB of zeros, taking no disk space
    const int fd = open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
    // off_t{4} makes the shift happen in the wider type; 4 << 30 as an int would overflow.
    // Extending the file this way leaves a hole that reads as zeros.
    ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
    close(fd);
    // 32 MB of bytes whose 5.6 million tiles need far more than that in memory.
    std::string tiles;
    // 33554432 / 6 gives 5592405 lines of six bytes. With a std::string of 32 bytes, usual on
    // 64-bit platforms, the list alone takes about 179 million bytes, more than the limit of about
    // 168 million set below, although the file itself fits.
    for (int i = 0; i < (32 << 20) / 6; ++i)
        tiles += "TILE \n";
    writeFile(dir / "many.map", tiles);

    for (const std::string& path : {sparse, dir / "many.map"}) {
        // The limit is set in a child process because it covers the whole process, and an
        // unprivileged process can't raise a hard limit again.
        EXPECT_TRUE(passesInChild([&] {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = std::size_t{160} << 20;  // Room for 32 MB, not 4 GB
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                return false;
            std::string readError;
            const Map map = DLoadMapFromFile(path, &readError);
            // The verdict goes back as a bool, since an expectation failing in the child wouldn't
            // be counted by the parent. The map must be entirely empty: running out of memory
            // half-way may not leave some of the tiles.
            return map == Map{} && readError == "Cannot allocate memory";
        })) << path;
    }
}
#endif

// ---- The format's rules ----

TEST(MapFormat, NumberPairsAsTheReaderAndAsTheWriterHaveThem) {
    struct Case {
        const char* text;
        bool reader;  // Taken by DParseMapPair, as
        int32_t a, b;
        bool exact;  // Taken by DParseExactPair too
    };
    // The reader's rule is the looser one: the exact rule takes nothing here that the reader
    // refuses. Leading zeros pass both and are decimal, so "08" is 8 and not a bad octal number.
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
        // 11 and 12 appear in no case, so they reveal a half-finished store: "3x" has a good first
        // number, but neither variable may change when the pair is refused.
        int32_t a = 11;
        int32_t b = 12;
        EXPECT_EQ(DParseMapPair(c.text, &a, &b), c.reader) << c.text;
        EXPECT_EQ(std::pair(a, b), c.reader ? std::pair(c.a, c.b) : std::pair(11, 12)) << c.text;
        // Set again because the first parser may have stored its numbers, which would hide a store
        // or a missing one by the second.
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
        // The text is put in all three text fields, in a tile ahead of an ordinary one and in an
        // enemy, so a value that spilled over its line would also disturb what follows.
        const Map map = makeMap(text, text, text, 1, 1, 1, 1, {text, "WALL"}, {text});
        const std::string written = textOf(map);
        EXPECT_EQ(DLoadMapFromMemory(written.data(), written.size()), map);
    }
    // Written out, this name would read back as "two", because the rest of the line after a
    // value's space is dropped.
    EXPECT_EQ(DMapValueProblem("two words"), "contains a space, where a map file's value ends");
    // Here the name would read back as "a", and "b" would become a line of its own with an unknown
    // key.
    EXPECT_EQ(DMapValueProblem("a\nb"), "contains a line feed, where a map file's line ends");
}

TEST(MapFormat, KeysAndDrawableNames) {
    // Walks the key table itself, so an entry added to kMapKeys is checked against both lookups
    // without changing this test.
    for (const MapKeyEntry& entry : kMapKeys) {
        EXPECT_EQ(DMapKey(entry.text), entry.key) << entry.text;
        EXPECT_EQ(DMapKeyTakesValue(entry.key), entry.takesValue) << entry.text;
    }
    for (const char* other : {"", "TIL", "TILES", "tile", "MAPNAME ", "ENEMY\r"})
        EXPECT_EQ(DMapKey(other), MapKey::Unknown) << other;
    EXPECT_FALSE(DMapKeyTakesValue(MapKey::Unknown));
    // Drawable names match exactly. Case, a trailing space or a carriage return kept from the file
    // makes a tile Other, as the list below shows.
    EXPECT_EQ(DTileKind("WALL"), TileKind::Wall);
    EXPECT_EQ(DTileKind("FLOOR"), TileKind::Floor);
    for (const char* other : {"", "wall", "WALL\r", "FLOOR ", "WALLS"})
        EXPECT_EQ(DTileKind(other), TileKind::Other) << other;
    // The table keeps each name once, "", WALL and FLOOR first, and gives the tiles back.
    const Strings tiles = {"LAVA", "WALL", "", "LAVA", "FLOOR", "ICE", "WALL"};
    // The three fixed names hold indices 0 to 2 and new names follow in order of first appearance,
    // so LAVA is 3 and ICE is 4. The seven tiles are then 3, 1, 0, 3, 2, 4, 1.
    const TileTable table = DTileTable(tiles);
    EXPECT_EQ(table.names, (Strings{"", "WALL", "FLOOR", "LAVA", "ICE"}));
    // Stops the test on a wrong size, since the loop below would otherwise index past the end of
    // the table.
    ASSERT_EQ(table.size(), tiles.size());
    for (std::size_t k = 0; k < tiles.size(); ++k)
        EXPECT_EQ(table[k], tiles[k]);
}

// ---- Writing ----

TEST(MapWriter, ExactBytes) {
    EXPECT_EQ(textOf(makeMap("Test", "1", "me", 3, 2, 2, 2, {"WALL", "FLOOR", "WALL", "FLOOR"})),
              kThreeByTwo);
    // The five fields and the MAP and ENDMAP markers are written even when empty, but ENEMYS
    // appears only if there are enemies, as the next case shows.
    EXPECT_EQ(textOf(Map{}),
              "MAPNAME \nMAPVERS \nMAPAUTH \nMAPSIZE 0x0\nMAPSCAL 0x0\nMAP\nENDMAP\n");
    // Empty names keep the space after their key: "TILE \n" reads back as an empty tile, whereas
    // "TILE\n" would be malformed and the tile lost.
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
        // The path is the same for all three maps, so the first save creates the file and the
        // later ones replace existing contents.
        const std::string path = dir / "round.map";
        LogCapture log;
        std::string error = "stale";
        ASSERT_TRUE(DSaveMapToFile(&map, path, &error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(log.lines(), Strings{"Saving map to: " + path});
        const std::string bytes = readFile(path);
        // Loading and saving again must give the same bytes, which shows that nothing is lost or
        // reformatted on the way through the file.
        const Map loaded = DLoadMapFromFile(path);
        EXPECT_EQ(loaded, map) << describe(loaded);
        ASSERT_TRUE(DSaveMapToFile(&loaded, path));
        EXPECT_EQ(readFile(path), bytes);
    }
    EXPECT_EQ(dir.entries(), Strings{"round.map"});  // No temporary file left behind
}

TEST(MapWriter, SavedFileIsTheWrittenTextEitherWay) {
    // Saves write the text in pieces, after reserving its exact length for a file rewritten in
    // place: long names across the pieces, extreme numbers and enemies must come out whole.
    Map big = makeMap("Big", "7", "me", -2147483648, 2147483647, -1, 0, {}, {"imp", "", "x"});
    // Two of three tiles are FLOOR and the third has 0 to 12 letters, so line lengths keep
    // changing and line ends fall at irregular places relative to the writer's pieces.
    for (int i = 0; i < 60000; ++i)
        big.tiles.push_back(i % 3 ? "FLOOR" : std::string(i % 13, 'n'));  // Lines of 6 to 18
    big.tiles.push_back(std::string(300 * 1024, 'L'));                    // Longer than a piece
    big.tiles.push_back("WALL");
    const Map maps[] = {Map{}, makeMap("Test", "1", "me", 3, 2, 2, 2, {"WALL", "FLOOR"}), big};
    // Both ways of saving are tried. A second hard link makes the save rewrite the file in place,
    // since putting a new file under this name would separate it from the other one.
    for (const bool linked : {false, true}) {
        TempDir dir;
        const std::string path = dir / "level.map";
        writeFile(path, std::string(1 << 20, '#'));  // Longer than some maps: it must be cut
        if (linked) {
            ASSERT_EQ(link(path.c_str(), (dir / "other.map").c_str()), 0);
        }
        // The empty map comes first: in place, the file must shrink from 1048576 bytes to 62 and
        // then grow again for the longer maps. Without the cut, the old '#' bytes would remain
        // after ENDMAP.
        for (const Map& map : maps) {
            std::string error;
            ASSERT_TRUE(DSaveMapToFile(&map, path, &error)) << error;
            EXPECT_EQ(readFile(path), textOf(map)) << (linked ? "in place" : "new");
            // The same tiles as a table of names and an index per tile.
            Strings names;
            std::vector<int32_t> ids;
            for (const std::string& tile : map.tiles) {
                const auto found = std::find(names.begin(), names.end(), tile);
                // Taken before the push below: for a new name, found is the end, so the difference
                // is the index the name is about to get. Pushing first could move the vector's
                // storage and leave found invalid. For WALL, FLOOR, WALL the ids are 0, 1, 0.
                ids.push_back(int32_t(found - names.begin()));
                if (found == names.end())
                    names.push_back(tile);
            }
            Map fields = map;
            // This overload must take the tiles from the table alone; if it also used the record's
            // own list, "ignored" would turn up in the file.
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
        // The count includes the last line, although no line feed ends it.
        EXPECT_EQ(DReadMapLines(text.data(), text.size(), &fields, collect), 16);
        // Tiles go to the handler only. They are put into the record by hand below, so that it can
        // be compared with a map loaded whole.
        EXPECT_TRUE(fields.tiles.empty());
        fields.tiles = collect.tiles;
        EXPECT_EQ(fields, DLoadMapFromMemory(text.data(), text.size()));
        EXPECT_EQ(collect.malformedLines, (std::vector<int64_t>{14, 16}));
        std::vector<int64_t> every;
        // Without the request for lines the loop doesn't run, so the empty list also checks that
        // line() was never called.
        for (int64_t line = 1; lines && line <= 16; ++line)
            every.push_back(line);
        EXPECT_EQ(collect.lineNumbers, every);
    }
}

TEST(MapReader, FileReadInPiecesAsWhole) {
    // Lines across the reader's pieces of a megabyte, one longer than several of them, a
    // malformed line after them and a last line without a line feed.
    std::string text = "MAPNAME Pieces\nMAPSIZE 7x3\n";
    // About 3.4 million bytes of lines of 11 and 12 bytes, so the ends of the pieces fall within
    // lines, not neatly between them.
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
        // The handler's tiles complete the record, as DReadMapFile delivers them one by one too.
        fields.tiles = pieces.tiles;
        const std::string bytes = readFile(path);
        EXPECT_EQ(fields, DLoadMapFromMemory(bytes.data(), bytes.size())) << path;
        Map wholeFields;
        Collect whole(true);
        DReadMapLines(bytes.data(), bytes.size(), &wholeFields, whole);
        EXPECT_EQ(pieces.malformedLines, whole.malformedLines) << path;
        EXPECT_EQ(pieces.lineNumbers, whole.lineNumbers) << path;
    }
    Map fields;
    Collect none;
    std::string reason;
    // This device never reaches an end of file, so it has to be refused for its type before any
    // attempt to read it to the end.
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
    // The last path uses a plain file as if it were a directory, which gives ENOTDIR, not ENOENT.
    const Case cases[] = {
        {"", "No such file or directory"},
        {dir / "missing/dir.map", "No such file or directory"},
        {dir / "subdir", "Is a directory"},
        {dir / "subdir/", "Is a directory"},
        {dir / "old.map/x.map", "Not a directory"},
    };
    // The cases hold only paths, so the file can be written after the table, but it must exist
    // before the loop or the last case would report a missing file.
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
    // The directory must hold just what the test put there: no temporary file, and nothing created
    // for the missing path.
    EXPECT_EQ(dir.entries(), (Strings{"old.map", "subdir"}));
}
