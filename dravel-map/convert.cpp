// dravel-map convert IN OUT: a .map to one of Tiled's formats (.tmx, or JSON as .tmj or .json),
// or such a file back to a .map (see tmx.h, json_writer.h and json_reader.h).
#include <algorithm>  // Required for: std::count
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>  // Required for: std::bad_alloc
#include <string>
#include <system_error>

#include "commands.h"
#include "file.h"
#include "json_reader.h"
#include "json_writer.h"
#include "map.h"
#include "tiled_export.h"
#include "tmx.h"
#include "tool.h"

namespace {

// A map of more cells than this is refused: 2^28, some 2 GB at 8 bytes a cell (measured on a
// one-layer map of 10^7 cells: 6 to 8, and 4 more for each further layer), far above every map
// Tiled ships and any map of 10^7 tiles.
constexpr int64_t kDefaultMaxCells = int64_t{1} << 28;

struct ConvertOptions {
    std::string in;
    std::string out;
    std::string textures = "assets/textures";
    bool noTextures = false;
    bool force = false;
    std::string layerFormatName = DTmxLayerFormatName(TmxLayerFormat::Csv);
    TmxLayerFormat layerFormat = TmxLayerFormat::Csv;
    bool layerFormatGiven = false;  // Only a TMX OUT has one
    int64_t maxCells = kDefaultMaxCells;
    bool findTextures = false;   // The textures as the textures verb finds them for in
    std::string repository;      // The repository whose textures come next
    int64_t checkFindings = -1;  // check's report of in on standard output, of these many
    bool forMap = false;         // One of the three above is given: only a .map IN takes them
};

std::string extensionOf(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return extension;
}

// Whether a Tiled file can name this path so that Tiled finds it: Tiled takes file names as
// UTF-8, and a TMX, being XML, holds no control bytes (JSON escapes them).
bool tiledCanName(std::string_view path, bool json) {
    if (!json) {  // Every byte DEscapeTmxText escapes but '%' grows the text by two
        const std::size_t percents = std::count(path.begin(), path.end(), '%');
        return DEscapeTmxText(path).size() == path.size() + 2 * percents;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(path.data());
    for (std::size_t i = 0, length = 0; i < path.size(); i += length) {
        length = DUtf8CharLength(s, path.size(), i);
        if (length == 0)
            return false;
    }
    return true;
}

// The image the game loads from the textures folder, as the Tiled file at out (a JSON map or
// a TMX) refers to it: by a path relative to out's folder, with its size read from the PNG
// header when it is there. false, said, for a path that is there but not a regular file (a
// FIFO blocks whoever opens it, Tiled's image loader and the game among them).
bool imageFor(const std::string& textures, const char* file, const std::string& out, bool json,
              TmxImage* made) {
    namespace fs = std::filesystem;
    const std::string format = json ? "JSON" : "TMX";
    TmxImage image;
    const fs::path path = fs::path(textures) / file;
    std::error_code ignored;
    const fs::path absolute = fs::absolute(path, ignored);
    fs::path folder = fs::path(out).parent_path();
    if (folder.empty())
        folder = ".";
    fs::path relative = fs::relative(absolute, fs::absolute(folder, ignored), ignored);
    image.source = (relative.empty() ? absolute : relative).generic_string();
    if (!tiledCanName(image.source, json)) {  // Escaped, so that the file stays one Tiled reads
        image.source = DEscapeTmxText(image.source);
        DToolFileError("convert", path.string(), 0,
                       "warning: Tiled cannot open a file by this path (it is not UTF-8" +
                           std::string(json ? "" : " or holds control bytes") + "); the " + format +
                           " refers to it as " + image.source + ", which Tiled will not find");
    }

    *made = image;
    FileBytes bytes;
    std::string reason;
    if (DReadWholeFile(path.string(), &bytes, &reason) != ReadOutcome::Complete) {
        const fs::file_status status = fs::status(path, ignored);  // Opens nothing
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            DToolFileError("convert", path.string(), 0,
                           "cannot read: " + reason + "; a texture must be a PNG file");
            return false;
        }
        DToolFileError("convert", path.string(), 0,
                       "warning: " + reason + "; the " + format + " refers to it all the same");
        return true;
    }
    int64_t width, height;
    if (DPngImageSize(bytes.data.get(), bytes.size, &width, &height) && width <= INT32_MAX &&
        height <= INT32_MAX) {
        image.width = static_cast<int32_t>(width);
        image.height = static_cast<int32_t>(height);
    }
    *made = image;
    return true;
}

// Large maps are converted without ever holding their tiles as a list of strings: the map
// unit's reader hands each tile over as it reads it, and its writer takes them by index.
int exportTiled(const ConvertOptions& options, bool json) {
    std::string textures = options.textures;
    bool noTextures = options.noTextures;
    if (options.findTextures) {
        textures = DFindTextures(options.in, options.repository);
        noTextures = textures.empty();
    }
    // Each line the reader ignores is said as check says it. With --check-findings, check's
    // first pass is handed every line of the same reading, so that one reading of the file
    // serves both.
    struct Collect final : MapReadHandler {
        const std::string* path = nullptr;
        TileTableBuilder builder;
        MapReadHandler* check = nullptr;
        void tile(std::string_view name) override {
            builder.add(name);
            if (check)
                check->tile(name);
        }
        void malformed(const MapLine& line) override {
            DToolFileError("convert", *path, line.number, "warning: " + DMalformedLineText(line));
            if (check)
                check->malformed(line);
        }
        void line(const MapLine& line) override { check->line(line); }  // Only with check
    };
    Map map;
    TileTable tiles;
    {
        std::unique_ptr<CheckAlong> check;
        Collect collect;
        collect.path = &options.in;
        if (options.checkFindings >= 0) {
            check = std::make_unique<CheckAlong>();
            collect.check = &check->handler();
            collect.wantsLines = true;
            collect.skipsPlainTiles = check->handler().skipsPlainTiles;
        }
        std::error_code unknown;
        const std::uintmax_t bytes = std::filesystem::file_size(options.in, unknown);
        if (!unknown)
            collect.builder.reserve(bytes / 6);  // A tile line takes at least six bytes
        std::string reason;
        const ReadOutcome outcome = DReadMapFile(options.in, &map, collect, &reason);
        if (check) {
            bool hasError = false;  // Its status is convert's own
            check->print(options.in, options.checkFindings, map, outcome, reason, &hasError);
            std::fflush(stdout);
        }
        if (outcome != ReadOutcome::Complete) {
            DToolFileError("convert", options.in, 0, "cannot read: " + reason);
            return kExitFailure;
        }
        tiles = collect.builder.take();
    }
    // A file of no map (no MAPSIZE, no TILE: random bytes, say) is not an empty map to Tiled.
    if (tiles.size() == 0 && map.width == 0 && map.height == 0) {
        bool holdsMap = true;
        std::vector<Finding> errors;
        std::string reason;
        if (DCheckHoldsMap(options.in, &holdsMap, &errors, &reason) != ReadOutcome::Complete) {
            DToolFileError("convert", options.in, 0, "cannot read: " + reason);
            return kExitFailure;
        }
        if (!holdsMap) {
            DToolFileError("convert", options.in, 0,
                           "holds no map (no MAPSIZE line and no TILE line), so it is not "
                           "converted; check finds:");
            for (const Finding& error : errors)
                DToolFileError("convert", options.in, error.line, "error: " + error.text);
            return kExitFailure;
        }
    }
    TiledExportOptions tmx;
    if (!noTextures) {
        if (!imageFor(textures, "wall_brick.png", options.out, json, &tmx.wall) ||
            !imageFor(textures, "floor.png", options.out, json, &tmx.floor)) {
            return kExitFailure;
        }
        const std::string shown = DTiledExportGridWarning(tmx.wall, tmx.floor);
        if (!shown.empty())
            DToolFileError("convert", textures, 0, "warning: " + shown);
    }
    const std::string text =
        json ? DWriteTiledJson(map, tiles, tmx) : DWriteTmx(map, tiles, tmx, options.layerFormat);
    std::string reason;
    if (!DReplaceFile(options.out, text.data(), text.size(), &reason)) {
        DToolFileError("convert", options.out, 0, "cannot write: " + reason);
        return kExitFailure;
    }
    return kExitOk;
}

int importTiled(const ConvertOptions& options, bool json) {
    TiledReadOptions tiled;
    tiled.path = options.in;
    tiled.force = options.force;
    tiled.maxMapCells = options.maxCells;
    Map map;
    TileTable tiles;
    TiledError error;
    std::vector<std::string> warnings;
    const bool read =
        DLoadTiledFile(json ? DReadTiledJson : DReadTmx, tiled, &map, &tiles, &warnings, &error);
    for (const std::string& warning : warnings)
        DToolFileError("convert", options.in, 0, "warning: " + warning);
    if (!read) {
        DToolFileError("convert", error.path, error.line, error.text);
        return kExitFailure;
    }
    std::string reason;
    if (!DSaveMapToFile(map, tiles, options.out, &reason)) {
        DToolFileError("convert", options.out, 0, "cannot write: " + reason);
        return kExitFailure;
    }
    return kExitOk;
}

int convert(const ConvertOptions& options) {
    const std::string from = extensionOf(options.in);
    const std::string to = extensionOf(options.out);
    try {
        const auto isJson = [](const std::string& extension) {
            return extension == ".tmj" || extension == ".json";
        };
        if (options.layerFormatGiven && !(from == ".map" && to == ".tmx"))
            throw CLI::ValidationError("--layer-format chooses the layer data of a .tmx OUT only");
        if (options.forMap && from != ".map") {
            throw CLI::ValidationError(
                "--find-textures, --repository and --check-findings take a .map IN only");
        }
        if (from == ".map" && (to == ".tmx" || isJson(to)))
            return exportTiled(options, isJson(to));
        if ((from == ".tmx" || isJson(from)) && to == ".map")
            return importTiled(options, isJson(from));
    } catch (const std::bad_alloc&) {
        DToolFileError("convert", options.in, 0, "out of memory");
        return kExitFailure;
    }
    throw CLI::ValidationError("cannot convert " + options.in + " to " + options.out +
                               ": convert takes a .map and writes a .tmx, .tmj or .json, or "
                               "takes a .tmx, .tmj or .json and writes a .map");
}

}  // namespace

void addConvertCommand(CLI::App& app) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* command = app.add_subcommand(
        "convert",
        "Convert a map between dravel's .map and Tiled's .tmx or JSON (.tmj, .json), by the "
        "extensions");
    command->add_option("IN", options->in, "The map to read (.map, .tmx, .tmj or .json)")
        ->required();
    command->add_option("OUT", options->out, "The file to write (.tmx, .tmj, .json or .map)")
        ->required();
    CLI::Option* textures =
        command
            ->add_option("--textures", options->textures,
                         "Folder of wall_brick.png and floor.png, which the TMX or JSON refers "
                         "to; the grid is the images' size")
            ->capture_default_str();
    command
        ->add_flag("--no-textures", options->noTextures,
                   "Refer to no images: WALL and FLOOR are tiles shown by their type, on a 32x32 "
                   "grid")
        ->excludes(textures);
    std::vector<std::string> formats;
    for (const TmxLayerFormat format : kTmxLayerFormats)
        formats.emplace_back(DTmxLayerFormatName(format));
    CLI::Option* layerFormat =
        command
            ->add_option("--layer-format", options->layerFormatName,
                         "The TMX layer's data, as Tiled's \"Tile Layer Format\" has it: csv, "
                         "base64 (uncompressed), or base64 compressed with zlib, gzip or zstd")
            ->check(CLI::IsMember(formats))
            ->type_name("FORMAT")
            ->capture_default_str();
    CLI::Option* find =
        command
            ->add_flag("--find-textures", options->findTextures,
                       "Take the textures as 'dravel-map textures IN' finds them (each folder it "
                       "passes over said as it says it), or none when it finds none")
            ->excludes(textures)
            ->excludes("--no-textures");
    CLI::Option* repository =
        command
            ->add_option("--repository", options->repository,
                         "With --find-textures: the repository whose textures come next, as "
                         "textures' REPOSITORY")
            ->needs(find);
    CLI::Option* checkFindings =
        command
            ->add_option("--check-findings", options->checkFindings,
                         "Also print 'dravel-map check --max-findings=N IN' on standard output, "
                         "as check prints it (the exit status stays convert's)")
            ->check(kDecimalNumber)
            ->check(CLI::NonNegativeNumber)
            ->type_name("N");
    command->add_flag("--force", options->force,
                      "Convert a TMX or JSON map whose grid is neither 32x32, nor its wall and "
                      "floor images' size, nor the one its \"grid\" property records all the same");
    command
        ->add_option("--max-cells", options->maxCells,
                     "Refuse a TMX or JSON map of more cells than this (its width times its rows)")
        ->check(kDecimalNumber)
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    command->footer(
        "A .map becomes an orthogonal TMX map with one tile layer (CSV, or as --layer-format\n"
        "says) and a tileset of the two images and a tile for every other name, on a grid of\n"
        "the images' size (32x32 without them); map properties keep the name, author, version,\n"
        "width, height, scale, tile count and grid, and the enemies are point objects of the\n"
        "object layer \"enemies\", so converting back gives the same map. Every object of every\n"
        "object layer becomes an ENEMY line. A .tmx from Tiled (any layer format, finite or "
        "infinite, several layers) becomes\n"
        "a .map: a cell is named by its tile's \"dravel\" property, else by its image\n"
        "(wall_brick is WALL, floor is FLOOR, others upper-cased), else by its class. OUT is\n"
        "replaced only by a complete file; on any error nothing is written and the exit status\n"
        "is 2. A map of more cells than --max-cells (its width times its rows; 268435456 unless\n"
        "given) is refused, before its cells are laid out: its memory follows them, some 8\n"
        "bytes a cell and 4 more for each further layer.\n"
        "\n"
        "An OUT of .tmj or .json is the same map in Tiled's JSON map format: the same\n"
        "tileset and map properties as the TMX, the layer's cells a plain array of gids.");
    command->callback([options, layerFormat, find, repository, checkFindings] {
        options->layerFormatGiven = layerFormat->count() > 0;
        options->forMap = find->count() + repository->count() + checkFindings->count() > 0;
        for (const TmxLayerFormat format : kTmxLayerFormats) {
            if (options->layerFormatName == DTmxLayerFormatName(format))
                options->layerFormat = format;
        }
        DSetToolExitStatus(convert(*options));
    });
}
