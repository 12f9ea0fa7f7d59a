// The trace rings' statistics, resets and function-trace switches over real loopback connections,
// this thread standing for the emulation thread. The runtime's write hooks record nothing, so the
// rings are filled here as their recorders would fill them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dma.h"
#include "core/event_ring.h"
#include "debug/card_mgr_trace.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_trace_text.h"
#include "debug/fntrace_ring.h"
#include "debug/freeze_sections.h"
#include "debug/probe_trace.h"
#include "debug/sio_ctrl_reg_trace.h"
#include "debug/sreg_trace.h"
#include "disc/cdrom.h"
#include "media/mdec_snapshot.h"
#include "tests/debug/debug_client.h"

using nlohmann::json;

namespace {

// The devices' own traces have no recorder a test can drive, so their clears are wrapped at link
// time: each call is noted and passed on.
std::vector<std::string> g_device_clears;

// Tells whether the named clear was called since the last question, and empties the list whatever
// the answer. Each row of the reset table therefore has to ask for itself; a call noted for an
// earlier command cannot satisfy a later one.
bool cleared(const std::string &name)
{
    const bool seen = std::find(g_device_clears.begin(), g_device_clears.end(), name) != g_device_clears.end();
    g_device_clears.clear();
    return seen;
}

} // namespace

extern "C" {
// With the linker's wrap option, a call to the plain name goes to the __wrap_ function and the
// __real_ name reaches the device's own function. The linker matches symbols by their exact names,
// so these need C linkage.
void __real_dma_debug_clear_trace(void);
void __real_cdrom_debug_clear_trace(void);
void __real_cdrom_debug_clear_command_history(void);
void __real_cdrom_debug_clear_sector_history(void);
void __real_mdec_debug_clear(void);
// The text noted by each wrapper must be the same as the one its row in the reset table passes to
// cleared(); nothing but the test ties the two together.
void __wrap_dma_debug_clear_trace(void)
{
    g_device_clears.push_back("dma_debug_clear_trace");
    __real_dma_debug_clear_trace();
}
void __wrap_cdrom_debug_clear_trace(void)
{
    g_device_clears.push_back("cdrom_debug_clear_trace");
    __real_cdrom_debug_clear_trace();
}
void __wrap_cdrom_debug_clear_command_history(void)
{
    g_device_clears.push_back("cdrom_debug_clear_command_history");
    __real_cdrom_debug_clear_command_history();
}
void __wrap_cdrom_debug_clear_sector_history(void)
{
    g_device_clears.push_back("cdrom_debug_clear_sector_history");
    __real_cdrom_debug_clear_sector_history();
}
void __wrap_mdec_debug_clear(void)
{
    g_device_clears.push_back("mdec_debug_clear");
    __real_mdec_debug_clear();
}
}

namespace {

// The all-writes recorder: every write in the slot of its sequence, the head past it.
void record_write(u32 address, u32 value)
{
    // The sequence is read before it is raised, so numbers start at 0 and number n sits in slot n
    // mod the capacity. Number 4,194,304 therefore replaces number 0, and the head wraps along
    // with it.
    PsxDebugRings &r = g_debug_rings;
    const u64 slot = r.wtrace_all_seq % PSX_WTRACE_ALL_ENTRIES;
    r.wtrace_all[slot] = {r.wtrace_all_seq, address, value, 0x80010000u, 0x80020000u, 1, 4};
    ++r.wtrace_all_seq;
    r.wtrace_all_head = (slot + 1) % PSX_WTRACE_ALL_ENTRIES;
}

// The boot recorder: the first records are kept and never overwritten; the total counts on.
void record_boot_write(u32 address)
{
    PsxDebugRings &r = g_debug_rings;
    // While there is room, a record's sequence equals its index. Once the array is full the new
    // write is not stored and the total alone moves on, which is how the statistics can report
    // more writes than records.
    if (r.wtrace_boot_count < PSX_WTRACE_ENTRIES) {
        PsxWtraceBootEntry &e = r.wtrace_boot[r.wtrace_boot_count++];
        e.seq = r.wtrace_boot_total;
        e.addr = address;
    }
    ++r.wtrace_boot_total;
}

// Samples the ring instead of reading it all: one byte in every 512 and then the very last byte.
// The ring must have at least one entry, since the last index is computed from the size without a
// check.
template <typename Record> bool all_zero(const Record *ring, size_t entries)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(ring);
    for (size_t i = 0; i < entries * sizeof *ring; i += 4096 / 8)
        if (bytes[i] != 0) return false;
    return bytes[entries * sizeof *ring - 1] == 0;
}

class RingCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cycle watch is a global that the cyc_watch_clear row overwrites, so its state is
        // kept here and put back at the end.
        saved_watch_ = g_cyc_watch;
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        // record_write() stores through this pointer without a check. A fatal failure in SetUp
        // keeps the test body from running, so a ring that was not set up shows as a failed test
        // and not as a crash.
        ASSERT_NE(g_debug_rings.wtrace_all, nullptr);
    }
    void TearDown() override
    {
        debug_server_shutdown();
        g_cyc_watch = saved_watch_;
        // The tests set these fields by hand, and the dirty-break command leaves its hit count
        // standing, so they are returned to their idle values here.
        g_dirty_break = PsxDirtyBreak{};
        PsxDebugRings &r = g_debug_rings;
        r.wtrace_env_error[0] = '\0';
        r.fn_stack_top = 0;
        r.fn_unmatched_returns = r.fn_stack_overflows = r.fn_tail_calls = 0;
        r.fn_direct_seen = r.fn_direct_no_cpu = r.fn_direct_filtered = 0;
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    // The parser throws on malformed text, so a test that uses this also requires the reply to be
    // valid JSON.
    json ask_json(const std::string &request) { return json::parse(ask(request)); }

    PsxCycWatch saved_watch_{};
    int port_ = 0;
};

// ---- Statistics ----

TEST_F(RingCommands, AllWritesStatisticsFollowTheRingsWindow)
{
    // Ten writes do not fill the ring, so the oldest sequence is still 0 and the newest is the
    // total less one.
    for (u32 i = 0; i < 10; ++i) record_write(0x1000 + i, i);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_all_stats","id":4})"),
              "{\"id\":4,\"ok\":true,\"total\":10,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":9}\n");
    // This goes on to one write more than the ring holds. The oldest sequence is then 4,194,305 -
    // 4,194,304 = 1, as number 0 has been overwritten.
    for (u32 i = 10; i < PSX_WTRACE_ALL_ENTRIES + 1; ++i) record_write(0x1000 + (i & 0xFFF), i);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_all_stats","id":5})"),
              "{\"id\":5,\"ok\":true,\"total\":4194305,\"capacity\":4194304,\"oldest_seq\":1,\"newest_seq\":4194304}\n");
}

TEST_F(RingCommands, AnEmptyRingReportsZeroForBothEnds)
{
    // The newest sequence is normally the total less one; with a total of 0 it must print 0 and
    // not wrap below zero.
    EXPECT_EQ(ask(R"({"cmd":"call_focus_stats","id":1})"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n");
    // The statistics come from the sequence alone, so setting it is enough to stand for a full
    // ring: 1,048,577 - 1,048,576 leaves 1 as the oldest.
    g_debug_rings.call_focus_seq = 1048577;
    EXPECT_EQ(ask(R"({"cmd":"call_focus_stats","id":1})"),
              "{\"id\":1,\"ok\":true,\"total\":1048577,\"capacity\":1048576,\"oldest_seq\":1,\"newest_seq\":1048576}\n");
}

TEST_F(RingCommands, RangedStatisticsNameTheirArmedRanges)
{
    PsxDebugRings &r = g_debug_rings;
    // Six more than the capacity of 262,144, so the oldest sequence still held is 6. The read
    // trace below has not wrapped and starts at 0.
    r.wtrace_seq = 262150;
    r.mmio_rtrace_seq = 3;
    EXPECT_EQ(ask(R"({"cmd":"wtrace_stats","id":2})"),
              "{\"id\":2,\"ok\":true,\"total\":262150,\"capacity\":262144,\"oldest_seq\":6,\"newest_seq\":262149,"
              "\"ranges\":22}\n");
    EXPECT_EQ(ask(R"({"cmd":"rtrace_stats","id":3})"),
              "{\"id\":3,\"ok\":true,\"total\":3,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":2,\"ranges\":2}\n");
    // The reply is sent in pieces that each end in a line feed, so the comma between two ranges
    // stands on a line of its own.
    EXPECT_EQ(ask(R"({"cmd":"rtrace_ranges","id":7})"), "{\"id\":7,\"ok\":true,\"count\":2,\"ranges\":[\n"
                                                          "{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
                                                          "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
    // With no range armed, the opening and closing pieces follow each other directly and the array
    // is still closed.
    r.mmio_read_range_count = 0;
    EXPECT_EQ(ask(R"({"cmd":"rtrace_ranges","id":7})"), "{\"id\":7,\"ok\":true,\"count\":0,\"ranges\":[\n]}\n");
}

TEST_F(RingCommands, BootWritesAreFullAtTheirCapacityWhileTheTotalCountsOn)
{
    // One record short of the capacity: the count stored is 262,143 and the trace is not yet full.
    for (u32 i = 0; i < PSX_WTRACE_ENTRIES - 1; ++i) record_boot_write(i);
    const std::string tail = ",\"ranges\":1,\"full\":";
    json j = ask_json(R"({"cmd":"wtrace_boot_stats","id":1})");
    EXPECT_EQ(j["stored"], 262143);
    EXPECT_EQ(j["full"], false);
    // This write takes the last place. The five after it raise the total to 262,149 and the newest
    // sequence to 262,148, while the stored count stays at 262,144.
    record_boot_write(0);
    for (int i = 0; i < 5; ++i) record_boot_write(0);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_stats","id":2})"),
              "{\"id\":2,\"ok\":true,\"total\":262149,\"stored\":262144,\"capacity\":262144,\"newest_seq\":262148"
              ",\"ranges\":1,\"full\":true,\"env_ranges\":0,\"env_error\":\"\"}\n");
}

TEST_F(RingCommands, TheStartUpRangeErrorIsEscaped)
{
    PsxDebugRings &r = g_debug_rings;
    std::snprintf(r.wtrace_env_error, sizeof r.wtrace_env_error, "range 2: expected hex lo-hi");
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_trans_stats","id":1})")["env_error"], "range 2: expected hex lo-hi");
    // A quote and a backslash would break the reply if printed as they are. The text is compared
    // in its escaped form, then parsed to show that the original comes back.
    std::snprintf(r.wtrace_env_error, sizeof r.wtrace_env_error, "bad \"x\\y\"");
    const std::string trans = ask(R"({"cmd":"wtrace_trans_stats","id":1})");
    EXPECT_EQ(trans, "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,"
                     "\"ranges\":1,\"env_ranges\":0,\"env_error\":\"bad \\\"x\\\\y\\\"\"}\n");
    EXPECT_EQ(json::parse(trans)["env_error"], "bad \"x\\y\"");
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_boot_stats","id":1})")["env_error"], "bad \"x\\y\"");
}

TEST_F(RingCommands, SavedRegisterStatisticsCountAvailableRecordsUpToTheCapacity)
{
    // This trace has its own storage outside the shared ring structure, so it is emptied here to
    // start the total at 0 and again at the end for the tests that follow.
    sreg_trace_clear();
    SregTraceEntry e{};
    for (int i = 0; i < 3; ++i) sreg_trace_seed(&e);
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_stats","id":1})"),
              "{\"id\":1,\"ok\":true,\"total\":3,\"available\":3,\"capacity\":262144}\n");
    sreg_trace_clear();
}

// ---- Function trace ----

TEST_F(RingCommands, FilterWithOnlyHiKeepsTheLowBoundAndSwitchesTheTraceOn)
{
    // The high bound is given without the 0x prefix and is still read as hex. Setting a filter
    // also turns the trace on, which the fn_disable request below undoes so that the next filter
    // request can show it again.
    EXPECT_EQ(ask(R"({"cmd":"fn_filter","id":1,"lo":"0x80010000","hi":"80020000"})"),
              "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1,\"fed\":false}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"fn_disable","id":2})"), "{\"id\":2,\"ok\":true,\"active\":0}\n\n");
    // The low bound is missing from this request, so 0x80010000 is kept from the first one.
    EXPECT_EQ(ask(R"({"cmd":"fn_filter","id":3,"hi":"0x8003FFFF"})"),
              "{\"id\":3,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x8003FFFF\",\"active\":1,\"fed\":false}\n\n");
    // The field reader turns the bare decimal 4096 into the text 0x1000, so the bound is the
    // number that was sent and not 0x4096.
    EXPECT_EQ(ask_json(R"({"cmd":"fn_filter","id":4,"lo":4096})")["lo"], "0x00001000") << "a bare number reads as hex";
}

TEST_F(RingCommands, StatsPrintCountersCapacitiesFilterAndSwitch)
{
    PsxDebugRings &r = g_debug_rings;
    // The counters all have different values, so a reply that prints one of them under another's
    // name cannot pass.
    r.fn_entry_seq = 11;
    r.fn_exit_seq = 9;
    r.fn_stack_top = 2;
    r.fn_unmatched_returns = 3;
    r.fn_stack_overflows = 4;
    r.fn_tail_calls = 5;
    r.fn_direct_seen = 6;
    r.fn_direct_no_cpu = 7;
    r.fn_direct_filtered = 8;
    r.fn_filter_lo = 0x80000000u;
    r.fn_filter_hi = 0x801FFFFFu;
    r.fn_filter_active = 1;
    const std::string stats =
        "{\"id\":5,\"ok\":true,\"entry_total\":11,\"exit_total\":9,\"stack_top\":2,\"unmatched_returns\":3,"
        "\"stack_overflows\":4,\"tail_calls\":5,\"entry_capacity\":262144,\"exit_capacity\":262144,"
        "\"filter_lo\":\"0x80000000\",\"filter_hi\":\"0x801FFFFF\",\"active\":1,\"direct_seen\":6,\"direct_no_cpu\":7,"
        "\"direct_filtered\":8}\n\n";
    EXPECT_EQ(ask(R"({"cmd":"fn_stats","id":5})"), stats);
    // Records are left near the start of one ring and in the last entry of the other, so that the
    // clear has something to remove beyond the counters.
    r.fn_entry[3].func = 0x80010000u;
    r.fn_exit[PSX_FN_RING_ENTRIES - 1].v0 = 1;
    EXPECT_EQ(ask(R"({"cmd":"fn_clear","id":6})"), "{\"id\":6,\"ok\":true}\n");
    // The clear covers the counters and both rings, but not the filter bounds or the switch: a
    // trace that was running keeps running with the same filter.
    const json cleared = ask_json(R"({"cmd":"fn_stats","id":5})");
    for (const char *key : {"entry_total", "exit_total", "stack_top", "unmatched_returns", "stack_overflows", "tail_calls",
                            "direct_seen", "direct_no_cpu", "direct_filtered"})
        EXPECT_EQ(cleared[key], 0) << key;
    EXPECT_EQ(cleared["filter_hi"], "0x801FFFFF") << "the filter and switch stay";
    EXPECT_EQ(cleared["active"], 1);
    EXPECT_TRUE(all_zero(r.fn_entry, PSX_FN_RING_ENTRIES));
    EXPECT_TRUE(all_zero(r.fn_exit, PSX_FN_RING_ENTRIES));
}

// ---- Resets ----

struct Reset {
    const char *command;
    std::function<void()> fill;  // leaves records and counters behind
    std::function<bool()> empty; // the ring and its counters are back to nothing
};

// Rows run in order on one server and share its state, so each fill has to leave what its own
// check looks for. The device rows have an empty fill, because there is no recorder to drive: they
// rely on cleared() having seen the call and on the device then reporting nothing.
const Reset kResets[] = {
    {"wtrace_reset",
     [] {
         // The record is put in a slot and not just counted, so a command that zeroed the sequence
         // but left old records in the ring would fail the check.
         g_debug_rings.wtrace[7].addr = 1;
         g_debug_rings.wtrace_seq = g_debug_rings.wtrace_head = 8;
     },
     [] { return g_debug_rings.wtrace_seq == 0 && g_debug_rings.wtrace_head == 0 && g_debug_rings.wtrace[7].addr == 0; }},
    {"wtrace_clear",
     [] {
         // This works on the same ring as the row before, under the other command name, and uses
         // the last entry to show that the wipe reaches the end of the ring.
         g_debug_rings.wtrace[PSX_WTRACE_ENTRIES - 1].addr = 1;
         g_debug_rings.wtrace_seq = 5;
     },
     [] { return g_debug_rings.wtrace_seq == 0 && g_debug_rings.wtrace[PSX_WTRACE_ENTRIES - 1].addr == 0; }},
    {"wtrace_all_reset",
     [] {
         g_debug_rings.wtrace_all[PSX_WTRACE_ALL_ENTRIES - 1].addr = 1;
         g_debug_rings.wtrace_all_seq = g_debug_rings.wtrace_all_head = 4;
     },
     [] {
         return g_debug_rings.wtrace_all_seq == 0 && g_debug_rings.wtrace_all_head == 0 &&
                g_debug_rings.wtrace_all[PSX_WTRACE_ALL_ENTRIES - 1].addr == 0;
     }},
    {"wtrace_boot_reset",
     [] {
         g_debug_rings.wtrace_boot[1].addr = 1;
         // Both counters need clearing: the total counts every write, the other one is the next
         // free index, and a stale index would keep new boot writes from starting at slot 0.
         g_debug_rings.wtrace_boot_total = g_debug_rings.wtrace_boot_count = 2;
     },
     [] {
         return g_debug_rings.wtrace_boot_total == 0 && g_debug_rings.wtrace_boot_count == 0 &&
                g_debug_rings.wtrace_boot[1].addr == 0;
     }},
    {"wtrace_trans_reset",
     [] {
         g_debug_rings.wtrace_trans[0].addr = 1;
         g_debug_rings.wtrace_trans_seq = 1;
     },
     [] { return g_debug_rings.wtrace_trans_seq == 0 && g_debug_rings.wtrace_trans[0].addr == 0; }},
    {"rtrace_clear",
     [] {
         g_debug_rings.mmio_rtrace[2].addr = 1;
         g_debug_rings.mmio_rtrace_seq = g_debug_rings.mmio_rtrace_head = 3;
     },
     [] {
         return g_debug_rings.mmio_rtrace_seq == 0 && g_debug_rings.mmio_rtrace_head == 0 &&
                g_debug_rings.mmio_rtrace[2].addr == 0;
     }},
    {"mmio_clear",
     [] {
         g_debug_rings.mmio_trace[2].addr = 1;
         g_debug_rings.mmio_trace_seq = g_debug_rings.mmio_trace_head = 3;
     },
     [] {
         return g_debug_rings.mmio_trace_seq == 0 && g_debug_rings.mmio_trace_head == 0 &&
                g_debug_rings.mmio_trace[2].addr == 0;
     }},
    {"call_focus_reset",
     [] {
         // The mark is a word well inside the last record, so clearing just the front of the ring,
         // or just the start of each record, is not enough.
         g_debug_rings.call_focus[PSX_CALL_FOCUS_ENTRIES - 1].words[49] = 1;
         g_debug_rings.call_focus_seq = 9;
     },
     [] {
         return g_debug_rings.call_focus_seq == 0 && g_debug_rings.call_focus[PSX_CALL_FOCUS_ENTRIES - 1].words[49] == 0;
     }},
    {"card_mgr_clear",
     [] {
         // The ring belongs to its own module, so the record goes in through the seed function.
         // The check reads the ring back through the getter, which hands out the pointer and
         // returns a count.
         CardMgrTraceEntry e{};
         e.func = 1;
         card_mgr_trace_seed(&e);
     },
     [] {
         const CardMgrTraceEntry *ring = nullptr;
         return card_mgr_trace_get(&ring) == 0 && ring[0].func == 0;
     }},
    {"probe_clear",
     [] {
         ProbeTraceEntry e{};
         e.pc = 1;
         probe_trace_seed(&e);
     },
     [] {
         const ProbeTraceEntry *ring = nullptr;
         return probe_trace_get(&ring) == 0 && ring[0].pc == 0;
     }},
    {"sreg_trace_clear",
     [] {
         SregTraceEntry e{};
         e.tcb = 1;
         sreg_trace_seed(&e);
     },
     [] {
         const SregTraceEntry *ring = nullptr;
         return sreg_trace_get(&ring) == 0 && ring[0].tcb == 0;
     }},
    {"thread_trace_clear",
     [] {
         g_debug_thread_trace[5].kind = 1;
         g_debug_thread_trace_seq = 6;
     },
     [] { return g_debug_thread_trace_seq == 0 && g_debug_thread_trace[5].kind == 0; }},
    {"restore_trace_clear",
     [] {
         g_debug_restore_trace[5].kind = 1;
         g_debug_restore_trace_seq = 6;
     },
     [] { return g_debug_restore_trace_seq == 0 && g_debug_restore_trace[5].kind == 0; }},
    {"sio_ctrl_reg_clear",
     [] {
         SioCtrlRegTraceEntry e{};
         e.value = 1;
         sio_ctrl_reg_trace_seed(&e);
     },
     [] {
         const SioCtrlRegTraceEntry *ring = nullptr;
         return sio_ctrl_reg_trace_get(&ring) == 0 && ring[0].value == 0;
     }},
    {"pc_probe_clear",
     [] {
         // The list has two addresses, so the check can look at slots[1] and catch a clear that
         // handles the first slot alone. The armed flag, the address count and the samples have to
         // go as well.
         pc_probe_parse_list("0x80010000,0x80020000");
         g_pc_probe.armed = 1;
         g_pc_probe.sample_count = 2;
         g_pc_probe.samples[1].physical = 1;
     },
     [] {
         return g_pc_probe.armed == 0 && g_pc_probe.count == 0 && g_pc_probe.slots[1].physical == 0 &&
                g_pc_probe.sample_count == 0 && g_pc_probe.samples[1].physical == 0;
     }},
    {"cyc_watch_clear",
     [] {
         // Every field the check reads is given a nonzero value first, including the last ring
         // entry, because a clear that left in_region or region_start behind would carry a
         // half-open region into the next watch.
         PsxCycWatch &w = g_cyc_watch;
         w.armed = 1;
         w.anchor_raw = 0x80010000u;
         w.anchor_phys = 0x10000u;
         w.end_raw = 0x80010100u;
         w.end_phys = 0x10100u;
         w.in_region = 1;
         w.region_start = 99;
         w.hits = 3;
         w.ring[PSX_CYC_WATCH_RING - 1].value = 5;
     },
     [] {
         const PsxCycWatch &w = g_cyc_watch;
         return w.armed == 0 && w.anchor_raw == 0 && w.anchor_phys == 0 && w.end_raw == 0 && w.end_phys == 0 &&
                w.in_region == 0 && w.region_start == 0 && w.hits == 0 && w.ring[PSX_CYC_WATCH_RING - 1].value == 0;
     }},
    {"dirty_break_clear",
     [] {
         // This command disarms the break and nothing more: the check expects the two hits to be
         // still there afterwards, so they can be read once the break is off.
         debug_dirty_break_arm(0x80010000u, 0x80020000u);
         g_dirty_break.hits = 2;
     },
     [] { return g_dirty_break.active == 0 && g_dirty_break.hits == 2; }},
    {"fntrace_clear", [] { g_fntrace_seq = 12; }, [] { return g_fntrace_seq == 0; }},
    {"fntrace_arm_clear",
     [] {
         // The two calls arm in different ways, by address and by -1, and the check asks for both
         // an empty address list and a cleared record-all switch.
         fntrace_arm(0x80010000);
         fntrace_arm(-1);
     },
     [] { return fntrace_arm_count() == 0 && fntrace_arm_record_all() == 0; }},
    {"dma_trace_clear", [] {}, [] { return cleared("dma_debug_clear_trace") && dma_debug_get_trace(nullptr) == 0; }},
    {"event_ring_clear",
     [] {
         // Two events are recorded, and after the clear the total must be 0 and asking for index 0
         // must fail, so old events cannot be read through the getter.
         event_ring_record(EVR_DMA_KICK, 2);
         event_ring_record(EVR_DMA_DONE, 2);
     },
     [] {
         EventRingRecord record;
         return event_ring_total() == 0 && event_ring_get(0, &record) == 0;
     }},
    {"cdrom_trace_clear", [] {}, [] { return cleared("cdrom_debug_clear_trace") && cdrom_debug_get_trace(nullptr) == 0; }},
    {"cdrom_command_history_clear", [] {},
     [] { return cleared("cdrom_debug_clear_command_history") && cdrom_debug_get_command_history(nullptr) == 0; }},
    {"cdrom_sector_history_clear", [] {},
     [] { return cleared("cdrom_debug_clear_sector_history") && cdrom_debug_get_sector_history(nullptr) == 0; }},
    {"mdec_trace_clear", [] {}, [] { return cleared("mdec_debug_clear") && mdec_debug_get_event_total() == 0; }},
};

TEST_F(RingCommands, EveryResetRepliesOnceItsRingIsEmpty)
{
    for (const Reset &reset : kResets) {
        // The rows share one test body, so the command name is attached to any failure to show
        // which row it came from.
        SCOPED_TRACE(reset.command);
        reset.fill();
        const std::string reply = ask(std::string(R"({"cmd":")") + reset.command + R"(","id":31})");
        // This one command adds a field to its reply and ends it with an extra line feed; the
        // others send the same short reply.
        if (std::strcmp(reset.command, "event_ring_clear") == 0)
            EXPECT_EQ(reply, "{\"id\":31,\"ok\":true,\"cleared\":true}\n\n");
        else
            EXPECT_EQ(reply, "{\"id\":31,\"ok\":true}\n");
        // The check comes after the reply has arrived, when the command has already run, and it
        // must be called once per row because cleared() empties its list.
        EXPECT_TRUE(reset.empty());
    }
}

TEST_F(RingCommands, ResetsOfAbsentRingsZeroTheCountersOnly)
{
    PsxDebugRings &r = g_debug_rings;
    // A copy of the structure keeps the ring pointers while the live ones are set to null. The
    // commands below must then skip the wipe and still zero their counters and reply as usual.
    PsxDebugRings held = r;
    r.wtrace = nullptr;
    r.wtrace_all = nullptr;
    r.wtrace_boot = nullptr;
    r.wtrace_trans = nullptr;
    r.mmio_rtrace = nullptr;
    r.mmio_trace = nullptr;
    r.call_focus = nullptr;
    r.fn_entry = nullptr;
    r.fn_exit = nullptr;
    // The value 5 gives each counter something to lose; each one matches one of the eight commands
    // sent below.
    r.wtrace_seq = r.wtrace_all_seq = r.wtrace_boot_total = r.wtrace_trans_seq = r.mmio_rtrace_seq = r.mmio_trace_seq =
        r.call_focus_seq = r.fn_entry_seq = 5;
    for (const char *command : {"wtrace_clear", "wtrace_all_reset", "wtrace_boot_reset", "wtrace_trans_reset", "rtrace_clear",
                                "mmio_clear", "call_focus_reset", "fn_clear"})
        EXPECT_EQ(ask(std::string(R"({"cmd":")") + command + R"(","id":2})"), "{\"id\":2,\"ok\":true}\n") << command;
    // The counters are unsigned and hold small values, so their sum is 0 only if every one of them
    // was cleared.
    EXPECT_EQ(r.wtrace_seq + r.wtrace_all_seq + r.wtrace_boot_total + r.wtrace_trans_seq + r.mmio_rtrace_seq + r.mmio_trace_seq +
                  r.call_focus_seq + r.fn_entry_seq,
              0u);
    // The pointers must be put back before the fixture shuts the server down. The checks above are
    // of the kind that carries on after a failure, so these lines are still reached when one does
    // not hold.
    r.wtrace = held.wtrace;
    r.wtrace_all = held.wtrace_all;
    r.wtrace_boot = held.wtrace_boot;
    r.wtrace_trans = held.wtrace_trans;
    r.mmio_rtrace = held.mmio_rtrace;
    r.mmio_trace = held.mmio_trace;
    r.call_focus = held.call_focus;
    r.fn_entry = held.fn_entry;
    r.fn_exit = held.fn_exit;
}

TEST_F(RingCommands, DisarmingTheWriteTraceKeepsWhatItRecorded)
{
    PsxDebugRings &r = g_debug_rings;
    r.wtrace_seq = 4;
    r.wtrace[3].addr = 0x1234;
    // Disarming removes the ranges, which stops new matches, but it is not a reset: the sequence
    // stays at 4 and the record in slot 3 can still be read.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_disarm_all","id":1})"), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(r.wtrace_range_count, 0);
    EXPECT_EQ(r.wtrace_seq, 4u);
    EXPECT_EQ(r.wtrace[3].addr, 0x1234u);
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_stats","id":1})")["ranges"], 0);
}

} // namespace
