// dravel-map: make, check, picture and convert dravel maps from the command line.
#include <SDL.h>

#include <cstdio>
#include <new>        // Required for: std::bad_alloc
#include <stdexcept>  // Required for: std::length_error

#include "commands.h"

namespace {

void outOfMemory(const CLI::App& app) {
    std::fflush(stdout);
    const char* verb = "";
    try {
        const std::vector<CLI::App*> verbs = app.get_subcommands();
        if (!verbs.empty())
            verb = verbs.front()->get_name().c_str();
    } catch (const std::bad_alloc&) {
    }
    // As DToolError says it, without building a string when memory is short.
    std::fprintf(stderr, "dravel-map%s%s: ran out of memory\n", *verb ? " " : "", verb);
}

}  // namespace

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
    } catch (const std::bad_alloc&) {
        // Each verb says what did not fit where it knows; whatever runs out of memory
        // elsewhere still ends the run with a message rather than an abort.
        outOfMemory(app);
        return kExitFailure;
    } catch (const std::length_error&) {
        outOfMemory(app);
        return kExitFailure;
    }
    return DToolExitStatus();
}
