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

TEST(ToolLoadMap, APartialReadIsUnreadable) {
    const scratch::TempDir dir;
    const std::string path = dir / "partial.map";
    scratch::writeFile(path, "MAPNAME partial\nMAPSIZE 1x1\nMAPSCAL 1x1\nTILE WALL\n");
    Map map;
    std::string reason;
    ASSERT_TRUE(DToolLoadMap(path, &map, &reason)) << reason;
    EXPECT_EQ(map.tiles.size(), 1u);

    DSetFileReadFunction(failingRead);
    map = Map{};
    EXPECT_FALSE(DToolLoadMap(path, &map, &reason));
    DSetFileReadFunction(nullptr);
    EXPECT_EQ(reason, "Input/output error");
}
