// The JSON reader of dravel-map convert, in-process: JSON texts and the maps they give, the same
// maps as the TMX reader gives of the same Tiled map in every layer data form, and the texts it
// refuses, with their messages and lines.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <functional>
#include <sstream>

#include "json_reader.h"
#include "map.h"
#include "tmx.h"

namespace {

using Strings = std::vector<std::string>;

// Everything a test checks after one read. On a refusal ok is false, error tells where and why,
// and the tile table is empty, so names comes out empty as well.
struct ReadResult {
    bool ok = false;
    Map map;
    TileTable tiles;
    Strings names;  // The tiles as names, cell by cell
    // Its path is the map's own, or that of a tileset file when the mistake lies in one; its line
    // counts from 1 within that file.
    TiledError error;
};

using ReadFile = std::function<ReadOutcome(const std::string&, FileBytes*, std::string*)>;

// Runs the reader on a text in memory and spells the tiles out as names. The defaults fit most
// tests: a grid other than 32x32 is refused, maxCells of 0 sets no bound that their maps meet, and
// without readFile the maps carry their tilesets inline.
ReadResult readJson(const std::string& text, bool force = false, int64_t maxCells = 0,
                    ReadFile readFile = nullptr) {
    TiledReadOptions options;
    // The map's text comes from memory, so this path serves as a name. Tests rely on its parts:
    // the map is called "room" when no property names it, tileset paths are joined to "levels/",
    // and errors in the map carry the whole path.
    options.path = "levels/room.tmj";
    options.force = force;
    options.maxCells = maxCells;
    options.readFile = std::move(readFile);
    ReadResult r;
    r.ok = DReadTiledJson(text.data(), text.size(), options, &r.map, &r.tiles, nullptr, &r.error);
    // Cells run row by row from the top left: in a 3x2 map names[4] is column 1 of row 1. After a
    // refusal the table has no cells and the loop does nothing.
    for (std::size_t k = 0; k < r.tiles.size(); ++k)
        r.names.emplace_back(r.tiles[k]);
    return r;
}

// External tilesets served from memory, by the name the map gives them.
ReadFile files(std::map<std::string, std::string> byName, Strings* reads = nullptr) {
    // The texts are copied into the callback, so it can outlive the argument they came in. reads
    // is only a pointer: the caller's list must live as long as the callback is used.
    return [byName, reads](const std::string& path, FileBytes* bytes, std::string* reason) {
        // The path is noted before the lookup, so a request for an absent file is listed too, and
        // a file asked for twice shows up twice.
        if (reads)
            reads->push_back(path);
        // Only the last part of the path counts here: "levels/tiles/t.tsx" finds "t.tsx". Two
        // files of the same name in different folders can't be told apart, so tests give each file
        // its own name and check the folders through reads.
        const auto found = byName.find(std::filesystem::path(path).filename().string());
        if (found == byName.end()) {
            *reason = "No such file or directory";
            // The reason set just before ends up in the reader's message, after "cannot read the
            // tileset levels/t.tsj: ".
            return ReadOutcome::Failed;
        }
        // The buffer belongs to bytes from here on. It gets no terminating zero, so size alone
        // marks its end; an empty text gives an array of length 0, which new allows.
        bytes->data.reset(new char[found->second.size()]);
        std::copy(found->second.begin(), found->second.end(), bytes->data.get());
        bytes->size = found->second.size();
        return ReadOutcome::Complete;
    };
}

// With firstgid 1 the four tiles are gids 1 to 4, and each takes its name from another source. Gid
// 1 uses "type". Gid 2 has an image too, but its "dravel" property wins and is percent-decoded,
// "B%25" to "B%". Gid 3 has only an image path, written with an escaped slash, and becomes "WALL".
// Gid 4 uses "class".
const std::string kTileset =
    "{\"firstgid\": 1, \"name\": \"t\", \"tiles\": [{\"id\": 0, \"type\": \"A\"}, {\"id\": 1, "
    "\"properties\": [{\"name\": \"dravel\", \"type\": \"string\", \"value\": \"B%25\"}], "
    "\"image\": \"floor.png\"}, {\"id\": 2, \"image\": \"..\\/textures\\/wall_brick.png\"}, "
    "{\"id\": 3, \"class\": \"C\"}]}";

// A 3x2 map: line 1 opens it, line 2 holds extra members, line 3 the tilesets, the layers
// start on line 5.
std::string mapJson(const std::string& layers, const std::string& extra = "",
                    const std::string& tilesets = "") {
    return "{\"type\": \"map\", \"orientation\": \"orthogonal\", \"width\": 3, \"height\": 2,\n"
           " \"tilewidth\": 32, \"tileheight\": 32, \"infinite\": false," +
           extra + "\n \"tilesets\": [" + (tilesets.empty() ? kTileset : tilesets) +
           "],\n \"layers\": [\n" + layers + "\n]}\n";
}

// text with the first from replaced by to.
std::string with(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced, so from must be long enough to hit the intended place:
    // "[1," reaches the layer data, as no earlier array starts with 1.
    const std::size_t at = text.find(from);
    // A from that isn't found marks the test as failed, but the text still goes back unchanged. An
    // ASSERT can't be used, since it returns without a value and this function has to return one.
    EXPECT_NE(at, std::string::npos) << from;
    // npos has to be tested before the call, because std::string::replace throws std::out_of_range
    // for a position past the end.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string infinite(const std::string& text) {
    // This matches the exact spelling and spacing of mapJson, whose own "infinite" member stands
    // before the tilesets and layers.
    return with(text, "\"infinite\": false", "\"infinite\": true");
}

std::string layer(const std::string& data, const std::string& extra = "") {
    // The size is fixed at 3x2, so data has to hold 6 cells unless a test wants a mismatch. extra
    // goes in after the data and must start with its own comma.
    return "{\"type\": \"tilelayer\", \"width\": 3, \"height\": 2, \"data\": " + data + extra + "}";
}

//-----------------------------------------------------------------------------
// JSON -> map
//-----------------------------------------------------------------------------

TEST(JsonImport, TextsAndTheirMaps) {
    // This only opens a group: each use needs its own "]}" after the inner layers, so three nested
    // groups end in "]}]}]}".
    const std::string group = "{\"type\": \"group\", \"layers\": [";
    // Two cases worked through. The flip flags are the top four bits of a gid: 2147483649 is
    // 0x80000001 and 268435457 is 0x10000001, so both come down to gid 1, "A". In the layered
    // case, "A" fills the map, the visible group puts gid 3 on cell 1 and the last layer gid 4 on
    // cell 5. A 0 lets the lower tile show, and the hidden layer and the hidden inner group add
    // nothing.
    const struct {
        const char* what;
        std::string text;
        // The length checks the map's size too: the 4x2 layer in a 3x2 map gives 8 names. In the
        // chunk case, the tiles in use are at (-15, 0) and (-13, 1), so the map becomes columns
        // -15 to -13 by rows 0 to 1: 6 names, with "A" first and "WALL" last. A single tile at (1,
        // 1) of an infinite map leaves just one name.
        Strings tiles;
        // Off unless a case sets it, which only the 16x16 grid does; the same grid without it is
        // among the refused texts.
        bool force = false;
    } cases[] = {
        {"names: type, dravel over image, image, class",
         mapJson(layer("[1, 2, 3, 4, 0, 0]")),
         {"A", "B%", "WALL", "C", "", ""}},
        {"flip bits dropped",
         mapJson(layer("[2147483649, 1073741826, 536870915, 268435457, 0, 0]")),
         {"A", "B%", "WALL", "A", "", ""}},
        {"upper layers over lower, hidden ones and hidden groups left out",
         mapJson(layer("[1, 1, 1, 1, 1, 1]") + ",\n" +
                 layer("[2, 2, 2, 2, 2, 2]", ", \"visible\": false") + ",\n" + group +
                 layer("[0, 3, 0, 0, 0, 0]") + ", " + group + layer("[4, 4, 4, 4, 4, 4]") +
                 "], \"visible\": false}], \"visible\": true},\n" +
                 "{\"type\": \"objectgroup\", \"objects\": [{\"id\": 1}]},\n"
                 "{\"type\": \"imagelayer\", \"image\": \"x.png\"},\n" +
                 layer("[0, 0, 0, 0, 0, 4]")),
         {"A", "WALL", "A", "A", "A", "C"}},
        {"groups in groups",
         mapJson(group + group + group + layer("[3, 0, 0, 0, 0, 1]") + "]}]}]}"),
         {"WALL", "", "", "", "", "A"}},
        {"a layer without data, an empty group",
         mapJson("{\"type\": \"tilelayer\"}, " + group + "]}, " + layer("[1,0,0,0,0,0]")),
         {"A", "", "", "", "", ""}},
        {"base64, with the \\/ that Qt writes",
         mapJson(layer("\"AQAAAAIAAIA\\/AAAAAQAAAAAAAAAAAAAA\"", ", \"encoding\": \"base64\""), "",
                 kTileset + ", {\"firstgid\": 63, \"tiles\": [{\"id\": 0, \"type\": \"Q\"}]}"),
         {"A", "B%", "Q", "A", "", ""}},
        {"members in any order, integral numbers as doubles, 1 for true",
         "{\"layers\": [{\"data\": [1, 2, 3, 0], \"width\": 2.0, \"type\": \"tilelayer\", "
         "\"height\": 2}], \"height\": 2, \"width\": 2, \"infinite\": 0, \"tilesets\": "
         "[{\"tiles\": [{\"type\": \"A\", \"id\": 0}, {\"id\": 1, \"type\": \"B\"}, {\"id\": 2, "
         "\"type\": \"C\"}], \"firstgid\": 1}]}",
         {"A", "B", "C", ""}},
        {"infinite: chunks, cut to the cells in use",
         infinite(
             mapJson("{\"type\": \"tilelayer\", \"chunks\": [{\"x\": -16, \"y\": 0, \"width\": 2, "
                     "\"height\": 1, \"data\": [0, 1]}, {\"x\": -13, \"y\": 1, \"width\": 1, "
                     "\"height\": 1, \"data\": [3]}]}")),
         {"A", "", "", "", "", "WALL"}},
        {"infinite: cells in the layer's data, at (0, 0)",
         infinite(mapJson(layer("[0, 0, 0, 0, 2, 0]"))),
         {"B%"}},
        {"a layer larger than the map",
         mapJson(with(layer("[1, 0, 0, 0, 0, 0, 0, 0]"), "\"width\": 3", "\"width\": 4")),
         {"A", "", "", "", "", "", "", ""}},
        {"a 16x16 grid with --force",
         with(mapJson(layer("[1, 1, 1, 1, 1, 1]")), "\"tilewidth\": 32, \"tileheight\": 32",
              "\"tilewidth\": 16, \"tileheight\": 16"),
         {"A", "A", "A", "A", "A", "A"},
         true},
        {"no tile size: 32x32", "{\"width\": 1, \"height\": 1, \"layers\": []}", {""}},
    };
    for (const auto& c : cases) {
        const ReadResult r = readJson(c.text, c.force);
        // A refused text ends the test at once, with the reader's message and line. Wrong names
        // below only mark their case, and the remaining cases still run.
        ASSERT_TRUE(r.ok) << c.what << ": line " << r.error.line << ": " << r.error.text << "\n"
                          << c.text;
        EXPECT_EQ(r.names, c.tiles) << c.what;
    }
}

// Property values as the TMX holds them: a text, or a number or boolean written out.
TEST(JsonImport, MapProperties) {
    const auto properties = [](const std::string& list) {
        return mapJson(layer("[1, 2, 3, 4, 0, 0]"), " \"properties\": " + list + ",");
    };
    // The values cover each way a property can reach the map: texts with JSON and percent escapes,
    // an integer, a boolean and a fraction. "other" has no check below; it only has to be
    // accepted.
    const ReadResult r = readJson(properties(
        "[{\"name\": \"name\", \"type\": \"string\", \"value\": \"Caf\\u00e9%21x\"},"
        " {\"name\": \"version\", \"type\": \"int\", \"value\": 7},"
        " {\"name\": \"author\", \"type\": \"bool\", \"value\": true},"
        " {\"name\": \"scale\", \"value\": \"2x3\"}, {\"name\": \"other\", \"value\": 1.5},"
        " {\"name\": \"enemies\", \"value\": \"imp,o%2Cgre\"},"
        " {\"name\": \"width\", \"type\": \"int\", \"value\": 3},"
        " {\"name\": \"height\", \"type\": \"int\", \"value\": 2},"
        " {\"name\": \"tilecount\", \"type\": \"int\", \"value\": 5}]"));
    ASSERT_TRUE(r.ok) << r.error.line << ": " << r.error.text;
    EXPECT_EQ(r.map.name, "Caf\xC3\xA9!x");
    EXPECT_EQ(r.map.version, "7");
    EXPECT_EQ(r.map.author, "true");
    EXPECT_EQ(r.map.scaleX, 2);
    EXPECT_EQ(r.map.scaleY, 3);
    // The list is split at its commas before the percent escapes are decoded. The other way round,
    // "o%2Cgre" would turn into "o,gre" first and fall apart into two enemies.
    EXPECT_EQ(r.map.enemies, (Strings{"imp", "o,gre"}));
    EXPECT_EQ(r.map.width, 3);
    EXPECT_EQ(r.map.height, 2);
    // The map as exported, of 5 tiles: the last is empty.
    EXPECT_EQ(r.names, (Strings{"A", "B%", "WALL", "C", ""}));

    // The object of names and values of Tiled before 1.2.
    const ReadResult old = readJson(properties("{\"name\": \"old\", \"version\": 3}"));
    ASSERT_TRUE(old.ok) << old.error.text;
    EXPECT_EQ(old.map.name, "old");
    EXPECT_EQ(old.map.version, "3");
    // No name: the file's.
    EXPECT_EQ(readJson(mapJson(layer("[1, 1, 1, 1, 1, 1]"))).map.name, "room");
}

TEST(JsonImport, Tilesets) {
    // Ids 0 and 2 are listed and id 1 is left out, so a gid has to be matched by id: gid 3 with
    // firstgid 1 means id 2, "J2", although that is the second entry.
    const std::string tsj =
        "{\"type\": \"tileset\", \"name\": \"ext\", \"tilecount\": 3, \"tiles\": [\n"
        " {\"id\": 0, \"type\": \"J0\"},\n {\"id\": 2, \"type\": \"J2\"}]}";
    const std::string tsx =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset name=\"x\" tilecount=\"2\">\n"
        " <tile id=\"1\" type=\"X1\"/>\n</tileset>\n";
    // An external tileset's entry in the map holds its first gid and where to find it; the tiles
    // come from the file.
    const auto source = [](int firstGid, const char* name) {
        return "{\"firstgid\": " + std::to_string(firstGid) + ", \"source\": \"" + name + "\"}";
    };
    Strings reads;
    // Each gid belongs to the tileset with the highest firstgid not above it, and the difference
    // is the tile's id: 11 - 10 = 1 gives "X1" from the TMX-style file, 20 - 20 = 0 gives "J0", 32
    // - 30 = 2 gives "J2". One map can thus mix JSON and XML tilesets. "t.tsj" and "./t.tsj" are
    // two entries for one file, so four entries lead to three reads.
    const ReadResult r =
        readJson(mapJson(layer("[1, 3, 11, 20, 32, 0]"), "",
                         source(1, "t.tsj") + ", " + source(10, "tiles\\/t.tsx") + ", " +
                             source(20, "./t.tsj") + ", " + source(30, "t.json")),
                 false, 0, files({{"t.tsj", tsj}, {"t.tsx", tsx}, {"t.json", tsj}}, &reads));
    ASSERT_TRUE(r.ok) << r.error.path << ":" << r.error.line << ": " << r.error.text;
    EXPECT_EQ(r.names, (Strings{"J0", "J2", "X1", "J0", "J2", ""}));
    // Each file read once, by its path from the map's folder.
    EXPECT_EQ(reads, (Strings{"levels/t.tsj", "levels/tiles/t.tsx", "levels/t.json"}));

    // A single image cut into tiles, without "tilecount": as many tiles as fit, margin and
    // spacing taken off. 102x70 with 32x32 tiles, margin 2 and spacing 1: 3 x 2 tiles.
    const std::string atlas =
        "{\"firstgid\": 1, \"name\": \"Desert\", \"image\": \"d.png\", \"imagewidth\": 102, "
        "\"imageheight\": 70, \"tilewidth\": 32, \"tileheight\": 32, \"margin\": 2, "
        "\"spacing\": 1, \"tiles\": [{\"id\": 5, \"type\": \"LAST\"}]}";
    // The 3 x 2 tiles take gids 1 to 6. Gid 6 is the last one that fits, and gids 5 and 1 show
    // that tiles missing from "tiles" are valid as well.
    EXPECT_TRUE(readJson(mapJson(layer("[6, 5, 1, 0, 0, 0]"), "", atlas)).ok);
    // One gid further is refused, which pins the computed count to exactly 6.
    const ReadResult beyond = readJson(mapJson(layer("[7, 0, 0, 0, 0, 0]"), "", atlas));
    EXPECT_FALSE(beyond.ok);
    EXPECT_EQ(beyond.error.text, "gid 7 (at cell 0, 0) is in no tileset");
    // The image's own size is what Tiled cuts, whatever the tileset states: 233x40 is 7 x 1.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\xe9\0\0\0\x28", 24);
    // The image comes through the same callback as tileset files. Its header gives 233x40, and the
    // margin is taken off once: (233 - 2 + 1) / (32 + 1) is 7 columns and (40 - 2 + 1) / 33 is 1
    // row. Taking it off at both sides would leave 6 columns and refuse gid 7. The text's length
    // of 24 has to be passed, as it contains zero bytes.
    const ReadResult real = readJson(mapJson(layer("[7, 0, 0, 0, 0, 0]"), "", atlas), false, 0,
                                     files({{"d.png", png}}));
    ASSERT_TRUE(real.ok) << real.error.text;
    // Gid 7 is id 6, which has no entry in "tiles", so its name is made from the tileset's name in
    // capitals and the id.
    EXPECT_EQ(real.names[0], "DESERT_6");
    // A stated count is the count; an image of no known size holds the gids up to the next
    // tileset's.
    const std::string counted = with(atlas, "\"image\":", "\"tilecount\": 2, \"image\":");
    // Two tiles cover gids 1 and 2, so gid 3 is refused even though the stated image size has room
    // for 6.
    EXPECT_FALSE(readJson(mapJson(layer("[3, 0, 0, 0, 0, 0]"), "", counted)).ok);
    const std::string unsized = with(atlas, "\"imagewidth\": 102, \"imageheight\": 70, ", "") +
                                ", {\"firstgid\": 1000, \"tiles\": [{\"id\": 0, \"type\": \"N\"}]}";
    // The first tileset reaches from gid 1 to 999, because the next one starts at 1000. Only the
    // name of gid 1000 is checked; for 999 it's enough that the map is accepted.
    const ReadResult upTo = readJson(mapJson(layer("[999, 1000, 0, 0, 0, 0]"), "", unsized));
    ASSERT_TRUE(upTo.ok) << upTo.error.text;
    EXPECT_EQ(upTo.names[1], "N");
}

//-----------------------------------------------------------------------------
// The same map as TMX and as JSON
//-----------------------------------------------------------------------------

// The JSON Tiled writes of a TMX map: the same members, the layer data as the TMX holds it (CSV
// as an array, base64 as a text).
class TmxToJson {
public:
    // Writes the members straight into the stream in document order. The helpers start what they
    // write with a comma, so each object has to open with a member of its own, such as "type",
    // "firstgid" or "id", before they are called. Clearing the stream first lets one object
    // convert several maps.
    std::string convert(const pugi::xml_node& map) {
        out_.str("");
        out_ << "{\"type\": \"map\"";
        // The orientation is a word and needs quotes; the sizes go out as bare numbers, because
        // the reader refuses a text such as "3" for a width.
        for (const char* key : {"orientation", "width", "height", "tilewidth", "tileheight"})
            attribute(map, key, std::string_view(key) != "orientation");
        // TMX has 0 or 1 here, or no attribute at all, which reads as 0 and gives false.
        out_ << ", \"infinite\": " << (map.attribute("infinite").as_int() ? "true" : "false");
        properties(map);
        out_ << ",\n\"tilesets\": [";
        const char* comma = "";
        for (const pugi::xml_node tileset : map.children("tileset")) {
            out_ << comma << "{\"firstgid\": " << tileset.attribute("firstgid").value();
            for (const char* key : {"name", "source", "tilecount"})
                attribute(tileset, key, std::string_view(key) == "tilecount");
            // TMX keeps the picture in a child element, JSON in a plain "image" member. Only the
            // source is carried over, not the image's width and height.
            if (tileset.child("image"))
                out_ << ", \"image\": "
                     << quoted(tileset.child("image").attribute("source").value());
            out_ << ", \"tiles\": [";
            const char* inner = "";
            for (const pugi::xml_node tile : tileset.children("tile")) {
                out_ << inner << "{\"id\": " << tile.attribute("id").value();
                // Both members are tried, since a tile's name may be in either; attribute writes
                // nothing for the one that is absent.
                attribute(tile, "type", false);
                attribute(tile, "class", false);
                if (tile.child("image"))
                    out_ << ", \"image\": "
                         << quoted(tile.child("image").attribute("source").value());
                properties(tile);
                out_ << "}";
                inner = ", ";
            }
            out_ << "]}";
            comma = ",\n";
        }
        out_ << "],\n\"layers\": ";
        layers(map);
        out_ << "}\n";
        return out_.str();
    }

private:
    // Makes a JSON text of an attribute's value. Bytes of 0x80 and up pass through unchanged, so
    // UTF-8 stays as it is.
    static std::string quoted(std::string_view text) {
        std::string out = "\"";
        for (const char c : text) {
            // The cast keeps the comparison right where char is signed: the bytes of a UTF-8
            // letter would be negative there and be taken for control characters.
            if (c == '"' || c == '\\' || uint8_t(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", uint8_t(c));
                out += escape;
            } else {
                out += c;
            }
        }
        return out + "\"";
    }

    // Copies an attribute under the same name, or nothing if it's absent, so that the JSON lacks
    // exactly what the TMX lacks. With number set, the value goes out unquoted and must already be
    // a valid JSON number.
    void attribute(pugi::xml_node node, const char* key, bool number) {
        const pugi::xml_attribute a = node.attribute(key);
        if (a)
            out_ << ", \"" << key
                 << "\": " << (number ? std::string(a.value()) : quoted(a.value()));
    }

    // Serves the map and its tiles alike. Without a "properties" element no member is written at
    // all, not even an empty array.
    void properties(pugi::xml_node node) {
        if (!node.child("properties"))
            return;
        out_ << ", \"properties\": [";
        const char* comma = "";
        for (const pugi::xml_node p : node.child("properties").children("property")) {
            const std::string_view type = p.attribute("type").value();
            // These types are written in TMX in a form that is also valid JSON, such as 7, true or
            // 1.5. Values of any other type, or of none, are quoted as texts.
            const bool number = type == "int" || type == "bool" || type == "float";
            out_ << comma << "{\"name\": " << quoted(p.attribute("name").value()) << ", \"value\": "
                 << (number ? std::string(p.attribute("value").value())
                            : quoted(p.attribute("value").value()))
                 << "}";
            comma = ", ";
        }
        out_ << "]";
    }

    // Writes the value of a "data" member, for a whole layer or for one chunk. A chunk has no
    // encoding of its own, so the caller passes the one of the data element around it.
    void data(pugi::xml_node node, std::string_view encoding) {
        if (encoding.empty()) {  // <tile gid> elements
            out_ << "[";
            const char* comma = "";
            for (const pugi::xml_node tile : node.children("tile")) {
                // Read as unsigned, since the flip flags can push a gid past 2147483647. A tile
                // element without a gid counts as 0, an empty cell.
                out_ << comma << tile.attribute("gid").as_uint();
                comma = ", ";
            }
            out_ << "]";
            return;
        }
        const bool csv = encoding == "csv";
        const std::string text = node.text().get();
        // The XML indents the base64 text with spaces and line feeds, which quoted would turn into
        // escapes inside the JSON text, so both ends are trimmed. This needs at least one other
        // character; layers makes sure of that before it passes a layer's own data.
        if (!csv) {
            out_ << quoted(std::string(text.begin() + text.find_first_not_of(" \n"),
                                       text.begin() + text.find_last_not_of(" \n") + 1));
            return;
        }
        // CSV is already a list of numbers with commas and only needs brackets. Its line feeds
        // become spaces, so the whole array stays on one line of the JSON.
        std::string cells;
        for (const char c : text)
            cells += c == '\n' ? ' ' : c;
        out_ << "[" << cells << "]";
    }

    // Writes the layers below a map or a group, calling itself for inner groups. Order matters, as
    // later layers cover earlier ones, so the elements are written as they come.
    void layers(pugi::xml_node parent) {
        out_ << "[";
        const char* comma = "";
        for (const pugi::xml_node node : parent.children()) {
            const std::string_view kind = node.name();
            // The map's children also include its tilesets and properties, which convert has
            // already written, and layers without tiles; the comma comes after this check, so a
            // skipped element leaves no gap in the array.
            if (kind != "layer" && kind != "group")
                continue;
            // A missing "visible" means shown, so the default is 1. The member is always written,
            // for groups too, because a hidden group hides everything inside it.
            out_ << comma << "\n{\"type\": \"" << (kind == "layer" ? "tilelayer" : "group")
                 << "\", \"visible\": " << (node.attribute("visible").as_int(1) ? "true" : "false");
            comma = ",";
            if (kind == "group") {
                out_ << ", \"layers\": ";
                layers(node);
                out_ << "}";
                continue;
            }
            attribute(node, "width", true);
            attribute(node, "height", true);
            const pugi::xml_node cells = node.child("data");
            const std::string_view encoding = cells.attribute("encoding").value();
            // TMX has these two on the data element, JSON on the layer. For CSV the JSON says
            // "encoding": "csv" beside an array, and the reader has to accept that.
            attribute(cells, "encoding", false);
            attribute(cells, "compression", false);
            const std::string_view text = cells.text().get();
            // An element holding nothing but spaces and line feeds has no cells. Written as "data"
            // it would be an empty array or text and fail the count of cells, so it goes out as an
            // empty list of chunks instead.
            const bool holdsCells =
                cells.child("tile") || text.find_first_not_of(" \n") != text.npos;
            if (cells.child("chunk") || !holdsCells) {  // Chunks, or none
                out_ << ", \"chunks\": [";
                const char* inner = "";
                for (const pugi::xml_node chunk : cells.children("chunk")) {
                    out_ << inner << "{";
                    // Each number is followed by a comma without a check for the last one, because
                    // "data" always comes after them.
                    for (const char* key : {"x", "y", "width", "height"})
                        out_ << "\"" << key << "\": " << chunk.attribute(key).value() << ", ";
                    out_ << "\"data\": ";
                    data(chunk, encoding);
                    out_ << "}";
                    inner = ", ";
                }
                out_ << "]";
            } else {
                out_ << ", \"data\": ";
                data(cells, encoding);
            }
            out_ << "}";
        }
        out_ << "]";
    }

    std::ostringstream out_;
};

TEST(JsonImport, SameMapsAsTheTmxReader) {
    int compared = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(DRAVEL_SOURCE_DIR) + "/fuzz/tmx_seed")) {
        const std::string path = entry.path().string();
        pugi::xml_document document;
        ASSERT_TRUE(document.load_file(path.c_str())) << path;
        if (document.find_node([](pugi::xml_node n) {
                return n.attribute("source") && std::string_view(n.name()) == "tileset";
            })) {
            continue;  // External tilesets are compared in the Tiled test
        }
        const std::string json = TmxToJson().convert(document.document_element());
        TiledReadOptions options;
        options.path = "levels/" + entry.path().stem().string() + ".tmx";
        Map tmxMap, jsonMap;
        TileTable tmxTiles, jsonTiles;
        TiledError error;
        ASSERT_TRUE(DLoadTiledFile(DReadTmx, TiledReadOptions{path, false, 0, nullptr}, &tmxMap,
                                   &tmxTiles, nullptr, &error))
            << path << ": " << error.text;
        ASSERT_TRUE(DReadTiledJson(json.data(), json.size(), options, &jsonMap, &jsonTiles, nullptr,
                                   &error))
            << path << ":" << error.line << ": " << error.text << "\n"
            << json;
        tmxMap.name = jsonMap.name;  // Named by their files
        EXPECT_EQ(jsonMap, tmxMap) << path;
        ASSERT_EQ(jsonTiles.size(), tmxTiles.size()) << path;
        for (std::size_t k = 0; k < jsonTiles.size(); ++k)
            ASSERT_EQ(jsonTiles[k], tmxTiles[k]) << path << " tile " << k;
        ++compared;
    }
    EXPECT_GE(compared, 12);  // Every data form, finite and infinite
}

//-----------------------------------------------------------------------------
// Refused
//-----------------------------------------------------------------------------

struct RefusalCase {
    const char* what;
    std::string text;
    // Counted from 1 over the whole text. It shows which element an error is pinned to, so it
    // matters as much as the message.
    int64_t line;
    // Only a part of the message has to match. For malformed JSON just the prefix is given, so the
    // parser's own wording stays free.
    std::string message;
};

TEST(JsonImport, Refused) {
    const std::string tiles = mapJson(layer("[1, 2, 3, 4, 0, 0]"));
    const auto replaced = [&](const std::string& from, const std::string& to) {
        return with(tiles, from, to);
    };
    const auto badLayer = [](const std::string& members) {
        return mapJson("{\"type\": \"tilelayer\",\n" + members + "}");
    };
    const RefusalCase cases[] = {
        // Not JSON
        {"empty", "", 1, "malformed JSON: "},
        {"trailing comma", replaced("0, 0]", "0, 0,]"), 5, "malformed JSON: "},
        {"unclosed", tiles.substr(0, tiles.size() - 3), 6, "malformed JSON: "},
        {"bad literal", replaced("false", "fals"), 2, "malformed JSON: "},
        {"not UTF-8", replaced("\"A\"", "\"\xC3\x28\""), 3, "malformed JSON: "},
        {"control byte in a text", replaced("\"A\"", "\"\t\""), 3, "malformed JSON: "},
        {"unclosed text", "{\"a\": 1,\n\"b\n", 2, "malformed JSON: "},
        {"after the map", tiles + "\n{}", 8, "malformed JSON: "},
        {"number no double holds", replaced("[1,", "[1e999,"), 5, "malformed JSON: "},
        {"integer past 64 bits", replaced("[1,", "[\n18446744073709551616,"), 6,
         "malformed JSON: "},
        {"half a surrogate pair", replaced("\"A\"", "\"\\ud800x\""), 3, "malformed JSON: "},
        // Not a map
        {"an array", "\n[1, 2]", 2, "not a Tiled JSON map: the file is not an object"},
        {"a tileset", "{\"type\": \"tileset\"}", 1, "its type is \"tileset\""},
        {"isometric", replaced("orthogonal", "isometric"), 1,
         "the map is isometric; only orthogonal maps can be converted"},
        {"16x16",
         replaced("\"tilewidth\": 32, \"tileheight\": 32",
                  "\"tilewidth\": 16, "
                  "\"tileheight\": 16"),
         1, "the map grid is 16x16, not dravel's 32x32: make the map's tile size 32x32"},
        // Members of the wrong type or missing
        {"width a text", replaced("\"width\": 3,", "\"width\": \"3\","), 1,
         "the map's \"width\" is \"3\", not a number from 0 to 2147483647"},
        {"negative height", replaced("\"height\": 2,", "\"height\": -2,"), 1,
         "the map's \"height\" is -2, not a number from 0 to 2147483647"},
        {"infinite a text", replaced("false", "\"no\""), 2,
         "the map's \"infinite\" is \"no\", not true or false"},
        {"layers an object", "{\"type\": \"map\",\n\"layers\": {}}", 2,
         "the map's \"layers\" is an object, not an array"},
        {"a layer a number", mapJson("7"), 5, "a layer is 7, not an object"},
        {"a layer without type", mapJson("\n{\"data\": [1]}"), 6, "a layer has no \"type\" member"},
        {"visible a text", badLayer("\"visible\": \"yes\""), 6,
         "a layer's \"visible\" is \"yes\", not true or false"},
        {"a group's layers", mapJson("{\"type\": \"group\",\n\"layers\": 1}"), 6,
         "a layer's \"layers\" is 1, not an array"},
        {"tileset without firstgid", mapJson(layer("[]"), "", "{\"name\": \"t\"}"), 3,
         "a tileset has no \"firstgid\" member"},
        {"firstgid 0", mapJson(layer("[]"), "", "{\"firstgid\": 0}"), 3,
         "a tileset's \"firstgid\" is 0, not a number from 1 to 268435455"},
        {"a tile without id", mapJson(layer("[]"), "", "{\"firstgid\": 1, \"tiles\": [{}]}"), 3,
         "a tile has no \"id\" member"},
        {"a tile's type a number",
         mapJson(layer("[]"), "", "{\"firstgid\": 1, \"tiles\": [{\"id\": 0, \"type\": 5}]}"), 3,
         "a tile's \"type\" is 5, not a text"},
        {"a property without name", replaced("\"infinite\": false,", "\"properties\": [{}],"), 2,
         "a property has no \"name\" member"},
        {"a property of an array",
         replaced("\"infinite\": false,", "\"properties\": [{\"name\": \"a\", \"value\": []}],"), 2,
         "a property's \"value\" is an array, not a text, a number, true or false"},
        // Layer data
        {"encoding xml", badLayer("\"encoding\": \"xml\", \"data\": []"), 5,
         "unknown layer data encoding \"xml\""},
        {"compression of an array", badLayer("\"compression\": \"zlib\", \"data\": []"), 5,
         "unknown layer data compression \"zlib\""},
        {"compression lzma", badLayer("\"encoding\": \"base64\", \"compression\": \"lzma\""), 5,
         "unknown layer data compression \"lzma\""},
        {"base64 without its encoding", badLayer("\"data\": \"AQAAAA==\""), 6,
         "a layer's \"data\" is \"AQAAAA==\", not an array of gids"},
        {"an array as base64", badLayer("\"encoding\": \"base64\",\n\"data\": [1]"), 7,
         "a layer's \"data\" is an array, not a text of base64"},
        {"bad base64", badLayer("\"encoding\": \"base64\", \"data\":\n\"AQ!A\""), 7, "base64"},
        {"corrupt zlib",
         badLayer("\"encoding\": \"base64\", \"compression\": \"zlib\", \"data\":\n\"AQAAAA==\""),
         7, "corrupt zlib"},
        {"too few cells", mapJson(layer("\n[1, 2, 3, 4, 0]")), 6,
         "the layer data holds 5 cells instead of 6"},
        {"too many cells", mapJson(layer("\n[1, 2, 3, 4, 0, 0, 0]")), 6,
         "the layer data holds 7 cells instead of 6"},
        {"a negative gid", mapJson(layer("[1, 2,\n-3, 4, 0, 0]")), 6,
         "a layer's data holds -3, not a gid from 0 to 4294967295"},
        {"a gid past 32 bits", mapJson(layer("[1, 2, 3,\n4294967296, 0, 0]")), 6,
         "a layer's data holds 4294967296, not a gid"},
        {"a gid of a fraction", mapJson(layer("[1, 2, 3, 4, 0,\n0.5]")), 6,
         "a layer's data holds 0.5, not a gid"},
        {"a gid in a text", mapJson(layer("[1, 2, 3, 4, 0,\n\"0\"]")), 6,
         "a layer's data holds \"0\", not a gid"},
        {"gid in no tileset", mapJson("\n" + layer("[1, 2, 3, 4, 0,\n 9]")), 6,
         "gid 9 (at cell 2, 1) is in no tileset"},
        // Chunks
        {"a chunk without x",
         infinite(mapJson("{\"type\": \"tilelayer\", \"chunks\": [\n{\"y\": 0}]}")), 6,
         "a chunk has no \"x\" member"},
        {"a chunk without data",
         infinite(
             mapJson("{\"type\": \"tilelayer\", \"chunks\": [\n{\"x\": 0, \"y\": 0, \"width\": 1, "
                     "\"height\": 1}]}")),
         6, "a chunk has no \"data\" member"},
        {"a chunk of 65537 columns",
         infinite(mapJson("{\"type\": \"tilelayer\", \"chunks\": [{\"x\": 0, \"y\": 0,\n\"width\": "
                          "65537, \"height\": 1, \"data\": []}]}")),
         6, "a chunk's \"width\" is 65537, not a number from 0 to 65536"},
        {"cells 2^32 columns apart",
         "\n" + infinite(
                    mapJson("{\"type\": \"tilelayer\", \"chunks\": [{\"x\": -2147483647, "
                            "\"y\": 0, \"width\": 1, \"height\": 1, \"data\": [1]}, {\"x\": "
                            "2147483647, \"y\": 0, \"width\": 1, \"height\": 1, \"data\": [1]}]}")),
         2, "the cells in use span 4294967295x1"},
        // Names
        {"a tile name with a space",
         mapJson(layer("[1, 0, 0, 0, 0, 0]"), "",
                 "{\"firstgid\": 1, \"tiles\": [\n{\"id\": 0, \"type\": \"A B\"}]}"),
         4, "the tile name \"A B\" holds a space"},
        {"a map property with a space",
         replaced("\"infinite\": false,",
                  "\"properties\": [{\"name\": \"x\", \"value\": 1},\n{\"name\": \"author\", "
                  "\"value\": \"a\\nb\"}],"),
         3, "the map property \"author\" holds a space or a line feed"},
    };
    for (const auto& c : cases) {
        const ReadResult r = readJson(c.text);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error.path, "levels/room.tmj") << c.what;
        EXPECT_EQ(r.error.line, c.line) << c.what << ": " << r.error.text << "\n" << c.text;
        EXPECT_NE(r.error.text.find(c.message), std::string::npos)
            << c.what << ": " << r.error.text;
        EXPECT_TRUE(r.tiles.ids.empty()) << c.what;
    }
}

// Errors in a tileset's own file name that file and its line.
TEST(JsonImport, RefusedInTilesetFiles) {
    const std::string map =
        mapJson(layer("[1, 0, 0, 0, 0, 0]"), "", "{\"firstgid\": 1,\n\"source\": \"t.tsj\"}");
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        std::string path;
        int64_t line;
        std::string message;
    } cases[] = {
        {"missing",
         {},
         "levels/room.tmj",
         3,
         "cannot read the tileset levels/t.tsj: No such file or directory"},
        {"malformed", {{"t.tsj", "{\"tiles\":\n[}"}}, "levels/t.tsj", 2, "malformed JSON: "},
        {"a map",
         {{"t.tsj", "{\"type\": \"map\"}"}},
         "levels/t.tsj",
         1,
         "not a Tiled JSON tileset: its type is \"map\""},
        {"a tile without id",
         {{"t.tsj", "{\"tiles\": [\n\n{\"type\": \"A\"}]}"}},
         "levels/t.tsj",
         3,
         "a tile has no \"id\" member"},
        {"a name with a space",
         {{"t.tsj",
           "{\"tiles\": [{\"id\": 1, \"type\": \"B\"},\n{\"id\": 0, \"type\": \"A B\"}]}"}},
         "levels/t.tsj",
         2,
         "the tile name \"A B\""},
    };
    for (const auto& c : cases) {
        const ReadResult r = readJson(map, false, 0, files(c.files));
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error.path, c.path) << c.what;
        EXPECT_EQ(r.error.line, c.line) << c.what << ": " << r.error.text;
        EXPECT_NE(r.error.text.find(c.message), std::string::npos)
            << c.what << ": " << r.error.text;
    }
}

// Groups nested far deeper than any parser's default depth, read without recursion.
TEST(JsonImport, DeeplyNestedGroups) {
    // Deep enough that a reader taking one stack frame or more per level would risk running out of
    // stack.
    const int depth = 100000;
    std::string groups;
    for (int i = 0; i < depth; ++i)
        groups += "{\"type\": \"group\", \"layers\": [";
    // The only tile is at the very bottom, so the expected "WALL" shows that the innermost layer
    // was reached and placed.
    groups += layer("[0, 0, 3, 0, 0, 0]");
    for (int i = 0; i < depth; ++i)
        groups += "]}";
    const ReadResult r = readJson(mapJson(groups));
    ASSERT_TRUE(r.ok) << r.error.text;
    EXPECT_EQ(r.names, (Strings{"", "", "WALL", "", "", ""}));

    // An error at the bottom still finds its line.
    std::string bad = groups;
    bad.replace(bad.find("[0, 0, 3"), 8, "\n[0, 0, 9");
    const ReadResult refused = readJson(mapJson(bad));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.line, 6) << refused.error.text;
}

// A bound on the cells: layers and chunks past it are refused before they are decoded.
TEST(JsonImport, CellBound) {
    // 65536 is the largest side a chunk may have, so this one passes the range check and only the
    // bound can stop it. Its cell count is 2^32, which would wrap to 0 in 32 bits and slip under
    // any bound. The data is empty, so a refusal naming the bound must come from the declared
    // size.
    const std::string chunk = mapJson(
        "{\"type\": \"tilelayer\", \"chunks\": [{\"x\": 0, \"y\": 0, \"width\": 65536, "
        "\"height\": 65536, \"data\": []}]}");
    const struct {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"6 cells", mapJson(layer("[1, 2, 3, 4, 0, 0]")), true},
        {"12 cells in two layers",
         mapJson(layer("[1, 2, 3, 4, 0, 0]") + ",\n" + layer("[1, 2, 3, 4, 0, 0]")), false},
        {"a chunk declaring 2^32 cells", infinite(chunk), false},
        {"a hidden layer is not counted",
         mapJson(layer("[1, 2, 3, 4, 0, 0]") + ",\n" +
                 layer("[1, 2, 3, 4, 0, 0]", ", \"visible\": false")),
         true},
    };
    for (const auto& c : cases) {
        // With a bound of 10, one layer of 6 cells passes, and two add up to 12 and fail, although
        // the map itself still has only 6: the bound is on the sum over the layers that are read.
        const ReadResult r = readJson(c.text, false, 10);
        EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.error.text;
        if (!c.ok) {
            // The message has to name the bound, which tells this refusal from others the same
            // text could meet, such as the chunk's missing cells.
            EXPECT_NE(r.error.text.find("10 cells"), std::string::npos) << r.error.text;
        }
    }
}

}  // namespace
