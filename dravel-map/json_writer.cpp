#include "json_writer.h"

std::string DWriteTiledJson(const Map&, const TileTable&, const TmxExportOptions&) {
    return {};
}
