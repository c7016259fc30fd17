// render MAP OUT.png: the whole map as one picture, drawn the way the game draws it.
//
// The wall and floor tiles are drawn once each by SDL's software renderer, exactly as the
// game's drawing puts a texture into a cell, at the picture's cell size. The picture is then
// made row by row of pixels from copies of those two tiles and handed to libpng one row at a
// time, so memory holds one row of pixels and two tiles, whatever the picture's height. libpng
// takes a row whole, so a picture whose row would pass a fixed budget is refused.
#include <SDL.h>
#include <SDL_image.h>
#include <png.h>

#include <csetjmp>  // Required for: setjmp, longjmp (libpng's error handling)
#include <csignal>  // Required for: std::signal, std::raise, SIGINT, SIGTERM
#include <cstring>  // Required for: memcpy, memset
#include <memory>
#include <new>  // Required for: std::bad_alloc

#include "commands.h"
#include "dravel.h"
#include "file.h"
#include "texture.h"
#include "tool.h"

namespace {

constexpr int64_t kPngLimit = 0x7fffffff;  // Largest width and height a PNG may have
// The most a row of pixels may take. libpng holds a copy of the row as well, and the cells
// take a byte a column: at most some 300 MB, whatever the picture's width.
constexpr int64_t kMaxRowBytes = int64_t{128} << 20;

// ---- The two tiles, drawn by SDL ----

// A tile's pixels as 8-bit RGB rows, tilePixels square: what the game's drawing puts in one
// cell, on black, when a cell is tilePixels pixels wide.
struct TilePictures {
    std::vector<unsigned char> wall;
    std::vector<unsigned char> floor;
};

bool drawTiles(const std::string& texturesDir, int tilePixels, TilePictures* tiles,
               std::string* reason) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, tilePixels, tilePixels, 32, SDL_PIXELFORMAT_RGB888);
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!renderer) {
        *reason = std::string("cannot start SDL's software renderer: ") + SDL_GetError();
        SDL_FreeSurface(surface);
        return false;
    }
    // The game's texture drawing draws through the render context's renderer.
    SDL_Renderer* const previous = state.renderer;
    state.renderer = renderer;
    bool ok = true;
    for (auto [file, pixels] :
         {std::pair{"wall_brick.png", &tiles->wall}, {"floor.png", &tiles->floor}}) {
        const std::string path = texturesDir + "/" + file;
        DravelTexture texture{IMG_LoadTexture(renderer, path.c_str())};
        if (!texture.texture) {
            *reason = "cannot load " + path + ": " + SDL_GetError();
            ok = false;
            break;
        }
        SDL_RenderSetScale(renderer, 1, 1);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        // tilePixels / 32 is exact in float for every cell size.
        SDL_RenderSetScale(renderer, tilePixels / 32.0f, tilePixels / 32.0f);
        DRenderTexture(&texture, 0, 0);
        SDL_RenderFlush(renderer);
        pixels->resize(static_cast<std::size_t>(tilePixels) * tilePixels * 3);
        unsigned char* out = pixels->data();
        for (int y = 0; y < tilePixels; ++y) {
            const auto* row =
                reinterpret_cast<const Uint32*>(static_cast<const char*>(surface->pixels) +
                                                static_cast<std::size_t>(y) * surface->pitch);
            for (int x = 0; x < tilePixels; ++x) {
                const Uint32 p = row[x];  // 0x00RRGGBB
                *out++ = static_cast<unsigned char>(p >> 16);
                *out++ = static_cast<unsigned char>(p >> 8);
                *out++ = static_cast<unsigned char>(p);
            }
        }
        DDestroyTexture(&texture);
    }
    state.renderer = previous;
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    return ok;
}

// ---- PNG output ----

// What libpng writes goes to the replacement in large pieces: libpng itself writes each chunk
// in three small parts.
struct PngSink {
    FileReplacement* file = nullptr;
    std::vector<unsigned char> buffer;
    bool failed = false;

    bool flush() {
        if (!buffer.empty() && !file->write(buffer.data(), buffer.size()))
            failed = true;
        buffer.clear();
        return !failed;
    }
};

void pngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (sink->buffer.size() + size > sink->buffer.capacity() && !sink->flush())
        png_error(png, "write failed");
    if (size >= sink->buffer.capacity()) {
        if (!sink->file->write(data, size)) {
            sink->failed = true;
            png_error(png, "write failed");
        }
        return;
    }
    sink->buffer.insert(sink->buffer.end(), data, data + size);
}

void pngFlush(png_structp) {}

void pngFail(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message;
    png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

// What a cell of a row of the picture is drawn with.
enum CellPicture : unsigned char { kBlackCell, kWallCell, kFloorCell };

// Everything the row loop reads, set up before libpng's error handling starts.
struct Job {
    const Map* map = nullptr;
    int tilePixels = 0;
    int64_t columns = 0;
    int64_t rows = 0;
    const TilePictures* tiles = nullptr;
    std::vector<unsigned char>* row = nullptr;    // One row of pixels
    std::vector<unsigned char>* cells = nullptr;  // The CellPicture of each cell of a cell row
    const volatile std::sig_atomic_t* stop = nullptr;
    std::string* message = nullptr;
};

// The PNG from header to end, through png. false with *job.message on failure. Nothing with
// a destructor lives in this frame, since libpng leaves it by longjmp.
bool writePng(png_structp png, png_infop info, const Job& job) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_user_limits(png, kPngLimit, kPngLimit);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job.columns * job.tilePixels),
                 static_cast<png_uint_32>(job.rows * job.tilePixels), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_buffer_size(png, 1 << 17);
    png_write_info(png, info);

    const std::vector<std::string>& tiles = job.map->tiles;
    const auto count = static_cast<int64_t>(tiles.size());
    const std::size_t tileRowBytes = static_cast<std::size_t>(job.tilePixels) * 3;
    const unsigned char* const wall = job.tiles->wall.data();
    const unsigned char* const floor = job.tiles->floor.data();
    unsigned char* const row = job.row->data();
    unsigned char* const cells = job.cells->data();
    const unsigned char* const pictures[] = {nullptr, wall, floor};  // By CellPicture
    int64_t k = 0;                                                   // The next tile to place
    for (int64_t r = 0; r < job.rows; ++r) {
        std::memset(cells, kBlackCell, static_cast<std::size_t>(job.columns));
        // Tiles come in order of their rows, so the cursor never goes back.
        for (; k < count; ++k) {
            const MapCell cell = DMapTileCell(job.map->width, k);
            if (cell.row != r)
                break;
            const TileKind kind = DTileKind(tiles[k]);
            cells[cell.column] = kind == TileKind::Wall    ? kWallCell
                                 : kind == TileKind::Floor ? kFloorCell
                                                           : kBlackCell;
        }
        for (int y = 0; y < job.tilePixels; ++y) {
            if (job.stop && *job.stop) {
                *job.message = "interrupted";
                return false;
            }
            unsigned char* out = row;
            for (int64_t c = 0; c < job.columns; ++c, out += tileRowBytes) {
                if (const unsigned char* tile = pictures[cells[c]])
                    std::memcpy(out, tile + y * tileRowBytes, tileRowBytes);
                else
                    std::memset(out, 0, tileRowBytes);
            }
            png_write_row(png, row);
        }
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool DPictureSize(const Map& map, int tilePixels, int64_t* width, int64_t* height) {
    const MapCell extent = DMapExtent(map.width, static_cast<int64_t>(map.tiles.size()));
    const int64_t rows = extent.row > 0 ? extent.row : 1;  // A map without tiles: one black row
    *width = extent.column * tilePixels;
    *height = rows * tilePixels;
    return *width <= kPngLimit && *height <= kPngLimit;
}

bool DRenderMapToPng(const Map& map, const std::string& path, int tilePixels,
                     const std::string& texturesDir, std::string* reason,
                     const volatile std::sig_atomic_t* stop) {
    if (tilePixels < kMinTilePixels || tilePixels > kMaxTilePixels) {
        *reason = "the cell size must be from 1 to 256 pixels";
        return false;
    }
    int64_t width;
    int64_t height;
    if (!DPictureSize(map, tilePixels, &width, &height)) {
        *reason = "the picture would be " + std::to_string(width) + "x" + std::to_string(height) +
                  " pixels, more than a PNG can hold (2147483647 a side)";
        return false;
    }
    if (width * 3 > kMaxRowBytes) {
        *reason = "the picture would be " + std::to_string(width) + "x" + std::to_string(height) +
                  " pixels, with rows of " + std::to_string(width * 3) + " bytes: more than " +
                  std::to_string(kMaxRowBytes) +
                  " bytes a row (a smaller --tile makes it narrower)";
        return false;
    }
    TilePictures tiles;
    if (!drawTiles(texturesDir, tilePixels, &tiles, reason))
        return false;

    Job job;
    std::vector<unsigned char> row;
    std::vector<unsigned char> cells;
    PngSink sink;
    try {
        row.resize(static_cast<std::size_t>(width) * 3);
        cells.resize(static_cast<std::size_t>(width / tilePixels));
        sink.buffer.reserve(1 << 20);
    } catch (const std::bad_alloc&) {
        *reason = "a row of " + std::to_string(width) + " pixels does not fit in memory";
        return false;
    }

    FileReplacement file;
    if (!file.open(path)) {
        *reason = file.error();
        return false;
    }
    sink.file = &file;

    std::string message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, pngFail, pngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *reason = "cannot start libpng";
        return false;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    job.map = &map;
    job.tilePixels = tilePixels;
    job.columns = width / tilePixels;
    job.rows = height / tilePixels;
    job.tiles = &tiles;
    job.row = &row;
    job.cells = &cells;
    job.stop = stop;
    job.message = &message;
    const bool written = writePng(png, info, job);
    png_destroy_write_struct(&png, &info);
    if (!written) {
        *reason = sink.failed ? file.error() : message;
        return false;
    }
    if (!sink.flush() || !file.commit()) {
        *reason = file.error();
        return false;
    }
    return true;
}

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
    stopSignal = signal;
}

struct RenderArguments {
    std::string map;
    std::string out;
    int tilePixels = 32;
    std::string textures = "assets/textures";
};

int runRender(const RenderArguments& args) {
    Map map;
    std::string reason;
    if (!DToolLoadMap(args.map, &map, &reason)) {
        DToolFileError("render", args.map, 0, reason);
        return kExitFailure;
    }
    // An interrupted picture is given up between two rows, and the file left as it was.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    const bool written =
        DRenderMapToPng(map, args.out, args.tilePixels, args.textures, &reason, &stopSignal);
    if (stopSignal) {
        std::signal(stopSignal, SIG_DFL);
        std::raise(stopSignal);
    }
    if (!written) {
        DToolFileError("render", args.out, 0, reason);
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

void addRenderCommand(CLI::App& app) {
    auto args = std::make_shared<RenderArguments>();
    CLI::App* command =
        app.add_subcommand("render", "Draw a whole map into a PNG, as the game draws it.");
    command->add_option("MAP", args->map, "The map file to draw")->required();
    command->add_option("OUT", args->out, "The PNG file to write, e.g. room.png")->required();
    command->add_option("--tile", args->tilePixels, "The side of a cell in pixels, 1 to 256")
        ->capture_default_str()
        ->check(CLI::Range(kMinTilePixels, kMaxTilePixels));
    command
        ->add_option("--textures", args->textures,
                     "The folder holding wall_brick.png and floor.png")
        ->capture_default_str();
    command->footer(
        "Tile k goes to the cell the game draws it in: column k mod width, row k div width; "
        "with a width of 0 or below every tile starts a row of its own, from row 1. WALL and "
        "FLOOR are drawn with their images, every other name is left black. The picture is "
        "width columns (1 for a width of 0 or below) by as many rows as the tiles fill, one "
        "black row for a map without tiles; the height plays no part. At --tile 32 it is, "
        "pixel for pixel, the game's drawing at scale 1 on SDL's software renderer. The PNG "
        "(8-bit RGB) is made and written row by row, and replaces OUT only once complete.\n\n"
        "Example:\n  dravel-map render maps/dm_scale.map dm_scale.png --tile 16");
    command->callback([args] { DSetToolExitStatus(runRender(*args)); });
}
