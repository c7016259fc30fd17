// The baseline of bench/convert-benchmarks.sh: a map loaded and saved again in dravel's own
// format, the work a conversion either way is measured against.
#include <cstdio>
#include <string>

#include "map.h"

int main(int argc, char** argv) {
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
