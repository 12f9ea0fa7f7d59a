// The call probe's and the function overrides' commands over real loopback connections, this
// thread standing for the emulation thread.
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "exec/dispatch_probe.h"
#include "exec/func_override.h"
#include "tests/debug/debug_client.h"

namespace {

// Sends one JSON line per request and checks the reply's text, so key order and spacing matter.
// Server, probe and override table share this process: tests register entries directly and read
// them through commands, or the reverse. That state outlives a test, so it is cleared before the
// server starts.
class ProbeCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        dirty_ram_probes_reset();
        dirty_ram_xprobe_watch_set(nullptr);
        func_override_clear();
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        func_override_clear();
        dirty_ram_probes_reset();
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }

    int port_ = 0;
};

// Only fills the handler argument; nothing dispatches to it here, so the lists show calls as 0.
int handled(CPUState *) { return 1; }

TEST_F(ProbeCommands, WatchListWithoutTargetsCarriesTheNote)
{
    EXPECT_EQ(ask(R"({"cmd":"xprobe_watch","id":1})"),
              "{\"id\":1,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched "
              "dump will be empty regardless of what the game calls; pass targets=0x... to watch\"}\n");
    // Targets are one comma-separated string; the reply drops the top bit of 0x80012340 and pads
    // 0x1000 to eight digits.
    EXPECT_EQ(ask(R"({"cmd":"xprobe_watch","id":2,"targets":"0x80012340,0x1000"})"),
              "{\"id\":2,\"ok\":true,\"count\":2,\"watching\":[\"0x00012340\",\"0x00001000\"]}\n");
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 2);
}

TEST_F(ProbeCommands, ArmEchoesItsValuesAndZeroDisarms)
{
    EXPECT_EQ(ask(R"({"cmd":"xprobe_arm","id":3,"frame_trip":120,"stk_kb":8,"warmup":2})"),
              "{\"id\":3,\"ok\":true,\"frame_trip\":120,\"stk_kb\":8,\"warmup\":2}\n");
    // Values left out read as 0 instead of keeping the 120, 8 and 2 of the request before.
    EXPECT_EQ(ask(R"({"cmd":"xprobe_arm","id":4})"), "{\"id\":4,\"ok\":true,\"frame_trip\":0,\"stk_kb\":0,\"warmup\":0}\n");
}

TEST_F(ProbeCommands, ReportIsInsertedAsTheProbeWritesIt)
{
    const std::string reply = ask(R"({"cmd":"xprobe","id":5})");
    static char expected[56000];
    // Rendered after the reply, so the two texts match only while nothing changes the probe's
    // report in between.
    dirty_ram_xprobe_json(expected, sizeof expected);
    EXPECT_EQ(reply, std::string("{\"id\":5,\"ok\":true,\"xprobe\":") + expected + "}\n");
}

TEST_F(ProbeCommands, OverrideListShowsEachEntry)
{
    EXPECT_EQ(ask(R"({"cmd":"func_override","id":6})"), "{\"id\":6,\"ok\":true,\"count\":0,\"overrides\":[]}\n");
    const u32 guard[] = {0x27BDFFE8u};
    ASSERT_EQ(func_override_add("plain", 0x80010000u, handled, 12), FUNC_OVERRIDE_OK);
    // A single guard word makes the entry guarded, and this credit constant is listed as the text
    // "self" where a plain credit is a number.
    ASSERT_EQ(func_override_add_guarded("q\"uote", 0x80020000u, handled, guard, 1, FUNC_OVERRIDE_CREDIT_SELF),
              FUNC_OVERRIDE_OK);
    EXPECT_EQ(ask(R"({"cmd":"func_override","id":7})"),
              "{\"id\":7,\"ok\":true,\"count\":2,\"overrides\":["
              "{\"id\":\"plain\",\"addr\":\"0x00010000\",\"calls\":0,\"guard_misses\":0,\"guarded\":0,\"credit\":12},"
              "{\"id\":\"q\\\"uote\",\"addr\":\"0x00020000\",\"calls\":0,\"guard_misses\":0,\"guarded\":1,"
              "\"credit\":\"self\"}]}\n");
}

TEST_F(ProbeCommands, LongOverrideListIsCutAtAWholeEntry)
{
    // Each id comes to 63 characters: 60 of n and a number from 100 to 227. An entry then takes
    // 142 characters, so all 128 would need over 18000, more than the reply may hold.
    const std::string name(63, 'n');
    for (u32 i = 0; i < FUNC_OVERRIDE_MAX; ++i)
        ASSERT_EQ(func_override_add((name.substr(0, 60) + std::to_string(100 + i)).c_str(), 0x80010000u + i * 16,
                                    handled, 0),
                  FUNC_OVERRIDE_OK);
    const std::string reply = ask(R"({"cmd":"func_override","id":8})");
    ASSERT_GT(reply.size(), 16127u);
    EXPECT_LE(reply.size(), 16384u);
    EXPECT_EQ(reply.substr(reply.size() - 4), "}]}\n") << "closed right after a whole entry";
    // The count covers every registered entry, not just those listed.
    EXPECT_NE(reply.find("\"count\":128,"), std::string::npos);
    const size_t last_entry = reply.rfind(",{\"id\":\"");
    ASSERT_NE(last_entry, std::string::npos);
    EXPECT_LE(last_entry, 16127u) << "the text before the last entry was still within its limit";
    // The 3 characters taken off are the closing "]}" and the newline, leaving the text up to the
    // end of the last entry.
    EXPECT_GT(reply.size() - 3, 16127u) << "listing stops once an entry passes the limit";
}

TEST_F(ProbeCommands, SynthRecurseClosesWithoutData)
{
    // An empty string is the expected outcome: not even an error object comes back.
    EXPECT_EQ(ask(R"({"cmd":"synth_recurse","id":9})"), "");
}

} // namespace
