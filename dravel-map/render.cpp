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
// once a tile of a later row comes. Rows of cells gather into bands of some megabytes of
// pixels, which a few threads make into rows of pixels from copies of the two tiles and
// compress, each band a piece of the PNG's one zlib stream, written in order as they are done.
// Memory holds a piece of the file, the bands in flight and the two tiles, whatever the map's
// size; a picture whose row would pass a fixed budget is refused.
#include <fcntl.h>     // Required for: O_CLOEXEC
#include <sys/wait.h>  // Required for: waitpid
#include <unistd.h>    // Required for: pipe2, read, close, access
#include <zlib.h>

#include <algorithm>  // Required for: std::min, std::clamp
#include <atomic>
#include <cerrno>
#include <csignal>  // Required for: std::signal, std::raise, SIGINT, SIGTERM
#include <condition_variable>
#include <cstring>  // Required for: memcpy, memset, strerror
#include <deque>
#include <memory>
#include <new>  // Required for: std::bad_alloc
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "commands.h"
#include "file.h"
#include "tile_pictures.h"
#include "tool.h"

namespace {

constexpr int64_t kPngLimit = 0x7fffffff;  // Largest width and height a PNG may have
// The most a row of pixels may take. A worker holds its band's rows beside the compressed
// bytes, and the cells take a byte a column: bounded, whatever the picture's width.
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
    const pid_t pid = DStartChild(argv, pipeEnds[1], "");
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

// What a cell of a row of the picture is drawn with.
enum CellPicture : unsigned char { kBlackCell, kWallCell, kFloorCell };

CellPicture cellPicture(std::string_view name) {
    const TileKind kind = DTileKind(name);
    return kind == TileKind::Wall ? kWallCell : kind == TileKind::Floor ? kFloorCell : kBlackCell;
}

// The picture's bytes to the replacement in large pieces.
class BufferedSink final : public ByteSink {
public:
    explicit BufferedSink(FileReplacement* file) : file_(file) { buffer_.reserve(kSize); }
    bool write(const void* data, std::size_t size) override {
        if (buffer_.size() + size > kSize && !flush())
            return false;
        if (size >= kSize) {
            failed_ = !file_->write(data, size);
            return !failed_;
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        return true;
    }
    bool flush() {
        if (!failed_ && !buffer_.empty())
            failed_ = !file_->write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return !failed_;
    }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kSize = std::size_t{1} << 20;
    FileReplacement* file_;
    std::vector<unsigned char> buffer_;
    bool failed_ = false;
};

// The raw pixel rows (a filter byte and the row's pixels) of a band, as about this much.
constexpr std::size_t kBandBytes = std::size_t{4} << 20;
// The most that the workers' rows of pixels take together, beyond one worker's.
constexpr std::size_t kWorkRowBytes = std::size_t{32} << 20;

// A run of the picture's pixel rows, compressed by a worker as a piece of the one zlib stream
// that PNG's IDAT holds: raw deflate, ended by a flush to a byte boundary (the last by the
// stream's end), so that the pieces follow each other as they are; its Adler-32 is combined
// into the stream's.
struct Band {
    int64_t firstCellRow = 0;
    std::vector<unsigned char> cells;  // Its cell rows, columns bytes each, from firstCellRow
    int64_t firstPixelRow = 0;
    int64_t pixelRows = 0;
    bool last = false;
    std::vector<unsigned char> out;  // Compressed
    uLong adler = 1;                 // Of its raw rows
    uLong rawBytes = 0;
    bool done = false;
    bool failed = false;
};

// The picture as an 8-bit RGB PNG, its rows of cells handed over in order, their pixel rows
// drawn and compressed by a few threads while the map is read on. Memory holds the bands in
// flight: a few times kBandBytes compressed, whatever the picture's size.
class PngBands {
public:
    PngBands(ByteSink* file, const TilePictures& tiles, int tilePixels, int64_t columns,
             int64_t rows)
        : file_(file), tiles_(tiles), tilePixels_(tilePixels), columns_(columns), rows_(rows) {
        rowBytes_ = 1 + static_cast<std::size_t>(columns) * tilePixels * 3;
        bandPixelRows_ = std::max<int64_t>(1, static_cast<int64_t>(kBandBytes / rowBytes_));
        // As many workers as cores, up to 8, their rows of pixels within kWorkRowBytes.
        const unsigned cores = std::thread::hardware_concurrency();
        const auto fit = static_cast<unsigned>(std::min<std::size_t>(8, kWorkRowBytes / rowBytes_));
        workers_ = std::clamp<unsigned>(std::min(cores, fit), 1, 8);
        maxInFlight_ = workers_ + 2;
    }
    ~PngBands() { stopWorkers(); }
    PngBands(const PngBands&) = delete;
    PngBands& operator=(const PngBands&) = delete;

    // The signature, the header and the zlib stream's header. false when they cannot be written.
    bool start() {
        try {
            for (unsigned i = 0; i < workers_; ++i)
                threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // As many as started; with none, the bands are compressed as they are handed over.
        }
        static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        unsigned char header[13];
        putBig(header, static_cast<uint32_t>(columns_ * tilePixels_));
        putBig(header + 4, static_cast<uint32_t>(rows_ * tilePixels_));
        header[8] = 8;   // Bits a channel
        header[9] = 2;   // RGB
        header[10] = 0;  // Deflate
        header[11] = 0;  // Adaptive filtering, each row's filter byte 0 (none)
        header[12] = 0;  // Not interlaced
        static const unsigned char zlibHeader[] = {0x78, 0x01};  // 32 KB window, fastest
        return write(signature, sizeof signature) && chunk("IHDR", header, sizeof header) &&
               chunk("IDAT", zlibHeader, sizeof zlibHeader);
    }

    // The next row of cells, columns CellPicture bytes. false once the picture has failed.
    bool addCellRow(const unsigned char* cells) {
        if (!pending_) {
            pending_ = std::make_unique<Band>();
            pending_->firstCellRow = cellRows_;
            pending_->firstPixelRow = cellRows_ * tilePixels_;
        }
        pending_->cells.insert(pending_->cells.end(), cells, cells + columns_);
        ++cellRows_;
        const int64_t endPixelRow = cellRows_ * tilePixels_;
        // Bands of bandPixelRows_ pixel rows, each with the cell rows it draws from.
        while (endPixelRow - pending_->firstPixelRow >= bandPixelRows_ || cellRows_ == rows_) {
            const int64_t take = std::min(bandPixelRows_, endPixelRow - pending_->firstPixelRow);
            auto band = std::make_unique<Band>();
            band->firstCellRow = pending_->firstCellRow;
            band->firstPixelRow = pending_->firstPixelRow;
            band->pixelRows = take;
            const int64_t nextPixelRow = pending_->firstPixelRow + take;
            band->last = nextPixelRow == rows_ * tilePixels_;
            const int64_t usedCellRows = (nextPixelRow - 1) / tilePixels_ + 1 - band->firstCellRow;
            band->cells.assign(pending_->cells.begin(),
                               pending_->cells.begin() + usedCellRows * columns_);
            // What the next band still needs: from the cell row of its first pixel row.
            const int64_t keepFrom = nextPixelRow / tilePixels_;
            pending_->cells.erase(
                pending_->cells.begin(),
                pending_->cells.begin() + (keepFrom - pending_->firstCellRow) * columns_);
            pending_->firstCellRow = keepFrom;
            pending_->firstPixelRow = nextPixelRow;
            if (!submit(std::move(band)))
                return false;
            if (nextPixelRow == endPixelRow)
                break;
        }
        return true;
    }

    // After the last row: the bands written, the stream's checksum and the end. false on failure.
    bool finish() {
        while (!inFlight_.empty()) {
            if (!writeOldest())
                return false;
        }
        unsigned char adler[4];
        putBig(adler, static_cast<uint32_t>(adler_));
        return chunk("IDAT", adler, sizeof adler) && chunk("IEND", nullptr, 0);
    }

    // Gives up: the workers stop at their next row.
    void abandon() { stopWorkers(); }

    const std::string& error() const { return error_; }

private:
    static void putBig(unsigned char* out, uint32_t value) {
        out[0] = static_cast<unsigned char>(value >> 24);
        out[1] = static_cast<unsigned char>(value >> 16);
        out[2] = static_cast<unsigned char>(value >> 8);
        out[3] = static_cast<unsigned char>(value);
    }

    bool fail(const std::string& text) {
        if (error_.empty())
            error_ = text;
        return false;
    }

    bool write(const void* data, std::size_t size) {
        return file_->write(data, size) || fail("write failed");
    }

    // A chunk: its length, type, data and CRC-32 of type and data.
    bool chunk(const char* type, const unsigned char* data, std::size_t size) {
        unsigned char head[8];
        putBig(head, static_cast<uint32_t>(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (size > 0)
            crc = crc32_z(crc, data, size);
        unsigned char tail[4];
        putBig(tail, static_cast<uint32_t>(crc));
        return write(head, sizeof head) && (size == 0 || write(data, size)) &&
               write(tail, sizeof tail);
    }

    bool submit(std::unique_ptr<Band> band) {
        while (inFlight_.size() >= maxInFlight_) {
            if (!writeOldest())
                return false;
        }
        if (threads_.empty()) {
            z_stream z{};
            std::vector<unsigned char> row;
            bool ok = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
            try {
                row.resize(rowBytes_);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
            band->failed = !(ok && compress(band.get(), &z, &row));
            band->done = true;
            deflateEnd(&z);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!band->done)
            queue_.push_back(band.get());
        inFlight_.push_back(std::move(band));
        work_.notify_one();
        return true;
    }

    // Waits for the oldest band and writes it.
    bool writeOldest() {
        std::unique_ptr<Band> band;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return inFlight_.front()->done; });
            band = std::move(inFlight_.front());
            inFlight_.pop_front();
        }
        if (band->failed)
            return fail("out of memory while compressing the picture");
        adler_ = adler32_combine(adler_, band->adler, static_cast<z_off_t>(band->rawBytes));
        constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
        for (std::size_t at = 0; at < band->out.size(); at += kMaxChunk) {
            if (!chunk("IDAT", band->out.data() + at, std::min(kMaxChunk, band->out.size() - at)))
                return false;
        }
        return true;
    }

    // A worker: takes bands until told to quit. Where its row or zlib's state does not fit in
    // memory, each band it takes fails.
    void work() {
        std::vector<unsigned char> row;
        z_stream z{};
        bool ready = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        try {
            row.resize(rowBytes_);
        } catch (const std::bad_alloc&) {
            ready = false;
        }
        for (;;) {
            Band* band;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
                if (quit_)
                    break;
                band = queue_.front();
                queue_.pop_front();
            }
            const bool ok = ready && compress(band, &z, &row);
            std::lock_guard<std::mutex> lock(mutex_);
            band->failed = !ok;
            band->done = true;
            done_.notify_all();
        }
        deflateEnd(&z);
    }

    bool compress(Band* band, z_stream* z, std::vector<unsigned char>* row) {
        if (deflateReset(z) != Z_OK)
            return false;
        const std::size_t tileRowBytes = static_cast<std::size_t>(tilePixels_) * 3;
        const unsigned char* const pictures[] = {nullptr, tiles_.wall.data(),
                                                 tiles_.floor.data()};  // By CellPicture
        band->out.clear();
        z->next_out = nullptr;
        z->avail_out = 0;
        std::size_t used = 0;
        // More room for the compressed bytes: the drawn levels compress to some 4 %.
        const auto grow = [&] {
            used = band->out.size() - z->avail_out;
            band->out.resize(std::max<std::size_t>(band->out.size() * 2, std::size_t{1} << 16));
            z->next_out = band->out.data() + used;
            z->avail_out = static_cast<uInt>(band->out.size() - used);
        };
        for (int64_t i = 0; i < band->pixelRows; ++i) {
            if (quit_)
                return false;
            const int64_t pixelRow = band->firstPixelRow + i;
            const int64_t cellRow = pixelRow / tilePixels_ - band->firstCellRow;
            const int y = static_cast<int>(pixelRow % tilePixels_);
            const unsigned char* cells = band->cells.data() + cellRow * columns_;
            unsigned char* out = row->data();
            *out++ = 0;  // Filter: none
            for (int64_t c = 0; c < columns_; ++c, out += tileRowBytes) {
                if (const unsigned char* tile = pictures[cells[c]])
                    std::memcpy(out, tile + y * tileRowBytes, tileRowBytes);
                else
                    std::memset(out, 0, tileRowBytes);
            }
            band->adler = adler32_z(band->adler, row->data(), rowBytes_);
            z->next_in = row->data();
            z->avail_in = static_cast<uInt>(rowBytes_);
            const bool endOfBand = i + 1 == band->pixelRows;
            const int flush = !endOfBand ? Z_NO_FLUSH : band->last ? Z_FINISH : Z_SYNC_FLUSH;
            // Until the row is taken and, at the band's end, flushed with room to spare.
            for (;;) {
                if (z->avail_out == 0) {
                    try {
                        grow();
                    } catch (const std::bad_alloc&) {
                        return false;
                    }
                }
                const int status = deflate(z, flush);
                if (status == Z_STREAM_ERROR)
                    return false;
                if (z->avail_in == 0 && z->avail_out != 0 &&
                    (flush != Z_FINISH || status == Z_STREAM_END))
                    break;
            }
        }
        band->rawBytes = static_cast<uLong>(rowBytes_ * band->pixelRows);
        band->out.resize(band->out.size() - z->avail_out);
        return true;
    }

    void stopWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            work_.notify_all();
        }
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
    }

    ByteSink* file_;
    const TilePictures& tiles_;
    int tilePixels_;
    int64_t columns_;
    int64_t rows_;
    std::size_t rowBytes_ = 0;
    int64_t bandPixelRows_ = 1;
    unsigned workers_ = 1;
    std::size_t maxInFlight_ = 2;
    int64_t cellRows_ = 0;                        // Handed over so far
    std::unique_ptr<Band> pending_;               // The cell rows not yet all in bands
    std::deque<std::unique_ptr<Band>> inFlight_;  // Submitted, in the picture's order
    std::deque<Band*> queue_;                     // Waiting for a worker
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::atomic<bool> quit_{false};
    std::vector<std::thread> threads_;
    uLong adler_ = 1;  // Of the stream so far
    std::string error_;
};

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

// The second read: each tile into its cell as it comes, and each row of cells to the picture
// once a tile of a later row comes. Tiles come in order of their rows, so a row is never gone
// back to.
class DrawTiles final : public MapReadHandler {
public:
    DrawTiles(PngBands* png, int32_t mapWidth, int64_t rows, std::vector<unsigned char>* cells,
              const volatile std::sig_atomic_t* stop)
        : png_(png), mapWidth_(mapWidth), rows_(rows), cells_(cells), stop_(stop) {}

    void tile(std::string_view name) override {
        const MapCell cell = DMapTileCell(mapWidth_, tiles++);
        if (cell.row >= rows_)  // More tiles than the first read found
            return;
        while (row_ < cell.row)
            writeRow();
        (*cells_)[static_cast<std::size_t>(cell.column)] = cellPicture(name);
    }
    // The rows left, black where no tile came, and the end of the PNG.
    bool finish() {
        try {
            while (row_ < rows_)
                writeRow();
        } catch (const PictureStopped&) {
            return false;
        }
        return png_->finish();
    }
    int64_t tiles = 0;
    bool interrupted = false;

private:
    void writeRow() {
        if (stop_ && *stop_) {
            interrupted = true;
            throw PictureStopped{};
        }
        if (!png_->addCellRow(cells_->data()))
            throw PictureStopped{};
        std::memset(cells_->data(), kBlackCell, cells_->size());
        ++row_;
    }

    PngBands* png_;
    int32_t mapWidth_;
    int64_t rows_;
    std::vector<unsigned char>* cells_;
    const volatile std::sig_atomic_t* stop_;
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

    std::vector<unsigned char> cells;
    try {
        cells.resize(static_cast<std::size_t>(width / tilePixels), kBlackCell);
    } catch (const std::bad_alloc&) {
        *reason = "a row of " + std::to_string(width) + " pixels does not fit in memory";
        return RenderResult::NotWritten;
    }

    FileReplacement file;
    if (!file.open(pngPath)) {
        *reason = file.error();
        return RenderResult::NotWritten;
    }
    BufferedSink sink(&file);
    PngBands png(&sink, tiles, tilePixels, width / tilePixels, height / tilePixels);
    const auto failed = [&](const DrawTiles* draw) {
        png.abandon();
        *reason = draw && draw->interrupted ? "interrupted"
                  : sink.failed()           ? file.error()
                                            : png.error();
        return RenderResult::NotWritten;
    };
    if (!png.start())
        return failed(nullptr);

    // The map read again, and drawn as it is read.
    Map again;
    DrawTiles draw(&png, fields.width, height / tilePixels, &cells, options.stop);
    if (const std::optional<RenderResult> end = readMap(mapPath, &again, draw, reason)) {
        if (*end == RenderResult::NotWritten)
            return failed(&draw);
        png.abandon();
        return *end;
    }
    if (again.width != fields.width || draw.tiles != count.tiles) {
        png.abandon();
        *reason = "the file changed while it was read";
        return RenderResult::MapNotRead;
    }
    if (!draw.finish())
        return failed(&draw);
    if (!sink.flush() || !file.commit()) {
        *reason = file.error();
        return RenderResult::NotWritten;
    }
    return RenderResult::Written;
}

std::string DTileDrawerPath() {
    return DProgramBeside(kTileDrawer);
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
