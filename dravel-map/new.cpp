// new WIDTHxHEIGHT OUT.map: a room, walls around a floor.
#include <sys/stat.h>  // Required for: lstat

#include <filesystem>  // Required for: std::filesystem::path
#include <memory>
#include <new>  // Required for: std::bad_alloc

#include "commands.h"
#include "tool.h"

Map DMakeRoom(const RoomOptions& options) {
    Map map;
    map.name = options.name;
    map.version = options.version;
    map.author = options.author;
    map.width = options.width;
    map.height = options.height;
    map.scaleX = options.scaleX;
    map.scaleY = options.scaleY;
    const int64_t width = options.width;
    const int64_t height = options.height;
    // Up to 2^62 tiles: more than a list can be asked to hold is memory it cannot get.
    if (static_cast<uint64_t>(width * height) > map.tiles.max_size())
        throw std::bad_alloc();
    map.tiles.reserve(static_cast<std::size_t>(width * height));
    for (int64_t r = 0; r < height; ++r) {
        for (int64_t c = 0; c < width; ++c) {
            const bool border = r == 0 || c == 0 || r == height - 1 || c == width - 1;
            map.tiles.emplace_back(border ? kWallTile : kFloorTile);
        }
    }
    return map;
}

std::string DValueProblem(std::string_view text) {
    const std::string_view problem = DMapValueProblem(text);
    if (!problem.empty())
        return std::string(problem);
    // A CR reads back, but check calls a line that ends in one broken: new makes no such map.
    if (text.find('\r') != std::string_view::npos)
        return "contains a carriage return, which marks a broken line end in a map file";
    return "";
}

namespace {

struct NewArguments {
    std::string size;
    std::string out;
    std::string name;
    bool nameGiven = false;
    std::string author = "dravel";
    std::string version = "1";
    std::string scale = "1x1";
    bool force = false;
};

const CLI::Validator kPositivePair(
    [](std::string& text) -> std::string {
        int32_t a;
        int32_t b;
        return DParsePositivePair(text, &a, &b)
                   ? std::string()
                   : "'" + text + "' is not two whole numbers from 1 to 2147483647 as AxB";
    },
    "AxB");

int runNew(const NewArguments& args) {
    RoomOptions room;
    DParsePositivePair(args.size, &room.width, &room.height);  // Checked by the validator
    DParsePositivePair(args.scale, &room.scaleX, &room.scaleY);
    room.name = args.nameGiven ? args.name : std::filesystem::path(args.out).stem().string();
    room.author = args.author;
    room.version = args.version;
    for (const auto& [option, value] :
         {std::pair{"name", &room.name}, {"author", &room.author}, {"version", &room.version}}) {
        const std::string problem = DValueProblem(*value);
        if (!problem.empty()) {
            std::string text = std::string("the ") + option + " '" + DPrintable(*value) + "' " +
                               problem + ": the map would read back differently";
            if (std::string(option) == "name" && !args.nameGiven)
                text += " (give one with --name)";
            DToolFileError("new", args.out, 0, text);
            return kExitFailure;
        }
    }
    struct stat st;
    if (!args.force && lstat(args.out.c_str(), &st) == 0) {
        DToolFileError("new", args.out, 0, "exists (--force replaces it)");
        return kExitFailure;
    }
    std::string reason;
    try {
        const Map map = DMakeRoom(room);
        if (DSaveMapToFile(&map, args.out, &reason))
            return kExitOk;
    } catch (const std::bad_alloc&) {
        reason = "a room of " + args.size + " does not fit in memory";
    }
    DToolFileError("new", args.out, 0, reason);
    return kExitFailure;
}

}  // namespace

void addNewCommand(CLI::App& app) {
    auto args = std::make_shared<NewArguments>();
    CLI::App* command = app.add_subcommand(
        "new", "Write a new map: a room with WALL on every border cell and FLOOR inside.");
    command->add_option("SIZE", args->size, "The room's size in tiles, WIDTHxHEIGHT, e.g. 15x10")
        ->required()
        ->check(kPositivePair);
    command->add_option("OUT", args->out, "The map file to write, e.g. maps/room.map")->required();
    CLI::Option* name = command->add_option(
        "--name", args->name, "The map's name (default: OUT's file name without its extension)");
    command->add_option("--author", args->author, "The map's author")->capture_default_str();
    command->add_option("--version", args->version, "The map's version text")
        ->capture_default_str();
    command->add_option("--scale", args->scale, "The game's render scale SXxSY")
        ->capture_default_str()
        ->check(kPositivePair);
    command->add_flag("--force", args->force, "Replace OUT if it exists");
    command->footer(
        "The map has WIDTH*HEIGHT TILE lines in row-major order. Values cannot hold spaces or "
        "line ends: such a --name, --author or --version is refused. The file is written "
        "completely or not at all.\n\nExample:\n  dravel-map new 15x10 maps/room.map --author me");
    command->callback([args, name] {
        args->nameGiven = name->count() > 0;
        DSetToolExitStatus(runNew(*args));
    });
}
