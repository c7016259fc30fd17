// dravel-map: make, check, picture and convert dravel maps from the command line.
#include <SDL.h>

#include <cstdio>

#include "commands.h"

int main(int argc, char** argv) {
    // The map unit reports through SDL's log; the tool says what it has to say itself.
    SDL_LogSetPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_WARN);

    CLI::App app{"Make, check, picture and convert dravel maps.", "dravel-map"};
    app.require_subcommand(1);
    app.footer(
        "Run 'dravel-map COMMAND --help' for a command's arguments and an example.\n"
        "Exit status: 0 done; 1 check found an error; 2 a wrong command line, or a file that "
        "cannot be read or written. Output files are replaced completely or not at all.");
    addNewCommand(app);
    addInfoCommand(app);
    addCheckCommand(app);
    addRenderCommand(app);
    addConvertCommand(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);  // Prints help, or the error with a hint
        return status == 0 ? kExitOk : kExitFailure;
    }
    return DToolExitStatus();
}
