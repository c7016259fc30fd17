// render MAP OUT.png: the whole map as one picture, drawn the way the game draws it.
//
// The wall and floor tiles are drawn once each by the game's own texture drawing on SDL's
// software renderer, at the picture's cell size, in a program of their own beside this one
// (dravel-map-tiles, tile_pictures.h): SDL and SDL_image, with the libraries they bring, are
// loaded for render alone, and every other verb starts without them.
//
// The map is read twice, a piece at a time, never whole. The first read learns what fixes the
// picture's size, the width and the tile count, which may come anywhere in the file. The
// second draws as the reader goes: tiles come in file order, so each row of cells is complete
// once a tile of a later row comes, and is then made into rows of pixels from copies of the two
// tiles and handed to libpng a row at a time. Memory holds a piece of the file, one row of
// cells and of pixels and the two tiles, whatever the map's size. libpng takes a row whole, so
// a picture whose row would pass a fixed budget is refused.
#include <fcntl.h>  // Required for: O_CLOEXEC
#include <png.h>
#include <sys/prctl.h>  // Required for: prctl, PR_SET_PDEATHSIG
#include <sys/wait.h>   // Required for: waitpid
#include <unistd.h>     // Required for: pipe2, read, close, fork, execv

#include <algorithm>  // Required for: std::min
#include <cerrno>
#include <csetjmp>  // Required for: setjmp, longjmp (libpng's error handling)
#include <csignal>  // Required for: std::signal, std::raise, SIGINT, SIGTERM
#include <cstring>  // Required for: memcpy, memset, strerror
#include <filesystem>
#include <memory>
#include <new>  // Required for: std::bad_alloc
#include <optional>

#include "commands.h"
#include "file.h"
#include "tile_pictures.h"
#include "tool.h"

namespace {

constexpr int64_t kPngLimit = 0x7fffffff;  // Largest width and height a PNG may have
// The most a row of pixels may take. libpng holds a copy of the row as well, and the cells
// take a byte a column: at most some 300 MB, whatever the picture's width.
constexpr int64_t kMaxRowBytes = int64_t{128} << 20;

// ---- The two tiles, drawn by dravel-map-tiles ----

// A tile's pixels as 8-bit RGB rows, tilePixels square: what the game's drawing puts in one
// cell, on black, when a cell is tilePixels pixels wide.
struct TilePictures {
    std::vector<unsigned char> wall;
    std::vector<unsigned char> floor;
};

// The most that dravel-map-tiles says when it fails: a line.
constexpr std::size_t kMaxDrawerText = 4096;

// Starts the tile drawer with its standard output on out, ended by the kernel when this
// process ends (however it ends) so that it never outlives render. The pid, or -1 with errno.
pid_t startDrawer(char* const argv[], int out) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child: only calls that are safe between fork and exec.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)  // Render already gone
        _exit(127);
    if (dup2(out, STDOUT_FILENO) < 0)
        _exit(127);
    execv(argv[0], argv);
    _exit(127);
}

// Runs the tile drawer at drawer (tile_pictures.h) and takes its two pictures. false, with the
// reason, when it cannot be run or does not draw them, or when *stop is set while it runs
// ("interrupted"): the drawer is then ended.
bool drawTiles(const std::string& drawer, const std::string& texturesDir, int tilePixels,
               const volatile std::sig_atomic_t* stop, TilePictures* tiles, std::string* reason) {
    const std::size_t bytes = DTilePictureBytes(tilePixels);
    std::vector<unsigned char> out(2 * bytes + kMaxDrawerText);
    const std::string pixels = std::to_string(tilePixels);
    char* const argv[] = {const_cast<char*>(drawer.c_str()), const_cast<char*>(texturesDir.c_str()),
                          const_cast<char*>(pixels.c_str()), nullptr};
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        *reason = "cannot run " + drawer + ": " + std::strerror(errno);
        return false;
    }
    if (access(drawer.c_str(), X_OK) != 0) {
        *reason = "cannot run " + drawer + ": " + std::strerror(errno);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return false;
    }
    const pid_t pid = startDrawer(argv, pipeEnds[1]);
    const int spawnError = errno;
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        *reason = "cannot run " + drawer + ": " + std::strerror(spawnError);
        return false;
    }
    std::size_t got = 0;
    bool stopped = false;
    while (got < out.size()) {
        const ssize_t n = read(pipeEnds[0], out.data() + got, out.size() - got);
        if (stop && *stop) {  // The stop signal interrupts the read (no SA_RESTART)
            stopped = true;
            kill(pid, SIGKILL);
            break;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped) {
        *reason = "interrupted";
        return false;
    }

    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 2 * bytes) {
        tiles->wall.assign(out.begin(), out.begin() + bytes);
        tiles->floor.assign(out.begin() + bytes, out.begin() + 2 * bytes);
        return true;
    }
    const auto text = reinterpret_cast<const char*>(out.data());
    const std::string_view said(text, std::min(got, std::string_view(text, got).find('\n')));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kTileDrawerFailed && !said.empty())
        *reason = said;
    else if (WIFSIGNALED(status))
        *reason = drawer + " was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                  strsignal(WTERMSIG(status)) + ")";
    else if (WEXITSTATUS(status) != 0)
        *reason = drawer + " failed with exit status " + std::to_string(WEXITSTATUS(status));
    else
        *reason = drawer + " gave " + std::to_string(got) + " bytes, not the " +
                  std::to_string(2 * bytes) + " of two tiles";
    return false;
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

CellPicture cellPicture(std::string_view name) {
    const TileKind kind = DTileKind(name);
    return kind == TileKind::Wall ? kWallCell : kind == TileKind::Floor ? kFloorCell : kBlackCell;
}

// Everything libpng's calls read, set up before its error handling starts.
struct Job {
    int tilePixels = 0;
    int64_t columns = 0;
    int64_t rows = 0;
    const TilePictures* tiles = nullptr;
    std::vector<unsigned char>* row = nullptr;    // One row of pixels
    std::vector<unsigned char>* cells = nullptr;  // The CellPicture of each cell of a cell row
    const volatile std::sig_atomic_t* stop = nullptr;
    std::string* message = nullptr;  // Why libpng's part failed
};

// libpng's part of the picture, in three steps. Each is false with *job.message on failure;
// nothing with a destructor lives in their frames, since libpng leaves them by longjmp.
bool pngStart(png_structp png, png_infop info, const Job& job) {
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
    return true;
}

// The rows of pixels of the cell row in *job.cells.
bool pngCellRow(png_structp png, const Job& job) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    const std::size_t tileRowBytes = static_cast<std::size_t>(job.tilePixels) * 3;
    const unsigned char* const pictures[] = {nullptr, job.tiles->wall.data(),
                                             job.tiles->floor.data()};  // By CellPicture
    unsigned char* const row = job.row->data();
    const unsigned char* const cells = job.cells->data();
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
    return true;
}

bool pngEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, info);
    return true;
}

// Ends a read of the map once the picture has failed or is to stop.
struct PictureStopped {};

// The first read: what fixes the picture's size. Keys come in any order, so the width may
// follow the tiles.
class TileCount final : public MapReadHandler {
public:
    explicit TileCount(const volatile std::sig_atomic_t* stop) : stop_(stop) {}
    void tile(std::string_view) override {
        if (stop_ && *stop_)
            throw PictureStopped{};
        ++tiles;
    }
    int64_t tiles = 0;

private:
    const volatile std::sig_atomic_t* stop_;
};

// The second read: each tile into its cell as it comes, and each row of cells to libpng once
// a tile of a later row comes. Tiles come in order of their rows, so a row is never gone back
// to.
class DrawTiles final : public MapReadHandler {
public:
    DrawTiles(png_structp png, int32_t mapWidth, const Job& job)
        : png_(png), mapWidth_(mapWidth), job_(job) {}

    void tile(std::string_view name) override {
        const MapCell cell = DMapTileCell(mapWidth_, tiles++);
        if (cell.row >= job_.rows)  // More tiles than the first read found
            return;
        while (row_ < cell.row)
            writeRow();
        (*job_.cells)[static_cast<std::size_t>(cell.column)] = cellPicture(name);
    }
    // The rows left, black where no tile came, and the end of the PNG.
    bool finish(png_infop info) {
        try {
            while (row_ < job_.rows)
                writeRow();
        } catch (const PictureStopped&) {
            return false;
        }
        return pngEnd(png_, info);
    }
    int64_t tiles = 0;

private:
    void writeRow() {
        if (!pngCellRow(png_, job_))
            throw PictureStopped{};
        std::memset(job_.cells->data(), kBlackCell, job_.cells->size());
        ++row_;
    }

    png_structp png_;
    int32_t mapWidth_;
    const Job& job_;
    int64_t row_ = 0;  // The row of cells being filled
};

// Reads the map file at path through handler: nothing once it is read whole, else how the
// render ends: MapNotRead with the reason, or NotWritten when the handler stopped the read.
std::optional<RenderResult> readMap(const std::string& path, Map* fields, MapReadHandler& handler,
                                    std::string* reason) {
    try {
        if (DReadMapFile(path, fields, handler, reason) == ReadOutcome::Complete)
            return std::nullopt;
    } catch (const std::bad_alloc&) {
        *reason = std::strerror(ENOMEM);
    } catch (const PictureStopped&) {
        return RenderResult::NotWritten;
    }
    return RenderResult::MapNotRead;
}

// libpng's structures, destroyed on every way out.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

bool DPictureSize(int32_t mapWidth, int64_t tileCount, int tilePixels, int64_t* width,
                  int64_t* height) {
    const MapCell extent = DMapExtent(mapWidth, tileCount);
    const int64_t rows = extent.row > 0 ? extent.row : 1;  // A map without tiles: one black row
    *width = extent.column * tilePixels;
    *height = rows * tilePixels;
    return *width <= kPngLimit && *height <= kPngLimit;
}

RenderResult DRenderMapFile(const std::string& mapPath, const std::string& pngPath,
                            const RenderOptions& options, std::string* reason) {
    const int tilePixels = options.tilePixels;
    if (tilePixels < kMinTilePixels || tilePixels > kMaxTilePixels) {
        *reason = "the cell size must be from 1 to 256 pixels";
        return RenderResult::NotWritten;
    }
    Map fields;
    TileCount count(options.stop);
    if (const std::optional<RenderResult> end = readMap(mapPath, &fields, count, reason)) {
        if (*end == RenderResult::NotWritten)
            *reason = "interrupted";
        return *end;
    }
    int64_t width;
    int64_t height;
    if (!DPictureSize(fields.width, count.tiles, tilePixels, &width, &height)) {
        *reason = "the picture would be " + std::to_string(width) + "x" + std::to_string(height) +
                  " pixels, more than a PNG can hold (2147483647 a side)";
        return RenderResult::NotWritten;
    }
    if (width * 3 > kMaxRowBytes) {
        *reason = "the picture would be " + std::to_string(width) + "x" + std::to_string(height) +
                  " pixels, with rows of " + std::to_string(width * 3) + " bytes: more than " +
                  std::to_string(kMaxRowBytes) +
                  " bytes a row (a smaller --tile makes it narrower)";
        return RenderResult::NotWritten;
    }
    TilePictures tiles;
    if (!drawTiles(options.tileDrawer, options.texturesDir, tilePixels, options.stop, &tiles,
                   reason))
        return RenderResult::NotWritten;

    std::vector<unsigned char> row;
    std::vector<unsigned char> cells;
    PngSink sink;
    try {
        row.resize(static_cast<std::size_t>(width) * 3);
        cells.resize(static_cast<std::size_t>(width / tilePixels), kBlackCell);
        sink.buffer.reserve(1 << 20);
    } catch (const std::bad_alloc&) {
        *reason = "a row of " + std::to_string(width) + " pixels does not fit in memory";
        return RenderResult::NotWritten;
    }

    FileReplacement file;
    if (!file.open(pngPath)) {
        *reason = file.error();
        return RenderResult::NotWritten;
    }
    sink.file = &file;

    std::string message;
    PngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, pngFail, pngWarn);
    writer.info = writer.png ? png_create_info_struct(writer.png) : nullptr;
    if (!writer.info) {
        *reason = "cannot start libpng";
        return RenderResult::NotWritten;
    }
    png_set_write_fn(writer.png, &sink, pngWrite, pngFlush);
    Job job;
    job.tilePixels = tilePixels;
    job.columns = width / tilePixels;
    job.rows = height / tilePixels;
    job.tiles = &tiles;
    job.row = &row;
    job.cells = &cells;
    job.stop = options.stop;
    job.message = &message;
    const auto failed = [&] {
        *reason = sink.failed ? file.error() : message;
        return RenderResult::NotWritten;
    };
    if (!pngStart(writer.png, writer.info, job))
        return failed();

    // The map read again, and drawn as it is read.
    Map again;
    DrawTiles draw(writer.png, fields.width, job);
    if (const std::optional<RenderResult> end = readMap(mapPath, &again, draw, reason))
        return *end == RenderResult::NotWritten ? failed() : *end;
    if (again.width != fields.width || draw.tiles != count.tiles) {
        *reason = "the file changed while it was read";
        return RenderResult::MapNotRead;
    }
    if (!draw.finish(writer.info))
        return failed();
    if (!sink.flush() || !file.commit()) {
        *reason = file.error();
        return RenderResult::NotWritten;
    }
    return RenderResult::Written;
}

std::string DTileDrawerPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path() : self.parent_path()) / kTileDrawer;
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
    // An interrupted picture is given up between two rows, and the file left as it was. The
    // signal interrupts a read (no SA_RESTART), so that a tile drawer that hangs is ended too.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    RenderOptions options;
    options.tilePixels = args.tilePixels;
    options.texturesDir = args.textures;
    options.tileDrawer = DTileDrawerPath();
    options.stop = &stopSignal;
    std::string reason;
    const RenderResult result = DRenderMapFile(args.map, args.out, options, &reason);
    if (stopSignal) {
        std::signal(stopSignal, SIG_DFL);
        std::raise(stopSignal);
    }
    if (result != RenderResult::Written) {
        DToolFileError("render", result == RenderResult::MapNotRead ? args.map : args.out, 0,
                       reason);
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
        ->check(kDecimalNumber)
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
