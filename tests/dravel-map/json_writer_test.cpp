// The JSON writer of dravel-map convert, in-process: the string escape, byte by byte. (The
// documents themselves are compared with Tiled's own in json_export_test.py.)
#include <gtest/gtest.h>

#include <string>

#include "json_writer.h"

namespace {

TEST(JsonString, EveryKindOfByte) {
    const struct {
        std::string bytes, json;
    } cases[] = {
        {"", "\"\""},
        {"WALL", "\"WALL\""},
        {"a\"b\\c/%", "\"a\\\"b\\\\c/%\""},  // Quote and backslash
        {"\n\r\t", "\"\\n\\r\\t\""},         // The short escapes
        {std::string("\0\b\f\x1F\x7F", 5), "\"\\u0000\\u0008\\u000c\\u001f\\u007f\""},
        {"Mur_\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82",
         "\"Mur_\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82\""},
        {"\xC2\x85\xE2\x80\xA8\xEF\xBF\xBF\xF4\x8F\xBF\xBF",       // C1, U+2028, U+FFFF, U+10FFFF:
         "\"\xC2\x85\xE2\x80\xA8\xEF\xBF\xBF\xF4\x8F\xBF\xBF\""},  // JSON holds them as they are
        // Not UTF-8: each byte as the character of its value.
        {"\xFF", "\"\\u00ff\""},
        {"\xC3", "\"\\u00c3\""},                                   // A lead byte alone
        {"\xC3(", "\"\\u00c3(\""},                                 // No continuation byte
        {"\xF0\x9F\x99", "\"\\u00f0\\u009f\\u0099\""},             // Cut short
        {"\xC0\xAF", "\"\\u00c0\\u00af\""},                        // Overlong
        {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // A surrogate
        {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // Beyond U+10FFFF
        {"\x80\xC3\xA9", "\"\\u0080\xC3\xA9\""},                   // Then UTF-8 again
    };
    for (const auto& c : cases) {
        std::string out = "x";
        DAppendJsonString(&out, c.bytes);
        EXPECT_EQ(out, "x" + c.json) << c.json;
    }
}

}  // namespace
