/*
 * Turns the XML text of a tileset into a TiledTilesetRecord with pugixml. DReadTsx puts the text
 * in an XmlFile, parses it and checks the root, then DReadXmlTileset walks the <tileset> element
 * for its name, its atlas and its tiles. A failed step ends the reading at once, so the error
 * tells of the first problem met. The XmlFile goes through all these steps and carries the path
 * for messages, the parsed document and a running newline count that gives lines.
 */
#include "tsx_reader.h"

#include <algorithm>  // Required for: std::count, std::min

// Counts newlines only between the last place asked for and this one, so lookups in file order
// cost about one pass over the text. Though const, each lookup from offset 0 up moves countedTo_
// and countedLine_, which must change together.
int64_t XmlFile::lineAt(std::ptrdiff_t offset) const {
    if (offset < 0)
        return 0;
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(offset), size);
    if (lineBytes)
        *lineBytes += static_cast<int64_t>(end >= countedTo_ ? end - countedTo_ : countedTo_ - end);
    if (end >= countedTo_) {
        countedLine_ += std::count(data + countedTo_, data + end, '\n');
    } else {
        countedLine_ -= std::count(data + end, data + countedTo_, '\n');
    }
    countedTo_ = end;
    return countedLine_;
}

bool DXmlFail(TiledError* error, const XmlFile& file, pugi::xml_node node, std::string text) {
    return DTiledFail(error, file.path, file.lineOf(node), std::move(text));
}

bool DParseXmlFile(XmlFile* file, TiledError* error) {
    // load_buffer parses a copy of its own, so file->data stays unchanged for lineAt to count in.
    const pugi::xml_parse_result result =
        file->document.load_buffer(file->data, file->size, pugi::parse_default);
    if (!result) {
        return DTiledFail(error, file->path, file->lineAt(result.offset),
                          std::string("malformed XML: ") + result.description());
    }
    return true;
}

// The range binds only a written value; fallback is stored unchecked, so it may lie outside lo to
// hi to mark absence. On failure *out is left alone.
bool DXmlIntAttribute(const XmlFile& file, pugi::xml_node node, const char* name, int64_t fallback,
                      int64_t lo, int64_t hi, int64_t* out, TiledError* error) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        if (fallback == kTiledRequired)
            return DXmlFail(error, file, node,
                            std::string("<") + node.name() + "> has no " + name + " attribute");
        *out = fallback;
        return true;
    }
    int64_t value;
    // The parse comes first, so value is not compared before it has been set.
    if (!DParseTiledInteger(attribute.value(), &value) || value < lo || value > hi) {
        return DXmlFail(error, file, node,
                        std::string("<") + node.name() + "> " + name + "=\"" + attribute.value() +
                            "\" is not a number from " + std::to_string(lo) + " to " +
                            std::to_string(hi));
    }
    *out = value;
    return true;
}

// A value attribute wins even when empty; without one the element's own text is used. The view
// points into the document and must not outlive it.
std::string_view DXmlPropertyValue(pugi::xml_node property) {
    const pugi::xml_attribute value = property.attribute("value");
    return value ? value.value() : property.text().get();
}

namespace {

// What may name a tile (see DTiledTileName).
TiledTile tileOf(const XmlFile& file, pugi::xml_node tile, uint32_t id) {
    TiledTile out;
    out.id = id;
    out.line = file.lineOf(tile);
    for (pugi::xml_node property : tile.child("properties").children("property")) {
        if (std::string_view(property.attribute("name").value()) == "dravel") {
            // Set apart from the text, so an empty value still counts as present; the first such
            // property wins.
            out.hasDravel = true;
            out.dravel = std::string(DXmlPropertyValue(property));
            break;
        }
    }
    // Without an <image> this is a null node, whose attributes read as empty text.
    const pugi::xml_node image = tile.child("image");
    out.image = image.attribute("source").value();
    // Sizes only tell the grid of the images (see TiledName): one that is not a number is none.
    if (!DParseTiledInteger(image.attribute("width").value(), &out.imageWidth) ||
        !DParseTiledInteger(image.attribute("height").value(), &out.imageHeight)) {
        // Both are reset because a good width may already be stored when the height fails.
        out.imageWidth = out.imageHeight = 0;
    }
    out.type = tile.attribute("type").value();
    out.tileClass = tile.attribute("class").value();
    return out;
}

// The atlas of a single-image tileset (see DTiledAtlasTileCount).
bool readAtlas(const XmlFile& file, pugi::xml_node tileset, TiledAtlas* atlas, TiledError* error) {
    const pugi::xml_node image = tileset.child("image");
    atlas->tilesetPath = file.path;
    atlas->image = image.attribute("source").value();
    // An absent tilecount gives -1, which no written one can, since those start at 0.
    return DXmlIntAttribute(file, tileset, "tilecount", -1, 0, kTiledGidMask, &atlas->stated,
                            error) &&
           DXmlIntAttribute(file, tileset, "tilewidth", 0, 0, kTiledMaxSide, &atlas->tileWidth,
                            error) &&
           DXmlIntAttribute(file, tileset, "tileheight", 0, 0, kTiledMaxSide, &atlas->tileHeight,
                            error) &&
           DXmlIntAttribute(file, tileset, "margin", 0, 0, kTiledMaxSide, &atlas->margin, error) &&
           DXmlIntAttribute(file, tileset, "spacing", 0, 0, kTiledMaxSide, &atlas->spacing,
                            error) &&
           DXmlIntAttribute(file, image, "width", 0, 0, kTiledMaxSide, &atlas->imageWidth, error) &&
           DXmlIntAttribute(file, image, "height", 0, 0, kTiledMaxSide, &atlas->imageHeight, error);
}

}  // namespace

bool DReadXmlTileset(const XmlFile& file, pugi::xml_node tileset, TiledTilesetRecord* record,
                     TiledError* error) {
    record->path = file.path;
    record->name = tileset.attribute("name").value();
    record->hasImage = bool(tileset.child("image"));
    if (record->hasImage && !readAtlas(file, tileset, &record->atlas, error))
        return false;
    for (pugi::xml_node tile : tileset.children("tile")) {
        int64_t id;
        if (!DXmlIntAttribute(file, tile, "id", kTiledRequired, 0, kTiledGidMask, &id, error))
            return false;
        // Tiles are appended in file order, repeated ids included, and the record is not cleared
        // first. The id was range-checked before the cast.
        record->tiles.push_back(tileOf(file, tile, static_cast<uint32_t>(id)));
    }
    return true;
}

bool DReadTsx(const char* data, std::size_t size, const std::string& path, XmlFile* file,
              TiledTilesetRecord* record, TiledError* error) {
    // Set before parsing, which reads all three. Only the pointer to the text is kept, so the text
    // must live as long as lines are asked for.
    file->path = path;
    file->data = data;
    file->size = size;
    if (!DParseXmlFile(file, error))
        return false;
    const pugi::xml_node root = file->document.document_element();
    if (std::string_view(root.name()) != "tileset")
        return DXmlFail(error, *file, root, "not a tileset: the root is not <tileset>");
    return DReadXmlTileset(*file, root, record, error);
}
