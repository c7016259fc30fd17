// new WIDTHxHEIGHT OUT.map: a room, walls around a floor.
#include <sys/stat.h>  // Required for: lstat

#include <filesystem>  // Required for: std::filesystem::path
#include <memory>
#include <new>  // Required for: std::bad_alloc

#include "commands.h"
#include "tool.h"

namespace {

// The parser writes straight into these fields, so the initial values are what runNew sees for
// options left out, and the help shows those of author, version and scale as defaults.
struct NewArguments {
    std::string size;
    std::string out;
    std::string name;
    // Tells an empty --name from an absent one; just the absent one is replaced by the file's
    // name.
    bool nameGiven = false;
    std::string author = "dravel";
    std::string version = "1";
    std::string scale = "1x1";
    bool force = false;
};

// The function returns the problem as text, and CLI11 takes an empty text as acceptance.
const CLI::Validator kPositivePair([](std::string& text) { return DPositivePairProblem(text); },
                                   "AxB");

int runNew(const NewArguments& args) {
    RoomTexts texts;
    texts.size = args.size;
    texts.scale = args.scale;
    // For maps/room.map the stem is "room"; for a.b.map it is "a.b".
    texts.name = args.nameGiven ? args.name : std::filesystem::path(args.out).stem().string();
    texts.author = args.author;
    texts.version = args.version;
    RoomOptions room;
    const RoomProblem problem = DRoomFromTexts(texts, &room);
    if (!problem.reason.empty()) {  // The validator took the size and the scale already
        // Points into texts rather than args, so that a name derived from OUT is the one shown in
        // the message.
        const std::string* value = problem.field == RoomField::Name     ? &texts.name
                                   : problem.field == RoomField::Author ? &texts.author
                                                                        : &texts.version;
        std::string text = std::string("the ") + DRoomFieldName(problem.field) + " '" +
                           DPrintable(*value) + "' " + problem.reason +
                           ": the map would read back differently";
        // The hint helps when the bad name came from OUT, since the user never typed it as a name.
        if (problem.field == RoomField::Name && !args.nameGiven)
            text += " (give one with --name)";
        DToolFileError("new", args.out, 0, text);
        return kExitFailure;
    }
    struct stat st;
    // Unlike stat, lstat does not follow links, so a symbolic link at OUT counts as existing even
    // if its target is gone.
    if (!args.force && lstat(args.out.c_str(), &st) == 0) {
        DToolFileError("new", args.out, 0, "exists (--force replaces it)");
        return kExitFailure;
    }
    // Filled by a failed save or by the handler below; both end in the one report after the try.
    std::string reason;
    // Caught here because the message can still name the size; in main it would be a general one.
    try {
        const Map map = DMakeRoom(room);
        if (DSaveMapToFile(&map, args.out, &reason))
            return kExitOk;
    } catch (const std::bad_alloc&) {
        reason = DRoomTooLarge(args.size);
    }
    DToolFileError("new", args.out, 0, reason);
    return kExitFailure;
}

}  // namespace

void addNewCommand(CLI::App& app) {
    // Shared because the options keep references to these fields and the callback runs during
    // parse, after this function has returned; the lambda's copy keeps them alive.
    auto args = std::make_shared<NewArguments>();
    CLI::App* command = app.add_subcommand(
        "new", "Write a new map: a room with WALL on every border cell and FLOOR inside.");
    command->add_option("SIZE", args->size, "The room's size in tiles, WIDTHxHEIGHT, e.g. 15x10")
        ->required()
        ->check(kDecimalPair)
        ->check(kPositivePair);
    command->add_option("OUT", args->out, "The map file to write, e.g. maps/room.map")->required();
    CLI::Option* name = command->add_option(
        "--name", args->name, "The map's name (default: OUT's file name without its extension)");
    command->add_option("--author", args->author, "The map's author")->capture_default_str();
    command->add_option("--version", args->version, "The map's version text")
        ->capture_default_str();
    command->add_option("--scale", args->scale, "The game's render scale SXxSY")
        ->capture_default_str()
        ->check(kDecimalPair)
        ->check(kPositivePair);
    command->add_flag("--force", args->force, "Replace OUT if it exists");
    command->footer(
        "The map has WIDTH*HEIGHT TILE lines in row-major order. Values cannot hold spaces or "
        "line ends: such a --name, --author or --version is refused. The file is written "
        "completely or not at all.\n\nExample:\n  dravel-map new 15x10 maps/room.map --author me");
    // The callback returns nothing, so the status is stored for runTool to fetch after parsing.
    command->callback([args, name] {
        args->nameGiven = name->count() > 0;
        DSetToolExitStatus(runNew(*args));
    });
}
