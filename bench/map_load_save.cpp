// The baseline of bench/convert-benchmarks.sh: a map loaded and saved again in dravel's own
// format, the work a conversion either way is measured against.
#include <SDL.h>

#include <cstdio>
#include <string>

#include "map.h"

int main(int argc, char** argv) {
    SDL_LogSetPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_WARN);  // As dravel-map
    if (argc != 3) {
        std::fprintf(stderr, "usage: map_load_save IN.map OUT.map\n");
        return 2;
    }
    std::string error;
    const Map map = DLoadMapFromFile(argv[1], &error);
    if (!error.empty() || !DSaveMapToFile(&map, argv[2], &error)) {
        std::fprintf(stderr, "map_load_save: %s\n", error.c_str());
        return 2;
    }
    return 0;
}
