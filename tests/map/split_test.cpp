/*
 * Holds split to keeping empty pieces: n delimiters found left to right give n + 1 pieces, so
 * "abab" cut at "ab" gives three empty ones.
 */
#include <gtest/gtest.h>

#include "map.h"

using Pieces = std::vector<std::string>;

TEST(Split, PiecesBetweenEveryDelimiter) {
    struct Case {
        std::string text, delimiter;
        Pieces pieces;
    };
    const Case cases[] = {
        {"a  b", " ", {"a", "", "b"}},
        {"", " ", {""}},
        {" ", " ", {"", ""}},
        {"TILE WALL", " ", {"TILE", "WALL"}},
        {"10x7abc", "x", {"10", "7abc"}},
        {"3x2x9", "x", {"3", "2", "9"}},
        {"x", "x", {"", ""}},
        {"abab", "ab", {"", "", ""}},
        {"no-delimiter", " ", {"no-delimiter"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split(c.text, c.delimiter), c.pieces) << '"' << c.text << '"';
    }
}

// An empty delimiter matches without using up any text, so a plain search loop would never
// advance.
TEST(Split, EmptyDelimiterGivesTheWholeText) {
    EXPECT_EQ(split("ab", ""), Pieces{"ab"});
}
