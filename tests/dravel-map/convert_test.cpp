// The TMX writer and reader of dravel-map convert, in-process: the round trip (through TMX and
// through JSON) on the fixture maps and on generated ones, the layer formats and name rules of
// the reader, and its errors.
#include <gtest/gtest.h>

#include <SDL.h>
#include <pugixml.hpp>
#include <simdjson.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "json_reader.h"
#include "json_writer.h"
#include "map.h"
#include "tiled_export.h"
#include "tmx.h"
#include "tmx_data.h"

namespace {

using Strings = std::vector<std::string>;

// Renders a map as one line of text for failure messages. Names pass through DEscapeTmxText, so a
// control byte or a broken UTF-8 sequence shows as %XX instead of garbling the terminal. The sizes
// in brackets are the full counts, but only the first 40 tiles are spelled out, so two maps that
// differ later on can print the same text while comparing unequal.
std::string describe(const Map& m) {
    std::ostringstream out;
    const auto quoted = [&](const std::string& s) { out << '"' << DEscapeTmxText(s) << "\" "; };
    out << "name ";
    quoted(m.name);
    out << "version ";
    quoted(m.version);
    out << "author ";
    quoted(m.author);
    out << "size " << m.width << "x" << m.height << " scale " << m.scaleX << "x" << m.scaleY
        << " tiles[" << m.tiles.size() << "] ";
    for (std::size_t i = 0; i < m.tiles.size() && i < 40; ++i)
        quoted(m.tiles[i]);
    out << " enemies[" << m.enemies.size() << "] ";
    for (const auto& e : m.enemies)
        quoted(e);
    return out.str();
}

// The writer and the reader as convert uses them, with the tiles as a list of names.
std::string writeTmx(const Map& map, const TiledExportOptions& options) {
    // No layer format is passed, so the writer's default applies. EditsInTiled searches this text
    // for rows of plain CSV, so it depends on that default being CSV.
    return DWriteTmx(map, DTileTable(map.tiles), options);
}

// A file of these bytes, for TiledReadOptions::readFile.
ReadOutcome fileOf(const std::string& text, FileBytes* bytes) {
    // The bytes are copied into an array that FileBytes owns, so callers may pass a temporary
    // string. The size comes from the string and not from a terminator, which matters for the PNG
    // headers below that hold zero bytes.
    bytes->size = text.size();
    bytes->data = std::make_unique<char[]>(text.size());
    std::memcpy(bytes->data.get(), text.data(), text.size());
    return ReadOutcome::Complete;
}

// Reads TMX text and joins the two results the reader gives apart, the map and its table of tile
// names, into one Map. The names are appended to map->tiles, so the map passed in has to start
// without tiles. When the reader refuses the text, nothing is appended, which lets Errors compare
// the map with a fresh Map{}. Warnings are dropped here; readWarned keeps them.
bool readTmxText(const std::string& text, const TiledReadOptions& options, Map* map,
                 TiledError* error) {
    TileTable tiles;
    if (!DReadTmx(text.data(), text.size(), options, map, &tiles, nullptr, error))
        return false;
    for (std::size_t k = 0; k < tiles.size(); ++k)
        map->tiles.emplace_back(tiles[k]);
    return true;
}

// Both images are 64x64, so the writer picks a 64x64 grid and records it in the "grid" property.
// Each round trip that uses these default options therefore also checks that the reader takes a
// recorded grid without force.
TiledExportOptions images() {
    TiledExportOptions options;
    options.wall = TmxImage{"../assets/textures/wall_brick.png", 64, 64};
    options.floor = TmxImage{"../assets/textures/floor.png", 64, 64};
    return options;
}

// Export, then import, through TMX in each layer format and through JSON: the map that comes
// back each way, or a failure with the reader's error.
::testing::AssertionResult roundTrips(const Map& map, const TiledExportOptions& with = images()) {
    // One table serves all the ways below, so the TMX and the JSON text are written from the same
    // numbering of the names.
    const TileTable table = DTileTable(map.tiles);
    std::vector<std::pair<bool, TmxLayerFormat>> ways;  // JSON or not, the TMX's layer format
    for (const TmxLayerFormat format : kTmxLayerFormats)
        ways.emplace_back(false, format);
    // The JSON writer takes no layer format. Csv only fills the pair and is not used when the
    // first member is true.
    ways.emplace_back(true, TmxLayerFormat::Csv);
    for (const auto& [json, format] : ways) {
        const std::string text =
            json ? DWriteTiledJson(map, table, with) : DWriteTmx(map, table, with, format);
        // A fresh options, error, table and map for each way, so that nothing read in one format
        // can hide a loss in the next. The path is not opened here, as the text is passed
        // directly; it tells the ways apart in the failure messages, for example "maps/roundtrip-"
        // with the format's name.
        TiledReadOptions options;
        options.path = json ? "maps/roundtrip.tmj"
                            : std::string("maps/roundtrip-") + DTmxLayerFormatName(format) + ".tmx";
        TiledError error;
        TileTable tiles;
        Map back;
        const bool read =
            json ? DReadTiledJson(text.data(), text.size(), options, &back, &tiles, nullptr, &error)
                 : DReadTmx(text.data(), text.size(), options, &back, &tiles, nullptr, &error);
        // A refusal prints the whole written text beside the line number, since the text exists
        // only in memory and could not be looked up afterwards.
        if (!read) {
            return ::testing::AssertionFailure() << options.path << ": read error at line "
                                                 << error.line << ": " << error.text << "\n"
                                                 << text;
        }
        for (std::size_t k = 0; k < tiles.size(); ++k)
            back.tiles.emplace_back(tiles[k]);
        // The first way that brings back another map ends the check, so a failure names one format
        // and the ones after it stay untried.
        if (back != map) {
            return ::testing::AssertionFailure() << options.path << "\n   map: " << describe(map)
                                                 << "\n  back: " << describe(back);
        }
    }
    return ::testing::AssertionSuccess();
}

// Builds a map with fixed texts and scale around the given grid. Width, height and the number of
// tiles are deliberately not checked against each other, because many cases need them to disagree.
// Version "1" and scale 1x1 are also what the reader gives a map without dravel properties, so
// NamesAndDefaults has to change only the name and the author.
Map makeMap(int32_t width, int32_t height, Strings tiles, Strings enemies = {}) {
    Map map;
    map.name = "m";
    map.version = "1";
    map.author = "a";
    map.width = width;
    map.height = height;
    map.scaleX = 1;
    map.scaleY = 1;
    map.tiles = std::move(tiles);
    map.enemies = std::move(enemies);
    return map;
}

//-----------------------------------------------------------------------------
// Map -> TMX -> map
//-----------------------------------------------------------------------------

TEST(TiledRoundTrip, FixtureMaps) {
    // The priority is a setting of the whole process and is not restored, so the tests that run
    // after this one in the same process are quieter too.
    SDL_LogSetPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_WARN);  // The reader's info
    const std::string root = DRAVEL_SOURCE_DIR;
    int maps = 0;
    // directory_iterator does not go down into subfolders, which is why tests/data/broken is
    // listed beside tests/data.
    for (const char* folder : {"/tests/data", "/tests/data/broken", "/maps"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root + folder)) {
            if (entry.path().extension() != ".map")
                continue;
            std::string readError;
            const Map map = DLoadMapFromFile(entry.path().string(), &readError);
            // Even the maps in the "broken" folder have to load without an error here; what is
            // checked is that whatever the loader makes of them survives the conversion.
            ASSERT_EQ(readError, "") << entry.path();
            EXPECT_TRUE(roundTrips(map)) << entry.path();
            ++maps;
        }
    }
    EXPECT_GE(maps, 5);  // The fixtures were found
}

// Shapes where the grid and the list of tiles disagree, or where an empty value could be taken for
// a missing one. A TMX layer is a full rectangle of cells, so the map's own width, height and
// number of tiles have to come back by another way than the layer's size.
TEST(TiledRoundTrip, EdgeShapes) {
    const Strings three{"WALL", "FLOOR", "LAVA"};
    // Pairs to keep apart: WALL followed by two empty names is three tiles, not one, although
    // empty cells read as "" as well; one empty enemy is not the same as no enemies; and
    // "imp,ogre" is one enemy whose comma must not split it, while "%2C" has to return as those
    // three characters and not as a comma.
    const struct {
        const char* what;
        Map map;
    } cases[] = {
        {"empty map", Map{}},
        {"width 0", makeMap(0, 0, three)},
        {"negative width", makeMap(-3, -7, three)},
        {"more tiles than width x height", makeMap(2, 1, {"WALL", "FLOOR", "WALL", "", "X"})},
        {"fewer tiles, partial last row", makeMap(4, 4, {"WALL", "FLOOR", "WALL", "FLOOR", "A"})},
        {"trailing empty names", makeMap(3, 1, {"WALL", "", ""})},
        {"only empty names", makeMap(2, 2, {"", "", "", ""})},
        {"huge width, few tiles", makeMap(INT32_MAX, INT32_MAX, three)},
        {"huge height", makeMap(3, INT32_MAX, three)},
        {"enemies, empty ones and commas", makeMap(1, 1, {"WALL"}, {"", "imp,ogre", "%2C", ""})},
        {"one empty enemy", makeMap(1, 1, {"WALL"}, {""})},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(roundTrips(c.map)) << c.what;

    // The layer of a map with a huge width stays as small as its tiles.
    const std::string text = writeTmx(makeMap(INT32_MAX, INT32_MAX, three), images());
    // At a digit and a comma per cell, one CSV row as wide as the map would take more than 4 GB.
    // Staying under 4000 bytes shows that the layer's columns follow the three tiles and not the
    // map's width.
    EXPECT_LT(text.size(), 4000u);
}

// Tiled 1.8 draws an image at its own size from its cell's bottom-left corner: the grid is the
// images' size, kept in the property "grid" so that the map converts back without --force.
TEST(TiledRoundTrip, GridOfTheImages) {
    const auto image = [](const char* source, int32_t width, int32_t height) {
        return TmxImage{source, width, height};
    };
    // The expected grid takes the largest width and the largest height separately, so images of
    // 64x16 and 16x48 give 64x48, a size neither image has. An image of size 0x0 is of unknown
    // size and does not count, and with no known size the grid falls back to 32x32. A warning is
    // due when an image leaves part of its cell uncovered or when the cells are not square.
    const struct {
        const char* what;
        TmxImage wall, floor;
        int32_t width, height;
        const char* warning;  // Words of the warning, or nullptr for none
    } cases[] = {
        {"images of 64", image("w.png", 64, 64), image("f.png", 64, 64), 64, 64, nullptr},
        {"images of 48", image("w.png", 48, 48), image("f.png", 48, 48), 48, 48, nullptr},
        {"images of 32", image("w.png", 32, 32), image("f.png", 32, 32), 32, 32, nullptr},
        {"no image of known size", image("w.png", 0, 0), image("f.png", 0, 0), 32, 32, nullptr},
        {"no images", TmxImage{}, TmxImage{}, 32, 32, nullptr},
        {"one image of known size", image("w.png", 0, 0), image("f.png", 48, 48), 48, 48, nullptr},
        {"images of two sizes", image("w.png", 64, 64), image("f.png", 48, 48), 64, 64,
         "in Tiled f.png (48x48) fills only the bottom-left 48x48 of its 64x64 cell, where the "
         "game stretches each image to fill a square cell"},
        {"each wider one way", image("w.png", 64, 16), image("f.png", 16, 48), 64, 48,
         "w.png (64x16) fills only the bottom-left 64x16 of its 64x48 cell and f.png (16x48) "
         "fills only the bottom-left 16x48 of its 64x48 cell and the cells are 64x48, not "
         "square"},
        {"not square", image("w.png", 64, 48), image("f.png", 64, 48), 64, 48,
         "in Tiled the cells are 64x48, not square, where the game"},
    };
    // LAVA has no image and one cell is empty, so the tileset mixes tiles with and without
    // pictures under each grid.
    const Map map = makeMap(3, 2, {"WALL", "FLOOR", "LAVA", "", "FLOOR", "WALL"});
    for (const auto& c : cases) {
        const TiledExportGrid grid = DTiledExportGrid(c.wall, c.floor);
        EXPECT_EQ(grid.width, c.width) << c.what;
        EXPECT_EQ(grid.height, c.height) << c.what;
        // Only some words of a warning are compared, but where none is expected the string has to
        // be empty, so an extra warning fails the case as well.
        const std::string warning = DTiledExportGridWarning(c.wall, c.floor);
        if (c.warning) {
            EXPECT_NE(warning.find(c.warning), std::string::npos) << c.what << ": " << warning;
        } else {
            EXPECT_EQ(warning, "") << c.what;
        }

        TiledExportOptions options;
        options.wall = c.wall;
        options.floor = c.floor;
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        // 32x32 is dravel's own: nothing to record.
        const std::string recorded = c.width != 32 || c.height != 32 ? size : "";

        const std::string text = writeTmx(map, options);
        // The nodes below are handles into this document and stay valid only while it lives.
        pugi::xml_document tmx;
        ASSERT_TRUE(tmx.load_string(text.c_str())) << c.what;
        const pugi::xml_node root = tmx.child("map");
        EXPECT_EQ(root.attribute("width").as_int(), 3) << c.what;
        EXPECT_EQ(root.attribute("height").as_int(), 2) << c.what;
        const pugi::xml_node tileset = root.child("tileset");
        EXPECT_STREQ(tileset.attribute("name").value(), "dravel") << c.what;
        // The cell size stands twice in a TMX, on the map and on its tileset, and both have to
        // agree with the computed grid.
        for (const pugi::xml_node node : {root, tileset}) {
            EXPECT_EQ(node.attribute("tilewidth").as_int(), c.width) << c.what << node.name();
            EXPECT_EQ(node.attribute("tileheight").as_int(), c.height) << c.what << node.name();
        }
        // pugixml answers a lookup that finds nothing with a null node, whose attribute value
        // reads as "". A map on the 32x32 grid, which has no such property, therefore compares
        // equal to the empty recorded string without a branch of its own.
        EXPECT_EQ(root.child("properties")
                      .find_child_by_attribute("property", "name", "grid")
                      .attribute("value")
                      .value(),
                  recorded)
            << c.what;

        const std::string json = DWriteTiledJson(map, DTileTable(map.tiles), options);
        // The elements and string views taken below point into memory the parser owns, so the
        // parser has to outlive them.
        simdjson::dom::parser parser;
        simdjson::dom::element document;
        // get() returns an error code that is zero on success, hence ASSERT_FALSE for a document
        // that parsed.
        ASSERT_FALSE(parser.parse(json).get(document)) << c.what;
        EXPECT_EQ(std::string_view(document["tiledversion"]), "1.8.2") << c.what;
        EXPECT_EQ(int64_t(document["width"]), 3) << c.what;
        EXPECT_EQ(int64_t(document["height"]), 2) << c.what;
        const simdjson::dom::element tilesetJson = document["tilesets"].at(0);
        // As in the TMX, the cell size is stated on the map and on its tileset.
        for (const simdjson::dom::element node : {document, tilesetJson}) {
            EXPECT_EQ(int64_t(node["tilewidth"]), c.width) << c.what;
            EXPECT_EQ(int64_t(node["tileheight"]), c.height) << c.what;
        }
        // Stays empty when the loop meets no "grid" property, which is what recorded holds for a
        // 32x32 grid; the JSON check then has the same meaning as the XML one above.
        std::string jsonGrid;
        for (const simdjson::dom::element property : document["properties"].get_array()) {
            if (std::string_view(property["name"]) == "grid") {
                EXPECT_EQ(std::string_view(property["type"]), "string") << c.what;
                jsonGrid = std::string(std::string_view(property["value"]));
            }
        }
        EXPECT_EQ(jsonGrid, recorded) << c.what;
        // Closes the circle: the reader has to take the text on this grid with force left off,
        // which for sizes other than 32x32 rests on the recorded property.
        EXPECT_TRUE(roundTrips(map, options)) << c.what;
    }
}

// Bytes a map file can hold in a value: anything but a space and a line feed.
std::string randomBytes(std::mt19937& random, int maxLength) {
    // The length is drawn first, from 0 to maxLength, so empty texts turn up as well. The 'x' is
    // only a filler that the loop overwrites.
    std::string s(std::uniform_int_distribution<int>(0, maxLength)(random), 'x');
    for (char& c : s) {
        // Draws again until the byte is one a map file can hold. The distribution works on int
        // because the standard does not allow char as its type; the cast then brings 0 to 255 into
        // a char. Zero bytes stay in, so the texts must be handled by length.
        do {
            c = char(std::uniform_int_distribution<int>(0, 255)(random));
        } while (c == ' ' || c == '\n');
    }
    return s;
}

// Feeds 400 random maps through each format. Sizes, tile counts and texts are drawn independently
// of each other, so most combinations are ones nobody would draw by hand.
TEST(TiledRoundTrip, GeneratedMaps) {
    // The seed is fixed, so a failing round comes back on the next run with the same standard
    // library. The engine's numbers are the same everywhere, but how uniform_int_distribution uses
    // them differs between libraries. Adding or removing a draw changes the rounds that follow.
    std::mt19937 random(20261221);
    // Names with a known trap, drawn more often than chance would make them: the empty name, the
    // same word in another case, text XML has to escape, bytes XML cannot hold, and "%41", which
    // looks like an escape and must come back as those three characters and not as "A".
    const Strings pool{"WALL",         "FLOOR",        "",         "LAVA",        "wall",
                       "Mur_\xC3\xA9", "%41",          "a&<>\"'",  "\r",          "\x01\x7F",
                       "\xFF\xFE",     "\xEF\xBF\xBF", "\xC2\x85", "\xED\xA0\x80"};
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    for (int round = 0; round < 400; ++round) {
        Map map;
        map.name = randomBytes(random, 6);
        map.version = randomBytes(random, 3);
        map.author = pick(0, 3) == 0 ? pool[pick(0, int(pool.size()) - 1)] : randomBytes(random, 5);
        // Mostly small sizes around zero, and one time in ten a far negative width; the next line
        // does the same with heights up to INT32_MAX. Negative and zero sizes are wanted, since a
        // map file may state them.
        map.width = pick(0, 9) == 0 ? pick(INT32_MIN / 2, 0) : pick(-3, 12);
        map.height = pick(0, 9) == 0 ? pick(0, INT32_MAX) : pick(-3, 12);
        map.scaleX = pick(-2, 4);
        map.scaleY = pick(0, 9) == 0 ? INT32_MIN : pick(-2, 4);
        // The cells a full map of this shape holds, with both sides held to at least 1 and the
        // height to at most 12. The width is never above 12, so the product is at most 144 and
        // cannot overflow even when the height is INT32_MAX.
        const int area = std::max(map.width, 1) * std::max(std::min(map.height, 12), 1);
        // A third of the rounds fill the grid exactly. The others draw between no tiles and 20 too
        // many, which gives partial last rows and lists that run past the grid.
        const int count = pick(0, 2) == 0 ? area : pick(0, area + 20);  // Full, short or over
        for (int k = 0; k < count; ++k) {
            // Four tiles in five come from the pool, so names repeat and share an entry of the
            // table; the fifth is random bytes and is mostly a name of its own.
            map.tiles.push_back(pick(0, 4) > 0 ? pool[pick(0, int(pool.size()) - 1)]
                                               : randomBytes(random, 4));
        }
        // One round in five gets 1 to 4 enemies. The count is drawn once, in the loop's first
        // clause, and counted down.
        for (int e = pick(0, 4) == 0 ? pick(1, 4) : 0; e > 0; --e)
            map.enemies.push_back(pick(0, 1) ? randomBytes(random, 5) : pool[pick(0, 4)]);
        // A fatal check, so that only the first failing round is printed. Its number is enough to
        // find it again, because the seed is fixed.
        ASSERT_TRUE(roundTrips(map)) << "round " << round;
    }
}

TEST(TiledRoundTrip, LayersLargerThanTheWritersPieces) {
    // Layers of many gids and many names, so that the compressed data too is written in many
    // pieces, with a base64 group across the end of each; a last row short of the width.
    std::mt19937 random(19);
    // Three names give a few small gids that compress very well; 5000 names give gids of up to
    // four digits that compress poorly, so the output of the compressors differs much in length.
    for (const int names : {3, 5000}) {
        Strings tiles;
        // 301 x 700 is 210700 cells; 11 fewer leaves 290 of the 301 cells in the last row, and the
        // reader has to drop the padding again.
        for (int k = 0; k < 301 * 700 - 11; ++k) {
            // Number 0 stands for the empty name, so empty cells are scattered through the layer
            // and not only at its end.
            const int id = std::uniform_int_distribution<int>(0, names - 1)(random);
            tiles.push_back(id == 0 ? "" : "T" + std::to_string(id));
        }
        EXPECT_TRUE(roundTrips(makeMap(301, 700, std::move(tiles)))) << names << " names";
    }
}

// Each pair is checked in both directions, so the escaped form has to be exact and also lead back
// to the same bytes. Valid UTF-8 stays readable; a byte that cannot stand in XML becomes % and two
// upper-case hex digits, and "%" itself is escaped so that the way back has one meaning.
TEST(TmxEscape, BytesXmlCannotHold) {
    const struct {
        std::string bytes, escaped;
    } cases[] = {
        {"WALL", "WALL"},
        {"a b&<>\"'~", "a b&<>\"'~"},                           // XML escapes these itself
        {"%", "%25"},                                           // The escape character
        {std::string("\0\t\r\x1F\x7F", 5), "%00%09%0D%1F%7F"},  // Control bytes
        {"Mur_\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82", "Mur_\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82"},
        {"\xC3", "%C3"},                       // A lead byte alone
        {"\xC3\x28", "%C3("},                  // Not followed by a continuation byte
        {"\xC0\xAF", "%C0%AF"},                // Overlong
        {"\xED\xA0\x80", "%ED%A0%80"},         // A surrogate
        {"\xEF\xBF\xBE", "%EF%BF%BE"},         // U+FFFE, not an XML character
        {"\xC2\x85", "%C2%85"},                // A C1 control
        {"\xF4\x90\x80\x80", "%F4%90%80%80"},  // Beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DEscapeTmxText(c.bytes), c.escaped);
        EXPECT_EQ(DUnescapeTmxText(c.escaped), c.bytes);
    }
    // The second argument names further characters to escape. With the comma among them, a list of
    // enemies can be joined with commas and split again without breaking a name that holds one.
    EXPECT_EQ(DEscapeTmxText("imp,ogre", ","), "imp%2Cogre");
    // A '%' that starts no escape is kept, as typed in Tiled.
    EXPECT_EQ(DUnescapeTmxText("50% %4 %zz %c3%A9"), "50% %4 %zz \xC3\xA9");
}

//-----------------------------------------------------------------------------
// TMX -> map
//-----------------------------------------------------------------------------

// A map element around body, with the attributes given (orthogonal 32x32 unless they say).
std::string tmx(const std::string& attributes, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" " + attributes +
           ">\n" + body + "</map>\n";
}

const std::string kFinite3x2 =
    "orientation=\"orthogonal\" width=\"3\" height=\"2\" tilewidth=\"32\" tileheight=\"32\" "
    "infinite=\"0\"";

// Tiles 0 and 1 are the two images, 2 a tile with only a class, 3 one with a dravel property
// beside an image, 4 one with neither, 5 an image of another name.
const std::string kTileset =
    " <tileset firstgid=\"1\" name=\"t\" tilewidth=\"32\" tileheight=\"32\" tilecount=\"6\" "
    "columns=\"0\">\n"
    "  <tile id=\"0\"><image width=\"64\" height=\"64\" source=\"../textures/wall_brick.png\"/>"
    "</tile>\n"
    "  <tile id=\"1\"><image source=\"floor.png\"/></tile>\n"
    "  <tile id=\"2\" type=\"LAVA\"/>\n"
    "  <tile id=\"3\" class=\"x\"><properties><property name=\"dravel\" value=\"DOOR%25\"/>"
    "</properties><image source=\"door.png\"/></tile>\n"
    "  <tile id=\"4\"/>\n"
    "  <tile id=\"5\" type=\"ignored\"><image source=\"dir/lava_pool.png\"/></tile>\n"
    "  <tile id=\"7\" class=\"WATER\"/>\n"
    " </tileset>\n";

// The layer always claims 3x2, whatever cells holds, so a test can pass too few cells and expect a
// refusal. The cells begin on the layer's third line. The attributes are pasted straight after the
// height, so they have to begin with a space.
std::string csvLayer(const std::string& cells, const std::string& attributes = "") {
    return " <layer id=\"1\" name=\"l\" width=\"3\" height=\"2\"" + attributes +
           ">\n  <data encoding=\"csv\">\n" + cells + "\n</data>\n </layer>\n";
}

struct ReadResult {
    bool ok = false;
    Map map;
    TiledError error;
};

// Reads a text with the usual options and hands back everything in one value. The default path
// names no file that has to exist: it gives the folder that relative sources start from, and its
// stem "room" is the name of a map that carries none.
ReadResult readTmx(const std::string& text, bool force = false,
                   const std::string& path = "levels/room.tmx") {
    ReadResult result;
    TiledReadOptions options;
    options.path = path;
    options.force = force;
    result.ok = readTmxText(text, options, &result.map, &result.error);
    return result;
}

// A TMX text the reader must refuse, at that line, with a message holding that text.
struct RefusalCase {
    const char* what;
    std::string text;
    // Counted from 1 over the whole text, including the two lines that tmx() puts before the body.
    int64_t line;
    // A part of the expected message, chosen to single out the reason, so that the rest of the
    // wording may change.
    const char* message;
};

// The checks do not stop the test, so one wrong line number does not hide the cases after it. The
// result is returned for callers that look further, as Errors does to see that the map was left
// untouched.
ReadResult expectRefused(const RefusalCase& c) {
    ReadResult r = readTmx(c.text);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error.line, c.line) << c.what << ": " << r.error.text;
    EXPECT_NE(r.error.text.find(c.message), std::string::npos) << c.what << ": " << r.error.text;
    return r;
}

// A map made in Tiled has no dravel properties: defaults and its grid, cell by cell.
TEST(TmxImport, NamesAndDefaults) {
    // The first gid is 1, so gid g means tile g - 1. A dravel property comes first: tile 3 becomes
    // DOOR%, with its %25 unescaped, although it has a class and an image. An image comes before a
    // type: tile 5 is LAVA_POOL from dir/lava_pool.png and not "ignored". Tile 2 has only its
    // type, and gid 0 is an empty cell.
    const ReadResult r = readTmx(tmx(kFinite3x2, kTileset + csvLayer("1,2,3,\n4,0,6")));
    ASSERT_TRUE(r.ok) << r.error.text;
    Map expected = makeMap(3, 2, {"WALL", "FLOOR", "LAVA", "DOOR%", "", "LAVA_POOL"});
    expected.name = "room";
    expected.author = "";
    EXPECT_EQ(r.map, expected) << describe(r.map);

    // Cells 5 (no name at all: named after its tileset) and 8 (a class, the 1.9 spelling).
    const ReadResult classes = readTmx(tmx(kFinite3x2, kTileset + csvLayer("5,8,0,\n0,0,0")));
    // Gid 8 is tile 7, which the tileset lists although its tilecount is 6, and it is taken. Gid 7
    // is tile 6, within neither the count nor the list, and the test Errors expects it to be
    // refused.
    ASSERT_TRUE(classes.ok) << classes.error.text;
    EXPECT_EQ(classes.map.tiles, (Strings{"T_4", "WATER", "", "", "", ""}));
}

// The reading and its warnings.
struct WarnedRead {
    bool ok = false;
    Strings tiles;
    Strings warnings;
    TiledError error;
};

// Like readTmx, but collects the warnings. The tile names are copied into strings before the table
// they come from goes out of scope, and the rest of the map is dropped because these tests look
// only at names and messages.
WarnedRead readWarned(const std::string& text, const std::string& path = "levels/room.tmx") {
    TiledReadOptions options;
    options.path = path;
    Map map;
    TileTable tiles;
    WarnedRead read;
    read.ok =
        DReadTmx(text.data(), text.size(), options, &map, &tiles, &read.warnings, &read.error);
    for (std::size_t k = 0; k < tiles.size(); ++k)
        read.tiles.emplace_back(tiles[k]);
    return read;
}

// Builds the whole warning and not a part of it, so any change of its wording has to be made here
// too. One cell is phrased "1 cell uses", any other number "cells use". The tileset is quoted as
// the file writes it, while "as" is the form its tile names start with.
std::string unnamedWarning(int64_t cells, const std::string& tileset, const std::string& as) {
    return std::to_string(cells) + (cells == 1 ? " cell uses" : " cells use") +
           " tiles of the tileset \"" + tileset + "\" that have no dravel name; they are named " +
           as +
           "_<id>, which the game does not draw (give the tiles a \"dravel\" property such "
           "as WALL)";
}

// A tile with no dravel property, no image and no type or class - every tile of a tileset cut
// from one image, unless the file lists it with a name - is named after its tileset, with one
// warning per tileset. Really empty cells, and tiles named "" on purpose, stay empty.
TEST(TmxImport, TilesWithoutNamesAreNamedAfterTheirTileset) {
    // Three kinds of tile in an atlas of 48: tile 3 is named WALL, tile 4 is named "" on purpose,
    // and tile 5 has a property that is no name and so counts as unnamed. The other tiles are not
    // listed at all. The second tileset starts at gid 49, right after the first one's last tile,
    // 48.
    const std::string atlas =
        " <tileset firstgid=\"1\" name=\"Desert sand\\x\" tilewidth=\"32\" tileheight=\"32\" "
        "tilecount=\"48\" columns=\"8\">\n"
        "  <image source=\"desert.png\" width=\"265\" height=\"199\"/>\n"
        "  <tile id=\"3\"><properties><property name=\"dravel\" value=\"WALL\"/></properties>"
        "</tile>\n"
        "  <tile id=\"4\"><properties><property name=\"dravel\" value=\"\"/></properties></tile>\n"
        "  <tile id=\"5\"><properties><property name=\"speed\" value=\"2\"/></properties></tile>\n"
        " </tileset>\n"
        " <tileset firstgid=\"49\" name=\"caf\xc3\xa9 2\">\n  <tile id=\"0\"/>\n </tileset>\n";
    const WarnedRead read = readWarned(
        tmx(kFinite3x2, atlas + csvLayer("30,4,5,\n6,49,0") + csvLayer("0,0,0,\n0,0,30")));
    ASSERT_TRUE(read.ok) << read.error.text;
    // Gid 30 is tile 29 of the first tileset, and gid 49 is tile 0 of the second. The last cell is
    // empty in the first layer and gets its gid 30 from the second.
    EXPECT_EQ(read.tiles, (Strings{"DESERT_SAND\\X_29", "WALL", "", "DESERT_SAND\\X_5",
                                   "CAF\xc3\xa9_2_0", "DESERT_SAND\\X_29"}));
    // The count of 3 is cells, not different tiles: cell 0 and the last cell share gid 30, and
    // cell 3 holds gid 6. Gid 5 is not counted, since its empty name was given on purpose.
    EXPECT_EQ(read.warnings, (Strings{unnamedWarning(3, "Desert sand\\x", "DESERT_SAND\\X"),
                                      unnamedWarning(1, "caf\xc3\xa9 2", "CAF\xc3\xa9_2")}));

    // An empty type is no type: the class names the tile.
    const WarnedRead typed =
        readWarned(tmx(kFinite3x2,
                       " <tileset firstgid=\"1\" name=\"t\">\n  <tile id=\"0\" type=\"\" "
                       "class=\"ICE\"/>\n </tileset>\n" +
                           csvLayer("1,0,0,\n0,0,0")));
    ASSERT_TRUE(typed.ok) << typed.error.text;
    // An empty type attribute must not end the search for a name, or this tile would be called
    // T_0.
    EXPECT_EQ(typed.tiles[0], "ICE");

    // Named tiles only: no warning; a tileset used twice (two first gids, one file) is one.
    EXPECT_EQ(readWarned(tmx(kFinite3x2, atlas + csvLayer("4,4,4,\n0,0,0"))).warnings, Strings{});
    // A real folder, because the tilesets below are read from files beside this path. The map
    // itself is passed as text.
    const std::string path = std::string(DRAVEL_MAP_TEST_DATA) + "/tmx/room.tmx";
    // atlas.tsx: 4 tiles of 32x32 cut from a 64x64 image, with no tilecount; tile 1 is WALL.
    const WarnedRead twice =
        readWarned(tmx(kFinite3x2,
                       " <tileset firstgid=\"1\" source=\"atlas.tsx\"/>\n"
                       " <tileset firstgid=\"101\" source=\"./atlas.tsx\"/>\n" +
                           csvLayer("1,2,4,\n101,104,0")),
                   path);
    ASSERT_TRUE(twice.ok) << twice.error.text;
    // Gids 1, 2 and 4 are tiles 0, 1 and 3 under the first entry; 101 and 104 are tiles 0 and 3
    // under the second. Both entries lead to the same file and so to the same names.
    EXPECT_EQ(twice.tiles, (Strings{"BRICKS_0", "WALL", "BRICKS_3", "BRICKS_0", "BRICKS_3", ""}));
    // Four cells use unnamed tiles, two through each entry. They are added up into one warning,
    // because the count goes with the file and not with the first gid.
    EXPECT_EQ(twice.warnings, Strings{unnamedWarning(4, "Bricks", "BRICKS")});
    // Gid 5 would be tile 4, but the image holds only tiles 0 to 3. With no tilecount stated, the
    // count worked out from the image has to catch this.
    EXPECT_FALSE(readWarned(tmx(kFinite3x2, " <tileset firstgid=\"1\" source=\"atlas.tsx\"/>\n" +
                                                csvLayer("5,0,0,\n0,0,0")),
                            path)
                     .ok);
}

// The name is the tileset's name in upper case, an underscore and the tile's number. Only ASCII
// letters change case, so the accented letters stay as they are, and a space or a control byte
// becomes an underscore.
TEST(TmxImport, TilesetTileNames) {
    // The name with a zero byte is built with its length, 10, since the text would otherwise end
    // at that byte. Its last six odd bytes before the c, the space among them, give the six
    // underscores in the expected name.
    const struct {
        std::string tileset;
        uint32_t id;
        std::string name;
    } cases[] = {
        {"Desert", 30, "DESERT_30"},
        {"hex mini", 0, "HEX_MINI_0"},
        {std::string("a\0b\x01\n\r\x1f\x7f c", 10), 7, "A_B______C_7"},
        {"caf\xc3\xa9-Gr\xc3\xbcn.v2", 4294967295u, "CAF\xc3\xa9-GR\xc3\xbcN.V2_4294967295"},
        {"", 3, "_3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DTiledTilesetTileName(c.tileset, c.id), c.name);
        // The reason for the replaced characters: a made-up name has to be one that a map file can
        // hold.
        EXPECT_TRUE(DMapStorable(c.name)) << c.name;
    }
}

// Older files state no tilecount: the tiles are those Tiled cuts from the image (its size from
// the file, else as the tileset states it), and an image of no known size holds every gid.
TEST(TmxImport, TilesetsWithoutTileCount) {
    // The last two arguments are the margin and the spacing. Along one side, the tiles are (size -
    // margin + spacing) / (tile + spacing), rounded down: here (265 - 1 + 1) / 33 = 8 across and
    // (199 - 1 + 1) / 33 = 6 down, which makes 48.
    EXPECT_EQ(DTiledAtlasCount(265, 199, 32, 32, 1, 1), 48);  // Tiled's desert.tsx
    EXPECT_EQ(DTiledAtlasCount(65, 33, 32, 32, 1, 0), 2);     // Tiled takes the margin once
    // With a spacing of 2, (65 - 1 + 2) / 34 = 1 across and (33 - 1 + 2) / 34 = 1 down.
    EXPECT_EQ(DTiledAtlasCount(65, 33, 32, 32, 1, 2), 1);
    // An image narrower than one tile holds none, however high it is.
    EXPECT_EQ(DTiledAtlasCount(31, 64, 32, 32, 0, 0), 0);
    // A tile width of 0 has to give 0 tiles and must not reach a division.
    EXPECT_EQ(DTiledAtlasCount(64, 64, 0, 32, 0, 0), 0);
    // The largest sizes an int32 holds, cut into tiles of one pixel: the product needs 64 bits.
    EXPECT_EQ(DTiledAtlasCount(2147483647, 2147483647, 1, 1, 0, 0),
              int64_t{2147483647} * 2147483647);

    // Builds a tileset cut from one image and leaves tilecount out, so the reader has to work the
    // count out. The caller passes the image's attributes and thereby decides which sizes are
    // known.
    const auto atlas = [](const std::string& image) {
        return " <tileset firstgid=\"1\" name=\"old\" tilewidth=\"32\" tileheight=\"32\">\n"
               "  <image " +
               image + "/>\n </tileset>\n";
    };
    // 64x32 stated: tiles 0 and 1, and gid 3 is in no tileset.
    const std::string stated = atlas("source=\"nowhere.png\" width=\"64\" height=\"32\"");
    WarnedRead read = readWarned(tmx(kFinite3x2, stated + csvLayer("1,2,0,\n0,0,0")));
    ASSERT_TRUE(read.ok) << read.error.text;
    EXPECT_EQ(read.tiles, (Strings{"OLD_0", "OLD_1", "", "", "", ""}));
    // The same tileset with one gid more: 64x32 holds two tiles of 32x32, so gid 3 is the first
    // that lies outside.
    read = readWarned(tmx(kFinite3x2, stated + csvLayer("1,2,3,\n0,0,0")));
    EXPECT_FALSE(read.ok);
    EXPECT_NE(read.error.text.find("gid 3 "), std::string::npos) << read.error.text;
    // The image itself (64x64 here) is what Tiled cuts, whatever the tileset states.
    const std::string path = std::string(DRAVEL_MAP_TEST_DATA) + "/tmx/room.tmx";
    // The attributes claim 32x32, which would be a single tile, while the file is 64x64 and holds
    // four. Gids 1 to 4 being taken and gid 5 refused shows that the file's size is the one in
    // use.
    const std::string real = atlas(
        "source=\"../../../../assets/textures/wall_brick.png\" "
        "width=\"32\" height=\"32\"");
    read = readWarned(tmx(kFinite3x2, real + csvLayer("1,2,3,\n4,0,0")), path);
    ASSERT_TRUE(read.ok) << read.error.text;
    EXPECT_EQ(read.tiles, (Strings{"OLD_0", "OLD_1", "OLD_2", "OLD_3", "", ""}));
    read = readWarned(tmx(kFinite3x2, real + csvLayer("5,0,0,\n0,0,0")), path);
    EXPECT_FALSE(read.ok);
    // No size anywhere: every gid from the first on.
    read = readWarned(tmx(kFinite3x2, atlas("source=\"nowhere.png\"") + csvLayer("9,0,0,\n0,0,0")));
    ASSERT_TRUE(read.ok) << read.error.text;
    // Gid 9 less the first gid 1 is tile 8; with no count to hold it against, it is taken as it
    // stands.
    EXPECT_EQ(read.tiles[0], "OLD_8");
}

// Layers are laid over one another in file order, and a gid of 0 leaves what is below. The four
// top bits of a gid are flags for turned tiles; they have to be cleared before the tile is looked
// up, or the gid would belong to no tileset.
TEST(TmxImport, FlipBitsLayersAndVisibility) {
    // Gids 2, 1, 3 and 1, each with another one of the four flag bits set. Without the flags they
    // read FLOOR, WALL, LAVA, WALL.
    const std::string flipped =
        std::to_string(0x80000000u | 2) + "," + std::to_string(0x40000000u | 1) + "," +
        std::to_string(0x20000000u | 3) + ",\n" + std::to_string(0x10000000u | 1) + ",0,0";
    // The visible group puts FLOOR on cells 3 and 4. The group inside it is hidden and would
    // otherwise cover the whole map with LAVA_POOL, so a layer is shown only when the groups
    // around it are shown too.
    const std::string body =
        kTileset + csvLayer(flipped) +                                  // Bottom
        csvLayer("0,1,0,\n0,0,0", " visible=\"0\"") +                   // Hidden
        " <group id=\"5\" name=\"g\">\n" + csvLayer("0,0,0,\n2,2,0") +  // Shown
        " <group id=\"6\" name=\"h\" visible=\"0\">\n" + csvLayer("6,6,6,\n6,6,6") +
        " </group>\n </group>\n" + csvLayer("0,0,3,\n0,0,0");  // Top
    const ReadResult r = readTmx(tmx(kFinite3x2, body));
    ASSERT_TRUE(r.ok) << r.error.text;
    EXPECT_EQ(r.map.tiles, (Strings{"FLOOR", "WALL", "LAVA", "FLOOR", "FLOOR", ""}));
}

// A plain encoder for the tests' own data. The four bytes of gid 1, 01 00 00 00, give "AQAA" for
// the first three and "AA==" for the last, together the "AQAAAA==" that stands in some of the
// cases below.
std::string base64(const std::string& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make one number of 24 bits, which is read off as four groups of 6. The casts
        // to uint8_t matter where char is signed: a byte from 0x80 up would otherwise be widened
        // with ones and spoil the bits of its neighbours.
        const uint32_t v =
            uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out.push_back(alphabet[(v >> s) & 63]);
    }
    // One byte left over fills two characters and two signs of padding; two bytes left fill three
    // characters and one sign. When the length divides by three, neither branch runs.
    if (bytes.size() - i == 1) {
        const uint32_t v = uint8_t(bytes[i]) << 16;
        out += std::string{alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8;
        out +=
            std::string{alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Compresses in one call. windowBits picks the wrapper: 15 writes a zlib stream, and 16 more, so
// 31, writes a gzip member.
std::string deflateBytes(const std::string& in, int windowBits) {
    z_stream z{};
    // The zeroed z_stream leaves the allocation functions null, which makes zlib use its own.
    // deflateBound below needs a stream that is already set up, so this call has to come first.
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()) + 32, '\0');
    // The cast is needed because next_in is not const in zlib's default interface; deflate only
    // reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was sized for the worst case, so it is cut to the bytes actually written. The
    // rest would otherwise follow the stream as trailing zeros.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string zstdBytes(const std::string& in) {
    // Tiled's frames carry no content size: a streamed frame does the same.
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    // ZSTD_compress2 knows the size of its input and would write it into the frame's header. With
    // the flag off, the decoder cannot learn the size from the frame and has to grow its output or
    // stop by itself.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    std::string out(ZSTD_compressBound(in.size()), '\0');
    const std::size_t size = ZSTD_compress2(cctx, out.data(), out.size(), in.data(), in.size());
    ZSTD_freeCCtx(cctx);
    out.resize(size);
    return out;
}

// A small layer, and one of 300x200 cells whose compressed forms decompress far past the
// decoders' first buffer.
TEST(TmxImport, EveryLayerDataFormat) {
    // pattern and names belong together index by index. 0x80000002 is gid 2 with one flag and
    // 0xC0000001 is gid 1 with two, so they stand for FLOOR and WALL.
    const std::vector<uint32_t> pattern{1, 0x80000002u, 3, 0, 2, 0xC0000001u};
    const Strings names{"WALL", "FLOOR", "LAVA", "", "FLOOR", "WALL"};
    for (const auto& [width, height] : {std::pair{3, 2}, std::pair{300, 200}}) {
        std::string raw;
        std::string csv;
        std::string xml;
        Strings expected;
        // One pass builds the same cells in three encodings together with the expected names, so
        // the formats cannot drift apart. The i / 5 in the index shifts the pattern by one more
        // step every five cells, so that a reader that lost or moved cells would show.
        for (int i = 0; i < width * height; ++i) {
            const uint32_t gid = pattern[(i * 7 + i / 5) % pattern.size()];
            expected.push_back(names[(i * 7 + i / 5) % pattern.size()]);
            // A gid is stored as four bytes, the lowest first; gid 1 becomes 01 00 00 00.
            for (int s = 0; s < 32; s += 8)
                raw.push_back(char(gid >> s));
            csv += (csv.empty() ? "" : ",") + std::to_string(gid);
            xml += "<tile gid=\"" + std::to_string(gid) + "\"/>";
        }
        // The CSV comes without row breaks, and the plain base64 with white space around it; both
        // have to be accepted. gzip differs from zlib only by the 16 added to the window bits.
        const struct {
            const char* what;
            std::string data;
        } cases[] = {
            {"csv", "<data encoding=\"csv\">\n" + csv + "\n</data>"},
            {"xml", "<data>" + xml + "</data>"},
            {"base64", "<data encoding=\"base64\">\n   " + base64(raw) + "\n  </data>"},
            {"zlib", "<data encoding=\"base64\" compression=\"zlib\">" +
                         base64(deflateBytes(raw, 15)) + "</data>"},
            {"gzip", "<data encoding=\"base64\" compression=\"gzip\">" +
                         base64(deflateBytes(raw, 15 + 16)) + "</data>"},
            {"zstd", "<data encoding=\"base64\" compression=\"zstd\">" + base64(zstdBytes(raw)) +
                         "</data>"},
        };
        const std::string size =
            "width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
        for (const auto& c : cases) {
            const std::string layer =
                " <layer id=\"1\" name=\"l\" " + size + ">\n  " + c.data + "\n </layer>\n";
            // The map states no orientation here and is taken as an orthogonal one.
            const ReadResult r =
                readTmx(tmx(size + " tilewidth=\"32\" tileheight=\"32\"", kTileset + layer));
            ASSERT_TRUE(r.ok) << c.what << ": " << r.error.text;
            EXPECT_EQ(r.map.tiles, expected) << c.what << " " << size;
        }
        // More cells than the layer holds, compressed: refused however well they compress.
        const std::string twice = raw + raw;
        // Both streams are intact and only hold twice the cells, so the refusal has to come from
        // comparing with the layer's size and not from the decompressor.
        for (const auto& data : {"compression=\"zlib\">" + base64(deflateBytes(twice, 15)),
                                 "compression=\"zstd\">" + base64(zstdBytes(twice))}) {
            const ReadResult r =
                readTmx(tmx(size, kTileset + " <layer " + size + "><data encoding=\"base64\" " +
                                      data + "</data></layer>\n"));
            EXPECT_FALSE(r.ok) << data.substr(0, 20);
            EXPECT_NE(r.error.text.find("does not hold"), std::string::npos) << r.error.text;
        }
    }
}

// Chunks anywhere, in two layers: the map is the bounding box of the cells in use.
TEST(TmxImport, InfiniteMapIsCutToTheCellsInUse) {
    // The first chunk starts at (-16,-16) and has one cell in use, its last, at (-1,-1). The wide
    // empty part of the chunk must not widen the map.
    std::string body = kTileset;
    body +=
        " <layer id=\"1\" name=\"a\" width=\"32\" height=\"32\">\n  <data encoding=\"csv\">\n"
        "   <chunk x=\"-16\" y=\"-16\" width=\"16\" height=\"16\">\n";
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
            body += (x == 15 && y == 15) ? "1," : "0,";
        body += "\n";
    }
    // Every cell was written with a comma and every row with a line feed. The final line feed goes
    // here and the comma on the next line, so that the chunk's text ends on a number.
    body.pop_back();
    body.pop_back();  // The last comma
    body +=
        "\n</chunk>\n   <chunk x=\"0\" y=\"0\" width=\"2\" height=\"2\">0,0,0,2</chunk>\n"
        "  </data>\n </layer>\n"
        " <layer id=\"2\" name=\"b\" width=\"4\" height=\"4\">\n  <data encoding=\"csv\">\n"
        "   <chunk x=\"0\" y=\"-1\" width=\"1\" height=\"1\">3</chunk>\n  </data>\n </layer>\n";
    // The map claims 10x10. For an infinite map that size is not used; only the cells in use
    // decide the result.
    const ReadResult r =
        readTmx(tmx("orientation=\"orthogonal\" width=\"10\" height=\"10\" tilewidth=\"32\" "
                    "tileheight=\"32\" infinite=\"1\"",
                    body));
    ASSERT_TRUE(r.ok) << r.error.text;
    // Cells (-1,-1) WALL, (0,-1) LAVA, (1,1) FLOOR: a 3x3 box from (-1,-1).
    EXPECT_EQ(r.map.width, 3);
    EXPECT_EQ(r.map.height, 3);
    // Row by row from (-1,-1): index 0 is (-1,-1), index 1 is (0,-1) from the second layer, and
    // index 8 is (1,1). The cells between them are filled with empty names.
    EXPECT_EQ(r.map.tiles, (Strings{"WALL", "LAVA", "", "", "", "", "", "", "FLOOR"}));
}

TEST(TmxImport, ExternalTileset) {
    // A TMX in data/tmx/ (given as text) refers to data/tmx/tiles.tsx beside it.
    const std::string path = std::string(DRAVEL_MAP_TEST_DATA) + "/tmx/room.tmx";
    const ReadResult r =
        readTmx(tmx(kFinite3x2, " <tileset firstgid=\"1\" source=\"tiles.tsx\"/>\n" +
                                    csvLayer("1,2,3,\n0,0,0")),
                false, path);
    // The error's own path is printed because the error may lie in the tileset file and not in the
    // map.
    ASSERT_TRUE(r.ok) << r.error.path << ":" << r.error.line << ": " << r.error.text;
    EXPECT_EQ(r.map.tiles, (Strings{"WALL", "FLOOR", "LAVA", "", "", ""}));
}

// A TMX may name a tileset in Tiled's JSON format (.tsj), as Tiled reads it.
TEST(TmxImport, JsonTilesetOfATmx) {
    const std::string path = std::string(DRAVEL_MAP_TEST_DATA) + "/tmx/room.tmx";
    const ReadResult r =
        readTmx(tmx(kFinite3x2, " <tileset firstgid=\"1\" source=\"tiles.tsj\"/>\n" +
                                    csvLayer("1,2,3,\n0,0,0")),
                false, path);
    // The same file holds a tile whose name has a space, but no cell here uses it and the reading
    // succeeds. Names are held to the rules only when a cell needs them.
    ASSERT_TRUE(r.ok) << r.error.path << ":" << r.error.line << ": " << r.error.text;
    EXPECT_EQ(r.map.tiles, (Strings{"WALL", "FLOOR", "LAVA", "", "", ""}));
    // Its tile named "MY TILE" cannot be stored: the error is at that tile in the .tsj.
    const ReadResult named =
        readTmx(tmx(kFinite3x2, " <tileset firstgid=\"1\" source=\"tiles.tsj\"/>\n" +
                                    csvLayer("4,0,0,\n0,0,0")),
                false, path);
    EXPECT_FALSE(named.ok);
    EXPECT_EQ(std::filesystem::path(named.error.path).filename(), "tiles.tsj");
    EXPECT_EQ(named.error.line, 9) << named.error.text;
}

// Cells drawn in Tiled after the map's last tile add tiles; a grid resized in Tiled is taken
// whole, at its own size, while the texts and enemies are kept.
TEST(TmxImport, EditsInTiled) {
    // Two tiles in a grid of six: the writer pads the layer with zeros to "1,2,0" and "0,0,0" and
    // the reader drops the padding again, unless the cells were edited as below.
    Map map = makeMap(3, 2, {"WALL", "FLOOR"}, {"imp"});
    std::string text = writeTmx(map, images());
    const std::size_t data = text.find("1,2,0,\n0,0,0");
    ASSERT_NE(data, std::string::npos) << text;
    // Both texts are 12 characters long. Only the fifth cell changes, from empty to gid 1.
    text.replace(data, 12, "1,2,0,\n0,1,0");
    ReadResult r = readTmx(text);
    ASSERT_TRUE(r.ok) << r.error.text;
    // The last cell in use is now index 4, so the list grows from two tiles to five, with empty
    // names for cells 2 and 3. Cell 5 is still empty and past the recorded count, so it adds
    // nothing.
    EXPECT_EQ(r.map.tiles, (Strings{"WALL", "FLOOR", "", "", "WALL"}));
    EXPECT_EQ(r.map.width, 3);
    EXPECT_EQ(r.map.height, 2);

    // Resized to 2x2 in Tiled (the map and its layer).
    text = writeTmx(map, images());
    // The same text is searched for twice on purpose. The first round finds the map's size and
    // replaces it, so the second round's search from the start finds the next one, the layer's.
    for (const char* from : {"width=\"3\" height=\"2\"", "width=\"3\" height=\"2\""}) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(from), "width=\"2\" height=\"2\"");
    }
    text.replace(text.find("1,2,0,\n0,0,0"), 12, "1,2,\n2,1");
    r = readTmx(text);
    ASSERT_TRUE(r.ok) << r.error.text;
    // With the layer resized, its own 2x2 cells are what counts: the two tiles and the 3x2 grid
    // recorded before no longer hold, while the name, the version, the author and the enemy still
    // come from the recorded properties.
    Map expected = makeMap(2, 2, {"WALL", "FLOOR", "FLOOR", "WALL"}, {"imp"});
    EXPECT_EQ(r.map, expected) << describe(r.map);
}

TEST(TmxImport, Errors) {
    // The same map as kFinite3x2 but without the "infinite" attribute, so these cases also cover a
    // file that does not state it.
    const std::string bad3x2 =
        "orientation=\"orthogonal\" width=\"3\" height=\"2\" tilewidth=\"32\" tileheight=\"32\"";
    const RefusalCase cases[] = {
        {"isometric", tmx("orientation=\"isometric\" width=\"1\" height=\"1\"", ""), 2,
         "isometric"},
        {"hexagonal", tmx("orientation=\"hexagonal\" width=\"1\" height=\"1\"", ""), 2,
         "hexagonal"},
        {"staggered", tmx("orientation=\"staggered\"", ""), 2, "staggered"},
        {"16x16 grid", tmx("tilewidth=\"16\" tileheight=\"16\"", ""), 2, "16x16"},
        {"gid in no tileset", tmx(bad3x2, kTileset + csvLayer("1,2,3,\n4,0,99")), 13, "gid 99"},
        {"gid past the last tile", tmx(bad3x2, kTileset + csvLayer("7,0,0,\n0,0,0")), 13, "gid 7"},
        {"gid below every tileset",
         tmx(bad3x2, " <tileset firstgid=\"5\" name=\"t\"/>\n" + csvLayer("1,0,0,\n0,0,0")), 5,
         "gid 1"},
        {"missing external tileset",
         tmx(bad3x2,
             " <tileset firstgid=\"1\" source=\"nowhere.tsx\"/>\n" + csvLayer("0,0,0,\n0,0,0")),
         3, "nowhere.tsx"},
        {"malformed XML", tmx(bad3x2, " <layer>\n  <data>\n </layer>\n"), 5, "malformed XML"},
        {"not a map", "<?xml version=\"1.0\"?>\n<tileset/>\n", 2, "not a TMX map"},
        {"CSV with a word", tmx(bad3x2, kTileset + csvLayer("1,2,\nWALL,0,0,0")), 15,
         "not a number"},
        {"CSV too short", tmx(bad3x2, kTileset + csvLayer("1,2,3")), 13, "3 cells instead of 6"},
        {"base64 too short",
         tmx(bad3x2, kTileset + " <layer width=\"3\" height=\"2\">\n  <data encoding=\"base64\">"
                                "AQAAAA==</data>\n </layer>\n"),
         13, "1 cells instead of 6"},
        {"corrupt zlib",
         tmx(bad3x2, kTileset + " <layer width=\"3\" height=\"2\">\n  <data encoding=\"base64\" "
                                "compression=\"zlib\">AQAAAA==</data>\n </layer>\n"),
         13, "corrupt zlib"},
        {"bad compression",
         tmx(bad3x2, kTileset + " <layer width=\"3\" height=\"2\">\n  <data encoding=\"base64\" "
                                "compression=\"lzma\">AQAAAA==</data>\n </layer>\n"),
         13, "lzma"},
        {"tile name with a space",
         tmx(bad3x2,
             " <tileset firstgid=\"1\" name=\"t\">\n  <tile id=\"0\" type=\"MY TILE\"/>\n"
             " </tileset>\n" +
                 csvLayer("1,0,0,\n0,0,0")),
         4, "space"},
        {"a grid no memory holds",
         tmx("width=\"2147483647\" height=\"2147483647\"",
             kTileset + " <layer width=\"1\" height=\"1\"><data encoding=\"csv\">1</data>"
                        "</layer>\n"),
         2, "too large"},
        {"chunk without its place",
         tmx("infinite=\"1\"", kTileset +
                                   " <layer>\n  <data encoding=\"csv\">\n   <chunk "
                                   "y=\"0\" width=\"1\" height=\"1\">1</chunk>\n</data></layer>\n"),
         14, "no x attribute"},
        {"scale not two numbers",
         tmx(bad3x2, " <properties>\n  <property name=\"scale\" value=\"2\"/>\n </properties>\n"),
         4, "scale"},
    };
    for (const auto& c : cases) {
        const ReadResult r = expectRefused(c);
        // A refusal has to leave the caller's map as it was, so that a half-read map is not
        // mistaken for a result.
        EXPECT_EQ(r.map, Map{}) << c.what;
    }
    // --force takes any grid.
    const ReadResult forced =
        readTmx(tmx("tilewidth=\"16\" tileheight=\"16\" width=\"1\" height=\"1\"",
                    kTileset + " <layer width=\"1\" height=\"1\"><data encoding=\"csv\">2</data>"
                               "</layer>\n"),
                true);
    ASSERT_TRUE(forced.ok) << forced.error.text;
    EXPECT_EQ(forced.map.tiles, Strings{"FLOOR"});
}

// A grid other than 32x32 converts without --force where it is the one the map records.
TEST(TiledImport, RecordedGridIsTheOnlyOtherGridTaken) {
    // The recorded size counts only when it is exactly two numbers that match width and height in
    // that order. 32x32 is taken whatever is recorded. Each case runs as TMX and as JSON, and both
    // readers have to decide alike.
    const struct {
        const char* what;
        int width, height;
        const char* recorded;  // The property "grid", or nullptr for none
        bool taken;
    } cases[] = {
        {"dravel's own", 32, 32, nullptr, true},
        {"32x32, whatever is recorded", 32, 32, "64x64", true},
        {"the recorded grid", 64, 64, "64x64", true},
        {"a recorded grid that is not square", 64, 48, "64x48", true},
        {"another grid than the recorded one", 48, 48, "64x64", false},
        {"the recorded grid turned round", 48, 64, "64x48", false},
        {"no recorded grid", 64, 64, nullptr, false},
        {"a recorded grid that is not two numbers", 64, 64, "64", false},
        {"a recorded grid with more after it", 64, 64, "64x64x2", false},
    };
    for (const auto& c : cases) {
        // The same map is written by hand in both formats: one cell, and one tile named by its
        // type, without an image. With no image of known size, only the recorded property can
        // justify another grid.
        for (const bool json : {false, true}) {
            const std::string w = std::to_string(c.width), h = std::to_string(c.height);
            std::string text;
            if (json) {
                text =
                    "{\"type\": \"map\", \"width\": 1, \"height\": 1, \"tilewidth\": " + w +
                    ", \"tileheight\": " + h + ",\n \"properties\": [" +
                    (c.recorded ? std::string("{\"name\": \"grid\", \"type\": \"string\", "
                                              "\"value\": \"") +
                                      c.recorded + "\"}"
                                : "") +
                    "],\n \"tilesets\": [{\"firstgid\": 1, \"name\": \"t\", \"tiles\": [{\"id\": "
                    "0, \"type\": \"A\"}]}],\n \"layers\": [{\"type\": \"tilelayer\", "
                    "\"width\": 1, \"height\": 1, \"data\": [1]}]}\n";
            } else {
                text =
                    tmx("width=\"1\" height=\"1\" tilewidth=\"" + w + "\" tileheight=\"" + h + "\"",
                        (c.recorded ? std::string(" <properties><property name=\"grid\" "
                                                  "value=\"") +
                                          c.recorded + "\"/></properties>\n"
                                    : "") +
                            " <tileset firstgid=\"1\" name=\"t\"><tile id=\"0\" "
                            "type=\"A\"/></tileset>\n <layer width=\"1\" height=\"1\"><data "
                            "encoding=\"csv\">1</data></layer>\n");
            }
            // With force on, each case has to be taken, including those with a recorded size that
            // cannot be read.
            for (const bool force : {false, true}) {
                TiledReadOptions options;
                options.path = json ? "levels/room.tmj" : "levels/room.tmx";
                options.force = force;
                Map map;
                TileTable tiles;
                TiledError error;
                const bool read = json ? DReadTiledJson(text.data(), text.size(), options, &map,
                                                        &tiles, nullptr, &error)
                                       : DReadTmx(text.data(), text.size(), options, &map, &tiles,
                                                  nullptr, &error);
                const char* format = json ? "JSON" : "TMX";
                if (c.taken || force) {
                    EXPECT_TRUE(read) << c.what << ", " << format << ": " << error.text;
                    EXPECT_EQ(tiles.size(), 1u) << c.what << ", " << format;
                    continue;
                }
                EXPECT_FALSE(read) << c.what << ", " << format;
                EXPECT_EQ(error.path, options.path) << c.what << ", " << format;
                // The line where the cell size stands: the JSON text has it on its first line, and
                // the TMX on the map tag, after the XML declaration.
                EXPECT_EQ(error.line, json ? 1 : 2) << c.what << ", " << format;
                // The whole message is compared here, since it tells the user what to change. It
                // names only 32x32; when the images have a known size, the message names that one
                // too, as the next test shows.
                EXPECT_EQ(error.text, "the map grid is " + w + "x" + h +
                                          ", not dravel's 32x32: make the map's tile size 32x32 "
                                          "(in Tiled, Map > Map Properties, Tile Width and Tile "
                                          "Height), or convert with --force to take it as it is "
                                          "(the game stretches every image to its cell)")
                    << c.what << ", " << format;
            }
        }
    }
}

// A map made in Tiled on its wall and floor images' own grid (the grid convert writes) converts
// without --force and without a "grid" property: the images' size is their files' own (a PNG
// header), else the size the map states; the larger of the two, as the writer takes it.
TEST(TiledImport, GridOfTheMapsOwnImages) {
    // The 24 bytes a PNG starts with: its signature, the length and name of the first block, then
    // width and height. No picture data follows, so the size has to be read from the header alone.
    // The length 16 is stated because the text holds zero bytes.
    const auto pngHeader = [](uint32_t width, uint32_t height) {
        std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
        for (const uint32_t v : {width, height}) {
            // PNG stores its numbers with the highest byte first, the other way round from the
            // gids of a TMX layer.
            for (int shift = 24; shift >= 0; shift -= 8)
                header.push_back(char((v >> shift) & 0xFF));
        }
        return header;
    };
    // The stated size and the file's own size are set separately, 0 standing for a missing one, so
    // each case shows which of them decides. For example, images stated as 48 with files of 64
    // allow a grid of 64 and refuse one of 48.
    const struct {
        const char* what;
        int grid;
        int wallStated, floorStated;  // The sizes the map states (0: none)
        int wallFile, floorFile;      // The files' own (0: no file)
        const char* wallName;         // How the wall tile is named
        const char* refusedBy;        // Words of the refusal, or nullptr when taken
    } cases[] = {
        {"the images' grid, stated", 64, 64, 64, 0, 0, "image", nullptr},
        {"the images' grid, from the files", 64, 0, 0, 64, 64, "image", nullptr},
        {"the files' own size wins", 64, 48, 48, 64, 64, "image", nullptr},
        {"the larger of two sizes", 64, 64, 48, 0, 0, "image", nullptr},
        {"a wall named by its property", 64, 64, 64, 0, 0, "property", nullptr},
        {"another grid", 48, 64, 64, 0, 0, "image",
         "nor its wall and floor images' 64x64: make "
         "the map's tile size 64x64 or 32x32"},
        {"the stated size the files contradict", 48, 48, 48, 64, 64, "image", "images' 64x64"},
        {"no images of known size", 64, 0, 0, 0, 0, "image",
         "not dravel's 32x32: make the map's tile size 32x32 (in Tiled"},
    };
    for (const auto& c : cases) {
        for (const bool json : {false, true}) {
            const std::string g = std::to_string(c.grid);
            // Gives the size attributes in the syntax of either format, or nothing at all for 0,
            // since an image without a size is not the same as one with a size of 0.
            const auto size = [&](int stated, const char* w, const char* h) {
                return stated == 0 ? std::string()
                       : json ? std::string(", \"") + w + "\": " + std::to_string(stated) + ", \"" +
                                    h + "\": " + std::to_string(stated)
                              : std::string(" ") + w + "=\"" + std::to_string(stated) + "\" " + h +
                                    "=\"" + std::to_string(stated) + "\"";
            };
            // The image is then called stone.png, a name that does not lead to WALL, so the tile
            // can be recognised as the wall only by its dravel property.
            const bool byProperty = std::string(c.wallName) == "property";
            const std::string wallImage = byProperty ? "stone.png" : "wall_brick.png";
            std::string text;
            if (json) {
                text = "{\"type\": \"map\", \"width\": 2, \"height\": 1, \"tilewidth\": " + g +
                       ", \"tileheight\": " + g +
                       ",\n \"tilesets\": [{\"firstgid\": 1, \"name\": \"t\", \"tiles\": [{\"id\": "
                       "0, \"image\": \"img/" +
                       wallImage + "\"" + size(c.wallStated, "imagewidth", "imageheight") +
                       (byProperty ? ", \"properties\": [{\"name\": \"dravel\", \"type\": "
                                     "\"string\", \"value\": \"WALL\"}]"
                                   : "") +
                       "}, {\"id\": 1, \"image\": \"img/floor.png\"" +
                       size(c.floorStated, "imagewidth", "imageheight") +
                       "}]}],\n \"layers\": [{\"type\": \"tilelayer\", \"width\": 2, "
                       "\"height\": 1, \"data\": [1, 2]}]}\n";
            } else {
                text =
                    tmx("width=\"2\" height=\"1\" tilewidth=\"" + g + "\" tileheight=\"" + g + "\"",
                        " <tileset firstgid=\"1\" name=\"t\"><tile id=\"0\">" +
                            std::string(byProperty ? "<properties><property name=\"dravel\" "
                                                     "value=\"WALL\"/></properties>"
                                                   : "") +
                            "<image source=\"img/" + wallImage + "\"" +
                            size(c.wallStated, "width", "height") +
                            "/></tile><tile id=\"1\"><image source=\"img/floor.png\"" +
                            size(c.floorStated, "width", "height") +
                            "/></tile></tileset>\n <layer width=\"2\" height=\"1\"><data "
                            "encoding=\"csv\">1,2</data></layer>\n");
            }
            TiledReadOptions options;
            options.path = json ? "levels/room.tmj" : "levels/room.tmx";
            // Stands in for the disk. The image sources are relative, so the reader has to ask for
            // them in the map's own folder: "img/floor.png" in levels/room.tmx becomes
            // "levels/img/floor.png". Any other path, and any image with size 0, is reported as a
            // missing file, which the reader has to bear and fall back on the stated size.
            options.readFile = [&](const std::string& path, FileBytes* bytes, std::string* reason) {
                const bool wall = path == "levels/img/" + wallImage;
                const int side = wall ? c.wallFile : c.floorFile;
                if (side == 0 || (!wall && path != "levels/img/floor.png")) {
                    *reason = "No such file or directory";
                    return ReadOutcome::Failed;
                }
                return fileOf(pngHeader(uint32_t(side), uint32_t(side)), bytes);
            };
            Map map;
            TileTable tiles;
            TiledError error;
            const bool read =
                json ? DReadTiledJson(text.data(), text.size(), options, &map, &tiles, nullptr,
                                      &error)
                     : DReadTmx(text.data(), text.size(), options, &map, &tiles, nullptr, &error);
            const char* format = json ? "JSON" : "TMX";
            // A case that is taken also has to yield both tiles with the right name, so that an
            // empty result does not pass for success.
            if (!c.refusedBy) {
                EXPECT_TRUE(read) << c.what << ", " << format << ": " << error.text;
                EXPECT_EQ(tiles.size(), 2u) << c.what << ", " << format;
                EXPECT_EQ(tiles[0], "WALL") << c.what << ", " << format;
                continue;
            }
            EXPECT_FALSE(read) << c.what << ", " << format;
            EXPECT_NE(error.text.find(c.refusedBy), std::string::npos)
                << c.what << ", " << format << ": " << error.text;
            // Whatever the reason given, the message has to mention the option that takes the grid
            // all the same.
            EXPECT_NE(error.text.find("--force"), std::string::npos) << error.text;
        }
    }
}

// A TMX cut short anywhere (a write that ran out of room) is refused, never read as a smaller
// map: up to the end of its root element, every prefix of convert's own TMX is malformed.
TEST(TmxImport, TruncatedFileIsRefused) {
    // A map with names, an empty cell and an enemy, so that the cuts fall in properties, tileset
    // and layer alike.
    const Map map = makeMap(3, 2, {"WALL", "FLOOR", "LAVA", "", "FLOOR", "WALL"}, {"imp"});
    const std::string text = writeTmx(map, images());
    const std::size_t end = text.rfind("</map>") + std::strlen("</map>");
    ASSERT_NE(end, std::string::npos);
    // Each length from 0 up is read on its own. Only the bytes after the closing map tag may be
    // missing, so the outcome has to change exactly once, at end.
    for (std::size_t size = 0; size < text.size(); ++size) {
        const ReadResult r = readTmx(text.substr(0, size));
        EXPECT_EQ(r.ok, size >= end) << "the first " << size << " bytes: " << r.error.text;
        if (r.ok) {
            EXPECT_EQ(r.map, map) << describe(r.map);
        }
    }
}

//-----------------------------------------------------------------------------
// TMX -> map: hostile and unusual files
//-----------------------------------------------------------------------------

// The little-endian bytes of gids.
std::string gidBytes(const std::vector<uint32_t>& gids) {
    // Lowest byte first, as in a TMX layer: gid 1 becomes 01 00 00 00. Flag bits in a gid are
    // written as they are.
    std::string raw;
    for (const uint32_t gid : gids) {
        for (int s = 0; s < 32; s += 8)
            raw.push_back(char(gid >> s));
    }
    return raw;
}

// Takes 64-bit numbers, so a test can also state sizes beyond what a map holds.
std::string sizeAttributes(int64_t width, int64_t height) {
    return "width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
}

std::string base64Layer(const std::string& compression, const std::string& bytes,
                        const std::string& size) {
    return " <layer id=\"1\" name=\"l\" " + size + ">\n  <data encoding=\"base64\"" +
           (compression.empty() ? "" : " compression=\"" + compression + "\"") + ">" +
           base64(bytes) + "</data>\n </layer>\n";
}

// Whatever the layer's size, a stream that holds exactly its cells reads whole; 64 KiB x 2^k
// bytes once filled the decoder's buffer exactly as the frame ended.
TEST(TmxImport, CompressedLayersOfEverySize) {
    // 128x128 cells of four bytes are exactly 64 KiB, 256x128 twice that and 256x256 four times.
    // 64x256 is 64 KiB in another shape, and 127x129 falls one cell short of it. 1x1 is the
    // smallest layer.
    for (const auto& [width, height] :
         {std::pair{128, 128}, std::pair{256, 128}, std::pair{256, 256}, std::pair{64, 256},
          std::pair{127, 129}, std::pair{1, 1}}) {
        std::vector<uint32_t> gids;
        Strings expected;
        // Gids 0, 1 and 2 in turn, so a lost or repeated cell shifts all the names after it.
        for (int i = 0; i < width * height; ++i) {
            gids.push_back(uint32_t(i % 3));
            expected.push_back(Strings{"", "WALL", "FLOOR"}[i % 3]);
        }
        const std::string raw = gidBytes(gids);
        const std::string size = sizeAttributes(width, height);
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        std::string sized(ZSTD_compressBound(raw.size()), '\0');  // A frame with its size
        // ZSTD_compress2 writes the content size into the frame by default, the opposite of what
        // zstdBytes does. Both kinds of frame have to be read.
        sized.resize(ZSTD_compress2(cctx, sized.data(), sized.size(), raw.data(), raw.size()));
        ZSTD_freeCCtx(cctx);
        // Half the bytes, rounded down to whole cells by dividing by 8 before multiplying by 4.
        // For the 1x1 layer this is 0, so its first frame or member is empty and the second holds
        // everything.
        const std::string half = raw.substr(0, raw.size() / 8 * 4);
        // A stream may consist of several frames or gzip members one after the other. The decoder
        // has to go on after the first one ends and must not take that for the end of the data.
        const struct {
            const char* what;
            std::string compression, bytes;
        } cases[] = {
            {"zstd", "zstd", zstdBytes(raw)},
            {"zstd with its size", "zstd", sized},
            {"zstd, two frames", "zstd", zstdBytes(half) + zstdBytes(raw.substr(half.size()))},
            {"zlib", "zlib", deflateBytes(raw, 15)},
            {"gzip", "gzip", deflateBytes(raw, 15 + 16)},
            {"gzip, two members", "gzip",
             deflateBytes(half, 15 + 16) + deflateBytes(raw.substr(half.size()), 15 + 16)},
        };
        for (const auto& c : cases) {
            const ReadResult r =
                readTmx(tmx(size, kTileset + base64Layer(c.compression, c.bytes, size)));
            ASSERT_TRUE(r.ok) << c.what << " " << size << ": " << r.error.text;
            EXPECT_EQ(r.map.tiles, expected) << c.what << " " << size;
        }
    }
}

// Decoding stops one cell past the layer's declared size, however far the data goes on, and
// the message says whether the data is too long or too short; the same for chunks.
TEST(TmxImport, DataHeldToTheDeclaredSize) {
    // The declared size below is 2x2, four cells or 16 bytes. The 64 MB of zeros are far past
    // that, and the decoders have to stop without unpacking them all.
    const std::string one = gidBytes({1});
    const std::string zeros(std::size_t{64} << 20, '\0');  // 64 MB, a few KB compressed
    const std::string zerosGzip = deflateBytes(zeros, 15 + 16);
    const std::string zerosZstd = zstdBytes(zeros);
    const std::string size = sizeAttributes(2, 2);
    // The messages tell three things apart: data that goes on past the cells, data with too few
    // whole cells, and data that breaks off inside a cell. A first frame that holds just the four
    // cells is not enough either; whatever follows it has to be looked at, be it another frame or
    // bytes that are no stream.
    const struct {
        const char* what;
        std::string compression, bytes, message;
    } cases[] = {
        {"gzip, then a second member", "gzip",
         deflateBytes(gidBytes({1, 2, 1, 2}), 15 + 16) + zerosGzip,
         "does not hold 4 cells: it goes on past them"},
        {"zlib bomb", "zlib", deflateBytes(zeros, 15), "it goes on past them"},
        {"zstd bomb", "zstd", zerosZstd, "it goes on past them"},
        {"zstd, then a second frame", "zstd", zstdBytes(gidBytes({1, 2, 1, 2})) + zerosZstd,
         "it goes on past them"},
        {"one cell more", "zstd", zstdBytes(gidBytes({1, 2, 1, 2, 1})), "goes on past"},
        {"raw, one cell more", "", gidBytes({1, 2, 1, 2, 1}), "goes on past"},
        {"one cell", "zlib", deflateBytes(one, 15), "holds 1 cells instead of 4"},
        {"half a cell", "gzip", deflateBytes(one.substr(0, 2), 15 + 16),
         "does not hold 4 cells: it ends in cell 1"},
        {"no bytes", "zstd", zstdBytes(""), "holds 0 cells instead of 4"},
        {"cut short", "zlib", deflateBytes(gidBytes({1, 2, 1, 2}), 15).substr(0, 8),
         "corrupt zlib/gzip"},
        {"zlib, then bytes that are no stream", "zlib",
         deflateBytes(gidBytes({1, 2, 1, 2}), 15) + "junk", "corrupt zlib/gzip"},
        {"zstd cut short", "zstd", zstdBytes(gidBytes({1, 2, 1, 2})).substr(0, 9), "corrupt zstd"},
    };
    for (const auto& c : cases) {
        const ReadResult r =
            readTmx(tmx(size, kTileset + base64Layer(c.compression, c.bytes, size)));
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.error.text.find(c.message), std::string::npos)
            << c.what << ": " << r.error.text;
        // The line of the data tag: two lines of head, nine of tileset, the layer's tag, then the
        // data.
        EXPECT_EQ(r.error.line, 13) << c.what;
        // In a chunk of an infinite map.
        const ReadResult chunk = readTmx(
            tmx(size + " infinite=\"1\"",
                kTileset + " <layer " + size + "><data encoding=\"base64\"" +
                    (c.compression.empty() ? "" : " compression=\"" + c.compression + "\"") +
                    "><chunk x=\"0\" y=\"0\" " + size + ">" + base64(c.bytes) +
                    "</chunk></data></layer>\n"));
        // A chunk is held to its own declared size with the same messages. The line is not
        // compared, as this text is laid out in another way.
        EXPECT_FALSE(chunk.ok) << c.what;
        EXPECT_NE(chunk.error.text.find(c.message), std::string::npos)
            << c.what << ": " << chunk.error.text;
    }
}

// The cells a decoder hands over.
struct CollectedCells final : TmxCellSink {
    std::vector<uint32_t> cells;
    // Adds to the end of the list, so the cells come out in order however many calls the decoder
    // splits them into.
    void take(const uint32_t* gids, std::size_t count) override {
        cells.insert(cells.end(), gids, gids + count);
    }
};

// The decoders on their own, without XML: the cells, or the fault with the line feeds before
// it (the reader adds them to the line the data starts on).
TEST(TmxData, DecodersAlone) {
    // expected is the number of cells the text has to hold. On a failure the decoder reports how
    // many line feeds it passed, counted from 0: the word in "1,2,", "3,4,", "5,x" stands after
    // two of them. The first case also allows white space around the numbers and a carriage return
    // at the end.
    const struct {
        const char* what;
        std::string text;
        int64_t expected;
        std::vector<uint32_t> cells;  // When decoded
        int64_t lines;                // Else the fault's line feeds
        const char* message;
    } csv[] = {
        {"digits and runs", "1,2,\n 30 , 4294967295\r\n", 4, {1, 2, 30, 4294967295u}, 0, ""},
        {"no cells", " \n ", 0, {}, 0, ""},
        {"a word on line 3", "1,2,\n3,4,\n5,x", 6, {}, 2, "a cell is not a number"},
        {"33 bits on line 2", "1,\n4294967296", 2, {}, 1, "larger than 32 bits"},
        {"no comma", "1,2\n3", 3, {}, 1, "not separated by commas"},
        {"one short", "1,2,3", 4, {}, 0, "holds 3 cells instead of 4"},
        {"one past", "1,2,3", 2, {}, 0, "holds 3 cells instead of 2"},
    };
    for (const auto& c : csv) {
        CollectedCells cells;
        TmxDataFault fault;
        const bool ok = DDecodeTmxCsv(c.text, c.expected, &cells, &fault);
        // An empty message marks a case that has to decode, so the table needs no flag of its own.
        EXPECT_EQ(ok, c.message[0] == '\0') << c.what << ": " << fault.text;
        if (ok) {
            EXPECT_EQ(cells.cells, c.cells) << c.what;
        } else {
            EXPECT_EQ(fault.lines, c.lines) << c.what;
            EXPECT_NE(fault.text.find(c.message), std::string::npos)
                << c.what << ": " << fault.text;
        }
    }

    // Three cells, so 12 bytes; the last is the largest number that has none of the four flag bits
    // set.
    const std::string gids = gidBytes({1, 2, 0x0FFFFFFF});
    // The two gzip members are split after 5 bytes, inside the second cell, so a cell has to be
    // put together across the border. gzip goes by the Zlib setting, as the same decoder takes
    // both. The 6 bytes of "a cell and a half" end within the second cell, which is the number the
    // message gives.
    const struct {
        const char* what;
        std::string text;
        TmxDataFormat::Compression compression;
        const char* message;  // "" when it decodes to gids
    } base64Cases[] = {
        {"raw, spaced", " " + base64(gids).insert(4, "\n ") + " ", TmxDataFormat::None, ""},
        {"zlib", base64(deflateBytes(gids, 15)), TmxDataFormat::Zlib, ""},
        {"gzip, two members",
         base64(deflateBytes(gids.substr(0, 5), 31) + deflateBytes(gids.substr(5), 31)),
         TmxDataFormat::Zlib, ""},
        {"zstd, two frames", base64(zstdBytes(gids.substr(0, 8)) + zstdBytes(gids.substr(8))),
         TmxDataFormat::Zstd, ""},
        {"a stray byte", base64(gids) + "*", TmxDataFormat::None, "malformed base64"},
        {"data after the padding", base64(gidBytes({1})) + "AAAA", TmxDataFormat::None,
         "malformed base64"},
        {"a cell and a half", base64(gids.substr(0, 6)), TmxDataFormat::None, "ends in cell 2"},
        {"not zstd at all", base64(gids), TmxDataFormat::Zstd, "corrupt zstd"},
        {"a cell past, zstd", base64(zstdBytes(gids + gidBytes({1}))), TmxDataFormat::Zstd,
         "goes on past them"},
        {"a cell past, zlib", base64(deflateBytes(gids + gidBytes({1}), 15)), TmxDataFormat::Zlib,
         "goes on past them"},
    };
    for (const auto& c : base64Cases) {
        CollectedCells cells;
        TmxDataFault fault;
        // The expected number of cells stays 3 for each case; the texts with one cell more or with
        // half a cell differ from it on purpose.
        const bool ok = DDecodeTmxBase64(c.text, c.compression, 3, &cells, &fault);
        EXPECT_EQ(ok, c.message[0] == '\0') << c.what << ": " << fault.text;
        if (ok) {
            EXPECT_EQ(cells.cells, (std::vector<uint32_t>{1, 2, 0x0FFFFFFF})) << c.what;
        } else {
            EXPECT_NE(fault.text.find(c.message), std::string::npos)
                << c.what << ": " << fault.text;
        }
    }
}

// Numbers a file may hold that no map can: refused with a message, never an exception or an
// overflow.
TEST(TmxImport, NumbersNoMapHolds) {
    // The layer size of counts up to the largest: the rows are the count spread over the
    // columns, no wrap.
    constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
    // The columns follow the map's width, and the rows grow past its height until the count fits.
    // 2^63-1 cells in three columns leave one cell over, hence one row more than the quotient. A
    // width of 0 still gives one column, and six cells in a 3x2 map need no extra row.
    const struct {
        int32_t width, height;
        int64_t count, columns, rows;
    } sizes[] = {
        {3, 2, kMax64, 3, kMax64 / 3 + 1},
        {2, INT32_MAX, kMax64, 2, kMax64 / 2 + 1},
        {0, 0, kMax64, 1, kMax64},
        {-5, 1, kMax64 - 1, 1, kMax64},
        {INT32_MAX, INT32_MAX, kMax64, INT32_MAX, kMax64 / INT32_MAX + 1},
        {3, 2, 6, 3, 2},
    };
    for (const auto& c : sizes) {
        const TmxLayerSize size = DTmxLayerSize(c.width, c.height, c.count);
        EXPECT_EQ(size.columns, c.columns) << c.width << "x" << c.height << " " << c.count;
        EXPECT_EQ(size.rows, c.rows) << c.width << "x" << c.height << " " << c.count;
    }

    const auto properties = [](const std::string& count) {
        return " <properties>\n  <property name=\"height\" type=\"int\" value=\"2\"/>\n"
               "  <property name=\"tilecount\" type=\"int\" value=\"" +
               count +
               "\"/>\n  <property name=\"width\" type=\"int\" value=\"3\"/>\n"
               " </properties>\n";
    };
    // Ends right before the value of x, so each case adds the position, the cell and the closing
    // tag.
    const std::string chunk = "<chunk width=\"1\" height=\"1\" x=";
    // The span counts both ends: from -2147483647 to 2147483647 are 4294967295 columns, and from
    // -1 to 2147483647 are 2147483649 rows. Each chunk is valid alone and only their distance is
    // not, so the error is reported on the map's line. The second tilecount is one more than the
    // largest one taken, which is read after the loop.
    const RefusalCase cases[] = {
        {"tilecount 2^63-1",
         tmx(kFinite3x2, properties("9223372036854775807") + kTileset + csvLayer("1,2,3,\n4,0,6")),
         5, "\"tilecount\" is not a count from 0 to"},
        {"tilecount past any grid",
         tmx(kFinite3x2, properties("144115188075855872") + kTileset + csvLayer("1,2,3,\n4,0,6")),
         5, "tilecount"},
        {"cells 2^32 columns apart",
         tmx("infinite=\"1\"", kTileset + " <layer><data encoding=\"csv\">" + chunk +
                                   "\"-2147483647\" y=\"0\">1</chunk>" + chunk +
                                   "\"2147483647\" y=\"0\">2</chunk></data></layer>\n"),
         2, "span 4294967295x1, more than a map's 2147483647 columns and rows"},
        {"cells 2^31 rows apart",
         tmx("infinite=\"1\"", kTileset + " <layer><data encoding=\"csv\">" + chunk +
                                   "\"0\" y=\"-1\">1</chunk>" + chunk +
                                   "\"0\" y=\"2147483647\">2</chunk></data></layer>\n"),
         2, "span 1x2147483649"},
    };
    for (const auto& c : cases) {
        expectRefused(c);
    }
    // The largest count a grid may hold is a count like any other.
    const ReadResult largest = readTmx(
        tmx(kFinite3x2, properties("144115188075855871") + kTileset + csvLayer("1,2,3,\n4,0,6")));
    ASSERT_TRUE(largest.ok) << largest.error.text;
    // A recorded count far beyond the cells adds no tiles: the map still ends with its six cells.
    EXPECT_EQ(largest.map.tiles, (Strings{"WALL", "FLOOR", "LAVA", "DOOR%", "", "LAVA_POOL"}));
}

// Groups as deep as the file allows, read without a stack that grows with them.
TEST(TmxImport, DeeplyNestedGroups) {
    // In the hidden run, the group halfway down is invisible, so everything inside it has to
    // vanish although the groups nested in it do not say so themselves.
    for (const bool hidden : {false, true}) {
        constexpr int kDepth = 300000;
        std::string body = kTileset + csvLayer("1,1,1,\n1,1,1");
        for (int i = 0; i < kDepth; ++i)
            body += i == kDepth / 2 && hidden ? "<group visible=\"0\">" : "<group>";
        // In the innermost group. In the visible run its gid 2 turns cell 0 into FLOOR; in the
        // hidden run WALL stays.
        body += csvLayer("2,0,0,\n0,0,0");
        // After the first closing tag comes another layer, one group further out but still within
        // the hidden half. It shows that leaving a group brings back the state of the one around
        // it: gid 3 reaches cell 1 only in the visible run.
        for (int i = 0; i < kDepth; ++i)
            body += i == 0 ? "</group>" + csvLayer("0,3,0,\n0,0,0") : "</group>";
        // Outside the groups, so it is shown in both runs. DOOR% in the last cell proves that the
        // hidden state ends with its group.
        body += csvLayer("0,0,0,\n0,0,4");
        const ReadResult r = readTmx(tmx(kFinite3x2, body));
        ASSERT_TRUE(r.ok) << r.error.text;
        EXPECT_EQ(r.map.tiles, (Strings{hidden ? "WALL" : "FLOOR", hidden ? "WALL" : "LAVA", "WALL",
                                        "WALL", "WALL", "DOOR%"}))
            << "hidden " << hidden;
    }
}

// Tiled keeps a layer larger than its map whole, and reads the cells of a layer of an infinite
// map that has no chunks at (0, 0): so does convert.
TEST(TmxImport, LayersAsTiledKeepsThem) {
    const std::string map2x1 =
        "orientation=\"orthogonal\" width=\"2\" height=\"1\" tilewidth=\"32\" tileheight=\"32\"";
    // States a size of 3x1 that the map itself does not keep. It is used only for a layer without
    // chunks that gives no size of its own.
    const std::string infinite =
        "orientation=\"orthogonal\" width=\"3\" height=\"1\" tilewidth=\"32\" tileheight=\"32\" "
        "infinite=\"1\"";
    const auto layer = [](const std::string& size, const std::string& data) {
        return " <layer id=\"1\" name=\"l\" " + size + ">\n  <data encoding=\"csv\">" + data +
               "</data>\n </layer>\n";
    };
    // A finite map grows to its widest and its highest layer and never shrinks below its stated
    // size: layers of 1x3 and 3x1 make 3x3, and a 1x1 layer leaves the 2x1 map as it is. An
    // infinite map is cut to the cells in use instead, so "0,3,0" comes back as the single tile
    // LAVA.
    const struct {
        const char* what;
        std::string text;
        int32_t width, height;
        Strings tiles;
    } cases[] = {
        {"3x2 layer in a 2x1 map",
         tmx(map2x1, kTileset + csvLayer("1,2,3,\n3,2,1")),
         3,
         2,
         {"WALL", "FLOOR", "LAVA", "LAVA", "FLOOR", "WALL"}},
        {"and a 1x1 layer over it",
         tmx(map2x1, kTileset + csvLayer("1,2,3,\n3,2,1") + layer("width=\"1\" height=\"1\"", "2")),
         3,
         2,
         {"FLOOR", "FLOOR", "LAVA", "LAVA", "FLOOR", "WALL"}},
        {"a 1x3 layer and a 3x1 one",
         tmx(map2x1, kTileset + layer("width=\"1\" height=\"3\"", "1,2,3") +
                         layer("width=\"3\" height=\"1\"", "0,0,2")),
         3,
         3,
         {"WALL", "", "FLOOR", "FLOOR", "", "", "LAVA", "", ""}},
        {"a smaller layer",
         tmx(map2x1, kTileset + layer("width=\"1\" height=\"1\"", "3")),
         2,
         1,
         {"LAVA", ""}},
        {"infinite, cells in the data",
         tmx(infinite, kTileset + layer("width=\"3\" height=\"1\"", "1,2,1")),
         3,
         1,
         {"WALL", "FLOOR", "WALL"}},
        {"infinite, cells in the data in the map's size",
         tmx(infinite, kTileset + " <layer id=\"1\"><data encoding=\"base64\">" +
                           base64(gidBytes({0, 3, 0})) + "</data></layer>\n"),
         1,
         1,
         {"LAVA"}},  // An infinite map: the cells in use
        {"infinite, <tile> elements",
         tmx(infinite, kTileset + " <layer width=\"2\" height=\"1\">"
                                  "<data><tile gid=\"1\"/><tile/>"
                                  "</data></layer>\n"),
         1,
         1,
         {"WALL"}},
        {"infinite, empty data and chunks",
         tmx(infinite,
             kTileset + layer("width=\"3\" height=\"1\"", "\n  ") +
                 " <layer width=\"3\" height=\"1\"><data encoding=\"csv\"><chunk x=\"-1\" "
                 "y=\"0\" width=\"1\" height=\"1\">2</chunk></data></layer>\n"),
         1,
         1,
         {"FLOOR"}},
    };
    for (const auto& c : cases) {
        const ReadResult r = readTmx(c.text);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error.text;
        EXPECT_EQ(r.map.width, c.width) << c.what;
        EXPECT_EQ(r.map.height, c.height) << c.what;
        EXPECT_EQ(r.map.tiles, c.tiles) << c.what;
    }
    // The cells in the data of an infinite map are held to the layer's size.
    const ReadResult wrong =
        readTmx(tmx(infinite, kTileset + layer("width=\"3\" height=\"1\"", "1,2")));
    // Two cells where the layer claims three: refused as in a finite map, although the cells in
    // use would be cut out anyway.
    EXPECT_FALSE(wrong.ok);
    EXPECT_NE(wrong.error.text.find("2 cells instead of 3"), std::string::npos) << wrong.error.text;
}

// One tileset file named many times, by several spellings of its path, is read once; errors
// in it and in the map give the right lines, whatever was read before them.
TEST(TmxImport, TilesetsReadOnceWithTheirLines) {
    // The folder has to be real, since the tilesets are read from the disk through the wrapped
    // reader below.
    const std::string folder = std::string(DRAVEL_MAP_TEST_DATA) + "/tmx";
    std::string tilesets;
    uint32_t first = 1;
    for (const char* source : {"tiles.tsx", "./tiles.tsx", "../tmx/tiles.tsx", "tiles.tsx"}) {
        tilesets +=
            " <tileset firstgid=\"" + std::to_string(first) + "\" source=\"" + source + "\"/>\n";
        // First gids 1, 11, 21 and 31. The cells 1, 12, 23 and 31 thus each go through another
        // entry and mean tiles 0, 1, 2 and 0 of the same file.
        first += 10;
    }
    const std::string text = tmx(kFinite3x2, tilesets + csvLayer("1,12,23,\n31,0,0"));
    std::vector<std::string> reads;
    TiledReadOptions options;
    options.path = folder + "/room.tmx";
    // Notes each path and then reads the real file. The list shows both how often a file is opened
    // and which spelling of its path the reader settles on.
    options.readFile = [&reads](const std::string& path, FileBytes* bytes, std::string* reason) {
        reads.push_back(path);
        return DReadWholeFile(path, bytes, reason);
    };
    Map map;
    TiledError error;
    ASSERT_TRUE(readTmxText(text, options, &map, &error)) << error.text;
    EXPECT_EQ(map.tiles, (Strings{"WALL", "FLOOR", "LAVA", "WALL", "", ""}));
    // The tileset once, and the headers of its wall and floor images for their grid.
    ASSERT_FALSE(reads.empty());
    // The spellings with "./" and "../tmx/" have to be reduced to this one before files are
    // compared, or the same file would be read again.
    EXPECT_EQ(reads[0], folder + "/tiles.tsx");
    EXPECT_EQ(std::count(reads.begin(), reads.end(), folder + "/tiles.tsx"), 1);
    for (std::size_t i = 1; i < reads.size(); ++i)
        EXPECT_EQ(reads[i].substr(reads[i].size() - 4), ".png") << reads[i];

    // A tileset of many tiles: the name at fault is found on its line, after a layer error
    // on an earlier line was not.
    std::string many = " <tileset firstgid=\"1\" name=\"t\">\n";
    for (int id = 0; id < 5000; ++id) {
        many += "  <tile id=\"" + std::to_string(id) + "\" type=\"" +
                (id == 4321 ? std::string("A B") : "T" + std::to_string(id)) + "\"/>\n";
    }
    many += " </tileset>\n";
    const RefusalCase cases[] = {
        {"name at tile 4321", tmx(kFinite3x2, many + csvLayer("1,2,4322,\n0,0,0")), 4325,
         "\"A B\""},
        {"gid after the tileset", tmx(kFinite3x2, many + csvLayer("1,2,9999,\n0,0,0")), 5006,
         "gid 9999"},
        {"layer before the tileset", tmx(kFinite3x2, csvLayer("1,2,3") + many), 4,
         "3 cells instead of 6"},
        {"name after a layer", tmx(kFinite3x2, csvLayer("1,2,3,\n4322,0,0") + many), 4331,
         "\"A B\""},
    };
    for (const auto& c : cases) {
        // Each text starts a new reading, so the line has to be right both when the error lies
        // after the tileset and when it lies before it.
        expectRefused(c);
    }
}

// The readers count a file through about once for the lines of its tiles, however many there
// are (counting from the start for each tile went through a tileset of 10^5 tiles some 10^5
// times): in a tileset of the map's own, whose every <tile> has its line taken, and in a .tsj
// whose names hold a space but for the one the cell uses, where a line is wanted only for a
// name a cell uses. The time of the same maps is bench/tiled_lines_bench.cpp's.
TEST(TiledImport, LinesCountedThroughOnce) {
    // Two sizes a hundredfold apart. Counting from the start of the file for each tile might slip
    // under the bound in a small file, but not in the large one.
    for (const int count : {1000, 100000}) {
        std::string inline_ = " <tileset firstgid=\"1\" name=\"t\">\n";
        std::string spaced =
            "{\"type\": \"tileset\", \"name\": \"t\", \"tilewidth\": 32, "
            "\"tileheight\": 32, \"tiles\": [\n";
        for (int id = 0; id < count; ++id) {
            const std::string n = std::to_string(id);
            // Six lines for each tile, so the line numbers run well ahead of the tile numbers.
            inline_ += "  <tile id=\"" + n +
                       "\">\n   <properties>\n    <property name=\"dravel\" value=\"N" + n +
                       "\"/>\n   </properties>\n  </tile>\n";
            // A name with a space is refused only when a cell uses it. These must therefore
            // neither fail the reading nor cost a search for their line.
            spaced += "  {\"id\": " + n + ", \"type\": \"N " + n + "\"},\n";
        }
        inline_ += " </tileset>\n";
        // The one name without a space. Its tile number is count, so the cell that uses it holds
        // gid count + 1, while the inline tileset ends at tile count - 1 and gid count.
        spaced += "  {\"id\": " + std::to_string(count) + ", \"type\": \"LAST\"}]}";
        const std::string grid =
            "orientation=\"orthogonal\" width=\"1\" height=\"1\" "
            "tilewidth=\"32\" tileheight=\"32\" infinite=\"0\"";
        const auto layer = [](int gid) {
            return " <layer id=\"1\" name=\"l\" width=\"1\" height=\"1\"><data "
                   "encoding=\"csv\">" +
                   std::to_string(gid) + "</data></layer>\n";
        };
        const struct {
            const char* what;
            std::string map;
            std::string name;
        } cases[] = {
            {"inline", tmx(grid, inline_ + layer(count)), "N" + std::to_string(count - 1)},
            {"spaced .tsj",
             tmx(grid, " <tileset firstgid=\"1\" source=\"spaced.tsj\"/>\n" + layer(count + 1)),
             "LAST"},
        };
        for (const auto& c : cases) {
            int64_t counted = 0;
            TiledReadOptions options;
            options.path = "levels/map.tmx";
            // The reader adds up here how many bytes it went through while counting lines, which
            // makes the cost a number that does not depend on the machine's speed.
            options.lineBytes = &counted;
            options.readFile = [&](const std::string& path, FileBytes* bytes, std::string*) {
                // The tileset is the only file these maps refer to, so any other request fails the
                // test.
                EXPECT_EQ(path, "levels/spaced.tsj");
                return fileOf(spaced, bytes);
            };
            Map map;
            TiledError error;
            ASSERT_TRUE(readTmxText(c.map, options, &map, &error)) << c.what << ": " << error.text;
            EXPECT_EQ(map.tiles, Strings{c.name}) << c.what;
            // The bytes of the files the case consists of. The .tsj is added only for the map that
            // names it, or the bound for the inline map would be too loose.
            const int64_t files = int64_t(c.map.size()) +
                                  (c.map.find("spaced.tsj") != c.map.npos ? spaced.size() : 0);
            // Twice the size leaves room for one pass through each file and a little more. One
            // pass per tile would be about a hundred thousand times the size in the larger run.
            EXPECT_LE(counted, 2 * files) << c.what << ", " << count << " tiles";
        }
    }
}

// A bound on the cells: layers, chunks and the map itself past it are refused before they are
// decoded or laid out.
TEST(TmxImport, CellBound) {
    // Reads with a bound of 10 cells, which the other tests leave at its default.
    const auto read = [](const std::string& text) {
        ReadResult result;
        TiledReadOptions options;
        options.path = "levels/room.tmx";
        options.maxCells = 10;
        result.ok = readTmxText(text, options, &result.map, &result.error);
        return result;
    };
    // Six cells, fewer than the bound, and both uses of it are at the same place. Together they
    // are refused, so the bound counts the cells that are declared and not the grid they end up
    // covering.
    const std::string chunk = "<chunk x=\"0\" y=\"0\" width=\"2\" height=\"3\">1,1,1,1,1,1</chunk>";
    // The layers are added up as well: two of six cells exceed 10 although the map stays 3x2. The
    // chunk of 65536 x 65536 holds far less data than it claims, so the claim alone has to be
    // enough to refuse it. The last map has no layer at all and is refused for its own 11 cells,
    // while exactly 10 are still taken.
    const struct {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"10 cells",
         tmx(sizeAttributes(5, 2), kTileset + " <layer><data encoding=\"csv\">" +
                                       std::string("0,0,0,0,0,0,0,0,0,0") + "</data></layer>"),
         true},
        {"12 cells in two layers",
         tmx(kFinite3x2, kTileset + csvLayer("1,2,3,\n4,0,6") + csvLayer("1,2,3,\n4,0,6")), false},
        {"a chunk declaring 2^32 cells",
         tmx("infinite=\"1\"",
             kTileset +
                 " <layer><data encoding=\"base64\" compression=\"zstd\"><chunk x=\"0\" "
                 "y=\"0\" width=\"65536\" height=\"65536\">" +
                 base64(zstdBytes(std::string(1 << 20, '\0'))) + "</chunk></data></layer>"),
         false},
        {"two chunks of 6",
         tmx("infinite=\"1\"",
             kTileset + " <layer><data encoding=\"csv\">" + chunk + chunk + "</data></layer>"),
         false},
        {"a map of 11 cells", tmx(sizeAttributes(11, 1), ""), false},
    };
    for (const auto& c : cases) {
        const ReadResult r = read(c.text);
        EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.error.text;
        if (!c.ok) {
            // The message has to name the bound, so that the user learns which limit was passed.
            EXPECT_NE(r.error.text.find("10 cells"), std::string::npos)
                << c.what << ": " << r.error.text;
        }
    }
}

}  // namespace
