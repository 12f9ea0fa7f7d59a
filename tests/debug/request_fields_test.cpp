// The request readers (text search, no JSON parser), escaping and the word array.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_server.h"

namespace {

// Checks the helpers that read fields out of a request line and write text into a reply, with no
// server running. The readers are run over tables of small requests, many of them malformed, to
// fix what each one yields. The writers are given buffers just large enough or one byte short, to
// show where output stops. What they share is the capacity rule: the result is cut or left out,
// and the NUL always has its place in the cases tried.
TEST(JsonGetInt, ReadsTheFirstQuotedKeyWithCBasePrefixes)
{
    struct Case {
        const char *request;
        const char *key;
        int expected;
    };
    // The fallback passed to the reader is -1, so a row expecting -1 is one where no number was
    // found: the key is missing, or the text after it does not read as one.
    const Case cases[] = {
        {"{\"cmd\":\"x\",\"id\":7}", "id", 7},
        {"{\"id\":\"12\"}", "id", 12},
        {"{\"id\":010}", "id", 8},
        {"{\"id\":0x10}", "id", 16},
        {"{\"id\":abc}", "id", -1},
        {"{\"id\" : : 5}", "id", 5},
        {"{\"id\":-4}", "id", -4},
        {"{\"on\":true}", "on", -1},
        {"{\"on\":\"1\"}", "on", 1},
        {"{\"x\":1}", "id", -1},
        {"{\"note\":\"x \"id\" y\",\"id\":3}", "id", -1}, // the first occurrence wins, even inside a value
        {"{\"lid\":9}", "id", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(json_get_int(c.request, c.key, -1), c.expected) << c.request;
}

TEST(JsonGetStr, StringsBareTokensAndDigitsAsHex)
{
    struct Case {
        const char *request;
        const char *expected; // null: the key is absent
    };
    // A quoted value is copied as it stands, so "100" stays "100", while a bare run of digits is
    // decimal and comes back as hex: 65536 gives 0x10000. A quoted value ends at the first quote,
    // even an escaped one, and its backslash is kept.
    const Case cases[] = {
        {"{\"addr\":\"0x10000\"}", "0x10000"},
        {"{\"addr\":65536}", "0x10000"},
        {"{\"addr\":\"100\"}", "100"},
        {"{\"addr\":-12}", "-12"},
        {"{\"addr\":abc def}", "abc"},
        {"{\"addr\":,\"b\":1}", ""},
        {"{\"addr\":}", ""},
        {"{\"addr\":", ""},
        {"{\"addr\":\"a\\\"b\"}", "a\\"},
        {"{\"addr\":\"open", "open"},
        {"{\"b\":1}", nullptr},
    };
    for (const Case &c : cases) {
        char out[32];
        const char *got = json_get_str(c.request, "addr", out, sizeof out);
        if (!c.expected) {
            EXPECT_EQ(got, nullptr) << c.request;
            continue;
        }
        // The result is the caller's own buffer, or null for an absent key, so an empty value and
        // a missing key can be told apart.
        ASSERT_EQ(got, out) << c.request;
        EXPECT_STREQ(got, c.expected) << c.request;
    }
}

TEST(JsonGetStr, EachCapacityCutsToOneLess)
{
    const std::string value(2000, 'p');
    const std::string request = "{\"path\":\"" + value + "\"}";
    for (const size_t capacity : {16u, 32u, 40u, 64u, 256u, 400u, 512u, 1024u}) {
        std::string out(capacity + 8, '#');
        ASSERT_NE(json_get_str(request.c_str(), "path", out.data(), capacity), nullptr);
        EXPECT_EQ(std::strlen(out.c_str()), capacity - 1);
        EXPECT_EQ(out[capacity], '#') << "nothing written past the capacity";
    }
    // A digit token cut to the capacity is still turned into hex within it.
    char small[8];
    // The token is first cut to seven digits, 1234567, which is 0x12D687; that text needs eight
    // characters and is cut again to seven.
    EXPECT_STREQ(json_get_str("{\"n\":123456789012}", "n", small, sizeof small), "0x12D68");
}

TEST(JsonEscapeString, EscapesWithinTheCapacity)
{
    char out[64];
    // Three escaped quotes take six places and the NUL a seventh. A fourth would need two more, so
    // it is left out whole and not split after its backslash.
    json_escape_string(out, 8, "\"\"\"\"\"\"\"\"\"\"");
    EXPECT_STREQ(out, "\\\"\\\"\\\"");
    json_escape_string(out, sizeof out, "a\\b\x01\x1f\xc3\xa9");
    EXPECT_STREQ(out, "a\\\\b\\u0001\\u001F\xc3\xa9");
    json_escape_string(out, 7, "\x01");
    EXPECT_STREQ(out, "\\u0001");
    json_escape_string(out, 6, "\x01");
    EXPECT_STREQ(out, "") << "an escape that leaves no room for the NUL is not begun";
    json_escape_string(out, 8, "ab\x02");
    EXPECT_STREQ(out, "ab") << "six places and the NUL do not fit after two characters";
    json_escape_string(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
    json_escape_string(out, 3, "abcdef");
    EXPECT_STREQ(out, "ab");
}

TEST(AppendWordArray, HexStringsWhileRoomRemains)
{
    const u32 words[] = {0x1, 0xDEADBEEF, 0x80010000};
    char buffer[128] = "x:";
    u64 position = 2;
    append_word_array(buffer, sizeof buffer, &position, words, 3);
    EXPECT_STREQ(buffer, "x:[\"0x00000001\",\"0xDEADBEEF\",\"0x80010000\"]");
    EXPECT_EQ(position, std::strlen(buffer));
    // Words stop once the position reaches the size less 16; the array still closes.
    char tight[40];
    // The limit is 40 - 16 = 24. The words start at positions 1 and 13, the position is then 26
    // and the third is skipped. A word begun just below the limit still has room for its comma,
    // the closing bracket and the NUL.
    position = 0;
    append_word_array(tight, sizeof tight, &position, words, 3);
    EXPECT_STREQ(tight, "[\"0x00000001\",\"0xDEADBEEF\"]");
    position = 0;
    append_word_array(tight, sizeof tight, &position, words, 0);
    EXPECT_STREQ(tight, "[]");
}

} // namespace
