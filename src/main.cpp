// The program's entry: the game, or with the single argument "-editor" the map editor.
#include <iostream>
#include <string>

#include "dravel.h"
#include "mapEditor.h"

int main(int argc, char** argv) {
    if (argc == 2) {
        const std::string argument = argv[1];
        std::cout << argument << '\n' << std::flush;
        if (argument == "-editor")
            return runMapEditor() ? 0 : 1;
        return 0;
    }
    // The game runs until its window is closed; the process then exits and releases it all.
    DravelGame* game = new DravelGame();
    game->run();
    return 0;
}
