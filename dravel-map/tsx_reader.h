// Tiled's XML files as the TSX tileset reader and the TMX map reader (tmx_reader.cpp) read them:
// a parsed document with the lines of its elements, its integer attributes, and the reading of
// a <tileset> element into a TiledTilesetRecord, of a TSX file or inline in a map. No SDL.
#pragma once

#include <pugixml.hpp>

#include <cstddef>  // Required for: std::size_t, std::ptrdiff_t
#include <cstdint>  // Required for: int64_t
#include <string>
#include <string_view>

#include "tiled_tileset.h"

// A parsed XML file and its original bytes, for the line numbers of errors.
struct XmlFile {
    std::string path;
    const char* data = nullptr;
    std::size_t size = 0;
    pugi::xml_document document;
    int64_t* lineBytes = nullptr;  // When set, adds the bytes counted through to find lines

    // Lines are counted from the offset asked last: the reader asks in document order (every
    // <tile> of a tileset has its line taken), so the file is counted through about once.
    int64_t lineAt(std::ptrdiff_t offset) const;
    int64_t lineOf(pugi::xml_node node) const { return node ? lineAt(node.offset_debug()) : 0; }

private:
    mutable std::size_t countedTo_ = 0;  // An offset, and the line it is on
    mutable int64_t countedLine_ = 1;
};

bool DXmlFail(TiledError* error, const XmlFile& file, pugi::xml_node node,
              std::string text);                       // Refused at node's line
bool DParseXmlFile(XmlFile* file, TiledError* error);  // "malformed XML: ..." at its line
// An integer attribute that lies in [lo, hi]; fallback when it is not there (unless
// kTiledRequired).
bool DXmlIntAttribute(const XmlFile& file, pugi::xml_node node, const char* name, int64_t fallback,
                      int64_t lo, int64_t hi, int64_t* out, TiledError* error);
std::string_view DXmlPropertyValue(pugi::xml_node property);  // Its value, attribute or text

// A <tileset> element of file (a TSX's root, or one inline in a map) into record.
bool DReadXmlTileset(const XmlFile& file, pugi::xml_node tileset, TiledTilesetRecord* record,
                     TiledError* error);
// Reads a TSX text (an external tileset) from path into record, whose texts view file, which
// must outlive it. Returns false with the error filled in when it cannot.
bool DReadTsx(const char* data, std::size_t size, const std::string& path, XmlFile* file,
              TiledTilesetRecord* record, TiledError* error);
