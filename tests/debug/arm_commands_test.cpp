// The arming commands over loopback: watchpoints, the dispatch break, the read and write trace
// ranges, the PC probe with its preset lists, the cycle watch, the function-trace targets and the
// call/return window with its ring.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/memory.h"
#include "debug/debug_arm_commands.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_trace_text.h"
#include "debug/fntrace_ring.h"
#include "debug/watchpoints.h"
#include "exec/interp_diag.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;

// Each test runs against a real server on its own port, while the assertions also look straight
// into the globals the commands change. Those globals outlive a test, so the fixture clears them
// on both sides and puts back the trace ranges it found.
class ArmCommands : public ::testing::Test {
protected:
    // The copy into saved_ has to come before reset(), which zeroes the range counts; taken
    // afterwards, it would hold no ranges to restore. Capturing stdout only keeps what the server
    // prints at start out of the test output.
    void SetUp() override
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        saved_ = g_debug_rings;
        reset();
    }
    // reset() runs first because it zeroes the two counts that are then restored; the other way
    // round would lose them. Only the two range tables and their counts come back from saved_, not
    // the rest of g_debug_rings.
    void TearDown() override
    {
        reset();
        std::memcpy(g_debug_rings.wtrace_ranges, saved_.wtrace_ranges, sizeof saved_.wtrace_ranges);
        g_debug_rings.wtrace_range_count = saved_.wtrace_range_count;
        std::memcpy(g_debug_rings.mmio_read_ranges, saved_.mmio_read_ranges, sizeof saved_.mmio_read_ranges);
        g_debug_rings.mmio_read_range_count = saved_.mmio_read_range_count;
        debug_server_shutdown();
    }
    // Clears just enough to disarm. The range arrays keep stale entries beyond a count of 0, and
    // the cycle watch keeps its hits and ring, so a test that depends on those must set them
    // itself.
    static void reset()
    {
        debug_watchpoints_reset();
        g_dirty_break = PsxDirtyBreak{};
        g_debug_rings.mmio_read_range_count = 0;
        g_debug_rings.wtrace_range_count = 0;
        pc_probe_clear();
        g_cyc_watch.armed = 0;
        fntrace_arm_clear();
        callret_reset();
    }

    // Parsing throws if anything follows the first JSON value, so a reply with a second line fails
    // here; ask_raw returns the text for tests that must inspect it.
    json ask(const std::string &request) { return json::parse(debug_test::ask_polling(port_, request + "\n")); }
    std::string ask_raw(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    // Compared as a whole object, so a refusal that gains an extra key fails the test, while key
    // order does not matter.
    static json error(int id, const char *text) { return json{{"id", id}, {"ok", false}, {"error", text}}; }

    int port_ = 0;
    PsxDebugRings saved_{};
};

// A new watch takes the lowest free slot. The addresses are built from decimal digits but read as
// hex, so i = 3 gives 0x80010013; removing that one frees slot 3, which the next watch must
// receive.
TEST_F(ArmCommands, WatchFillsEightSlotsAndReusesTheFreedOne)
{
    EXPECT_EQ(ask(R"({"id":1,"cmd":"watch"})"), error(1, "missing addr"));
    for (int i = 0; i < 8; ++i) {
        const std::string address = "0x800100" + std::to_string(10 + i);
        const json reply = ask(R"({"id":2,"cmd":"watch","addr":")" + address + R"("})");
        EXPECT_EQ(reply["slot"], i);
        EXPECT_EQ(reply["addr"], "0x800100" + std::to_string(10 + i));
    }
    EXPECT_EQ(ask(R"({"id":3,"cmd":"watch","addr":"0x80020000"})"), error(3, "all watchpoint slots full (max 8)"));
    EXPECT_EQ(ask(R"({"id":4,"cmd":"unwatch","addr":"0x80010013"})")["ok"], true);
    EXPECT_EQ(ask(R"({"id":5,"cmd":"watch","addr":"0x80020000"})")["slot"], 3);
}

// Watching the same address twice takes two slots instead of sharing one, so a single unwatch
// leaves slot 1 active. The byte is written before arming because last_value is taken at that
// moment, which makes 0x5A the baseline for later changes.
TEST_F(ArmCommands, WatchKeepsTheByteNowThereAndUnwatchClearsTheFirstSlotOfAnAddress)
{
    psx_write_byte(0x80030000u, 0x5A);
    ask(R"({"id":1,"cmd":"watch","addr":"0x80030000"})");
    ask(R"({"id":2,"cmd":"watch","addr":"0x80030000"})");
    EXPECT_EQ(debug_watchpoints()[0].last_value, 0x5A);
    EXPECT_EQ(ask(R"({"id":3,"cmd":"unwatch","addr":"0x80030000"})")["ok"], true);
    EXPECT_EQ(debug_watchpoints()[0].active, 0);
    EXPECT_EQ(debug_watchpoints()[1].active, 1);
    // A changed byte never reaches a client as an event line: no connection outlives its request.
    psx_write_byte(0x80030000u, 0xA5);
    EXPECT_EQ(debug_server_check_watchpoints(), 0);
    // The raw text is searched so that an event line sent along with the reply would be seen. Slot
    // 0 is expected because the unwatch above freed it.
    const std::string reply = ask_raw(R"({"id":4,"cmd":"watch","addr":"0x80030001"})");
    EXPECT_EQ(reply.find("watchpoint\""), std::string::npos) << reply;
    EXPECT_EQ(json::parse(reply)["slot"], 0);
}

// Bounds must satisfy lo < hi, so equal bounds are refused as well as reversed ones. hits and
// target are planted beforehand to show which of them a successful arm clears.
TEST_F(ArmCommands, DirtyBreakRange)
{
    g_dirty_break.hits = 3;
    g_dirty_break.target = 0x80012345u;
    const struct {
        const char *request;
        const char *reply;
    } cases[] = {
        {R"({"id":1,"cmd":"dirty_break_range","hi":"0x80020000"})", R"({"id":1,"ok":false,"error":"missing lo"})"},
        {R"({"id":1,"cmd":"dirty_break_range","lo":"0x80010000"})", R"({"id":1,"ok":false,"error":"missing hi"})"},
        {R"({"id":1,"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80010000"})", R"({"id":1,"ok":false,"error":"invalid range"})"},
        {R"({"id":1,"cmd":"dirty_break_range","lo":"0x80020000","hi":"0x80010000"})", R"({"id":1,"ok":false,"error":"invalid range"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), json::parse(c.reply));
        EXPECT_EQ(g_dirty_break.active, 0);
    }
    // The lo without a 0x prefix is still read as hex. Unlike the trace ranges, this reply keeps
    // the address as given, with its 0x8 segment bits.
    EXPECT_EQ(ask(R"({"id":2,"cmd":"dirty_break_range","lo":"80010000","hi":"0x80020000"})"),
              json::parse(R"({"id":2,"ok":true,"active":true,"lo":"0x80010000","hi":"0x80020000"})"));
    EXPECT_EQ(g_dirty_break.active, 1);
    EXPECT_EQ(g_dirty_break.target, 0u) << "arming clears the last capture";
    EXPECT_EQ(g_dirty_break.hits, 3u) << "the hit count keeps counting across arms";
}

// Segment bits are dropped before storing: 0xBF801040 and 0x9F801044 lie in different segments,
// yet become 0x1F801040 and 0x1F801044, a valid four-byte range.
TEST_F(ArmCommands, ReadTraceRangesAreStoredPhysicalUpToEight)
{
    EXPECT_EQ(ask(R"({"id":1,"cmd":"rtrace_arm","hi":"0x1F801044"})"), error(1, "missing lo"));
    EXPECT_EQ(ask(R"({"id":1,"cmd":"rtrace_arm","lo":"0x1F801040"})"), error(1, "missing hi"));
    EXPECT_EQ(ask(R"({"id":2,"cmd":"rtrace_arm","lo":"0xBF801040","hi":"0x9F801044"})"),
              json::parse(R"({"id":2,"ok":true,"slot":0,"lo":"0x1F801040","hi":"0x1F801044","fed":false})"));
    // The same range is sent each time and still gets a new slot, so duplicates are neither merged
    // nor refused.
    for (int slot = 1; slot < PSX_RTRACE_ARM_MAX; ++slot)
        EXPECT_EQ(ask(R"({"id":3,"cmd":"rtrace_arm","lo":"0x1F801800","hi":"0x1F801804"})")["slot"], slot);
    EXPECT_EQ(ask(R"({"id":4,"cmd":"rtrace_arm"})"), error(4, "max ranges reached")) << "the limit is tested first";
    const json ranges = ask(R"({"id":5,"cmd":"rtrace_ranges"})");
    EXPECT_EQ(ranges["count"], PSX_RTRACE_ARM_MAX);
    EXPECT_EQ(ranges["ranges"][0]["lo"], "0x1F801040");
}

// wtrace_range drops what was armed and leaves at most one range; wtrace_add and wtrace_arm both
// append. The initial add gives the replacement something to remove.
TEST_F(ArmCommands, WriteTraceRangeReplacesAndAddAppends)
{
    ask(R"({"id":1,"cmd":"wtrace_add","lo":"0x80001000","hi":"0x80002000"})");
    // 0x80010000 and 0xA0010000 are two views of physical 0x00010000, so the range is empty once
    // converted. The command still answers ok, and the range added before it is gone too.
    EXPECT_EQ(ask(R"({"id":2,"cmd":"wtrace_range","lo":"0x80010000","hi":"0xA0010000"})"),
              json::parse(R"({"id":2,"ok":true,"lo":"0x00010000","hi":"0x00010000","fed":false})"));
    EXPECT_EQ(g_debug_rings.wtrace_range_count, 0) << "equal physical bounds leave no range armed";
    EXPECT_EQ(ask(R"({"id":3,"cmd":"wtrace_range","lo":"0x80010000","hi":"0x80010100"})"),
              json::parse(R"({"id":3,"ok":true,"lo":"0x00010000","hi":"0x00010100","fed":false})"));
    EXPECT_EQ(g_debug_rings.wtrace_range_count, 1);
    // A refused request must not touch the range already armed, hence the count is checked again.
    EXPECT_EQ(ask(R"({"id":4,"cmd":"wtrace_range","lo":"0x10"})"), error(4, "missing hi"));
    EXPECT_EQ(g_debug_rings.wtrace_range_count, 1);
    // Slot 0 is held by the range set above, so filling starts at 1; odd slots use wtrace_add and
    // even ones wtrace_arm, to show both share one table.
    for (int slot = 1; slot < PSX_WTRACE_RANGE_SLOTS; ++slot) {
        const char *name = slot % 2 ? "wtrace_add" : "wtrace_arm";
        const json reply = ask(std::string(R"({"id":5,"cmd":")") + name + R"(","lo":"0x80020000","hi":"0x80020010"})");
        ASSERT_EQ(reply["slot"], slot) << name;
        EXPECT_EQ(reply["lo"], "0x00020000");
    }
    EXPECT_EQ(ask(R"({"id":6,"cmd":"wtrace_add","lo":"0x1","hi":"0x2"})"), error(6, "max ranges reached"));
    // With the table full, the limit is reported even though lo and hi are absent.
    EXPECT_EQ(ask(R"({"id":7,"cmd":"wtrace_arm"})"), error(7, "max ranges reached"));
    EXPECT_EQ(ask(R"({"id":8,"cmd":"wtrace_ranges"})")["count"], PSX_WTRACE_RANGE_SLOTS);
}

// sample_max is 32 when n is absent and is otherwise clamped to 1..64: 500 becomes 64 and 0
// becomes 1. An empty pcs string counts as no list, so without a preset it is refused.
TEST_F(ArmCommands, PcProbeArmPresetsListsAndLimits)
{
    const struct {
        const char *request;
        const char *reply;
    } cases[] = {
        {R"({"id":1,"cmd":"pc_probe_arm","kw_intro":2,"pcs":"0x80044580"})",
         R"({"id":1,"ok":true,"armed":1,"n_pcs":8,"sample_max":32,"kw_intro":2,"fed":false})"},
        {R"({"id":1,"cmd":"pc_probe_arm","kw_intro":1,"fed":false})", R"({"id":1,"ok":true,"armed":1,"n_pcs":9,"sample_max":32,"kw_intro":1,"fed":false})"},
        {R"({"id":1,"cmd":"pc_probe_arm","kw_intro":7,"fed":false})", R"({"id":1,"ok":true,"armed":1,"n_pcs":9,"sample_max":32,"kw_intro":7,"fed":false})"},
        {R"({"id":1,"cmd":"pc_probe_arm","kw_intro":4,"n":500})", R"({"id":1,"ok":true,"armed":1,"n_pcs":9,"sample_max":64,"kw_intro":4,"fed":false})"},
        {R"({"id":1,"cmd":"pc_probe_arm","pcs":"0x80010000,0x80010004","n":0})",
         R"({"id":1,"ok":true,"armed":1,"n_pcs":2,"sample_max":1,"kw_intro":0,"fed":false})"},
        {R"({"id":1,"cmd":"pc_probe_arm"})", R"({"id":1,"ok":false,"error":"pc_probe_arm needs pcs=... and/or kw_intro=1..5"})"},
        {R"({"id":1,"cmd":"pc_probe_arm","pcs":""})", R"({"id":1,"ok":false,"error":"pc_probe_arm needs pcs=... and/or kw_intro=1..5"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        // A non-zero count is planted before each request, since otherwise the check for 0 would
        // pass without any clearing. The refused requests must clear it too.
        g_pc_probe.sample_count = 5;
        EXPECT_EQ(ask(c.request), json::parse(c.reply));
        EXPECT_EQ(g_pc_probe.sample_count, 0u) << "arming always starts empty";
    }
    EXPECT_EQ(g_pc_probe.armed, 0) << "a refused arm leaves the probe disarmed";
    // The preset fills slots 0 to 7 and the listed PC follows in slot 8, where 0x80010000 is held
    // as 0x10000.
    ask(R"({"id":2,"cmd":"pc_probe_arm","kw_intro":3,"pcs":"0x80010000"})");
    EXPECT_EQ(g_pc_probe.count, 9);
    EXPECT_EQ(g_pc_probe.slots[0].physical, 0x6A52Cu) << "preset PCs come first, in physical form";
    EXPECT_EQ(g_pc_probe.slots[8].physical, 0x10000u);
}

// An end of 0 selects point mode (region 0), and a non-zero end selects region mode. max_hits
// defaults to 16 and is clamped to 1..1024, so 5000 gives 1024 and -3 gives 1.
TEST_F(ArmCommands, CycleWatchArmsPointOrRegionMode)
{
    EXPECT_EQ(ask(R"({"id":1,"cmd":"cyc_watch","end":"0x80010000"})"), error(1, "cyc_watch requires pc"));
    EXPECT_EQ(g_cyc_watch.armed, 0);
    // Leftovers are planted in the hit count and in the middle of the ring, to prove that arming
    // wipes old records and not just the counter.
    g_cyc_watch.hits = 7;
    g_cyc_watch.ring[3].value = 99;
    EXPECT_EQ(ask(R"({"id":2,"cmd":"cyc_watch","pc":"0x80044580","end":"0"})"),
              json::parse(R"({"id":2,"ok":true,"anchor":"0x80044580","anchor_phys":"0x00044580","end":"0x00000000",)"
                          R"("end_phys":"0x00000000","region":0,"max_hits":16})"));
    EXPECT_EQ(g_cyc_watch.armed, 1);
    EXPECT_EQ(g_cyc_watch.hits, 0u);
    EXPECT_EQ(g_cyc_watch.ring[3].value, 0u);
    EXPECT_EQ(g_cyc_watch.last_pc, 0xFFFFFFFFu);
    EXPECT_EQ(ask(R"({"id":3,"cmd":"cyc_watch","pc":"A0044580","end":"0x80044600","n":5000})"),
              json::parse(R"({"id":3,"ok":true,"anchor":"0xA0044580","anchor_phys":"0x00044580","end":"0x80044600",)"
                          R"("end_phys":"0x00044600","region":1,"max_hits":1024})"));
    EXPECT_EQ(ask(R"({"id":4,"cmd":"cyc_watch","pc":"0x80044580","n":-3})")["max_hits"], 1);
}

// Two target values are special. 0xFFFFFFFF turns on record-all without joining the list, so armed
// stays at 1; 0 empties the list, turns record-all off and answers without target or armed.
TEST_F(ArmCommands, FntraceArmTargetsRecordAllAndClear)
{
    EXPECT_EQ(ask(R"({"id":1,"cmd":"fntrace_arm"})"), error(1, "missing target"));
    EXPECT_EQ(ask(R"({"id":2,"cmd":"fntrace_arm","target":"0x80010000"})"),
              json::parse(R"({"id":2,"ok":true,"target":"0x80010000","armed":1})"));
    EXPECT_EQ(ask(R"({"id":3,"cmd":"fntrace_arm","target":"80010000"})")["armed"], 1) << "a target is held once";
    EXPECT_EQ(ask(R"({"id":4,"cmd":"fntrace_arm","target":"0xFFFFFFFF"})"),
              json::parse(R"({"id":4,"ok":true,"target":"0xFFFFFFFF","armed":1})"));
    EXPECT_EQ(fntrace_arm_record_all(), 1);
    EXPECT_EQ(ask(R"({"id":5,"cmd":"fntrace_arm","target":"0"})"), json::parse(R"({"id":5,"ok":true})"));
    EXPECT_EQ(fntrace_arm_count(), 0);
    EXPECT_EQ(fntrace_arm_record_all(), 0);
}

// The table separates requests that leave the window armed from those that stop it. A lone
// non-zero lo changes nothing and reports the old window, while lo = 0 or hi <= lo ends recording
// with an ok reply.
TEST_F(ArmCommands, CallretWatchArmsDisarmsAndRefuses)
{
    const char *lo_without_hi = R"({"id":1,"ok":false,"error":"lo without hi","armed":true,"lo":"0x80010000","hi":"0x80020000",)"
                                R"x("note":"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged"})x";
    // A null reply means that only the armed state is checked for that case.
    const struct {
        const char *request;
        const char *reply;
        bool armed_after;
    } cases[] = {
        {R"({"id":1,"cmd":"callret_watch","disarm":true})", nullptr, true},
        {R"({"id":1,"cmd":"callret_watch","lo":"0x80030000"})", lo_without_hi, true},
        {R"({"id":1,"cmd":"callret_watch","disarm":1})", R"({"id":1,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000"})", false},
        {R"({"id":1,"cmd":"callret_watch","lo":"0"})",
         R"x({"id":1,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000","note":"disarmed (legacy lo=0 spelling; prefer disarm=true)"})x",
         false},
        {R"({"id":1,"cmd":"callret_watch","lo":"0x80020000","hi":"0x80010000"})",
         R"x({"id":1,"ok":true,"lo":"0x80020000","hi":"0x80010000","armed":false,"note":"empty window (hi <= lo) - NOT recording"})x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        // The window is armed afresh for each case, because an earlier one may have disarmed it
        // and a later "still disarmed" would then prove nothing.
        g_callret_lo = 0x80010000u;
        g_callret_hi = 0x80020000u;
        g_callret_seq = 5;
        const json reply = ask(c.request);
        if (c.reply) {
            EXPECT_EQ(reply, json::parse(c.reply));
        }
        EXPECT_EQ(callret_armed() != 0, c.armed_after);
    }
    EXPECT_EQ(ask(R"({"id":2,"cmd":"callret_watch","lo":"0x80010000","hi":"0x80010100"})"),
              json::parse(R"({"id":2,"ok":true,"lo":"0x80010000","hi":"0x80010100","armed":true})"));
    EXPECT_EQ(g_callret_seq, 0u) << "arming restarts the record count";
}

// A dump returns at most 64 records while total reports all that were counted. With 70 written,
// records 0 to 5 are left out, so cyc runs from 1006 to 1069.
TEST_F(ArmCommands, CallretWatchDumpsTheNewestRecordsOldestFirst)
{
    const json empty = ask(R"({"id":1,"cmd":"callret_watch"})");
    EXPECT_EQ(empty, json::parse(R"({"id":1,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000","total":0,"entries":[]})"));
    g_callret_lo = 0x80010000u;
    g_callret_hi = 0x80010100u;
    // Records are placed straight into the ring, using the sequence number modulo its size as the
    // index; g_callret_seq must then be set to 70, as it tells the dump where the newest record
    // ends.
    for (u64 seq = 0; seq < 70; ++seq) {
        CallRetRecord &c = g_callret_ring[seq % PSX_CALLRET_RING];
        c = {};
        c.cyc = 1000 + seq;
        c.pc = 0x80010000u + static_cast<u32>(seq) * 4;
        c.last_func = 0xFFFFFFFFu;
        c.path = CALLRET_OVERLAY_RETURNED + CALLRET_PUMP_REDIRECT;
    }
    g_callret_seq = 70;
    // This request is answered with the dump and the window stays armed, as the next check
    // confirms.
    const json reply = ask(R"({"id":2,"cmd":"callret_watch","disarm":true})");
    EXPECT_EQ(reply["armed"], true);
    EXPECT_EQ(reply["total"], 70);
    ASSERT_EQ(reply["entries"].size(), 64u);
    EXPECT_EQ(reply["entries"][0]["cyc"], 1006);
    EXPECT_EQ(reply["entries"][63]["cyc"], 1069);
    // The last record has seq 69, and 69 * 4 = 276 = 0x114 past the window's start.
    EXPECT_EQ(reply["entries"][63]["pc"], "0x80010114");
    EXPECT_EQ(reply["entries"][0]["path"], 266);
    EXPECT_EQ(reply["entries"][0]["last_func"], "0xFFFFFFFF");
    // Pins the number of keys per entry, so adding or removing a dumped field means updating this
    // count.
    EXPECT_EQ(reply["entries"][0].size(), 23u);
}

} // namespace
