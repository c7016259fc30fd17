// The tool's reading of a map: a file read only part way is not a map to report on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "file.h"
#include "scratch_files.h"
#include "tool.h"

namespace {

// Reads at most 20 bytes, then fails: a disk error part way through the file.
ssize_t failingRead(int fd, void* buffer, std::size_t size) {
    static thread_local std::size_t given = 0;
    if (given >= 20) {
        given = 0;
        errno = EIO;
        return -1;
    }
    const ssize_t got = ::read(fd, buffer, std::min<std::size_t>(size, 20 - given));
    given += got > 0 ? static_cast<std::size_t>(got) : 0;
    return got;
}

}  // namespace

TEST(ToolReadsMaps, APartialReadIsUnreadable) {
    const scratch::TempDir dir;
    const std::string path = dir / "partial.map";
    const std::string out = dir / "partial.png";
    scratch::writeFile(path, "MAPNAME partial\nMAPSIZE 1x1\nMAPSCAL 1x1\nTILE WALL\n");
    RenderOptions options;
    options.tilePixels = 1;
    options.texturesDir = std::string(DRAVEL_SOURCE_DIR) + "/assets/textures";
    options.tileDrawer = DRAVEL_MAP_TILES;
    std::string reason;
    ASSERT_EQ(DRenderMapFile(path, out, options, &reason), RenderResult::Written) << reason;

    DSetFileReadFunction(failingRead);
    const RenderResult result = DRenderMapFile(path, dir / "other.png", options, &reason);
    DSetFileReadFunction(nullptr);
    EXPECT_EQ(result, RenderResult::MapNotRead);
    EXPECT_EQ(reason, "Input/output error");
    EXPECT_EQ(dir.entries(), (scratch::Strings{"partial.map", "partial.png"}));
}
