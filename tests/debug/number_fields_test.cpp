// Numbers in requests: the one reader every command's addresses and values go through, and the
// guest-memory commands refusing a mistyped number without touching the guest.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "tests/debug/debug_client.h"

namespace {

// Checks how numbers in requests are read, first by calling the reader directly with a table of
// inputs, then by sending bad numbers to a running debug server. The direct test pins the result
// code and the output value. The server tests share one fixture and compare whole reply lines, so
// the error text is part of what is fixed. Guest RAM is a global that they fill and must clear
// again.
TEST(JsonGetU32, HexDigitsAfterAnOptionalPrefixThatFitThirtyTwoBits)
{
    struct Case {
        const char *request;
        // Expected result: 1 when a number was read, 0 when the key is absent, -1 when it is
        // present but unusable.
        int read;
        u32 value;
    };
    // Quoting changes the base: "1FF" is hexadecimal 511, while a bare 65536 is decimal and equals
    // 0x10000. The limit is on the value, not the digit count, so sixteen digits with eight
    // leading zeros still pass, while 4294967296, one past the largest 32-bit value, does not.
    const Case cases[] = {
        {R"({"addr":"0x80010000"})", 1, 0x80010000u},
        {R"({"addr":"0X1f"})", 1, 0x1Fu},
        {R"({"addr":"1FF"})", 1, 0x1FFu},                // quoted digits are hexadecimal
        {R"({"addr":65536})", 1, 0x10000u},               // a bare decimal number
        {R"({"addr":4294967295})", 1, 0xFFFFFFFFu},       // the largest bare number
        {R"({"addr":"0x00000000FFFFFFFF"})", 1, 0xFFFFFFFFu}, // leading zeros do not count
        {R"({"addr":"0"})", 1, 0u},
        {R"({"addr":"0x8O100104"})", -1, 7u},             // a letter O among the digits
        {R"({"addr":""})", -1, 7u},
        {R"({"addr":"0x"})", -1, 7u},
        {R"({"addr":"zz"})", -1, 7u},
        {R"({"addr":"0x123456789ABC"})", -1, 7u},         // more than 32 bits
        {R"({"addr":4294967296})", -1, 7u},
        {R"({"addr":99999999999999999999999})", -1, 7u},  // past what the bare-number reader holds
        {R"({"addr":-1})", -1, 7u},
        {R"({"addr":"12 "})", -1, 7u},
        {R"({"addr":"0x0000000000000000000000000000000000000001"})", -1, 7u}, // longer than any number
        {R"({"other":"1"})", 0, 7u},
    };
    for (const Case &c : cases) {
        // Set again for each case to a number that no successful case yields. A reader that wrote
        // its output on a refusal or a missing key would no longer leave 7 here.
        u32 value = 7;
        EXPECT_EQ(json_get_u32(c.request, "addr", &value), c.read) << c.request;
        EXPECT_EQ(value, c.value) << c.request;
    }
}

// Starts a server on a free port for each test and drops what it prints to standard output while
// starting.
class MistypedNumbers : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { debug_server_shutdown(); }
    int port_ = 0;
};

TEST_F(MistypedNumbers, GuestMemoryCommandsRefuseThemAndChangeNothing)
{
    // One of each kind of mistake: a letter O among the digits, no text at all, no hexadecimal
    // digit, and more than 32 bits.
    const char *const bad_numbers[] = {"0x8O100104", "", "zz", "0x123456789ABC"};
    struct Command {
        const char *name;
        const char *line; // %s: the mistyped number
        const char *error;
    };
    // Each row spoils a single field and keeps the others valid, so the error must name the
    // spoiled one. Both fields of write_ram get their own row.
    const Command commands[] = {
        {"write_ram (addr)", R"({"cmd":"write_ram","id":9,"addr":"%s","val":"0x5A"})", "bad addr"},
        {"write_ram (val)", R"({"cmd":"write_ram","id":9,"addr":"0x80010100","val":"%s"})", "bad val"},
        {"read_ram", R"({"cmd":"read_ram","id":9,"addr":"%s","len":4})", "bad addr"},
        {"mem_words", R"({"cmd":"mem_words","id":9,"addr":"%s","count":2})", "bad addr"},
        {"watch", R"({"cmd":"watch","id":9,"addr":"%s"})", "bad addr"},
    };
    // A misread address could come out as a small number, so low memory gets a varying pattern in
    // which a stray 0x5A would show: byte 0 is 0xA0 and byte 8 is 0xA8.
    for (u32 i = 0; i < 0x200; ++i) g_psx_ram[i] = static_cast<u8>(0xA0 ^ i);
    // The offset of guest address 0x80010100, the target of the bad-value writes. 0x33 differs
    // from what those strings would give if cut short, such as 0 or 8.
    g_psx_ram[0x10100] = 0x33;
    // A copy of the whole guest RAM, so a write landing anywhere is noticed, not just at the
    // seeded bytes.
    const std::vector<u8> before(g_psx_ram, g_psx_ram + g_psx_ram_size);
    for (const Command &command : commands) {
        for (const char *number : bad_numbers) {
            char line[256];
            std::snprintf(line, sizeof line, command.line, number);
            const std::string reply = debug_test::ask_polling(port_, std::string(line) + "\n");
            EXPECT_EQ(reply, std::string("{\"id\":9,\"ok\":false,\"error\":\"") + command.error + "\"}\n")
                << command.name << " with \"" << number << "\"";
        }
    }
    EXPECT_TRUE(std::memcmp(before.data(), g_psx_ram, g_psx_ram_size) == 0) << "guest RAM changed";
    // No watch was armed by a refused request: the one slot-filling watch below takes slot 0.
    EXPECT_EQ(debug_test::ask_polling(port_, "{\"cmd\":\"watch\",\"id\":1,\"addr\":\"0x80010100\"}\n"),
              "{\"id\":1,\"ok\":true,\"slot\":0,\"addr\":\"0x80010100\",\"events\":false}\n");
    // Guest RAM outlives the fixture, so the watch is removed and the seeded bytes are zeroed for
    // the tests that follow.
    debug_test::ask_polling(port_, "{\"cmd\":\"unwatch\",\"id\":1,\"addr\":\"0x80010100\"}\n");
    std::memset(g_psx_ram, 0, 0x200);
    g_psx_ram[0x10100] = 0;
}

} // namespace

namespace {

TEST_F(MistypedNumbers, NegativeFrameBoundsAreNamedAsSuch)
{
    struct Case {
        const char *request;
        const char *error;
    };
    // A bound that is present but negative gets a different error from one that is absent, for
    // either end of the range. With start -5 and end 10 the complaint is the sign; with only end
    // 10 it is the missing start.
    const Case cases[] = {
        {R"({"cmd":"frame_range","id":3,"start":-5,"end":10})", "start/end must not be negative"},
        {R"({"cmd":"frame_timeseries","id":3,"start":0,"end":-1})", "start/end must not be negative"},
        {R"({"cmd":"frame_range","id":3,"end":10})", "missing start/end"},
        {R"({"cmd":"frame_timeseries","id":3,"start":4})", "missing start/end"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(debug_test::ask_polling(port_, std::string(c.request) + "\n"),
                  std::string("{\"id\":3,\"ok\":false,\"error\":\"") + c.error + "\"}\n")
            << c.request;
}

TEST_F(MistypedNumbers, ADisplayAspectWithoutTermsIsRefusedWithoutALogLine)
{
    // The server runs in this process, so anything it logs while handling the request lands in
    // this capture.
    testing::internal::CaptureStderr();
    const std::string reply = debug_test::ask_polling(port_, "{\"cmd\":\"display_aspect\",\"id\":2}\n");
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, "{\"id\":2,\"ok\":false,\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\"}\n");
    // The refusal text contains the same words but travels over the socket, so finding them here
    // would mean a log line was written.
    EXPECT_EQ(logged.find("display aspect"), std::string::npos) << logged;
}

} // namespace
