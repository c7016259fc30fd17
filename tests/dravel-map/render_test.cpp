// render: the PNG of a map file against the game's own reading and drawing of it on SDL's
// software renderer, and a render that does not finish leaving the file as it was.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <png.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "assets.h"
#include "dravel.h"
#include "map.h"
#include "mapDraw.h"
#include "map_text.h"
#include "render_target.h"
#include "scratch_files.h"
#include "texture.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;

// Common form for the decoded PNG and the game's drawing, so the two compare byte by byte. Rows
// follow each other with no padding, which lets firstDifference turn an index in rgb back into a
// pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // Rows top to bottom, 3 bytes a pixel
};

// Decodes a PNG with libpng into 8-bit RGB; false if it is not a readable PNG.
bool readPng(const std::string& path, Picture* picture) {
    // libpng's simplified API wants the struct zeroed and its version set before the first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // The format has to be set after the header is read and before PNG_IMAGE_SIZE, which computes
    // the buffer size from it: width x height x 3 bytes here.
    image.format = PNG_FORMAT_RGB;
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    picture->rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, as Picture requires.
    const bool ok = png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr);
    png_image_free(&image);
    return ok;
}

// The game's drawing of map, every tile, on the software renderer over a surface of the
// picture's size, with the textures of texturesDir loaded and registered as the game does it
// (ids 0 and 1, IMG_LoadTexture through state.renderer), at a renderer scale of cell / 32.
Picture drawWithGame(const Map& map, const std::string& texturesDir, int width, int height,
                     float scale) {
    // SDL's RGB888 is 32 bits a pixel with the top byte unused, so red, green and blue sit at
    // shifts 16, 8 and 0 in the loop below.
    support::SoftwareTarget target(width, height, SDL_PIXELFORMAT_RGB888);
    // The order of the two loads matters: it is what gives the wall id 0 and the floor id 1.
    DLoadTextureAsset(texturesDir + "/wall_brick.png");
    DLoadTextureAsset(texturesDir + "/floor.png");
    SDL_RenderSetScale(target.renderer(), scale, scale);
    target.clear();
    DRenderMap(&map);

    Picture picture{width, height, {}};
    // The cast comes first so that the product is computed in size_t and not in int.
    picture.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    const std::vector<Uint32> pixels = target.image();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Uint32 pixel = pixels[static_cast<std::size_t>(y) * width + x];
            // The narrowing casts keep the low 8 bits, which drops the unused byte and the
            // channels above the wanted one.
            picture.rgb.push_back(static_cast<unsigned char>(pixel >> 16));
            picture.rgb.push_back(static_cast<unsigned char>(pixel >> 8));
            picture.rgb.push_back(static_cast<unsigned char>(pixel));
        }
    }
    return picture;
}

// Returns an empty string for equal pictures, otherwise a description of the first mismatch only.
// Sizes are compared first, so the loop can index want by got's length. With width 3, byte 10 is
// pixel 10 / 3 = 3, reported as (0, 1), channel 10 % 3 = 1.
std::string firstDifference(const Picture& got, const Picture& want) {
    if (got.width != want.width || got.height != want.height) {
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) +
               ", expected " + std::to_string(want.width) + "x" + std::to_string(want.height);
    }
    for (std::size_t i = 0; i < got.rgb.size(); ++i) {
        if (got.rgb[i] != want.rgb[i]) {
            const std::size_t pixel = i / 3;
            return "pixel (" + std::to_string(pixel % got.width) + ", " +
                   std::to_string(pixel / got.width) + ") channel " + std::to_string(i % 3) +
                   " is " + std::to_string(got.rgb[i]) + ", expected " +
                   std::to_string(want.rgb[i]);
        }
    }
    return "";
}

// The height is 2 whatever the number of tiles, so in many cases it disagrees with them. The
// expected picture size comes from the width and the tile count instead: 53 tiles at width 8 make
// 7 rows.
Map mapOf(int32_t width, std::vector<std::string> tiles) {
    Map map;
    map.width = width;
    map.height = 2;
    map.scaleX = map.scaleY = 1;
    map.tiles = std::move(tiles);
    return map;
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps application log messages below a warning out of the test output. The setting is
        // process-wide and is not put back afterwards.
        SDL_LogSetPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_WARN);
    }

    // Textures unlike the game's: odd sizes and partly transparent, so that scaling and
    // blending onto black are SDL's to get right.
    std::string writeAlphaTextures() {
        const fs::path textures = dir_ / "alpha";
        fs::create_directories(textures);
        // The fixed seed gives the same texture bytes on every run, so a mismatch can be
        // reproduced.
        std::mt19937 random(7);
        for (auto [file, w, h] : {std::tuple{"wall_brick.png", 45, 19}, {"floor.png", 7, 70}}) {
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
            auto* bytes = static_cast<unsigned char*>(s->pixels);
            // Fills whole rows by pitch, alpha bytes included: a 45x19 surface at 4 bytes a pixel
            // takes 180 x 19 = 3420 bytes.
            for (int i = 0; i < s->pitch * h; ++i)
                bytes[i] = static_cast<unsigned char>(random());
            IMG_SavePNG(s, (textures / file).c_str());
            SDL_FreeSurface(s);
        }
        return textures.string();
    }

    // A map file of text, or of map as the game's writer saves it.
    std::string mapFile(const std::string& text) {
        // Every call writes the same map.map, so a test has one map file at a time and a later
        // call replaces the earlier text.
        const std::string path = (dir_ / "map.map").string();
        scratch::writeFile(path, text);
        return path;
    }
    std::string mapFile(const Map& map) { return mapFile(support::textOf(map)); }

    // Must stay declared before dir_, which is initialised from it; members are initialised in
    // declaration order.
    const scratch::TempDir scratch_;
    const fs::path dir_ = scratch_.path();
};

const std::string kGameTextures = std::string(DRAVEL_SOURCE_DIR) + "/assets/textures";

// The options carry the stop pointer itself, not its value, so the flag has to outlive the render.
// By default there is no flag.
RenderOptions optionsOf(int tilePixels, const std::string& texturesDir,
                        const volatile std::sig_atomic_t* stop = nullptr) {
    RenderOptions options;
    options.tilePixels = tilePixels;
    options.texturesDir = texturesDir;
    options.tileDrawer = DRAVEL_MAP_TILES;
    options.stop = stop;
    return options;
}

}  // namespace

// Renders each text with both texture sets, then has the game load the same file and draw it.
// Nothing about odd or malformed input is spelled out here: the expected picture is whatever the
// game's loader makes of that text.
TEST_F(RenderTest, MatchesTheGamesDrawingPixelForPixel) {
    std::mt19937 random(42);
    std::vector<std::string> names = {"WALL", "FLOOR", "", "LAVA", "WALL\r", "wall"};
    std::vector<std::string> generated;
    // 53 is not a multiple of the width 8 used below: six full rows and a last one of 5 tiles.
    for (int i = 0; i < 53; ++i)
        generated.push_back(names[random() % names.size()]);
    const std::string someTiles = "TILE WALL\nTILE FLOOR\nTILE LAVA\nTILE FLOOR\nTILE WALL\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"width 3, last row partial, names that draw nothing",
         support::textOf(mapOf(3, {"WALL", "FLOOR", "LAVA", "", "FLOOR", "WALL", "FLOOR"}))},
        {"width 1", support::textOf(mapOf(1, {"FLOOR", "WALL", "WALL"}))},
        {"width 0: row 0 empty, a tile per row", support::textOf(mapOf(0, {"WALL", "FLOOR", "X"}))},
        {"negative width", support::textOf(mapOf(-7, {"FLOOR", "FLOOR"}))},
        {"more tiles than width x height",
         support::textOf(mapOf(2, {"WALL", "WALL", "FLOOR", "FLOOR", "WALL"}))},
        {"a generated map", support::textOf(mapOf(8, generated))},
        // What fixes the picture's size may come after the tiles, or twice.
        {"the width after the tiles", "MAP\n" + someTiles + "MAPSIZE 2x1\nENDMAP\n"},
        {"a second width", "MAPSIZE 9x9\n" + someTiles + "MAPSIZE 4x1\n"},
        {"no width", "MAPSCAL 1x1\n" + someTiles},
        {"malformed lines and text after a value",
         "MAPSIZE 3x1\nTILE\nTILE WALL x\nMAPSIZE ax2\nTILE FLOOR\nTILE LAVA\nTILE WALL"},
    };
    const std::string alpha = writeAlphaTextures();
    const std::string out = (dir_ / "out.png").string();
    for (const std::string& textures : {kGameTextures, alpha}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", textures " + textures);
            const std::string path = mapFile(c.text);
            std::string reason;
            ASSERT_EQ(DRenderMapFile(path, out, optionsOf(32, textures), &reason),
                      RenderResult::Written)
                << reason;
            Picture got;
            ASSERT_TRUE(readPng(out, &got));
            const Map map = DLoadMapFromFile(path);
            const MapCell extent = DMapExtent(map.width, map.tiles.size());
            // drawWithGame is given the size of the decoded picture, so firstDifference could not
            // notice a wrong size. These two checks are what ties the size to the map.
            ASSERT_EQ(got.width, 32 * extent.column);
            ASSERT_EQ(got.height, 32 * extent.row);
            EXPECT_EQ(firstDifference(got, drawWithGame(map, textures, got.width, got.height, 1)),
                      "");
        }
    }
}

TEST_F(RenderTest, OtherCellSizesAreTheGamesDrawingAtThatScale) {
    const Map map = mapOf(3, {"WALL", "FLOOR", "LAVA", "FLOOR", "WALL"});
    const std::string path = mapFile(map);
    const std::string alpha = writeAlphaTextures();
    const std::string out = (dir_ / "out.png").string();
    for (const std::string& textures : {kGameTextures, alpha}) {
        // Sizes below, at and above the game's 32, and some that do not divide it: 5 gives a scale
        // of 0.15625 and 33 gives 1.03125.
        for (const int cell : {1, 5, 8, 16, 33, 64, 256}) {
            SCOPED_TRACE("cell " + std::to_string(cell) + ", textures " + textures);
            std::string reason;
            ASSERT_EQ(DRenderMapFile(path, out, optionsOf(cell, textures), &reason),
                      RenderResult::Written)
                << reason;
            Picture got;
            ASSERT_TRUE(readPng(out, &got));
            // Five tiles at width 3 fill one row and part of a second, hence 3 by 2 cells.
            ASSERT_EQ(got.width, 3 * cell);
            ASSERT_EQ(got.height, 2 * cell);
            // The divisor must be a float: in integers every cell below 32 would give a scale of
            // 0.
            EXPECT_EQ(firstDifference(
                          got, drawWithGame(map, textures, got.width, got.height, cell / 32.0f)),
                      "");
        }
    }
}

// Checks the size computation alone, then one refusal through DRenderMapFile. w and h are compared
// only where the picture fits; the zeros in the last case are not expectations.
TEST_F(RenderTest, PictureSize) {
    struct Case {
        int32_t width;
        int64_t tiles;
        int cell;
        bool fits;
        int64_t w, h;
    };
    const Case cases[] = {
        {5, 0, 32, true, 160, 32},  // No tiles: one black row of the map's width
        {-3, 0, 8, true, 8, 8},     // ... one cell for a width of 0 or below
        {4, 9, 10, true, 40, 30},   // Three rows, the last one partial
        {0, 2, 32, true, 32, 96},   // Row 0 empty, then a tile a row
        {INT32_MAX, 1, 1, true, INT32_MAX, 1},
        {INT32_MAX, 1, 2, false, 0, 0},  // Wider than a PNG can be
    };
    for (const Case& c : cases) {
        int64_t w = 0, h = 0;
        EXPECT_EQ(DPictureSize(c.width, c.tiles, c.cell, &w, &h), c.fits)
            << c.width << " " << c.tiles;
        if (c.fits) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
    const std::string tooWide = mapFile(mapOf(INT32_MAX, {"WALL"}));
    std::string reason;
    const fs::path out = dir_ / "wide.png";
    EXPECT_EQ(DRenderMapFile(tooWide, out.string(), optionsOf(2, kGameTextures), &reason),
              RenderResult::NotWritten);
    EXPECT_NE(reason.find("more than a PNG can hold"), std::string::npos) << reason;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(RenderTest, RowsPastTheBudgetAreRefusedBeforeAnyFile) {
    // 128 MB of pixels a row, 44739242 pixels: one more, at any cell size, is refused.
    struct Case {
        int32_t width;
        int cell;
        bool drawn;
    };
    // 134217728 / 3 is 44739242 and a remainder, so that many pixels are the widest row. The
    // refused widths at cells 32 and 256 are the first ones over: 1398102 x 32 = 44739264 pixels
    // is 134217792 bytes, 64 too many, while a width of 1398101 would fit.
    const Case cases[] = {
        {44739242, 1, true},  {44739243, 1, false}, {1398102, 32, false},
        {174763, 256, false}, {1 << 28, 1, false},  {INT32_MAX, 1, false},
    };
    const fs::path out = dir_ / "wide.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.cell));
        const std::string path = mapFile(mapOf(c.width, {"WALL", "LAVA", "FLOOR"}));
        std::string reason;
        // 64-bit, because three times this passes 32 bits for INT32_MAX. The three tiles fit in
        // one row, so the expected height is one cell.
        const int64_t pixels = int64_t{c.width} * c.cell;
        EXPECT_EQ(DRenderMapFile(path, out.string(), optionsOf(c.cell, kGameTextures), &reason),
                  c.drawn ? RenderResult::Written : RenderResult::NotWritten);
        if (c.drawn) {
            std::ifstream in(out, std::ios::binary);
            // Reads only the start of the PNG instead of decoding a row of 128 MB: after the
            // 8-byte signature and the 8 bytes of chunk length and type, bytes 16 to 19 hold the
            // width, high byte first.
            unsigned char header[24] = {};
            in.read(reinterpret_cast<char*>(header), sizeof header);
            EXPECT_EQ(int64_t{header[16]} << 24 | header[17] << 16 | header[18] << 8 | header[19],
                      pixels);
            // Removed so that the next refused case can check that no file appears.
            fs::remove(out);
        } else {
            EXPECT_EQ(reason, "the picture would be " + std::to_string(pixels) + "x" +
                                  std::to_string(c.cell) + " pixels, with rows of " +
                                  std::to_string(3 * pixels) +
                                  " bytes: more than 134217728 bytes a row (a smaller --tile "
                                  "makes it narrower)");
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

namespace {

// The map file that grows by changedBy once it has been read to its end the first time.
std::string changedPath;
// Text still to be appended; empty means nothing is pending.
std::string changedBy;
// Stands in for read(). At the first end of file it appends the text and still returns 0, so that
// reading ends on the old contents and only a later one sees the change. Clearing changedBy makes
// it happen once.
ssize_t readThenChange(int fd, void* buffer, std::size_t size) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got == 0 && !changedBy.empty()) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the caller goes on.
        std::ofstream(changedPath, std::ios::app) << changedBy;
        changedBy.clear();
    }
    return got;
}

}  // namespace

// Runs through the ways a render can fail, checking the old picture after each one, and ends with
// a render that succeeds on the same map and output path.
TEST_F(RenderTest, AFailedOrStoppedRenderLeavesTheFileAsItWas) {
    const fs::path out = dir_ / "old.png";
    { std::ofstream(out) << "old picture"; }
    const std::string map = mapFile(mapOf(40, std::vector<std::string>(4000, "FLOOR")));
    // Comparing the directory listing as well as the contents also catches a temporary file left
    // behind.
    const auto leftAsItWas = [&] {
        EXPECT_EQ(scratch::readFile(out.string()), "old picture");
        EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"map.map", "old.png"}));
    };
    // Already set when the render begins, so it has to give up without finishing.
    const volatile std::sig_atomic_t stop = 1;
    RenderOptions noDrawer = optionsOf(8, kGameTextures);
    noDrawer.tileDrawer = (dir_ / "none" / "dravel-map-tiles").string();
    struct Case {
        std::string map;
        std::string out;
        RenderOptions options;
        RenderResult result;
        std::string reason;
    };
    const Case cases[] = {
        {map, out, optionsOf(8, kGameTextures, &stop), RenderResult::NotWritten, "interrupted"},
        {map, out, optionsOf(8, (dir_ / "none").string()), RenderResult::NotWritten,
         "cannot load " + (dir_ / "none").string() + "/wall_brick.png"},
        {map, out, noDrawer, RenderResult::NotWritten,
         "cannot run " + noDrawer.tileDrawer + ": No such file or directory"},
        {map, (dir_ / "missing" / "x.png").string(), optionsOf(8, kGameTextures),
         RenderResult::NotWritten, "No such file or directory"},
        {(dir_ / "none.map").string(), out, optionsOf(8, kGameTextures), RenderResult::MapNotRead,
         "No such file or directory"},
        {dir_.string(), out, optionsOf(8, kGameTextures), RenderResult::MapNotRead,
         "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string reason;
        EXPECT_EQ(DRenderMapFile(c.map, c.out, c.options, &reason), c.result);
        // Compares only the beginning, as a reason may go on with further detail after the
        // expected text.
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason);
        leftAsItWas();
    }

    // The file read the second time is not the one measured the first time.
    for (const std::string change : {"TILE WALL\n", "MAPSIZE 41x1\n"}) {
        SCOPED_TRACE(change);
        changedPath = map;
        changedBy = change;
        DSetFileReadFunction(readThenChange);
        std::string reason;
        // EXPECT and not ASSERT: a fatal failure would leave the test here with the replaced read
        // function still installed.
        EXPECT_EQ(DRenderMapFile(map, out.string(), optionsOf(8, kGameTextures), &reason),
                  RenderResult::MapNotRead);
        DSetFileReadFunction(nullptr);
        EXPECT_EQ(reason, "the file changed while it was read");
        leftAsItWas();
        // Puts the original 4000 tiles back, since the change was appended to the file that the
        // next round and the final render use.
        mapFile(mapOf(40, std::vector<std::string>(4000, "FLOOR")));
    }

    // A flag that is present but 0 must not stop the render. Success here also shows that the map
    // and the output path were usable in the failing cases above.
    const volatile std::sig_atomic_t go = 0;
    std::string reason;
    ASSERT_EQ(DRenderMapFile(map, out.string(), optionsOf(8, kGameTextures, &go), &reason),
              RenderResult::Written)
        << reason;
    Picture got;
    ASSERT_TRUE(readPng(out.string(), &got));
    // 40 columns of 8 pixels, and 4000 / 40 = 100 rows of 8.
    EXPECT_EQ(got.width, 320);
    EXPECT_EQ(got.height, 800);
}
