#include "json_reader.h"

bool DReadTiledJson(const char*, std::size_t, const TmxReadOptions& options, Map*, TileTable*,
                    std::vector<std::string>*, TmxError* error) {
    if (error) {
        error->path = options.path;
        error->text = "JSON maps cannot be read yet";
    }
    return false;
}

bool DLoadTiledJsonFile(const TmxReadOptions& options, Map* map, TileTable* tiles,
                        std::vector<std::string>* warnings, TmxError* error) {
    return DReadTiledJson(nullptr, 0, options, map, tiles, warnings, error);
}
