// The tool's reading of a map: a file read only part way is not a map to report on, and check
// says the same findings whether it keeps them or reads the file again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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

namespace {

using Findings = std::vector<std::string>;

// check's findings for the map at path as "LINE: error|warning: TEXT", with keptBytes.
Findings checkFindings(const std::string& path, std::size_t keptBytes, ReadOutcome* outcome,
                       std::string* reason) {
    Findings findings;
    *outcome = DCheckMapFile(
        path,
        [&](const Finding& finding) {
            findings.push_back(std::to_string(finding.line) +
                               (finding.error ? ": error: " : ": warning: ") + finding.text);
        },
        reason, keptBytes);
    return findings;
}

}  // namespace

TEST(ToolChecksMaps, FindingsKeptOrSaidOnASecondReadComeInTheSameOrder) {
    // Findings of single lines and of the whole file among them, and on one line: the first
    // use of a name that draws nothing, with text after it.
    const scratch::TempDir dir;
    scratch::writeFile(dir / "mixed.map",
                       "MAPSIZE 2x2\r\nMAPSCAL 0x1\nTILE LAVA torch\nTILE\nTILE LAVA\n"
                       "MAPSIZE 2x\nTILE WALL\r\nENEMY\n");
    std::vector<std::string> paths{dir / "mixed.map"};
    for (const char* name : {"count", "crlf", "good", "malformed", "noscale", "nosize", "warnings",
                             "width", "zeroscale"})
        paths.push_back(std::string(DRAVEL_MAP_TEST_DATA) + "/check/" + name + ".map");
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ReadOutcome outcome;
        std::string reason;
        const Findings kept = checkFindings(path, kCheckKeptFindingBytes, &outcome, &reason);
        ASSERT_EQ(outcome, ReadOutcome::Complete) << reason;
        for (std::size_t budget : {std::size_t{0}, std::size_t{150}}) {
            EXPECT_EQ(checkFindings(path, budget, &outcome, &reason), kept) << budget;
            EXPECT_EQ(outcome, ReadOutcome::Complete) << reason;
        }
        if (path == paths.front()) {
            EXPECT_EQ(kept, (Findings{
                                "0: error: 3 tiles, but width x height = 2 x 2 = 4",
                                "1: error: line ends in CR (2 lines do): the reader keeps the CR "
                                "in the value, so \"TILE WALL\\r\" draws nothing; end lines "
                                "with LF alone",
                                "2: error: scale 0x1: at a scale of 0 or below the game shows "
                                "nothing",
                                "3: warning: the reader drops what follows the value \"LAVA\": "
                                "\" torch\"",
                                "3: warning: tile name \"LAVA\" draws nothing (2 tiles); only "
                                "\"WALL\" and \"FLOOR\" are drawn",
                                "4: error: malformed line, ignored by the reader: \"TILE\" "
                                "without a value",
                                "6: error: malformed line, ignored by the reader: MAPSIZE value "
                                "\"2x\" is not two numbers AxB",
                                "7: warning: tile name \"WALL\\r\" draws nothing (1 tile); only "
                                "\"WALL\" and \"FLOOR\" are drawn",
                                "8: error: malformed line, ignored by the reader: \"ENEMY\" "
                                "without a value",
                            }));
        }
    }
}

// Each enemy written on a cell the grid does not hold is a warning on its line; enemies on a cell
// of the grid, or on none, are not. The grid is the width by the larger of the height and the
// rows the tiles fill; a width of 0 or below has no cells.
TEST(ToolChecksMaps, EnemiesOutsideTheGrid) {
    const std::string six = "TILE WALL\nTILE WALL\nTILE WALL\nTILE WALL\nTILE WALL\nTILE WALL\n";
    const struct {
        const char* what;
        std::string text;
        Findings warnings;
    } cases[] = {
        {"a 3x2 map",
         "MAPSIZE 3x2\nMAPSCAL 1x1\n" + six +
             "ENEMY imp_2_1\nENEMY imp_3_0\nENEMY boss\nENEMY imp_0_2\nENEMY "
             "ogre_03_1\nENEMY x_99999999999999999999_0\nENEMY imp_1\n",
         {"10: warning: enemy imp_3_0 stands outside the 3x2 grid",
          "12: warning: enemy imp_0_2 stands outside the 3x2 grid",
          "13: warning: enemy ogre_03_1 stands outside the 3x2 grid",
          "14: warning: enemy x_99999999999999999999_0 stands outside the 3x2 grid"}},
        {"tiles past the height",
         "MAPSIZE 2x1\nMAPSCAL 1x1\n" + six + "ENEMY imp_1_2\nENEMY imp_1_3\n",
         {"10: warning: enemy imp_1_3 stands outside the 2x3 grid"}},
        {"a width of 0",
         "MAPSIZE 0x5\nMAPSCAL 1x1\nENEMY imp_0_0\n",
         {"3: warning: enemy imp_0_0 stands outside the 0x0 grid"}},
    };
    const scratch::TempDir dir;
    for (const auto& c : cases) {
        scratch::writeFile(dir / "enemies.map", c.text);
        for (std::size_t budget : {kCheckKeptFindingBytes, std::size_t{0}}) {
            ReadOutcome outcome;
            std::string reason;
            Findings warnings;
            for (const std::string& finding :
                 checkFindings(dir / "enemies.map", budget, &outcome, &reason)) {
                if (finding.find(": warning: ") != std::string::npos)
                    warnings.push_back(finding);
            }
            ASSERT_EQ(outcome, ReadOutcome::Complete) << reason;
            EXPECT_EQ(warnings, c.warnings) << c.what << ", " << budget;
        }
    }
}

TEST(ToolChecksMaps, AFileThatChangesBeforeItsSecondReadIsRefused) {
    // More findings than are kept: the file is read again, and grows while it is. Over two
    // megabytes of lines, so the second read is still going when the first finding is said.
    const scratch::TempDir dir;
    const std::string path = dir / "growing.map";
    std::string text = "MAPSCAL 1x1\nMAPSIZE 1x100000\n";
    for (int k = 0; k < 100000; ++k)
        text += "TILE FLOOR and more\n";
    scratch::writeFile(path, text);
    bool grown = false;
    std::string reason;
    const ReadOutcome outcome = DCheckMapFile(
        path,
        [&](const Finding&) {
            if (!grown)
                std::ofstream(path, std::ios::app) << "TILE WALL\n";
            grown = true;
        },
        &reason, 1000);
    EXPECT_TRUE(grown);
    EXPECT_EQ(outcome, ReadOutcome::Failed);
    EXPECT_EQ(reason, "the file changed while it was read");
}
