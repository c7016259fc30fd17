// Benchmarks of the map reader, the map writer and the drawing of one frame, each beside a
// baseline that bounds what any implementation can reach on this machine:
//   BM_LoadMap       vs BM_CountLines  (read the file into memory and count its lines)
//   BM_LoadMapKind   vs BM_LoadBaseline (read the file, count its lines and build the same list
//                    of one string per tile), on scattered, random and uniform maps
//   BM_SaveMap       vs BM_CopyFile    (copy the file with the saver's durability steps)
//   BM_RenderFrame   on the whole map  vs the same map cut to the 32x32 tiles filling the screen
//   BM_RenderFrameScale0: a frame of a 10^7-tile map at scale 0 vs a frame of an empty map
//   BM_LoadPeakMemory: the peak memory of one load against the loaded map's own footprint.
//   BM_EditorFrame   a frame of the editor's own windows and drawing, in paint mode: the
//                    10^7-tile map fitted to the screen vs an empty map; zoomed in to 32-pixel
//                    cells vs the screen's cut of a map; fitted with 10^4 enemies on it vs
//                    fitted without, while the view pans (and still, for reference)
//   BM_Resize, BM_UndoResize: the 10^7-tile map's grid made narrower or wider, as one step
//   BM_PaintStroke, BM_UndoStroke, BM_RedoStroke: a 1,000-cell stroke on the 10^7-tile map
//   BM_FloodFillWhole: a fill of every cell of a 10^7-cell map of one name
//   BM_CopyRegion, BM_CutRegion, BM_PasteRegion: a 1000x1000 region of the 10^7-tile map
//   BM_PaletteFrame: a paint-mode frame with the tile palette open vs the same without it
//
// The maps are generated on first use into a temporary directory that is removed at exit.
// The accelerated renderer needs a display (DISPLAY set); without one its cases are skipped.

#include <benchmark/benchmark.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dravel.h"
#include "editHistory.h"
#include "editorState.h"
#include "editorWindows.h"
#include "file.h"
#include "map.h"
#include "mapDraw.h"
#include "mapOverview.h"
#include "mapRegion.h"
#include "paint.h"
#include "recovery.h"
#include "tilePalette.h"
#include "view.h"

namespace {

//-----------------------------------------------------------------------------
// Generated maps
//-----------------------------------------------------------------------------

// Square maps of about 10^3, 10^4, 10^5, 10^6 and 10^7 tiles.
constexpr int64_t kTiles3 = 32 * 32;
constexpr int64_t kTiles4 = 100 * 100;
constexpr int64_t kTiles5 = 316 * 316;
constexpr int64_t kTiles6 = 1000 * 1000;
constexpr int64_t kTiles7 = 3163 * 3163;
constexpr int64_t kScreen = 1000;  // Side of the render target, in pixels
constexpr int64_t kCutSide = 32;   // Tiles of 32 pixels covering kScreen at scale 1

std::string gDir;  // The temporary directory holding every file the benchmarks use

int64_t sideOf(int64_t tiles) {
    return std::llround(std::sqrt(static_cast<double>(tiles)));
}

// How the generated maps lay out their walls and floors.
enum class Layout {
    Scattered,  // Walls on the border and a fixed scatter of about one cell in seven inside
    Random,     // Each cell a wall or a floor by a fair coin, so no branch can guess the next
    Uniform,    // Floor everywhere
};
const char* const kLayoutNames[] = {"scattered", "random", "uniform"};

std::string mapPath(int64_t tiles, Layout layout) {
    std::string path = gDir + "/map_" + std::to_string(tiles);
    if (layout != Layout::Scattered)
        path += std::string("_") + kLayoutNames[static_cast<int>(layout)];
    return path + ".map";
}

bool isWall(Layout layout, int64_t side, int64_t row, int64_t col) {
    if (layout == Layout::Uniform)
        return false;
    if (layout == Layout::Scattered && (row == 0 || col == 0 || row == side - 1 || col == side - 1))
        return true;
    uint64_t h = static_cast<uint64_t>(row) * 0x9E3779B97F4A7C15u ^
                 static_cast<uint64_t>(col) * 0xC2B2AE3D27D4EB4Fu;
    h ^= h >> 29;
    if (layout == Layout::Scattered)
        return h % 7 == 0;
    h *= 0xBF58476D1CE4E5B9u;
    return (h >> 63) != 0;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// The path of the generated map with that many tiles, written on first use.
const std::string& mapFile(int64_t tiles, Layout layout = Layout::Scattered) {
    static std::map<std::pair<int64_t, Layout>, std::string> files;
    auto found = files.find({tiles, layout});
    if (found != files.end())
        return found->second;

    const int64_t side = sideOf(tiles);
    std::string text = "MAPNAME bench_" + std::to_string(tiles) + "\nMAPVERS 1\nMAPAUTH dravel\n";
    text += "MAPSIZE " + std::to_string(side) + "x" + std::to_string(side) + "\n";
    text += "MAPSCAL 1x1\nMAP\n";
    text.reserve(text.size() + static_cast<std::size_t>(tiles) * 11 + 256);
    for (int64_t r = 0; r < side; ++r) {
        for (int64_t c = 0; c < side; ++c)
            text += isWall(layout, side, r, c) ? "TILE WALL\n" : "TILE FLOOR\n";
    }
    text += "ENEMYS\nENEMY goblin\nENEMY skeleton\nENEMY bat\nENEMY goblin\nENDMAP\n";

    const std::string path = mapPath(tiles, layout);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAll(fd, text.data(), text.size()) || close(fd) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    return files.emplace(std::pair{tiles, layout}, path).first->second;
}

// The generated map with that many tiles, loaded on first use and kept for the process (the
// editor's benchmarks borrow it and give it back).
Map& loadedMap(int64_t tiles) {
    static std::map<int64_t, Map> maps;
    auto found = maps.find(tiles);
    if (found == maps.end())
        found = maps.emplace(tiles, DLoadMapFromFile(mapFile(tiles))).first;
    return found->second;
}

// The top-left kCutSide x kCutSide tiles of the 10^6-tile map: what one screen shows of it.
Map& screenCut() {
    static Map cut = [] {
        const Map& full = loadedMap(kTiles6);
        Map m;
        m.name = full.name;
        m.version = full.version;
        m.author = full.author;
        m.width = m.height = static_cast<int32_t>(kCutSide);
        m.scaleX = m.scaleY = 1;
        m.enemies = full.enemies;
        for (int64_t r = 0; r < kCutSide; ++r) {
            for (int64_t c = 0; c < kCutSide; ++c)
                m.tiles.push_back(full.tiles[r * full.width + c]);
        }
        return m;
    }();
    return cut;
}

int64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

//-----------------------------------------------------------------------------
// Reading and writing
//-----------------------------------------------------------------------------

using Buffer = FileBytes;

// Reads a file with the map reader's own file reading.
bool readFile(const std::string& path, Buffer* out) {
    std::string reason;
    return DReadWholeFile(path, out, &reason) == ReadOutcome::Complete;
}

bool replaceWith(const std::string& path, const Buffer& bytes, bool sync) {
    std::string temp = gDir + "/.copy.XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes.data.get(), bytes.size) && (!sync || fsync(fd) == 0);
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// Loads the map at path in every iteration; it must have that many tiles.
void loadEachIteration(benchmark::State& bench, const std::string& path, int64_t tiles) {
    for (auto _ : bench) {
        Map map = DLoadMapFromFile(path);
        benchmark::DoNotOptimize(map.tiles.data());
        if (static_cast<int64_t>(map.tiles.size()) != tiles) {
            bench.SkipWithError("the loaded map has the wrong number of tiles");
            break;
        }
        bench.PauseTiming();  // Releasing the map is not part of loading it
        map = Map();
        bench.ResumeTiming();
    }
    bench.SetBytesProcessed(bench.iterations() * fileSize(path));
    bench.SetItemsProcessed(bench.iterations() * tiles);
}

void BM_LoadMap(benchmark::State& bench) {
    loadEachIteration(bench, mapFile(bench.range(0)), bench.range(0));
}

void BM_CountLines(benchmark::State& bench) {
    const int64_t tiles = bench.range(0);
    const std::string& path = mapFile(tiles);
    for (auto _ : bench) {
        Buffer bytes;
        if (!readFile(path, &bytes)) {
            bench.SkipWithError("cannot read the map file");
            break;
        }
        const auto lines = std::count(bytes.data.get(), bytes.data.get() + bytes.size, '\n');
        benchmark::DoNotOptimize(lines);
    }
    bench.SetBytesProcessed(bench.iterations() * fileSize(path));
    bench.SetItemsProcessed(bench.iterations() * tiles);
}

// Loading the 10^6-tile map of a layout, beside BM_LoadBaseline on the same file.
void BM_LoadMapKind(benchmark::State& bench, Layout layout) {
    loadEachIteration(bench, mapFile(kTiles6, layout), kTiles6);
}

// The floor for a reader that hands out one string per tile: read the file, count its lines,
// reserve that many strings and build one from each "TILE " line.
void BM_LoadBaseline(benchmark::State& bench, Layout layout) {
    const std::string& path = mapFile(kTiles6, layout);
    for (auto _ : bench) {
        std::vector<std::string> tiles;
        {
            Buffer bytes;
            if (!readFile(path, &bytes)) {
                bench.SkipWithError("cannot read the map file");
                break;
            }
            const char* p = bytes.data.get();
            const char* const end = p + bytes.size;
            tiles.reserve(static_cast<std::size_t>(std::count(p, end, '\n')));
            while (p < end) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
                const char* lineEnd = nl ? nl : end;
                if (lineEnd - p >= 5 && std::memcmp(p, "TILE ", 5) == 0)
                    tiles.emplace_back(p + 5, lineEnd);
                p = lineEnd + 1;
            }
        }
        benchmark::DoNotOptimize(tiles.data());
        if (static_cast<int64_t>(tiles.size()) != kTiles6) {
            bench.SkipWithError("the baseline found the wrong number of tiles");
            break;
        }
        bench.PauseTiming();
        tiles = {};
        bench.ResumeTiming();
    }
    bench.SetBytesProcessed(bench.iterations() * fileSize(path));
}

void registerLoadBenchmarks() {
    for (const Layout layout : {Layout::Scattered, Layout::Random, Layout::Uniform}) {
        const std::string name = kLayoutNames[static_cast<int>(layout)];
        // A ratio limit of 1.1 needs more than the default half second a side to be steady.
        benchmark::RegisterBenchmark(("BM_LoadMapKind/" + name).c_str(), BM_LoadMapKind, layout)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_LoadBaseline/" + name).c_str(), BM_LoadBaseline, layout)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->UseRealTime();
    }
}

void BM_SaveMap(benchmark::State& bench) {
    const int64_t tiles = bench.range(0);
    const Map& map = loadedMap(tiles);
    const std::string path = gDir + "/save_" + std::to_string(tiles) + ".map";
    for (auto _ : bench) {
        if (!DSaveMapToFile(&map, path)) {
            bench.SkipWithError("DSaveMapToFile failed");
            break;
        }
    }
    bench.SetBytesProcessed(bench.iterations() * fileSize(path));
    bench.SetItemsProcessed(bench.iterations() * tiles);
}

void copyFile(benchmark::State& bench, bool sync) {
    const int64_t tiles = bench.range(0);
    const std::string& source = mapFile(tiles);
    const std::string path = gDir + "/copy_" + std::to_string(tiles) + ".map";
    for (auto _ : bench) {
        Buffer bytes;
        if (!readFile(source, &bytes) || !replaceWith(path, bytes, sync)) {
            bench.SkipWithError("copying the map file failed");
            break;
        }
    }
    bench.SetBytesProcessed(bench.iterations() * fileSize(source));
    bench.SetItemsProcessed(bench.iterations() * tiles);
}

void BM_CopyFile(benchmark::State& bench) {
    copyFile(bench, true);
}

void BM_CopyFileNoSync(benchmark::State& bench) {
    copyFile(bench, false);
}

//-----------------------------------------------------------------------------
// Peak memory of a load
//-----------------------------------------------------------------------------

struct PeakReport {
    int64_t peakBytes = 0;  // Growth of the peak resident set while loading
    int64_t mapBytes = 0;   // DMapMemoryBytes of the loaded map
};

constexpr const char* kPeakChildFlag = "--measure-load-peak";

// The peak resident set of this process image (VmHWM), in bytes. Unlike getrusage's ru_maxrss it
// does not carry over the peak of the image that was replaced by exec.
long long peakResidentBytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    long long kib = -1;
    char line[256];
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1)
            break;
    }
    if (status)
        std::fclose(status);
    return kib * 1024;
}

// The measuring child's work: loads the map and prints "<peak growth> <footprint>" in bytes.
int measureLoadPeakChild(const char* path) {
    const long long before = peakResidentBytes();
    const Map map = DLoadMapFromFile(path);
    const long long after = peakResidentBytes();
    if (before < 0 || after < 0)
        return 1;
    std::printf("%lld %lld\n", after - before, static_cast<long long>(DMapMemoryBytes(map)));
    return 0;
}

// Loads the map in a fresh child process (fork, then exec of this program), so that neither the
// memory this process has already touched nor its allocator's state hides part of the peak.
bool measureLoadPeak(const std::string& path, PeakReport* report) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl("/proc/self/exe", "dravel_bench", kPeakChildFlag, path.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    FILE* output = fdopen(fds[0], "r");
    long long peak = 0;
    long long mapBytes = 0;
    const bool read = output && std::fscanf(output, "%lld %lld", &peak, &mapBytes) == 2;
    if (output)
        std::fclose(output);
    else
        close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *report = PeakReport{peak, mapBytes};
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_LoadPeakMemory(benchmark::State& bench) {
    const std::string& path = mapFile(bench.range(0));
    PeakReport report;
    for (auto _ : bench) {
        if (!measureLoadPeak(path, &report)) {
            bench.SkipWithError("the measuring child process failed");
            break;
        }
    }
    bench.counters["peak_bytes"] = static_cast<double>(report.peakBytes);
    bench.counters["map_bytes"] = static_cast<double>(report.mapBytes);
    bench.counters["ratio"] =
        report.mapBytes > 0 ? static_cast<double>(report.peakBytes) / report.mapBytes : 0.0;
}

//-----------------------------------------------------------------------------
// Drawing a frame
//-----------------------------------------------------------------------------

enum class Mode { Software, Accelerated };

// One renderer with the two tile textures registered for it.
struct RenderContext {
    SDL_Window* window = nullptr;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::vector<DravelTexture> textures;
    std::string name;  // The renderer's name, for the benchmark's label
};

std::map<Mode, RenderContext> gContexts;

SDL_Texture* solidTexture(SDL_Renderer* renderer, Uint32 argb) {
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 32, 32);
    if (texture) {
        const std::vector<Uint32> pixels(32 * 32, argb);
        SDL_UpdateTexture(texture, nullptr, pixels.data(), 32 * sizeof(Uint32));
    }
    return texture;
}

// The OpenGL driver behind an OpenGL renderer (its context is current once it is created).
std::string glRendererName() {
    using GetString = const unsigned char* (*)(unsigned);
    const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(0x1F01) : nullptr;  // GL_RENDERER
    return name ? reinterpret_cast<const char*>(name) : "";
}

// The context of a mode, created on first use; null with the reason when it cannot be had.
RenderContext* contextFor(Mode mode, std::string* why) {
    auto found = gContexts.find(mode);
    if (found != gContexts.end())
        return &found->second;

    RenderContext c;
    if (mode == Mode::Software) {
        c.surface = SDL_CreateRGBSurfaceWithFormat(0, kScreen, kScreen, 32, SDL_PIXELFORMAT_RGB888);
        c.renderer = c.surface ? SDL_CreateSoftwareRenderer(c.surface) : nullptr;
    } else {
        if (!std::getenv("DISPLAY")) {
            *why = "no display: DISPLAY is not set (run under xvfb-run -a)";
            return nullptr;
        }
        SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            *why = std::string("SDL_InitSubSystem: ") + SDL_GetError();
            return nullptr;
        }
        c.window = SDL_CreateWindow("dravel_bench", SDL_WINDOWPOS_UNDEFINED,
                                    SDL_WINDOWPOS_UNDEFINED, kScreen, kScreen, SDL_WINDOW_SHOWN);
        c.renderer =
            c.window ? SDL_CreateRenderer(c.window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    }
    if (!c.renderer) {
        *why = std::string("no renderer: ") + SDL_GetError();
        if (c.window)
            SDL_DestroyWindow(c.window);
        if (c.surface)
            SDL_FreeSurface(c.surface);
        return nullptr;
    }
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(c.renderer, &info) == 0) {
        c.name = info.name;
        if (c.name.rfind("opengl", 0) == 0)
            c.name += " (" + glRendererName() + ")";
    }
    c.textures.push_back(DravelTexture{solidTexture(c.renderer, 0xFF8A3B2E)});  // 0: wall
    c.textures.push_back(DravelTexture{solidTexture(c.renderer, 0xFF5E7D4A)});  // 1: floor
    return &gContexts.emplace(mode, std::move(c)).first->second;
}

void releaseContexts() {
    for (auto& [mode, c] : gContexts) {
        for (DravelTexture& t : c.textures)
            SDL_DestroyTexture(t.texture);
        SDL_DestroyRenderer(c.renderer);
        if (c.window)
            SDL_DestroyWindow(c.window);
        if (c.surface)
            SDL_FreeSurface(c.surface);
    }
    gContexts.clear();
    state.renderer = nullptr;
    state.textures.clear();
}

// One frame: clear, draw the map, read one pixel back (which waits for every queued draw to be
// carried out), present.
void drawFrame(const Map& map, bool everyTile) {
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
    SDL_RenderClear(state.renderer);
    if (everyTile)
        DRenderMapEveryTile(&map);
    else
        DRenderMap(&map);
    Uint32 pixel = 0;
    const SDL_Rect one{0, 0, 1, 1};
    SDL_RenderReadPixels(state.renderer, &one, SDL_PIXELFORMAT_ARGB8888, &pixel, sizeof pixel);
    benchmark::DoNotOptimize(pixel);
    SDL_RenderPresent(state.renderer);
}

// tiles == kCutSide * kCutSide draws the screen-sized cut of the 10^6-tile map, tiles == 0 an
// empty map. scale is the renderer's scale: 0 is that of a map without "MAPSCAL".
void BM_RenderFrame(benchmark::State& bench, Mode mode, int64_t tiles, bool everyTile,
                    float scale) {
    std::string why;
    RenderContext* c = contextFor(mode, &why);
    if (!c) {
        bench.SkipWithError(why.c_str());
        return;
    }
    static const Map empty;
    const Map& map = tiles == 0                     ? empty
                     : tiles == kCutSide * kCutSide ? screenCut()
                                                    : loadedMap(tiles);
    state.renderer = c->renderer;
    state.textures = c->textures;
    SDL_RenderSetScale(c->renderer, 1.0f, 1.0f);
    SDL_RenderSetViewport(c->renderer, nullptr);
    SDL_RenderSetScale(c->renderer, scale, scale);
    drawFrame(map, everyTile);  // Warm up: textures uploaded, buffers grown
    for (auto _ : bench)
        drawFrame(map, everyTile);
    bench.counters["map_tiles"] = static_cast<double>(map.tiles.size());
    bench.SetLabel(c->name);
}

void registerRenderBenchmarks() {
    const std::pair<Mode, const char*> modes[] = {{Mode::Software, "software"},
                                                  {Mode::Accelerated, "accelerated"}};
    for (const auto& [mode, modeName] : modes) {
        for (const int64_t tiles : {kCutSide * kCutSide, kTiles6, kTiles7}) {
            const std::string name =
                std::string("BM_RenderFrame/") + modeName + "/" + std::to_string(tiles);
            benchmark::RegisterBenchmark(name.c_str(), BM_RenderFrame, mode, tiles, false, 1.0f)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        const std::string name =
            std::string("BM_RenderFrameEveryTile/") + modeName + "/" + std::to_string(kTiles6);
        benchmark::RegisterBenchmark(name.c_str(), BM_RenderFrame, mode, kTiles6, true, 1.0f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // A map without "MAPSCAL" draws at scale 0, where nothing can show.
        for (const int64_t tiles : {int64_t{0}, kTiles7}) {
            const std::string noScale =
                std::string("BM_RenderFrameScale0/") + modeName + "/" + std::to_string(tiles);
            benchmark::RegisterBenchmark(noScale.c_str(), BM_RenderFrame, mode, tiles, false, 0.0f)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

//-----------------------------------------------------------------------------
// The editor's paint mode
//-----------------------------------------------------------------------------

// A Dear ImGui context drawing through one renderer, as the editor's.
std::map<Mode, ImGuiContext*> gUis;

void uiFor(Mode mode, RenderContext* c) {
    auto found = gUis.find(mode);
    if (found != gUis.end()) {
        ImGui::SetCurrentContext(found->second);
        return;
    }
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);  // A second context is not made the current one
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(static_cast<float>(kScreen), static_cast<float>(kScreen));
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::StyleColorsLight();
    ImGui_ImplSDLRenderer_Init(c->renderer);
    gUis.emplace(mode, context);
}

void releaseUis() {
    for (auto& [mode, context] : gUis) {
        ImGui::SetCurrentContext(context);
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui::DestroyContext(context);
    }
    gUis.clear();
}

// NoMap: an empty map loaded (what a path that cannot be read gives), so that the frame is the
// editor's windows in paint mode alone.
enum class EditorView { NoMap, Fitted, ZoomedIn, Cut };

// count enemies on cells spread over a map's grid.
std::vector<std::string> enemiesOn(const Map& map, int64_t count) {
    std::vector<std::string> enemies;
    for (int64_t k = 0; k < count; ++k) {
        const uint64_t h = static_cast<uint64_t>(k + 1) * 0x9E3779B97F4A7C15u;
        enemies.push_back("imp_" + std::to_string(h % map.width) + "_" +
                          std::to_string((h >> 32) % map.height));
    }
    return enemies;
}

// One frame of the editor as its main loop makes it: its windows, then its drawing, which
// presents; then a pixel read back, which waits for every queued draw to be carried out.
void editorFrame(Editor* ed) {
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui::NewFrame();
    DEditorWindows(ed);
    ImGui::Render();
    DDrawEditorFrame(ed);
    Uint32 pixel = 0;
    const SDL_Rect one{0, 0, 1, 1};
    SDL_RenderReadPixels(state.renderer, &one, SDL_PIXELFORMAT_ARGB8888, &pixel, sizeof pixel);
    benchmark::DoNotOptimize(pixel);
}

// The editor in paint mode on a map, with enemies on it, the pointer on a cell left of the UI
// windows. moving: the view a pixel to one side, then back, every frame, as while panning.
void BM_EditorFrame(benchmark::State& bench, Mode mode, EditorView which, int64_t enemies,
                    bool moving) {
    std::string why;
    RenderContext* c = contextFor(mode, &why);
    if (!c) {
        bench.SkipWithError(why.c_str());
        return;
    }
    state.renderer = c->renderer;
    state.textures = c->textures;
    SDL_RenderSetViewport(c->renderer, nullptr);
    SDL_RenderSetScale(c->renderer, 1.0f, 1.0f);
    uiFor(mode, c);
    // The map is lent to the editor for the benchmark, not copied: 10^7 tiles are 320 MB.
    static Map empty;
    Map& lent = which == EditorView::NoMap ? empty
                : which == EditorView::Cut ? screenCut()
                                           : loadedMap(kTiles7);
    auto ed = std::make_unique<Editor>();  // Its overview's textures go before the renderer
    ed->levelPath = "maps/bench.map";
    std::swap(ed->map, lent);
    std::vector<std::string> ownEnemies = std::move(ed->map.enemies);
    ed->map.enemies = enemiesOn(ed->map, enemies);
    ed->mapLoaded = true;
    ed->paintMode = true;
    ed->message = "Saved to maps/bench.map";
    const PaintGrid grid = DPaintGrid(ed->map);
    ed->view = which == EditorView::Fitted ? DViewFit(grid.columns, grid.rows, kScreen, kScreen)
                                           : PaintView{};
    ed->pointerInWindow = true;
    ed->pointerX = ed->pointerY = 100;
    editorFrame(ed.get());  // Warm up: the overview built, the UI's font uploaded, markers found
    double step = 1.0;
    for (auto _ : bench) {
        if (moving) {
            ed->view = DViewPan(ed->view, step, 0.0);
            step = -step;
        }
        editorFrame(ed.get());
    }
    bench.counters["cell_pixels"] = DViewCellSize(ed->view);
    bench.counters["markers"] = static_cast<double>(ed->markers.placed().size());
    bench.SetLabel(c->name);
    ed->map.enemies = std::move(ownEnemies);
    std::swap(ed->map, lent);
}

// A stroke of 1,000 cells across the 10^7-tile map, as one step of the history.
struct StrokeFixture {
    Map map = loadedMap(kTiles7);
    EditHistory history;
    bool wall = true;

    void stroke() {
        PaintChange change(map, wall ? "WALL" : "FLOOR");
        wall = !wall;
        // Five pointer positions, 1,000 cells between the first and the last.
        const MapCell points[] = {{100, 100}, {350, 180}, {600, 90}, {850, 300}, {1099, 120}};
        for (std::size_t k = 1; k < std::size(points); ++k)
            DPaintLine(&map, &change, DPaintGrid(map), points[k - 1], points[k]);
        history.paint(map, std::move(change), false);
    }
};

StrokeFixture& strokeFixture() {
    static StrokeFixture fixture;
    return fixture;
}

void BM_PaintStroke(benchmark::State& bench) {
    StrokeFixture& f = strokeFixture();
    for (auto _ : bench)
        f.stroke();
    std::string what;
    f.history.undo(&f.map, &what);  // Leaves the last stroke to redo
    f.history.redo(&f.map, &what);
    bench.SetLabel(what);
}

// Undoes (or redoes) the newest stroke, timing only that half of each round.
void undoRedo(benchmark::State& bench, bool timeUndo) {
    StrokeFixture& f = strokeFixture();
    if (f.history.undoCount() == 0)
        f.stroke();
    std::string what;
    for (auto _ : bench) {
        const auto begin = std::chrono::steady_clock::now();
        f.history.undo(&f.map, &what);
        const auto middle = std::chrono::steady_clock::now();
        f.history.redo(&f.map, &what);
        const auto end = std::chrono::steady_clock::now();
        bench.SetIterationTime(
            std::chrono::duration<double>(timeUndo ? middle - begin : end - middle).count());
    }
    bench.SetLabel(what);
}

void BM_UndoStroke(benchmark::State& bench) {
    undoRedo(bench, true);
}

void BM_RedoStroke(benchmark::State& bench) {
    undoRedo(bench, false);
}

void BM_FloodFillWhole(benchmark::State& bench) {
    const int64_t side = sideOf(kTiles7);
    Map map;
    map.width = map.height = static_cast<int32_t>(side);
    map.tiles.assign(static_cast<std::size_t>(side * side), "FLOOR");
    bool wall = true;
    std::size_t changeBytes = 0;
    int64_t changed = 0;
    for (auto _ : bench) {
        PaintChange change(map, wall ? "WALL" : "FLOOR");
        wall = !wall;
        changed = DFloodFill(&map, &change, DPaintGrid(map), MapCell{side / 2, side / 2});
        change.finish(map);
        changeBytes = change.memoryBytes();
        if (changed != side * side) {
            bench.SkipWithError("the fill missed cells");
            break;
        }
        bench.PauseTiming();  // Releasing the change is not part of the fill
        change = PaintChange();
        bench.ResumeTiming();
    }
    bench.counters["cells"] = static_cast<double>(changed);
    bench.counters["bytes_per_cell"] = changed ? static_cast<double>(changeBytes) / changed : 0;
}

// The 10^7-tile map's grid resized to side x side cells as one step of the history, and the
// step undone, each round; times the resize or the undo. Every tile moves to a new index.
void BM_Resize(benchmark::State& bench, int32_t side, bool timeUndo) {
    StrokeFixture& f = strokeFixture();  // Its map and history, shared with the strokes
    RoomOptions to;
    to.name = f.map.name;
    to.author = f.map.author;
    to.version = f.map.version;
    to.scaleX = f.map.scaleX;
    to.scaleY = f.map.scaleY;
    to.width = to.height = side;
    std::string what;
    std::size_t kept = 0;
    for (auto _ : bench) {
        const auto begin = std::chrono::steady_clock::now();
        if (!f.history.properties(&f.map, to)) {
            bench.SkipWithError("the resize changed nothing");
            break;
        }
        const auto middle = std::chrono::steady_clock::now();
        kept = f.history.otherBytes();
        f.history.undo(&f.map, &what);
        const auto end = std::chrono::steady_clock::now();
        bench.SetIterationTime(
            std::chrono::duration<double>(timeUndo ? end - middle : middle - begin).count());
    }
    bench.counters["step_bytes"] = static_cast<double>(kept);
    bench.SetLabel(what);
}

void registerPaintBenchmarks() {
    const std::pair<Mode, const char*> modes[] = {{Mode::Software, "software"},
                                                  {Mode::Accelerated, "accelerated"}};
    const std::pair<EditorView, const char*> views[] = {{EditorView::NoMap, "no_map"},
                                                        {EditorView::Fitted, "fitted"},
                                                        {EditorView::ZoomedIn, "zoomed_in"},
                                                        {EditorView::Cut, "cut"}};
    for (const auto& [mode, modeName] : modes) {
        for (const auto& [view, viewName] : views) {
            const std::string name = std::string("BM_EditorFrame/") + modeName + "/" + viewName;
            benchmark::RegisterBenchmark(name.c_str(), BM_EditorFrame, mode, view, int64_t{0},
                                         false)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        // 10^4 enemies on the fitted map, still and while panning, and no enemies while panning.
        for (const auto& [suffix, enemies, moving] :
             {std::tuple{"fitted_enemies", int64_t{10000}, false},
              {"fitted_enemies_panning", int64_t{10000}, true},
              {"fitted_panning", int64_t{0}, true}}) {
            const std::string name = std::string("BM_EditorFrame/") + modeName + "/" + suffix;
            benchmark::RegisterBenchmark(name.c_str(), BM_EditorFrame, mode, EditorView::Fitted,
                                         enemies, moving)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("BM_PaintStroke", BM_PaintStroke)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_UndoStroke", BM_UndoStroke)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_RedoStroke", BM_RedoStroke)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_FloodFillWhole", BM_FloodFillWhole)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(4);
    for (const auto& [shape, side] : {std::pair{"narrower", int32_t{3000}}, {"wider", 3300}}) {
        for (const bool timeUndo : {false, true}) {
            const std::string name =
                std::string(timeUndo ? "BM_UndoResize/" : "BM_Resize/") + shape;
            benchmark::RegisterBenchmark(name.c_str(), BM_Resize, side, timeUndo)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(3);
        }
    }
}

//-----------------------------------------------------------------------------
// [SECTION] The recovery record
//-----------------------------------------------------------------------------
// A step of the history on a 10^7-tile map with the recovery record kept or not: "off" times
// the step alone, "on" the step with the record noting its cells, "on_appended" that and the
// frame's update that appends them (a frame at most twice a second does that, whatever the
// steps since). The map is uniform, so that a fill reaches every cell.

struct RecoveryFixture {
    Map map;
    EditHistory history;
    RecoveryRecord record;
    uint64_t now = 0;
    bool wall = true;

    RecoveryFixture() {
        const int64_t side = sideOf(kTiles7);
        Map loaded;
        loaded.width = loaded.height = static_cast<int32_t>(side);
        loaded.tiles.assign(static_cast<std::size_t>(side * side), "FLOOR");
        history.load(&map, std::move(loaded), gDir + "/recovered.map");
        record.start(gDir + "/state/dravel", gDir, false);
    }
    const char* nextName() {
        wall = !wall;
        return wall ? "FLOOR" : "WALL";
    }
    void stroke() {  // As StrokeFixture's: 1,000 cells between five pointer positions
        PaintChange change(map, nextName());
        const MapCell points[] = {{100, 100}, {350, 180}, {600, 90}, {850, 300}, {1099, 120}};
        for (std::size_t k = 1; k < std::size(points); ++k)
            DPaintLine(&map, &change, DPaintGrid(map), points[k - 1], points[k]);
        history.paint(map, std::move(change), false);
    }
    int64_t fill() {
        PaintChange change(map, nextName());
        const int64_t cells =
            DFloodFill(&map, &change, DPaintGrid(map), MapCell{map.width / 2, map.width / 2});
        history.paint(map, std::move(change), true);
        return cells;
    }
    void frame(uint64_t ms = RecoveryRecord::kAppendEveryMs) {
        now += ms;
        record.update(map, history, now, false);
    }
};

RecoveryFixture& recoveryFixture() {
    static RecoveryFixture fixture;
    return fixture;
}

void BM_RecoveryStep(benchmark::State& bench, bool fill, bool on, bool appended) {
    RecoveryFixture& f = recoveryFixture();
    f.history.observe(on ? &f.record : nullptr);
    if (on) {  // A record begun, its snapshot written whole
        while (!f.history.unsaved())
            f.stroke();  // A stroke of the name its cells hold already is no step
        for (int frames = 0; access(f.record.path().c_str(), F_OK) != 0; ++frames) {
            std::string problem;
            if (f.record.takeProblem(&problem) || frames == 1000) {
                bench.SkipWithError(frames == 1000 ? "no record after 1000 frames"
                                                   : problem.c_str());
                f.history.observe(nullptr);
                return;
            }
            f.frame();
        }
    }
    int64_t filled = 0;
    for (auto _ : bench) {
        const auto begin = std::chrono::steady_clock::now();
        if (fill) {
            filled = f.fill();  // After the first, every cell: the map is uniform again
        } else {
            f.stroke();
        }
        if (appended)
            f.frame();
        const auto end = std::chrono::steady_clock::now();
        bench.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        if (on && !appended) {
            bench.PauseTiming();
            f.frame();
            bench.ResumeTiming();
        }
    }
    std::string problem;
    if (f.record.takeProblem(&problem))
        bench.SkipWithError(problem.c_str());
    struct stat st {};
    bench.counters["record_bytes"] =
        on && stat(f.record.path().c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
    if (fill)
        bench.counters["cells"] = static_cast<double>(filled);
    f.history.observe(nullptr);
}

// The frames of the snapshot that begins a record of the 10^7-tile map of 3163 x 3163 tiles
// of two names in turn (a run per tile, the worst case), 60 a second: the longest one.
void BM_RecoverySnapshotFrame(benchmark::State& bench) {
    RecoveryFixture& f = recoveryFixture();
    for (std::size_t k = 0; k < f.map.tiles.size(); ++k)
        f.map.tiles[k] = k % 2 ? "WALL" : "FLOOR";  // Untimed, behind the history's back
    f.history.observe(&f.record);
    double longest = 0;
    int frames = 0;
    for (auto _ : bench) {
        f.history.saved(gDir + "/recovered.map");
        f.frame();  // Removes the record
        f.stroke();
        frames = 0;
        longest = 0;
        do {
            const auto begin = std::chrono::steady_clock::now();
            f.frame(16);  // At 60 frames a second
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            longest = std::max(longest, took);
            ++frames;
        } while (access(f.record.path().c_str(), F_OK) != 0 && frames < 1000);
        bench.SetIterationTime(longest);
    }
    bench.counters["frames"] = frames;
    f.history.observe(nullptr);
    for (std::string& tile : f.map.tiles)
        tile = "FLOOR";  // Uniform again for the fills, as untimed
    f.history.saved(gDir + "/recovered.map");
    f.frame();  // Removes the record
}

void registerRecoveryBenchmarks() {
    for (const auto& [step, fill] : {std::pair{"stroke", false}, {"fill", true}}) {
        for (const auto& [record, on, appended] :
             {std::tuple{"off", false, false}, {"on", true, false}, {"on_appended", true, true}}) {
            const std::string name = std::string("BM_RecoveryStep/") + step + "/" + record;
            auto* b =
                benchmark::RegisterBenchmark(name.c_str(), BM_RecoveryStep, fill, on, appended)
                    ->UseManualTime();
            if (fill) {
                b->Unit(benchmark::kMillisecond)->Iterations(6);
            } else {
                b->Unit(benchmark::kMicrosecond);
            }
        }
    }
    benchmark::RegisterBenchmark("BM_RecoverySnapshotFrame", BM_RecoverySnapshotFrame)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(2);
}

//-----------------------------------------------------------------------------
// Paint mode's design tools: copy, cut and paste of a region, the tile palette
//-----------------------------------------------------------------------------

constexpr int64_t kRegionSide = 1000;  // The region copied, cut and pasted: 10^6 cells

// The 10^7-tile map with the region at (100, 100) painted in rows of LAVA and DOOR, so that its
// cells differ from those of any other place of the map: its own copy, with a history.
struct RegionFixture {
    Map map = loadedMap(kTiles7);
    EditHistory history;
    CellRect region{MapCell{100, 100}, kRegionSide, kRegionSide};
    MapCell pasteAt{1500, 1500};

    RegionFixture() {
        const PaintGrid grid = DPaintGrid(map);
        for (int64_t r = 0; r < kRegionSide; ++r) {
            for (int64_t c = 0; c < kRegionSide; ++c)
                map.tiles[DCellIndex(grid, MapCell{100 + c, 100 + r})] = r % 2 ? "LAVA" : "DOOR";
        }
    }
};

RegionFixture& regionFixture() {
    static RegionFixture fixture;
    return fixture;
}

// Ctrl+C: the region's text as the clipboard takes it.
void BM_CopyRegion(benchmark::State& bench) {
    RegionFixture& f = regionFixture();
    std::size_t bytes = 0;
    for (auto _ : bench) {
        std::size_t enemies = 0;
        const std::string text = DRegionText(f.map, f.region, &enemies);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    bench.counters["text_bytes"] = static_cast<double>(bytes);
}

// Ctrl+X: the text, then the cells erased and the enemies on them removed as one step; the undo
// that follows each round is not timed.
void BM_CutRegion(benchmark::State& bench) {
    RegionFixture& f = regionFixture();
    std::string what;
    std::size_t cells = 0;
    for (auto _ : bench) {
        const auto begin = std::chrono::steady_clock::now();
        const std::string text = DRegionText(f.map, f.region);
        benchmark::DoNotOptimize(text.data());
        RegionChange cut = DClearRegion(&f.map, f.region, RegionEdit::Cut);
        cells = cut.count();
        f.history.region(f.map, std::move(cut));
        const auto end = std::chrono::steady_clock::now();
        bench.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        f.history.undo(&f.map, &what);
    }
    bench.counters["cells"] = static_cast<double>(cells);
    bench.SetLabel(what);
}

// Ctrl+V and a click: the clipboard's text read as a stamp, pasted elsewhere as one step of the
// history, whose cost a changed cell is counted; the undo after each round is not timed.
void BM_PasteRegion(benchmark::State& bench) {
    RegionFixture& f = regionFixture();
    const std::string text = DRegionText(f.map, f.region);
    std::string what;
    std::size_t cells = 0, stepBytes = 0;
    for (auto _ : bench) {
        const auto begin = std::chrono::steady_clock::now();
        Stamp stamp;
        std::string problem;
        if (!DReadStamp(text, &stamp, &problem)) {
            bench.SkipWithError(problem.c_str());
            break;
        }
        RegionChange paste = DPasteStamp(&f.map, stamp, f.pasteAt);
        cells = paste.count();
        stepBytes = paste.memoryBytes();  // What the history keeps of the step
        f.history.region(f.map, std::move(paste));
        const auto end = std::chrono::steady_clock::now();
        bench.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        f.history.undo(&f.map, &what);
    }
    bench.counters["cells"] = static_cast<double>(cells);
    bench.counters["bytes_per_cell"] = cells ? static_cast<double>(stepBytes) / cells : 0;
    bench.SetLabel(what);
}

// A paint-mode frame of the 10^7-tile map fitted to the screen, in the tools window with and
// without the tile palette open, frames of the two alternating: the time of those with it, and
// the ratio of the two means.
void BM_PaletteFrame(benchmark::State& bench) {
    std::string why;
    RenderContext* c = contextFor(Mode::Software, &why);
    if (!c) {
        bench.SkipWithError(why.c_str());
        return;
    }
    state.renderer = c->renderer;
    state.textures = c->textures;
    SDL_RenderSetViewport(c->renderer, nullptr);
    SDL_RenderSetScale(c->renderer, 1.0f, 1.0f);
    uiFor(Mode::Software, c);  // The UI context made current
    const Map& map = loadedMap(kTiles7);
    const EditHistory history;  // Its revision stays: the counts are made once
    const PaintGrid grid = DPaintGrid(map);
    const PaintView view = DViewFit(grid.columns, grid.rows, kScreen, kScreen);
    PaintLayer overview(SDL_Color{114, 140, 153, 255});
    TilePalette palette;
    EnemyMarkers markers;  // None: the map has no enemies
    const auto frame = [&](bool withPalette) {
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(520, 120), ImGuiCond_FirstUseEver);
        ImGui::Begin("Map Editor Tools");
        ImGui::TextUnformatted("Selected tile");
        if (withPalette) {
            std::string chosen, problem;
            ImGui::SetNextItemOpen(true);
            DTilePalette(&palette, map, history, "WALL", &chosen, &problem);
        }
        ImGui::End();
        ImGui::Render();
        SDL_SetRenderDrawColor(state.renderer, 114, 140, 153, 255);
        SDL_RenderClear(state.renderer);
        overview.draw(map, view, static_cast<int>(kScreen), static_cast<int>(kScreen), &markers);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        Uint32 pixel = 0;
        const SDL_Rect one{0, 0, 1, 1};
        SDL_RenderReadPixels(state.renderer, &one, SDL_PIXELFORMAT_ARGB8888, &pixel, sizeof pixel);
        benchmark::DoNotOptimize(pixel);
        SDL_RenderPresent(state.renderer);
    };
    frame(true);  // Warm up: the overview built, the counts made, the font uploaded
    frame(false);
    double with = 0, without = 0;
    for (auto _ : bench) {
        const auto a = std::chrono::steady_clock::now();
        frame(false);
        const auto b = std::chrono::steady_clock::now();
        frame(true);
        const auto e = std::chrono::steady_clock::now();
        without += std::chrono::duration<double>(b - a).count();
        with += std::chrono::duration<double>(e - b).count();
        bench.SetIterationTime(std::chrono::duration<double>(e - b).count());
    }
    bench.counters["ratio"] = without > 0 ? with / without : 0;
    bench.counters["recounts"] = static_cast<double>(palette.counts.recounts());
    bench.SetLabel(c->name);
}

void registerToolBenchmarks() {
    benchmark::RegisterBenchmark("BM_CopyRegion", BM_CopyRegion)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_CutRegion", BM_CutRegion)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_PasteRegion", BM_PasteRegion)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_PaletteFrame", BM_PaletteFrame)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MinTime(2.0);  // A ratio of 1.1 needs more than half a second a side to be steady
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const int64_t tiles : {kTiles3, kTiles4, kTiles5, kTiles6, kTiles7})
        b->Arg(tiles);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void silentLog(void*, int, SDL_LogPriority, const char*) {}

}  // namespace

BENCHMARK(BM_LoadMap)->Apply(sizes);
BENCHMARK(BM_CountLines)->Apply(sizes);
BENCHMARK(BM_SaveMap)->Apply(sizes);
BENCHMARK(BM_CopyFile)->Apply(sizes);
BENCHMARK(BM_CopyFileNoSync)->Apply(sizes);
BENCHMARK(BM_LoadPeakMemory)
    ->Arg(kTiles6)
    ->Arg(kTiles7)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    SDL_LogSetOutputFunction(silentLog, nullptr);
    if (argc == 3 && std::strcmp(argv[1], kPeakChildFlag) == 0)
        return measureLoadPeakChild(argv[2]);

    registerLoadBenchmarks();
    registerRenderBenchmarks();
    registerPaintBenchmarks();
    registerRecoveryBenchmarks();
    registerToolBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dravel-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "mkdtemp %s: %s\n", pattern.c_str(), std::strerror(errno));
        return 1;
    }
    gDir = pattern;
    benchmark::AddCustomContext("map_dir", gDir);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    releaseUis();
    releaseContexts();
    SDL_Quit();
    std::error_code ignored;
    std::filesystem::remove_all(gDir, ignored);
    return 0;
}
