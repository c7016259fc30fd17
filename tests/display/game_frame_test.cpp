// The game's frame loop in-process, in a real window: the frame of a quit event and what it
// leaves queued, and the viewport the first frame is drawn with.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>  // Required for: chdir, getcwd

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dravel.h"
#include "map_text.h"
#include "scratch_files.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWindow = 1000;  // The game's window is 1000 by 1000
constexpr int kColumns = 32;   // 32 cells of 32 pixels cover it, the last one cut
struct Rgb {
    Uint8 r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
constexpr Rgb kRed{255, 0, 0};   // tests/e2e/data/game/wall_brick.png
constexpr Rgb kBlue{0, 0, 255};  // tests/e2e/data/game/floor.png

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// Wall or floor for cell (column, row) of the fixture map: a pattern, so that a shifted or
// cut frame shows.
bool isWall(int column, int row) {
    return (column * 7 + row * 3) % 5 < 2;
}
Rgb expectedAt(int x, int y) {
    return isWall(x / 32, y / 32) ? kRed : kBlue;
}

// A working directory for the game: the fixture textures and a map at scale 1 whose 32 by 32
// cells cover the whole window.
class GameDirectory {
public:
    GameDirectory() {
        fs::create_directories(path() / "assets" / "textures");
        fs::create_directories(path() / "maps");
        for (const char* image : {"wall_brick.png", "floor.png"})
            fs::copy_file(fs::path(DRAVEL_GAME_FIXTURES) / image,
                          path() / "assets" / "textures" / image);
        const std::string wall = "WALL";
        const std::string floor = "FLOOR";
        scratch::writeFile(
            dir_ / "maps/dm_scale.map",
            support::mapText(support::MapHeader{"cover", "1", "test", kColumns, kColumns, 1, 1},
                             kColumns * kColumns, [&](int64_t k) -> const std::string& {
                                 return isWall(k % kColumns, k / kColumns) ? wall : floor;
                             }));
    }
    fs::path path() const { return dir_.path(); }

private:
    scratch::TempDir dir_;
};

// Pushes a quit event if the loop has not come back in time, so that a loop that runs on
// fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return stopped_; })) {
                  fired_ = true;
                  SDL_Event quit{};
                  quit.type = SDL_QUIT;
                  SDL_PushEvent(&quit);
              }
          }) {}
    ~Watchdog() { stop(); }
    // Returns whether the watchdog had to end the loop.
    bool stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        done_.notify_one();
        if (thread_.joinable())
            thread_.join();
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;
};

SDL_Event userEvent(Sint32 code) {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    event.user.code = code;
    return event;
}

// The first pixel of a 1000 by 1000 picture that differs from the map, as a message; empty if
// none does.
template <typename PixelFn>
std::string firstMismatch(PixelFn pixel) {
    for (int y = 0; y < kWindow; ++y) {
        for (int x = 0; x < kWindow; ++x) {
            const Rgb got = pixel(x, y);
            if (!(got == expectedAt(x, y))) {
                std::ostringstream out;
                out << "pixel (" << x << "," << y << ") is " << got << ", expected "
                    << expectedAt(x, y);
                return out.str();
            }
        }
    }
    return {};
}

}  // namespace

TEST(GameFrame, QuitEndsTheFrameDrawnWithTheDefaultViewportAndLeavesLaterEventsQueued) {
    // The software renderer draws into the window's surface, which can be read after present.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    GameDirectory directory;
    const fs::path previous = fs::current_path();
    fs::current_path(directory.path());
    DravelGame* game = new DravelGame();
    fs::current_path(previous);

    ASSERT_NE(state.window, nullptr) << SDL_GetError();
    ASSERT_NE(state.renderer, nullptr) << SDL_GetError();
    SDL_RendererInfo info{};
    ASSERT_EQ(SDL_GetRendererInfo(state.renderer, &info), 0);
    ASSERT_STREQ(info.name, "software");
    ASSERT_EQ(game->map.tiles.size(), std::size_t{kColumns * kColumns});
    ASSERT_EQ(game->map.scaleX, 1);
    SDL_Surface* surface = SDL_GetWindowSurface(state.window);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    ASSERT_EQ(surface->w, kWindow);
    ASSERT_EQ(surface->h, kWindow);

    // Whatever the window system queued so far, then an event before the quit event (taken and
    // dropped), the quit event, and two after it (left queued).
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    for (SDL_Event event : {userEvent(1), SDL_Event{SDL_QUIT}, userEvent(2), userEvent(3)})
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();

    Watchdog watchdog(std::chrono::seconds(10));
    game->run();
    ASSERT_FALSE(watchdog.stop()) << "run() did not return after the frame of its quit event";
    EXPECT_FALSE(game->running);

    // (a) The events after the quit event are still queued, in order; the quit event and the
    // one before it are gone.
    SDL_Event left[8];
    const int queued = SDL_PeepEvents(left, 8, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT);
    ASSERT_EQ(queued, 2);
    EXPECT_EQ(left[0].user.code, 2);
    EXPECT_EQ(left[1].user.code, 3);
    EXPECT_EQ(SDL_PeepEvents(left, 8, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT), 0);

    // (b) That one frame was drawn with the renderer's default viewport, the whole window,
    // not only the game's 500 by 500 ...
    SDL_PixelFormat* format = surface->format;
    ASSERT_EQ(format->BytesPerPixel, 4);
    const std::string drawn = firstMismatch([&](int x, int y) {
        const Uint32 value = *reinterpret_cast<const Uint32*>(
            static_cast<const Uint8*>(surface->pixels) + y * surface->pitch + x * 4);
        Rgb c{};
        SDL_GetRGB(value, format, &c.r, &c.g, &c.b);
        return c;
    });
    EXPECT_EQ(drawn, "") << "in the window's surface";

    // ... and presented: the X server shows the same picture in the window.
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(state.window, &wm)) << SDL_GetError();
    ASSERT_EQ(wm.subsystem, SDL_SYSWM_X11);
    XImage* shown = XGetImage(wm.info.x11.display, wm.info.x11.window, 0, 0, kWindow, kWindow,
                              AllPlanes, ZPixmap);
    ASSERT_NE(shown, nullptr);
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<Uint8>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    const std::string presented = firstMismatch([&](int x, int y) {
        const unsigned long pixel = XGetPixel(shown, x, y);
        return Rgb{channel(pixel, shown->red_mask), channel(pixel, shown->green_mask),
                   channel(pixel, shown->blue_mask)};
    });
    XDestroyImage(shown);
    EXPECT_EQ(presented, "") << "on the X server";

    // The game's viewport was handed to SDL after the frame, for the next one.
    SDL_Rect viewport{};
    SDL_RenderGetViewport(state.renderer, &viewport);
    EXPECT_EQ((std::vector<int>{viewport.x, viewport.y, viewport.w, viewport.h}),
              (std::vector<int>{0, 0, 500, 500}));
    EXPECT_EQ(
        (std::vector<int>{game->viewport.x, game->viewport.y, game->viewport.w, game->viewport.h}),
        (std::vector<int>{0, 0, 500, 500}));

    // The game leaves its window to process exit; the other tests here want SDL to themselves.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_DestroyRenderer(state.renderer);
    SDL_DestroyWindow(state.window);
    state = GlobalState{};
    delete game;
    IMG_Quit();
    SDL_Quit();
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
}
