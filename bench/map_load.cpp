// The baseline for dravel-map's whole-process timings: a program that only loads a map with
// the game's reader, DLoadMapFromFile, and exits.
#include <cstdio>

#include "map.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MAP\n", argv[0]);
        return 2;
    }
    const Map map = DLoadMapFromFile(argv[1]);
    std::printf("%zu tiles\n", map.tiles.size());
    return 0;
}
