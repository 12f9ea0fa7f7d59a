// UTF-8 validity: every well-formed sequence passes, and the first byte of anything else is found.
#include <string>

#include <gtest/gtest.h>

#include "config/utf8.h"

using namespace QuillfernV4;

namespace {

TEST(Utf8, AcceptsEveryWellFormedLengthAndBoundary)
{
    const std::string texts[] = {
        "",
        std::string("\0", 1),         // U+0000
        "\x7f",                       // U+007F
        "\xc2\x80", "\xdf\xbf",       // U+0080, U+07FF
        "\xe0\xa0\x80", "\xed\x9f\xbf", // U+0800, U+D7FF (below the surrogates)
        "\xee\x80\x80", "\xef\xbf\xbf", // U+E000, U+FFFF
        "\xf0\x90\x80\x80",           // U+10000
        "\xf0\x9f\x98\x80",           // U+1F600
        "\xf4\x8f\xbf\xbf",           // U+10FFFF
        "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
    };
    for (const std::string &t : texts) EXPECT_TRUE(is_valid_utf8(t)) << ::testing::PrintToString(t);
}

TEST(Utf8, FindsTheFirstBadByte)
{
    const struct {
        std::string text;
        size_t offset;
    } cases[] = {
        {"Caf\xe9", 3},                  // Latin-1
        {"ab\x80", 2},                   // a lone continuation byte
        {"\xc0\xaf", 0},                 // overlong "/"
        {"\xc1\xbf", 0},                 // overlong U+007F
        {"\xe0\x9f\xbf", 0},             // overlong U+07FF
        {"\xf0\x8f\xbf\xbf", 0},         // overlong U+FFFF
        {"x\xed\xa0\x80", 1},            // U+D800, a surrogate
        {"\xed\xbf\xbf", 0},             // U+DFFF
        {"\xf4\x90\x80\x80", 0},         // U+110000
        {"\xf5\x80\x80\x80", 0},         // no such lead byte
        {"\xff", 0},
        {"ok\xe2\x82", 2},               // cut short at the end
        {"\xe2\x82" "A", 0},             // cut short by another character
        {"\xf0\x9f\x98", 0},
        {"\xc3\xa9\xc3", 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8_invalid_offset(c.text), c.offset) << ::testing::PrintToString(c.text);
        EXPECT_FALSE(is_valid_utf8(c.text));
    }
}

} // namespace
