// dravel-map: make, check, picture and convert dravel maps from the command line.
#include <cstdio>
#include <memory>
#include <new>        // Required for: std::bad_alloc
#include <stdexcept>  // Required for: std::length_error

#include "commands.h"

namespace {

// Sets up the command line in app and runs the verb it names.
int runTool(std::unique_ptr<CLI::App>& app, int argc, char** argv) {
    app = std::make_unique<CLI::App>("Make, check, picture and convert dravel maps.", "dravel-map");
    app->require_subcommand(1);
    app->footer(
        "Run 'dravel-map COMMAND --help' for a command's arguments and an example.\n"
        "Exit status: 0 done; 1 check found an error; 2 a wrong command line, or a file that "
        "cannot be read or written. Output files are replaced completely or not at all.");
    addNewCommand(*app);
    addInfoCommand(*app);
    addCheckCommand(*app);
    addRenderCommand(*app);
    addConvertCommand(*app);
    addTexturesCommand(*app);
    addPlayCommand(*app);
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app->exit(e);  // Prints help, or the error with a hint
        return status == 0 ? kExitOk : kExitFailure;
    }
    return DToolExitStatus();
}

// Says that the run, in the verb app parsed if any, ran out of memory.
void outOfMemory(const CLI::App* app) {
    std::fflush(stdout);
    const char* verb = "";
    try {
        const std::vector<CLI::App*> verbs =
            app ? app->get_subcommands() : std::vector<CLI::App*>();
        if (!verbs.empty())
            verb = verbs.front()->get_name().c_str();
    } catch (const std::bad_alloc&) {
    }
    // "dravel-map VERB: TEXT", without building a string when memory is short.
    std::fprintf(stderr, "dravel-map%s%s: ran out of memory\n", *verb ? " " : "", verb);
}

}  // namespace

int main(int argc, char** argv) {
    // Each verb says what did not fit where it knows; whatever runs out of memory elsewhere
    // still ends the run with a message rather than an abort.
    std::unique_ptr<CLI::App> app;
    try {
        return runTool(app, argc, argv);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    outOfMemory(app.get());
    return kExitFailure;
}
