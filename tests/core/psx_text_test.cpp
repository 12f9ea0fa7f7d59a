// The fixed-buffer text helpers: a bounded append keeps a piece only when all of it fits.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/psx_text.h"

namespace {

// Runs psx_append_whole from a table of limits and start positions around the point where a piece
// just fits. A piece needs room for its text and its terminator: from position 3, "def" takes 3 +
// 3 + 1 = 7 bytes, so limit 7 keeps it and limit 6 drops it, leaving text and position alone.
TEST(PsxAppendWhole, KeepsAPieceOnlyWhenAllOfItFits)
{
    struct Case {
        const char *what;
        size_t limit;
        size_t start; // where the buffer already ends
        const char *piece;
        int kept;
        const char *text; // the buffer's C string afterwards
        size_t position;
    } const cases[] = {
        {"fits with room to spare", 16, 3, "def", 1, "abcdef", 6},
        {"fits with its terminator exactly", 7, 3, "def", 1, "abcdef", 6},
        {"one byte short: dropped whole", 6, 3, "def", 0, "abc", 3},
        {"an empty piece at the last byte", 4, 3, "", 1, "abc", 3},
        {"the position already at the limit", 3, 3, "d", 0, "abc", 3},
    };
    for (const Case &c : cases) {
        char buffer[32], before[32];
        // The filler makes any stray write visible, and the copy taken below is what the bytes
        // from the limit on are compared with.
        std::memset(buffer, 'x', sizeof buffer);
        // Four bytes, so the terminator at position 3 is copied too.
        std::memcpy(buffer, "abc", 4);
        std::memcpy(before, buffer, sizeof buffer);
        size_t position = c.start;
        EXPECT_EQ(psx_append_whole(buffer, c.limit, &position, "%s", c.piece), c.kept) << c.what;
        EXPECT_EQ(position, c.position) << c.what;
        EXPECT_STREQ(buffer, c.text) << c.what;
        EXPECT_EQ(std::memcmp(buffer + c.limit, before + c.limit, sizeof buffer - c.limit), 0)
            << c.what << ": nothing written at or past the limit";
    }
}

TEST(PsxAppendWhole, BuildsAReplyPieceByPiece)
{
    char reply[24];
    size_t at = 0;
    ASSERT_EQ(psx_append_whole(reply, sizeof reply, &at, "{\"n\":%d,", 42), 1);
    ASSERT_EQ(psx_append_whole(reply, sizeof reply, &at, "\"s\":\"%s\"}", "ok"), 1);
    EXPECT_EQ(std::string(reply), "{\"n\":42,\"s\":\"ok\"}");
    EXPECT_EQ(at, std::strlen(reply));
    // The reply is 17 characters long and this piece 15, which with the terminator makes 33 bytes
    // for a buffer of 24.
    EXPECT_EQ(psx_append_whole(reply, sizeof reply, &at, "%s", "too long to fit"), 0);
    EXPECT_EQ(std::string(reply), "{\"n\":42,\"s\":\"ok\"}") << "the reply so far stays whole";
}

} // namespace
