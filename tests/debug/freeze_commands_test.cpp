// The freeze check and the probe dumps over loopback: the recent-function histogram over a seeded
// function-entry ring, the PC probe and cycle watch as armed and seeded, the watched game word's
// ring filled by bus stores, the sky-dome probe fed by projections, and the trace switches.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_trace_text.h"
#include "debug/parity_trace.h"
#include "geometry/gte.h"
#include "geometry/gte_projection.h"
#include "geometry/gte_state.h"
#include "tests/debug/debug_client.h"
#include "tests/geometry/gte_test_support.h"

namespace {

using nlohmann::json;

// Each test talks to a real server on its own port and seeds or arms the global probes directly.
// Those globals outlive a test, so they are cleared both before and after it.
class FreezeCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        // Captures and drops what the server prints while starting, to keep it out of the test
        // output.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        // The tests write straight into this ring. A fatal failure in SetUp skips the test body,
        // so none of them runs without it.
        ASSERT_NE(g_debug_rings.fn_entry, nullptr);
        // Setting the sequence to 0 is enough to empty the ring: old records stay in memory, but
        // readers count back from the sequence only.
        g_debug_rings.fn_entry_seq = 0;
        pc_probe_clear();
        g_cyc_watch.armed = 0;
        g_cyc_watch.hits = 0;
    }
    void TearDown() override
    {
        g_debug_rings.fn_entry_seq = 0;
        pc_probe_clear();
        g_cyc_watch.armed = 0;
        g_cyc_watch.hits = 0;
        gte_dome_probe(0, 0);
        device_trace_arm(0);
        device_trace_reset();
        parity_trace_arm(0);
        parity_trace_reset();
        debug_server_shutdown();
    }

    // A request ends at the newline, which is added here. A reply that is not valid JSON throws
    // and fails the test.
    json ask(const std::string &request) { return json::parse(debug_test::ask_polling(port_, request + "\n")); }

    int port_ = 0;
};

// Appends function entries to the ring in order.
void enter(const std::vector<u32> &functions)
{
    PsxDebugRings &r = g_debug_rings;
    for (u32 func : functions) {
        // Clears the whole slot before setting the function, so no other field survives from a
        // record that used the slot earlier. The sequence counts on while the slot index wraps.
        r.fn_entry[r.fn_entry_seq % PSX_FN_RING_ENTRIES] = PsxFnEntryRecord{};
        r.fn_entry[r.fn_entry_seq % PSX_FN_RING_ENTRIES].func = func;
        ++r.fn_entry_seq;
    }
}

// Keeps the order of the reply, because the tests check the ranking as well as the counts.
std::vector<std::pair<std::string, unsigned>> hist(const json &reply)
{
    std::vector<std::pair<std::string, unsigned>> out;
    for (const json &e : reply["hist"]) out.emplace_back(e["func"].get<std::string>(), e["count"].get<unsigned>());
    return out;
}

TEST_F(FreezeCommands, FreezeCheckWindowIsClampedAndBoundedByTheRing)
{
    // On an empty ring the window still shows its default of 256, the lowest function reads as
    // zero and the histogram is an empty list.
    const json empty = ask(R"({"id":1,"cmd":"freeze_check"})");
    EXPECT_EQ(empty["window"], 256);
    EXPECT_EQ(empty["recent_total"], 0);
    EXPECT_EQ(empty["recent_func_min"], "0x00000000");
    EXPECT_EQ(empty["hist"], json::array());
    std::vector<u32> entries;
    for (u32 i = 0; i < 100000; ++i) entries.push_back(0x80010000u + (i % 4) * 0x100u);
    // Lower than the four functions that fill the rest, so the reported minimum shows whether the
    // newest entry was looked at. In the window of 1 it is the only one.
    entries.back() = 0x80000100u;
    enter(entries);
    // The window is held between 1 and 65,536: 0 becomes 1 and 1,000,000 becomes 65,536.
    const struct {
        const char *request;
        int window;
        unsigned examined;
    } cases[] = {
        {R"({"id":1,"cmd":"freeze_check","window":0})", 1, 1},
        {R"({"id":1,"cmd":"freeze_check","window":3})", 3, 3},
        {R"({"id":1,"cmd":"freeze_check","window":1000000})", 65536, 65536},
        {R"({"id":1,"cmd":"freeze_check"})", 256, 256},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const json reply = ask(c.request);
        EXPECT_EQ(reply["window"], c.window);
        EXPECT_EQ(reply["recent_total"], c.examined);
        // The total counts every entry made, whatever the window.
        EXPECT_EQ(reply["fn_entry_total"], 100000);
        EXPECT_EQ(reply["recent_func_min"], "0x80000100") << "the newest entry is always examined";
    }
    g_debug_rings.fn_entry_seq = 0;
    enter({0x80010000u, 0x80010004u});
    EXPECT_EQ(ask(R"({"id":2,"cmd":"freeze_check","window":1000000})")["recent_total"], 2) << "fewer when the ring holds fewer";
}

TEST_F(FreezeCommands, FreezeCheckHistogramKeepsSixteenFunctions)
{
    std::vector<u32> seventeen;
    // Seventeen functions seen once each, from 0x80010004 to 0x80010044. The first sixteen fill
    // the slots, and the last takes slot 0 from 0x80010004, whose count is only 1.
    for (u32 i = 1; i <= 17; ++i) seventeen.push_back(0x80010000u + i * 4);
    std::vector<u32> sixteen_twice;
    // Each function is entered twice in a row, so every slot has reached 2 before the newcomer
    // arrives and finds none to take.
    for (u32 i = 1; i <= 16; ++i) sixteen_twice.insert(sixteen_twice.end(), {0x80020000u + i * 4, 0x80020000u + i * 4});
    sixteen_twice.push_back(0x80030000u);
    const struct {
        const char *what;
        std::vector<u32> entries;
        std::vector<std::pair<std::string, unsigned>> first;
        size_t size;
        const char *absent;
    } cases[] = {
        {"the 17th replaces slot 0", seventeen, {{"0x80010044", 1}, {"0x80010008", 1}}, 16, "0x80010004"},
        {"a new function is dropped when every slot counts 2", sixteen_twice, {{"0x80020004", 2}, {"0x80020008", 2}}, 16, "0x80030000"},
        {"equal counts in first-seen order", {0x80000010u, 0x80000020u, 0x80000030u, 0x80000030u, 0x80000020u},
         {{"0x80000020", 2}, {"0x80000030", 2}, {"0x80000010", 1}}, 3, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Rewinds the ring so that only this case's entries fall inside the default window of 256.
        g_debug_rings.fn_entry_seq = 0;
        enter(c.entries);
        const json reply = ask(R"({"id":1,"cmd":"freeze_check"})");
        const auto got = hist(reply);
        ASSERT_EQ(got.size(), c.size);
        for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(got[i], c.first[i]) << i;
        for (const auto &[func, count] : got) {
            // The last case has no function that must be missing, so its pointer is null.
            if (c.absent) {
                EXPECT_NE(func, c.absent);
            }
        }
        // Entries that lost their slot or never got one still count as examined: the second case
        // gives 33 with only 32 in its histogram.
        EXPECT_EQ(reply["recent_total"], c.entries.size());
    }
    // The ring still holds the entries of the last case, whose highest function is 0x80000030.
    EXPECT_EQ(ask(R"({"id":1,"cmd":"freeze_check"})")["recent_func_max"], "0x80000030");
}

TEST_F(FreezeCommands, FreezeCheckNeverReportsAHeldGuest)
{
    const json reply = ask(R"({"id":5,"cmd":"freeze_check"})");
    EXPECT_EQ(reply["id"], 5);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["paused"], 0);
    EXPECT_EQ(reply["step_count"], 0);
    EXPECT_EQ(reply["run_to"], 0);
    // Stays 0 although this very request comes from a client.
    EXPECT_EQ(reply["client_connected"], 0);
    // The full reply in order. A key that is added, removed or moved in the reply must be changed
    // here too.
    const std::vector<std::string> keys = {
        "id", "ok", "current_func", "last_store_pc", "total_checks", "dispatch_count", "in_exception",
        "post_exception_cooldown", "exception_entries", "exception_reentry_blocks", "sio_irq_pending", "sio_irq_countdown",
        "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask", "async_rfe_resume_pc", "dirty_safe_resume_pc",
        "async_rfe_set", "async_rfe_fire", "reach_dirty", "reach_traps", "reach_async", "dirty_ram_blocks",
        "dirty_ram_insns", "dirty_ram_aborts", "dirty_ram_guard_yields", "slice_fired", "slice_irq_taken", "slice_block",
        "slice_first_pc", "slice_first_insn", "slice_committed", "slice_istat", "slice_imask", "slice_sr",
        "slice_entry_deliverable", "fn_entry_total", "sio_irq_total", "sio_byte_seq", "mc_max_state", "mc_aborts",
        "mc_read_done", "tx_writes", "psx_cycle_count", "frame_count", "paused", "step_count", "run_to",
        "client_connected", "window", "recent_func_min", "recent_func_max", "recent_total", "pczero_count", "pczero_addr",
        "pczero_ra", "pczero_in_exc", "pczero_async_rfe", "pczero_dirty_safe", "nestgate_depth", "nestgate_rfepend",
        "nestgate_escreason", "nestgate_iec", "hist"};
    std::vector<std::string> got;
    // The plain json type sorts its keys by name, so the order can be checked only by parsing into
    // ordered_json.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(debug_test::ask_polling(port_, R"({"id":5,"cmd":"freeze_check"})" "\n"));
    for (const auto &item : ordered.items()) got.push_back(item.key());
    EXPECT_EQ(got, keys) << "every key once, in the reply's order";
}

TEST_F(FreezeCommands, PcProbeDumpListsSlotsAndSamples)
{
    EXPECT_EQ(ask(R"({"id":1,"cmd":"pc_probe_dump"})"),
              json::parse(R"({"id":1,"ok":true,"armed":0,"n_pcs":0,"sample_max":32,"samples_n":0,"slots":[],"samples":[]})"));
    // The addresses are given with their segment bits but listed without them, so 0x80044580 comes
    // back as 0x00044580. The n replaces the default limit of 32 samples.
    ask(R"({"id":2,"cmd":"pc_probe_arm","pcs":"0x80044580 0x80044C80","n":4})");
    // The second armed address, filled by hand since no guest code runs here. The first slot is
    // left as arming made it.
    PsxPcProbe &slot = g_pc_probe.slots[1];
    // Larger than 32 bits hold, so the reply must carry the count in full.
    slot.count = 5000000000ull;
    slot.t0_zero = 2;
    slot.t0_nonzero = 3;
    slot.last_ot_index = 0x1F;
    slot.last_frame = 77;
    // Same order as the sample in the reply: pc, frame, t0, fp, v0, mode, depth, ot_base,
    // ot_index.
    g_pc_probe.samples[0] = {0x44C80, 76, 0, 0x801FFF00, 1, 2, 3, 0x800F0000, 0x1F};
    // The dump lists as many samples as this count says, so the sample above shows up only once it
    // is set.
    g_pc_probe.sample_count = 1;
    const json reply = ask(R"({"id":3,"cmd":"pc_probe_dump"})");
    EXPECT_EQ(reply["armed"], 1);
    EXPECT_EQ(reply["n_pcs"], 2);
    EXPECT_EQ(reply["sample_max"], 4);
    EXPECT_EQ(reply["samples_n"], 1);
    ASSERT_EQ(reply["slots"].size(), 2u);
    EXPECT_EQ(reply["slots"][0]["pc"], "0x00044580");
    EXPECT_EQ(reply["slots"][1],
              json::parse(R"({"pc":"0x00044C80","count":5000000000,"t0_zero":2,"t0_nonzero":3,"last_t0":"0x00000000",)"
                          R"("last_fp":"0x00000000","last_v0":"0x00000000","last_mode":"0x00000000","last_depth":"0x00000000",)"
                          R"("last_ot_base":"0x00000000","last_ot_index":"0x0000001F","last_frame":77})"));
    EXPECT_EQ(reply["samples"],
              json::parse(R"([{"pc":"0x00044C80","frame":76,"t0":"0x00000000","fp":"0x801FFF00","v0":"0x00000001",)"
                          R"("mode":"0x00000002","depth":"0x00000003","ot_base":"0x800F0000","ot_index":"0x0000001F"}])"));
}

TEST_F(FreezeCommands, CycWatchDumpListsTheHitsInRingOrder)
{
    // The reply gives each address both as asked for and in physical form. The hits are compared
    // in physical form, as the seeded ring entries show.
    ask(R"({"id":1,"cmd":"cyc_watch","pc":"0x80044580","end":"0x80044600","n":3})");
    g_cyc_watch.ring[0] = {0, 0x44600, 1200};
    g_cyc_watch.ring[1] = {1, 0x44600, 5000000000ull};
    // Two of the three permitted hits, so the dump must stop after two entries and the watch is
    // still armed.
    g_cyc_watch.hits = 2;
    EXPECT_EQ(ask(R"({"id":2,"cmd":"cyc_watch_dump"})"),
              json::parse(R"({"id":2,"ok":true,"anchor":"0x80044580","anchor_phys":"0x00044580","end":"0x80044600",)"
                          R"("end_phys":"0x00044600","region":1,"armed":1,"max_hits":3,"hits":2,"entries":[)"
                          R"({"hit_index":0,"pc":"0x00044600","cycles":1200},{"hit_index":1,"pc":"0x00044600","cycles":5000000000}]})"));
}

TEST_F(FreezeCommands, D44RingListsTheLast32WritesOldestFirst)
{
    u64 base = 0;
    // Writes made to the word before this test stay counted, so the expected numbers are taken
    // relative to the total at this point.
    memory_get_word_watch(&base);
    for (u32 i = 0; i < 40; ++i) psx_write_word(0x80079D44u, 0x100u + i);
    const json reply = ask(R"({"id":1,"cmd":"d44_ring"})");
    EXPECT_EQ(reply["total"], base + 40);
    const json &entries = reply["entries"];
    ASSERT_EQ(entries.size(), 32u);
    // Of 40 writes the first 8 have been overwritten, so the list runs from base + 8 to base + 39.
    for (u32 i = 0; i < 32; ++i) EXPECT_EQ(entries[i]["seq"], base + 8 + i);
    // The last write (i = 39) stored 0x127 over the 0x126 of the write before it.
    EXPECT_EQ(entries[31]["old"], "0x00000126");
    EXPECT_EQ(entries[31]["new"], "0x00000127");
    EXPECT_EQ(entries[0].size(), 9u);
}

// One projection at depth z from a routine returning to ra.
void project(u32 z, u32 ra)
{
    using namespace gte_test;
    CPUState cpu{};
    identity_rotation(cpu);
    // With an identity rotation and a vertex z of 0, the projected depth is the z translation
    // alone, which makes it exactly z.
    ctrl(cpu, {{C_TRZ, z}, {C_H, z}, {C_DQA, 1}});
    data(cpu, {{D_VXY0, xy(1, 0)}, {D_VZ0, 0}});
    // The probe groups projections by this return address, so it stands for the calling function.
    cpu.gpr[31] = ra;
    gte_execute(&cpu, command(Quillfern::GTE::GTE_OP_RTPS, true));
}

TEST_F(FreezeCommands, WsDomeProbeSwitchesAndListsTheBusiestCallersFirst)
{
    EXPECT_EQ(ask(R"({"id":1,"cmd":"ws_dome_probe","on":1,"thr":100})"), json::parse(R"({"id":1,"ok":true,"n":0,"funcs":[]})"));
    project(200, 0x80010000u);
    // The deeper projection comes first, so the maximum of 300 must survive the later 250.
    project(300, 0x80020000u);
    project(250, 0x80020000u);
    // A depth of 50 is below the threshold of 100, so this caller must not be listed.
    project(50, 0x80030000u);
    // Without "on" the command only lists and leaves the table as it is. The caller with two
    // projections comes first although it was seen second.
    EXPECT_EQ(ask(R"({"id":2,"cmd":"ws_dome_probe"})"),
              json::parse(R"({"id":2,"ok":true,"n":2,"funcs":[{"ra":"0x80020000","n":2,"max_sz":300},)"
                          R"({"ra":"0x80010000","n":1,"max_sz":200}]})"));
    EXPECT_EQ(ask(R"({"id":3,"cmd":"ws_dome_probe","on":0})")["n"], 2) << "switching off keeps the table";
    project(400, 0x80040000u);
    EXPECT_EQ(ask(R"({"id":4,"cmd":"ws_dome_probe","on":1})")["n"], 0) << "switching on clears it";
}

TEST_F(FreezeCommands, TraceSwitchesResetThenArm)
{
    device_trace_arm(1);
    // Gives the device trace one entry, so that the cases can show which requests keep it and
    // which drop it.
    device_trace_note(1, 2);
    parity_trace_arm(1);
    // The cases run in order and build on each other. The first arms again without a reset and
    // keeps the total of 1, the second resets and disarms, and the third arms with the total still
    // 0. A value that is not zero, such as 2 or -1, reads back as 1.
    const struct {
        const char *request;
        const char *reply;
    } cases[] = {
        {R"({"id":1,"cmd":"devtrace_ctl","arm":2})", R"({"id":1,"ok":true,"armed":1,"total":1})"},
        {R"({"id":1,"cmd":"devtrace_ctl","reset":1,"arm":0})", R"({"id":1,"ok":true,"armed":0,"total":0})"},
        {R"({"id":1,"cmd":"devtrace_ctl","arm":1})", R"({"id":1,"ok":true,"armed":1,"total":0})"},
        {R"({"id":1,"cmd":"parity_ctl","arm":-1})", R"({"id":1,"ok":true,"armed":1,"frozen":0,"total":0})"},
        {R"({"id":1,"cmd":"parity_ctl","reset":1,"arm":0})", R"({"id":1,"ok":true,"armed":0,"frozen":0,"total":0})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), json::parse(c.reply));
    }
}

} // namespace
