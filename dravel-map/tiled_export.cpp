// Index of this file:
// [SECTION] The grid
// [SECTION] The tile layer
// [SECTION] Enemies
// [SECTION] Map properties

#include "tiled_export.h"

#include <algorithm>  // Required for: std::max, std::min
#include <charconv>   // Required for: std::to_chars
#include <iterator>   // Required for: std::size

#include "enemies.h"

//-----------------------------------------------------------------------------
// [SECTION] The grid
//-----------------------------------------------------------------------------

namespace {

bool sizeKnown(const TmxImage& image) {
    return image.width > 0 && image.height > 0;
}

std::string pairText(int64_t width, int64_t height) {
    std::string text;
    DAppendDecimal(&text, width);
    text.push_back('x');
    DAppendDecimal(&text, height);
    return text;
}

}  // namespace

TiledExportGrid DTiledExportGrid(const TmxImage& wall, const TmxImage& floor) {
    // Starts from 0x0 and not from the type's own 32x32, so that two 16x16 images give a 16x16
    // grid.
    TiledExportGrid grid{0, 0};
    for (const TmxImage* image : {&wall, &floor}) {
        if (sizeKnown(*image)) {
            // Each side takes its own maximum: 64x16 and 32x48 give 64x48, the size of neither
            // image.
            grid.width = std::max(grid.width, image->width);
            grid.height = std::max(grid.height, image->height);
        }
    }
    // A known size has both sides above 0, so a width still 0 means that neither image counted;
    // the empty braces then give the default 32x32.
    return grid.width > 0 ? grid : TiledExportGrid{};
}

std::string DTiledExportGridWarning(const TmxImage& wall, const TmxImage& floor) {
    const TiledExportGrid grid = DTiledExportGrid(wall, floor);
    const std::string cell = pairText(grid.width, grid.height);
    std::string shown;
    for (const TmxImage* image : {&wall, &floor}) {
        // An image of unknown size is passed over, as nothing can be said of how it fills the
        // cell.
        if (sizeKnown(*image) && (image->width < grid.width || image->height < grid.height)) {
            const std::string size = pairText(image->width, image->height);
            shown += (shown.empty() ? "" : " and ") + image->source + " (" + size +
                     ") fills only the bottom-left " + size + " of its " + cell + " cell";
        }
    }
    // Told apart from the images' sizes: two 64x32 images both fill their cells, yet the cells are
    // not square and the warning is still due.
    if (grid.width != grid.height)
        shown += (shown.empty() ? "the cells are " : " and the cells are ") + cell + ", not square";
    if (shown.empty())
        return shown;
    return "in Tiled " + shown + ", where the game stretches each image to fill a square cell";
}

// The result points into options, so it must not be used after options is gone.
const TmxImage* DTiledExportImage(const TiledExportOptions& options, std::size_t id) {
    const TmxImage* image = id == 0 ? &options.wall : id == 1 ? &options.floor : nullptr;
    return image && !image->source.empty() ? image : nullptr;
}

//-----------------------------------------------------------------------------
// [SECTION] The tile layer
//-----------------------------------------------------------------------------

TiledExportLayer DTiledExportLayer(const Map& map, const TileTable& tiles) {
    const int64_t count = static_cast<int64_t>(tiles.ids.size());
    TiledExportLayer layer;
    layer.size = DTmxLayerSize(map.width, map.height, count);
    layer.tiles = &tiles;
    layer.names = {kWallTile, kFloorTile};
    // Marks a name not met yet. It cannot be 0, which is already the answer for an empty name.
    constexpr uint32_t kUnassigned = ~uint32_t{0};
    layer.gidOf.assign(tiles.names.size(), kUnassigned);
    // When a row of the layer is as long as the map is wide, tile k is cell k, and gid() reads
    // through tiles; the table must then outlive the layer unchanged. Otherwise the gids are
    // stored in cells, where 0 stays for each cell that gets no tile.
    layer.direct = map.width >= 1 && layer.size.columns == map.width;
    if (!layer.direct)
        layer.cells.assign(static_cast<std::size_t>(layer.size.columns * layer.size.rows), 0);
    // Runs for a direct layer too: it is this pass that numbers the names in order of first use
    // and fills gidOf, without which gid() has nothing to look up.
    for (int64_t k = 0; k < count; ++k) {
        const int32_t id = tiles.ids[k];
        uint32_t gid = layer.gidOf[id];
        // Names are compared only at an index's first use; later tiles take the gid from gidOf.
        // WALL, LAVA, FLOOR, LAVA become 1, 3, 2, 3.
        if (gid == kUnassigned) {
            const std::string& name = tiles.names[id];
            if (name.empty()) {
                gid = 0;
            } else if (name == kWallTile) {
                gid = 1;
            } else if (name == kFloorTile) {
                gid = 2;
            } else {
                // Worked out before the push: names starts with WALL and FLOOR, so the first other
                // name gets gid 3 and lands at names[2], its tile id.
                gid = static_cast<uint32_t>(layer.names.size()) + 1;
                layer.names.push_back(name);
            }
            layer.gidOf[id] = gid;
        }
        if (gid != 0 && !layer.direct) {
            const MapCell cell = DMapTileCell(map.width, k);
            layer.cells[cell.row * layer.size.columns + cell.column] = gid;
        }
    }
    return layer;
}

void DAppendTiledGidRows(std::string* out, const TiledExportLayer& layer) {
    // A row at a time into room made for it: a gid has at most 10 digits, then a comma.
    const int64_t columns = layer.size.columns;
    std::size_t i = 0;
    for (int64_t r = 0; r < layer.size.rows; ++r) {
        const std::size_t start = out->size();
        // Room for the longest row: 11 characters a cell and the line feed, 34 for 3 columns. The
        // resize may move the text, so p is taken afresh after it on each row.
        out->resize(start + static_cast<std::size_t>(columns) * 11 + 1);
        char* p = out->data() + start;
        for (int64_t c = 0; c < columns; ++c, ++i) {
            const uint32_t gid = layer.gid(i);
            if (gid < 10) {
                *p++ = char('0' + gid);
            } else {
                p = std::to_chars(p, p + 10, gid).ptr;
            }
            *p++ = ',';
        }
        if (r + 1 == layer.size.rows)
            --p;  // No comma after the last cell
        *p++ = '\n';
        // Cuts off the room the row did not need, so that the next row starts right after the line
        // feed.
        out->resize(static_cast<std::size_t>(p - out->data()));
    }
}

void DAppendTiledGidsBase64(std::string* out, const TiledExportLayer& layer,
                            TmxLayerFormat format) {
    const std::size_t count = static_cast<std::size_t>(layer.size.columns * layer.size.rows);
    TmxBase64Writer writer(format, count, out);
    uint32_t piece[4096];  // A few at a time: the layer's gids are looked up, not stored
    // With 10000 cells the pieces are 4096, 4096 and 1808 gids; together they make up the count
    // the writer was given at the start.
    for (std::size_t first = 0; first < count; first += std::size(piece)) {
        const std::size_t n = std::min(count - first, std::size(piece));
        for (std::size_t i = 0; i < n; ++i)
            piece[i] = layer.gid(first + i);
        writer.write(piece, n);
    }
    writer.finish();
}

//-----------------------------------------------------------------------------
// [SECTION] Enemies
//-----------------------------------------------------------------------------

std::vector<TiledExportObject> DTiledExportEnemies(const Map& map, const TiledExportLayer& layer,
                                                   TiledExportGrid grid) {
    std::vector<TiledExportObject> objects;
    objects.reserve(map.enemies.size());
    int64_t kept = 0;
    for (const std::string& enemy : map.enemies) {
        TiledExportObject object;
        EnemyPlace place;
        // The value must come out the same when written again from its parsed place. The reader
        // rebuilds it from the object's name and cell, so a value spelled otherwise would change
        // on the way back.
        if (DEnemyPlace(enemy, layer.size.columns, layer.size.rows, &place) &&
            !place.type.empty() && DEnemyValue(place.type, place.cell) == enemy) {
            object.name = DEscapeTmxText(place.type);
            // Twice the centre, to stay in whole numbers: column 3 on a 32 pixel grid gives 7 * 32
            // = 224, which is pixel 112; column 0 on a 33 pixel grid gives 33, which is 16.5.
            object.x2 = (2 * place.cell.column + 1) * grid.width;
            object.y2 = (2 * place.cell.row + 1) * grid.height;
        } else {
            object.name = DEscapeTmxText(enemy);
            object.kept = true;
            // The reader takes this property before it looks at the position, so moving the object
            // in Tiled does not alter the value.
            object.dravel = object.name;
            // Counts only the kept ones, so they stand side by side with no gaps: on a 32x32 grid
            // at x 16, 48 and so on, with y at -16, the middle of the row above the map.
            object.x2 = (2 * kept++ + 1) * grid.width;
            object.y2 = -grid.height;
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

void DAppendHalves(std::string* out, int64_t halves) {
    // Only -1 gets here: -1 / 2 is 0, which would lose the sign. From -2 down the quotient carries
    // it, as -3 gives "-1" and then ".5".
    if (halves < 0 && halves > -2)
        out->push_back('-');  // -0.5
    DAppendDecimal(out, halves / 2);
    // Compared with 0 and not with 1, as the remainder of a negative odd number is -1.
    if (halves % 2 != 0)
        out->append(".5");
}

//-----------------------------------------------------------------------------
// [SECTION] Map properties
//-----------------------------------------------------------------------------

std::vector<TiledExportProperty> DTiledExportProperties(const Map& map, int64_t tileCount,
                                                        TiledExportGrid grid) {
    // Takes its value already escaped; the name is only viewed, so it must outlast the property,
    // as the literals below do.
    const auto text = [](std::string_view name, std::string value) {
        TiledExportProperty property;
        property.name = name;
        property.text = std::move(value);
        return property;
    };
    const auto number = [](std::string_view name, int64_t value) {
        TiledExportProperty property;
        property.name = name;
        property.isInt = true;
        property.number = value;
        return property;
    };
    // Nothing sorts the list afterwards: a new property has to be pushed at its place in name
    // order.
    std::vector<TiledExportProperty> properties;
    properties.push_back(text("author", DEscapeTmxText(map.author)));
    if (grid.width != 32 || grid.height != 32)
        properties.push_back(text("grid", pairText(grid.width, grid.height)));
    properties.push_back(number("height", map.height));
    properties.push_back(text("name", DEscapeTmxText(map.name)));
    properties.push_back(text("scale", pairText(map.scaleX, map.scaleY)));
    // The reader works out the layer's size again from width, height and this count; if it matches
    // the grid, the tiles are taken back as exported, and the count tells the list's length from
    // the cells that fill up the layer.
    properties.push_back(number("tilecount", tileCount));
    properties.push_back(text("version", DEscapeTmxText(map.version)));
    properties.push_back(number("width", map.width));
    return properties;
}

void DAppendDecimal(std::string* out, int64_t value) {
    char digits[24];
    // The longest value, -9223372036854775808, has 20 characters, so the conversion cannot run out
    // of room. It writes no terminator; result.ptr marks the end.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out->append(digits, result.ptr);
}
