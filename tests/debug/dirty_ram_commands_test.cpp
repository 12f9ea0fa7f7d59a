// The dirty-RAM interpreter's commands over real loopback connections, this thread standing for the
// emulation thread.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/frame_count.h"
#include "core/text_source_guard.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/dirty_ram_commands.h"
#include "debug/probe_trace.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_watches.h"
#include "exec/dispatch_probe.h"
#include "host/present_shot.h"
#include "tests/debug/debug_client.h"

namespace {

namespace fs = std::filesystem;

// Each test writes the interpreter's global records directly or through their recorders, sends a
// command to a server on a free loopback port and compares the reply text, often byte for byte.
// Those globals outlive a test, so they are reset both before the server starts and after it
// stops. Dump files go to a captures folder inside a fresh temporary directory, which is removed
// at the end. A default, clamp, filter bound or line ending that changes in a command shows up
// here as a text mismatch.
class DirtyRamCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/dirty_ram_commands_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The captures folder lies one level below root_, which leaves room beside it for files
        // that a dump must not reach.
        present_shot_set_captures_dir((root_ / "captures").c_str());
        reset();
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The server goes first, so no command can read the state while it is being cleared.
        debug_server_shutdown();
        // Drops the failing allocator that the out-of-memory test installs; left in place, it
        // would make later log commands answer "oom".
        debug_dirty_ram_set_alloc_for_tests(nullptr);
        reset();
        present_shot_reset();
        // With an error code remove_all reports a failure there and does not throw out of the
        // tear-down.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static void reset()
    {
        dirty_ram_dispatch_reset();
        dirty_ram_probes_reset();
        dirty_ram_watches_reset();
        dirty_ram_set_bitmap_words(nullptr, 0);
        // The record and its counter are separate globals and have to be cleared together, or a
        // reply could announce a total for a record that is gone.
        g_dirty_ram_block_log = DirtyRamBlockLog{};
        g_dirty_ram_block_log_seq = 0;
        g_dirty_break = PsxDirtyBreak{};
        probe_trace_clear();
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }

    int port_ = 0;
    fs::path root_;
};

// The caller picks the slot, so entries can sit next to each other or far apart in the table.
// Instructions are set to four per hit and entries to one per hit: 3 hits show up as 12 insns and
// 3 entries.
void put_pc(u32 slot, u32 pc, u64 hits)
{
    g_dirty_ram_pc_table[slot] = DirtyRamPcEntry{pc, hits, hits * 4, hits, 0xC0DEu, 1, 0x80010000u};
    // The entry is written straight into the table, so its slot also has to be noted as claimed,
    // once it is filled.
    dirty_ram_pc_table_note_claim(slot);
}

TEST_F(DirtyRamCommands, StatsSkipAndRangeCountMatches)
{
    put_pc(10, 0x80100000u, 2);
    put_pc(11, 0x80100040u, 3);
    put_pc(5000, 0x80180000u, 1);
    put_pc(5001, 0x80190000u, 0); // never hit: not a match
    // Skipping 5 of 3 matches reports 3 skipped, the number really passed over, and still counts
    // all 3 as matching.
    const std::string skipped = ask(R"({"cmd":"dirty_ram_stats","id":1,"skip":5})");
    EXPECT_NE(skipped.find("\"per_pc\":[],\"per_pc_matching\":3,\"per_pc_skipped\":3,\"per_pc_emitted\":0,"),
              std::string::npos)
        << skipped;
    // The upper bound has no segment bits and yet takes in 0x80180000, so the range is compared on
    // physical addresses: 0x100040 to 0x180001. The entry at 0x80100000 lies below it.
    const std::string ranged = ask(R"({"cmd":"dirty_ram_stats","id":2,"lo":"0x80100040","hi":"0x00180001"})");
    EXPECT_NE(ranged.find("\"per_pc\":[{\"pc\":\"0x80100040\",\"hits\":3,\"insns\":12,\"entries\":3,"
                          "\"occ_crc\":\"0x0000C0DE\",\"occ_ok\":1,\"ext_ra\":\"0x80010000\"},{\"pc\":\"0x80180000\","),
              std::string::npos)
        << ranged;
    EXPECT_NE(ranged.find("\"per_pc_matching\":2,\"per_pc_skipped\":0,\"per_pc_emitted\":2,"), std::string::npos);
    // rfind with position 0 can match only at the start of the text, which makes this a prefix
    // check.
    EXPECT_EQ(ranged.rfind("{\"id\":2,\"ok\":true,\"blocks_run\":0,", 0), 0u) << ranged;
    EXPECT_EQ(ranged.substr(ranged.size() - 4), "]}\n\n");
}

TEST_F(DirtyRamCommands, UnsupportedEscapesItsReason)
{
    g_dirty_ram_last_unsupported_pc = 0x80100010u;
    // The quotes inside the reason must come back escaped, or the reply would not be valid JSON.
    g_dirty_ram_last_unsupported_reason = "op \"cop3\"";
    EXPECT_EQ(ask(R"({"cmd":"dirty_ram_unsupported","id":3})"),
              "{\"id\":3,\"ok\":true,\"aborts\":0,\"midblock\":0,\"entry\":\"0x00000000\",\"entry_ra\":\"0x00000000\","
              "\"entry_sp\":\"0x00000000\",\"entry_insns\":0,\"last_pc\":\"0x80100010\",\"last_insn\":\"0x00000000\","
              "\"reason\":\"op \\\"cop3\\\"\"}\n\n");
}

TEST_F(DirtyRamCommands, InsnLogPrintsOnlyRecordsThatPassItsFilters)
{
    // Without filters the range spans all 32-bit addresses, and an empty log still answers with
    // ok.
    const std::string empty = ask(R"({"cmd":"dirty_insn_log","id":4})");
    EXPECT_EQ(empty, "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":"
                     "\"0xFFFFFFFF\",\"changed_only\":0,\"entries\":[],\"emitted\":0}\n\n");
    // Leaves one record whose pc is the first argument. This log numbers its records from 1.
    dirty_ram_log_marker(0x80100000u, 0x80100100u, 0);
    // Equal values before and after count as no change, so changed_only drops the record while
    // total and available still include it.
    g_dirty_ram_insn_log.before_s0 = g_dirty_ram_insn_log.after_s0 = 7;
    const std::string unchanged = ask(R"({"cmd":"dirty_insn_log","id":5,"changed_only":1})");
    EXPECT_NE(unchanged.find("\"total\":1,\"available\":1,"), std::string::npos) << unchanged;
    EXPECT_NE(unchanged.find("\"entries\":[],\"emitted\":0}"), std::string::npos) << unchanged;
    // A difference in this one register, 7 before and 8 after, is enough to pass the filter.
    g_dirty_ram_insn_log.after_s0 = 8;
    const std::string changed = ask(R"({"cmd":"dirty_insn_log","id":6,"changed_only":1})");
    EXPECT_NE(changed.find("\"entries\":[{\"seq\":1,\"pc\":\"0x80100000\",\"insn\":\"0x00000000\","), std::string::npos)
        << changed;
    EXPECT_NE(changed.find("\"before_s0\":\"0x00000007\",\"after_s0\":\"0x00000008\","), std::string::npos);
    EXPECT_NE(changed.find("}],\"emitted\":1}\n\n"), std::string::npos);
    // The lower bound is one instruction above the record's pc, so the record is filtered out.
    const std::string outside = ask(R"({"cmd":"dirty_insn_log","id":7,"pc_lo":"0x80100004"})");
    EXPECT_NE(outside.find("\"emitted\":0}"), std::string::npos) << outside;
}

TEST_F(DirtyRamCommands, FlowLogReportsItsSingleRecord)
{
    // Only the latest record is kept: after 1000 flows the total is 1000 but one entry is
    // available, whatever count is asked for. Its sequence number equals the total here.
    g_dirty_ram_flow_log = DirtyRamFlowLog{1000, 0x80100000u, 0x80100200u, 0x80100008u, 1, 2, 3, 4, 0x801FFF00u, 9};
    g_dirty_ram_flow_log_seq = 1000;
    EXPECT_EQ(ask(R"({"cmd":"dirty_flow_log","id":8,"count":5})"),
              "{\"id\":8,\"ok\":true,\"total\":1000,\"available\":1,\"target_lo\":\"0x00000000\",\"target_hi\":"
              "\"0xFFFFFFFF\",\"entries\":[{\"seq\":1000,\"pc\":\"0x80100000\",\"target\":\"0x80100200\",\"ra\":"
              "\"0x80100008\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\",\"a2\":\"0x00000003\",\"a3\":\"0x00000004\","
              "\"sp\":\"0x801FFF00\",\"frame\":9}],\"emitted\":1}\n\n");
}

// The record as the dispatcher leaves it after its 1,000th block entry (seq counts from 0).
void log_thousand_blocks()
{
    // The fields are positional, with the three t registers before sp. The sequence number is one
    // less than the counter, because block entries are numbered from 0.
    g_dirty_ram_block_log =
        DirtyRamBlockLog{999, 0x80100200u, 0x80100008u, 1, 2, 3, 4, 0x70, 0x71, 0x72, 0x801FFF00u, 9};
    g_dirty_ram_block_log_seq = 1000;
}

TEST_F(DirtyRamCommands, BlockLogReportsItsSingleRecordWithinTheTargetRange)
{
    EXPECT_EQ(ask(R"({"cmd":"dirty_block_log","id":1})"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":"
              "\"0xFFFFFFFF\",\"entries\":[],\"emitted\":0}\n\n");
    log_thousand_blocks();
    EXPECT_EQ(ask(R"({"cmd":"dirty_block_log","id":2,"count":50})"),
              "{\"id\":2,\"ok\":true,\"total\":1000,\"available\":1,\"target_lo\":\"0x00000000\",\"target_hi\":"
              "\"0xFFFFFFFF\",\"entries\":[{\"seq\":999,\"target\":\"0x80100200\",\"ra\":\"0x80100008\",\"a0\":"
              "\"0x00000001\",\"a1\":\"0x00000002\",\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"sp\":\"0x801FFF00\","
              "\"t0\":\"0x00000070\",\"t1\":\"0x00000071\",\"t2\":\"0x00000072\",\"frame\":9}],\"emitted\":1}\n\n");
    // The cases pin down a half-open range around target 0x80100200: a lower bound equal to the
    // target includes it, an upper bound equal to it does not.
    struct Case {
        const char *bounds;
        int emitted;
    } const cases[] = {
        {R"("target_lo":"0x80100200","target_hi":"0x80100204")", 1},
        {R"("target_lo":"0x80100204")", 0},
        {R"("target_hi":"0x80100200")", 0},
    };
    for (const Case &c : cases) {
        const std::string reply = ask(std::string(R"({"cmd":"dirty_block_log","id":3,)") + c.bounds + "}");
        // The range limits only the entries; total and available describe the log as a whole.
        EXPECT_NE(reply.find("\"total\":1000,\"available\":1,"), std::string::npos) << reply;
        EXPECT_NE(reply.find("],\"emitted\":" + std::to_string(c.emitted) + "}\n\n"), std::string::npos)
            << c.bounds << " " << reply;
    }
}

TEST_F(DirtyRamCommands, BlockDumpFileStaysInsideTheCapturesFolder)
{
    // Without a path the default file name is used, and an empty log still writes a file holding
    // an empty array.
    EXPECT_EQ(ask(R"({"cmd":"dirty_block_dump_file","id":1})"),
              "{\"id\":1,\"ok\":true,\"file\":\"dirty_block_log.json\",\"entries\":0}\n\n");
    const fs::path file = root_ / "captures" / "dirty_block_log.json";
    // Returns an empty string when the file cannot be opened, so a missing file fails the
    // comparison with "[]\n".
    auto read = [](const fs::path &path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(file), "[]\n");
    log_thousand_blocks();
    // The subfolder has to exist beforehand: the command does not make one, as the
    // "missing/log.json" case below shows.
    fs::create_directories(root_ / "captures" / "logs");
    // The backslash in the request is taken as a plain character of the file name. The file on
    // disk has one backslash, and the reply doubles it to stay valid JSON.
    EXPECT_EQ(ask(R"({"cmd":"dirty_block_dump_file","id":2,"path":"logs/b\q.json"})"),
              "{\"id\":2,\"ok\":true,\"file\":\"logs/b\\\\q.json\",\"entries\":1}\n\n");
    // In the file the t registers come before sp, while the dirty_block_log reply puts them after
    // it.
    EXPECT_EQ(read(root_ / "captures" / "logs" / "b\\q.json"),
              "[{\"seq\":999,\"target\":\"0x80100200\",\"ra\":\"0x80100008\",\"a0\":\"0x00000001\",\"a1\":"
              "\"0x00000002\",\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"t0\":\"0x00000070\",\"t1\":\"0x00000071\","
              "\"t2\":\"0x00000072\",\"sp\":\"0x801FFF00\",\"frame\":9}]\n");
    const fs::path outside = root_ / "outside.json";
    { std::ofstream(outside) << "kept"; }
    // The link's own name lies inside the captures folder but its target does not, so opening it
    // for writing would overwrite outside.json.
    fs::create_symlink(outside, root_ / "captures" / "link.json");
    // One path each for a missing folder, a parent step, an absolute path, a symbolic link and an
    // empty name. An empty path is refused, whereas a path left out falls back to the default
    // name.
    for (const char *path : {"missing/log.json", "../log.json", "/tmp/log.json", "link.json", ""}) {
        const std::string request = std::string(R"({"cmd":"dirty_block_dump_file","id":3,"path":")") + path + "\"}";
        EXPECT_EQ(ask(request), "{\"id\":3,\"ok\":false,\"error\":\"open failed\"}\n\n") << path;
    }
    // Unchanged text shows that the link's target was neither truncated nor written.
    EXPECT_EQ(read(outside), "kept");
    // This is where "../log.json" would have ended up.
    EXPECT_FALSE(fs::exists(root_ / "log.json"));
}

TEST_F(DirtyRamCommands, BreakStateShowsTheRangeAndItsLastHit)
{
    // Everything is zero after a reset. This reply ends in one newline, unlike the other commands'
    // two.
    const std::string idle = "{\"id\":1,\"ok\":true,\"active\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                             "\"hits\":0,\"target\":\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":"
                             "\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,"
                             "\"paused\":false}\n";
    EXPECT_EQ(ask(R"({"cmd":"dirty_break_state","id":1})"), idle);
    debug_dirty_break_arm(0x80010000u, 0x80020000u);
    const std::string armed = ask(R"({"cmd":"dirty_break_state","id":2})");
    EXPECT_EQ(armed.rfind("{\"id\":2,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"hits\":0,",
                          0),
              0u)
        << armed;
    CPUState cpu{};
    // Each register holds 0x100 plus its number, so the reply shows which one was read: a0 is r4
    // and gives 0x104, sp is r29 and gives 0x11D, ra is r31 and gives 0x11F.
    for (u32 r = 0; r < 32; ++r) cpu.gpr[r] = 0x100 + r;
    const u64 saved_frame = s_frame_count;
    // A frame count above 32 bits: the reply shows 5, the low 32 bits of 0x100000005.
    s_frame_count = 0x100000005ull;
    // The target lies inside the armed range, so the call returns 1. The hit also disarms the
    // break: the next state shows active false and one hit, with the range still in place.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010040u, &cpu), 1u);
    // The frame count is a global shared with other tests, so its old value is put back.
    s_frame_count = saved_frame;
    EXPECT_EQ(ask(R"({"cmd":"dirty_break_state","id":3})"),
              "{\"id\":3,\"ok\":true,\"active\":false,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"hits\":1,"
              "\"target\":\"0x80010040\",\"ra\":\"0x0000011F\",\"a0\":\"0x00000104\",\"a1\":\"0x00000105\",\"a2\":"
              "\"0x00000106\",\"a3\":\"0x00000107\",\"sp\":\"0x0000011D\",\"frame\":5,\"paused\":false}\n");
}

// Only pc and byte_seq change with n, which lets a reply be matched to its record: n = 2 gives pc
// 0x80011008 and byte_seq 9.
ProbeTraceEntry probe_record(u32 n)
{
    ProbeTraceEntry e{};
    e.pc = 0x80011000u + n * 4;
    e.func = 0x80010F00u;
    e.store_pc = 0x80011004u;
    e.byte_seq = 7 + n;
    e.ra = 0x80010008u;
    e.sp = 0x801FFF00u;
    e.v0 = 1;
    e.v1 = 2;
    e.a0 = 3;
    e.a1 = 4;
    e.a2 = 5;
    e.a3 = 6;
    e.sr = 0x40000401u;
    e.epc = 0x80011000u;
    e.istat = 1;
    e.imask = 0x0D;
    e.frame = 42;
    e.in_exc = 1;
    return e;
}

TEST_F(DirtyRamCommands, ProbeTraceSendsTheNewestRecordsOldestFirst)
{
    EXPECT_EQ(ask(R"({"cmd":"probe_trace","id":1})"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n");
    for (u32 n = 0; n < 3; ++n) {
        const ProbeTraceEntry e = probe_record(n);
        probe_trace_seed(&e);
    }
    // Zero and negative counts yield no entries and do not fall back to the default; the totals
    // are still reported.
    for (const char *count : {R"("count":0)", R"("count":-5)"})
        EXPECT_EQ(ask(std::string(R"({"cmd":"probe_trace","id":2,)") + count + "}"),
                  "{\"id\":2,\"ok\":true,\"total\":3,\"available\":3,\"entries\":[\n]}\n\n")
            << count;
    // Of the records 0, 1 and 2 the newest two are sent, the older first. Each record ends its own
    // line, and the comma opens the next one.
    EXPECT_EQ(ask(R"({"cmd":"probe_trace","id":3,"count":2})"),
              "{\"id\":3,\"ok\":true,\"total\":3,\"available\":3,\"entries\":[\n"
              "{\"seq\":1,\"pc\":\"0x80011004\",\"func\":\"0x80010F00\",\"store_pc\":\"0x80011004\",\"byte_seq\":8,"
              "\"ra\":\"0x80010008\",\"sp\":\"0x801FFF00\",\"v0\":\"0x00000001\",\"v1\":\"0x00000002\",\"a0\":"
              "\"0x00000003\",\"a1\":\"0x00000004\",\"a2\":\"0x00000005\",\"a3\":\"0x00000006\",\"sr\":\"0x40000401\","
              "\"epc\":\"0x80011000\",\"istat\":\"0x00000001\",\"imask\":\"0x0000000D\",\"frame\":42,\"in_exc\":1}\n"
              ",{\"seq\":2,\"pc\":\"0x80011008\",\"func\":\"0x80010F00\",\"store_pc\":\"0x80011004\",\"byte_seq\":9,"
              "\"ra\":\"0x80010008\",\"sp\":\"0x801FFF00\",\"v0\":\"0x00000001\",\"v1\":\"0x00000002\",\"a0\":"
              "\"0x00000003\",\"a1\":\"0x00000004\",\"a2\":\"0x00000005\",\"a3\":\"0x00000006\",\"sr\":\"0x40000401\","
              "\"epc\":\"0x80011000\",\"istat\":\"0x00000001\",\"imask\":\"0x0000000D\",\"frame\":42,\"in_exc\":1}\n"
              "]}\n\n");
    // Without a count all three records come back, starting at sequence number 0.
    const std::string all = ask(R"({"cmd":"probe_trace","id":4})");
    EXPECT_NE(all.find("[\n{\"seq\":0,"), std::string::npos) << all;
    EXPECT_NE(all.find("\n,{\"seq\":2,"), std::string::npos) << all;
}

TEST_F(DirtyRamCommands, ProbeTraceCountStopsAtTheRingsRecords)
{
    // Two more than the ring's 65536 slots, so records 65536 and 65537 overwrite records 0 and 1.
    const u64 seeded = PROBE_TRACE_ENTRIES + 2;
    for (u64 n = 0; n < seeded; ++n) {
        const ProbeTraceEntry e = probe_record(static_cast<u32>(n));
        probe_trace_seed(&e);
    }
    // The three newest span the wrap: 65535 is in the last slot, 65536 in slot 0 and 65537 in slot
    // 1. They must still come out in sequence order.
    const std::string wrapped = ask(R"({"cmd":"probe_trace","id":1,"count":3})");
    EXPECT_EQ(wrapped.rfind("{\"id\":1,\"ok\":true,\"total\":65538,\"available\":65536,\"entries\":[\n"
                            "{\"seq\":65535,",
                            0),
              0u)
        << wrapped.substr(0, 200);
    // The pc proves that the slot holds the new record: 0x80011000 + 65536 * 4 is 0x80051000.
    EXPECT_NE(wrapped.find("\n,{\"seq\":65536,\"pc\":\"0x80051000\","), std::string::npos) << "slot 0 holds the 65,537th";
    EXPECT_NE(wrapped.find("\n,{\"seq\":65537,"), std::string::npos);
    // The count is cut to the 65536 records held, so the oldest one sent is 65538 - 65536 = 2.
    const std::string clamped = ask(R"({"cmd":"probe_trace","id":2,"count":70000})");
    EXPECT_EQ(clamped.rfind("{\"id\":2,\"ok\":true,\"total\":65538,\"available\":65536,\"entries\":[\n{\"seq\":2,", 0), 0u)
        << clamped.substr(0, 200);
    // The closing text shows that this very long reply arrived complete.
    const std::string end = "\"frame\":42,\"in_exc\":1}\n]}\n\n";
    EXPECT_EQ(clamped.substr(clamped.size() - end.size()), end);
    size_t records = 0;
    // The pattern begins with the opening brace, so "byte_seq" inside a record is not counted.
    for (size_t at = clamped.find("{\"seq\":"); at != std::string::npos; at = clamped.find("{\"seq\":", at + 1))
        ++records;
    EXPECT_EQ(records, PROBE_TRACE_ENTRIES);
}

// Takes the allocator's place and fails every request.
void *no_memory(size_t) { return nullptr; }

TEST_F(DirtyRamCommands, LogsWithoutMemoryAnswerOom)
{
    // The logs are empty here, so these commands ask for memory even with nothing to list. Each
    // has to answer with an error when it gets none.
    debug_dirty_ram_set_alloc_for_tests(no_memory);
    EXPECT_EQ(ask(R"({"cmd":"dirty_block_log","id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"oom\"}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_log","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"oom\"}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"dirty_flow_log","id":2})"), "{\"id\":2,\"ok\":false,\"error\":\"oom\"}\n\n");
}

TEST_F(DirtyRamCommands, InsnDumpFileStaysInsideTheCapturesFolder)
{
    // Puts one record in the log, so the successful dump below reports one entry.
    dirty_ram_log_marker(0x80100000u, 0x80100100u, 0);
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_dump_file","id":1,"path":"missing/log.json"})"),
              "{\"id\":1,\"ok\":false,\"error\":\"open failed\"}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_dump_file","id":2,"path":"../log.json"})"),
              "{\"id\":2,\"ok\":false,\"error\":\"open failed\"}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_dump_file","id":3})"),
              "{\"id\":3,\"ok\":true,\"file\":\"dirty_insn_log.json\",\"entries\":1}\n\n");
    std::ifstream in(root_ / "captures" / "dirty_insn_log.json");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text.rfind("[{\"seq\":1,\"pc\":\"0x80100000\",", 0), 0u) << text;
    // The fragment stops after the last key because the value of "transferred" is not checked.
    EXPECT_NE(text.find("\"t2\":\"0x00000000\",\"frame\":0,\"transferred\":"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "}]\n");
    const fs::path outside = root_ / "outside.json";
    { std::ofstream(outside) << "kept"; }
    // As with the block dump, a link that leads out of the captures folder must be refused.
    fs::create_symlink(outside, root_ / "captures" / "link.json");
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_dump_file","id":4,"path":"link.json"})"),
              "{\"id\":4,\"ok\":false,\"error\":\"open failed\"}\n\n");
}

TEST_F(DirtyRamCommands, FreezeStoresPhysicalAddressAndResets)
{
    // Leftovers of an earlier freeze, set by hand so that the command has something to clear.
    g_insn_log_frozen = 1;
    g_insn_freeze_count = 4;
    // The address is stored without its segment bits: 0x80123450 becomes 0x00123450.
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze","id":1,"addr":"0x80123450","nth":3})"),
              "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00123450\",\"nth\":3}\n\n");
    EXPECT_EQ(g_insn_log_frozen, 0);
    g_insn_log_frozen = 1;
    g_insn_freeze_count = 2;
    // With no arguments the address from the first request stays, but nth goes back to 1. The
    // status that follows shows the count and the frozen flag at 0 again.
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze","id":2})"), "{\"id\":2,\"ok\":true,\"freeze_addr\":\"0x00123450\",\"nth\":1}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze_status","id":3})"),
              "{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00123450\",\"nth\":1,\"count\":0,\"frozen\":0,"
              "\"insn_log_seq\":0}\n\n");
    g_insn_log_frozen = 1;
    g_freeze_snap_valid = 1;
    // The target is read as hexadecimal without a 0x prefix and, unlike the freeze address, keeps
    // its top bits.
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze_target","id":4,"target":"80020000"})"),
              "{\"id\":4,\"ok\":true,\"freeze_on_target\":\"0x80020000\"}\n\n");
    EXPECT_EQ(g_insn_log_frozen, 0);
    // A new target also drops the old snapshot, which would otherwise pass for a hit on that
    // target.
    EXPECT_EQ(g_freeze_snap_valid, 0);
}

TEST_F(DirtyRamCommands, SnapshotsNameEveryRegister)
{
    // Each register holds its own number, so a name attached to the wrong index would show: s3 is
    // 19 or 0x13, fp is 30 and ra is 31.
    for (u32 i = 0; i < 32; ++i) g_freeze_snap_gpr[i] = i;
    const std::string snapshot = ask(R"({"cmd":"insn_freeze_snapshot","id":1})");
    EXPECT_EQ(snapshot.rfind("{\"id\":1,\"ok\":true,\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"tcb\":"
                             "\"0x00000000\",\"target\":\"0x00000000\",\"regs\":{\"zero\":\"0x00000000\",\"at\":"
                             "\"0x00000001\",",
                             0),
              0u)
        << snapshot;
    EXPECT_NE(snapshot.find("\"s3\":\"0x00000013\","), std::string::npos);
    EXPECT_NE(snapshot.find("\"fp\":\"0x0000001E\",\"ra\":\"0x0000001F\"}}\n\n"), std::string::npos);
    // Marks an older capture as valid; setting a new watch value must bring the flag back to 0.
    g_ra_load_snap_valid = 1;
    const std::string watch = ask(R"({"cmd":"ra_load_watch","id":2,"value":"0x8001ABCD"})");
    EXPECT_EQ(watch.rfind("{\"id\":2,\"ok\":true,\"watch\":\"0x8001ABCD\",\"valid\":0,\"load_pc\":", 0), 0u) << watch;
    // This snapshot has its own registers: ra is 0 here and not the 0x1F written to the freeze
    // snapshot.
    EXPECT_NE(watch.find("\"ra\":\"0x00000000\"}}\n\n"), std::string::npos);
}

TEST_F(DirtyRamCommands, GateAndS3WatchStoreWhatIsGiven)
{
    // The gate's bounds are stored one by one: a bound left out keeps its value, so the second
    // request still shows lo as 0x1000.
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_gate","id":1,"lo":"0x1000"})"),
              "{\"id\":1,\"ok\":true,\"gate_lo\":\"0x00001000\",\"gate_hi\":\"0x00000000\"}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_gate","id":2,"hi":"0x2000"})"),
              "{\"id\":2,\"ok\":true,\"gate_lo\":\"0x00001000\",\"gate_hi\":\"0x00002000\"}\n\n");
    const std::string armed = ask(R"({"cmd":"s3_smear_watch","id":3,"lo":"0x100","hi":"0x200","excl":"0x180"})");
    EXPECT_EQ(armed.rfind("{\"id\":3,\"ok\":true,\"armed\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000200\",\"excl\":"
                          "\"0x00000180\",\"valid\":0,",
                          0),
              0u)
        << armed;
    // Without arguments the command only reports, and the watch stays armed with its range.
    const std::string kept = ask(R"({"cmd":"s3_smear_watch","id":4})");
    EXPECT_NE(kept.find("\"armed\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000200\""), std::string::npos) << kept;
    // A request that gives lo alone replaces the whole setting: hi and excl fall to 0 and the
    // watch is disarmed, unlike the gate above, which keeps the missing bound.
    const std::string no_hi = ask(R"({"cmd":"s3_smear_watch","id":5,"lo":"0x100"})");
    EXPECT_NE(no_hi.find("\"armed\":false,\"lo\":\"0x00000100\",\"hi\":\"0x00000000\",\"excl\":\"0x00000000\""),
              std::string::npos)
        << no_hi;
}

} // namespace
