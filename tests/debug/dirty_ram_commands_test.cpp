// The dirty-RAM interpreter's commands over real loopback connections, this thread standing for the
// emulation thread.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/text_source_guard.h"
#include "debug/debug_server.h"
#include "debug/dirty_ram_commands.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_watches.h"
#include "exec/dispatch_probe.h"
#include "host/present_shot.h"
#include "tests/debug/debug_client.h"

namespace {

namespace fs = std::filesystem;

class DirtyRamCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dirty_ram_commands_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        present_shot_set_captures_dir((root_ / "captures").c_str());
        reset();
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        debug_dirty_ram_set_alloc_for_tests(nullptr);
        reset();
        present_shot_reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static void reset()
    {
        dirty_ram_dispatch_reset();
        dirty_ram_probes_reset();
        dirty_ram_watches_reset();
        dirty_ram_set_bitmap_words(nullptr, 0);
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }

    int port_ = 0;
    fs::path root_;
};

void put_pc(u32 slot, u32 pc, u64 hits)
{
    g_dirty_ram_pc_table[slot] = DirtyRamPcEntry{pc, hits, hits * 4, hits, 0xC0DEu, 1, 0x80010000u};
    dirty_ram_pc_table_note_claim(slot);
}

TEST_F(DirtyRamCommands, StatsSkipAndRangeCountMatches)
{
    put_pc(10, 0x80100000u, 2);
    put_pc(11, 0x80100040u, 3);
    put_pc(5000, 0x80180000u, 1);
    put_pc(5001, 0x80190000u, 0); // never hit: not a match
    const std::string skipped = ask(R"({"cmd":"dirty_ram_stats","id":1,"skip":5})");
    EXPECT_NE(skipped.find("\"per_pc\":[],\"per_pc_matching\":3,\"per_pc_skipped\":3,\"per_pc_emitted\":0,"),
              std::string::npos)
        << skipped;
    const std::string ranged = ask(R"({"cmd":"dirty_ram_stats","id":2,"lo":"0x80100040","hi":"0x00180001"})");
    EXPECT_NE(ranged.find("\"per_pc\":[{\"pc\":\"0x80100040\",\"hits\":3,\"insns\":12,\"entries\":3,"
                          "\"occ_crc\":\"0x0000C0DE\",\"occ_ok\":1,\"ext_ra\":\"0x80010000\"},{\"pc\":\"0x80180000\","),
              std::string::npos)
        << ranged;
    EXPECT_NE(ranged.find("\"per_pc_matching\":2,\"per_pc_skipped\":0,\"per_pc_emitted\":2,"), std::string::npos);
    EXPECT_EQ(ranged.rfind("{\"id\":2,\"ok\":true,\"blocks_run\":0,", 0), 0u) << ranged;
    EXPECT_EQ(ranged.substr(ranged.size() - 4), "]}\n\n");
}

TEST_F(DirtyRamCommands, UnsupportedEscapesItsReason)
{
    g_dirty_ram_last_unsupported_pc = 0x80100010u;
    g_dirty_ram_last_unsupported_reason = "op \"cop3\"";
    EXPECT_EQ(ask(R"({"cmd":"dirty_ram_unsupported","id":3})"),
              "{\"id\":3,\"ok\":true,\"aborts\":0,\"midblock\":0,\"entry\":\"0x00000000\",\"entry_ra\":\"0x00000000\","
              "\"entry_sp\":\"0x00000000\",\"entry_insns\":0,\"last_pc\":\"0x80100010\",\"last_insn\":\"0x00000000\","
              "\"reason\":\"op \\\"cop3\\\"\"}\n\n");
}

TEST_F(DirtyRamCommands, InsnLogPrintsOnlyRecordsThatPassItsFilters)
{
    const std::string empty = ask(R"({"cmd":"dirty_insn_log","id":4})");
    EXPECT_EQ(empty, "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":"
                     "\"0xFFFFFFFF\",\"changed_only\":0,\"entries\":[],\"emitted\":0}\n\n");
    dirty_ram_log_marker(0x80100000u, 0x80100100u, 0);
    g_dirty_ram_insn_log.before_s0 = g_dirty_ram_insn_log.after_s0 = 7;
    const std::string unchanged = ask(R"({"cmd":"dirty_insn_log","id":5,"changed_only":1})");
    EXPECT_NE(unchanged.find("\"total\":1,\"available\":1,"), std::string::npos) << unchanged;
    EXPECT_NE(unchanged.find("\"entries\":[],\"emitted\":0}"), std::string::npos) << unchanged;
    g_dirty_ram_insn_log.after_s0 = 8;
    const std::string changed = ask(R"({"cmd":"dirty_insn_log","id":6,"changed_only":1})");
    EXPECT_NE(changed.find("\"entries\":[{\"seq\":1,\"pc\":\"0x80100000\",\"insn\":\"0x00000000\","), std::string::npos)
        << changed;
    EXPECT_NE(changed.find("\"before_s0\":\"0x00000007\",\"after_s0\":\"0x00000008\","), std::string::npos);
    EXPECT_NE(changed.find("}],\"emitted\":1}\n\n"), std::string::npos);
    const std::string outside = ask(R"({"cmd":"dirty_insn_log","id":7,"pc_lo":"0x80100004"})");
    EXPECT_NE(outside.find("\"emitted\":0}"), std::string::npos) << outside;
}

TEST_F(DirtyRamCommands, FlowLogReportsItsSingleRecord)
{
    g_dirty_ram_flow_log = DirtyRamFlowLog{1000, 0x80100000u, 0x80100200u, 0x80100008u, 1, 2, 3, 4, 0x801FFF00u, 9};
    g_dirty_ram_flow_log_seq = 1000;
    EXPECT_EQ(ask(R"({"cmd":"dirty_flow_log","id":8,"count":5})"),
              "{\"id\":8,\"ok\":true,\"total\":1000,\"available\":1,\"target_lo\":\"0x00000000\",\"target_hi\":"
              "\"0xFFFFFFFF\",\"entries\":[{\"seq\":1000,\"pc\":\"0x80100000\",\"target\":\"0x80100200\",\"ra\":"
              "\"0x80100008\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\",\"a2\":\"0x00000003\",\"a3\":\"0x00000004\","
              "\"sp\":\"0x801FFF00\",\"frame\":9}],\"emitted\":1}\n\n");
}

void *no_memory(size_t) { return nullptr; }

TEST_F(DirtyRamCommands, LogsWithoutMemoryAnswerOom)
{
    debug_dirty_ram_set_alloc_for_tests(no_memory);
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_log","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"oom\"}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"dirty_flow_log","id":2})"), "{\"id\":2,\"ok\":false,\"error\":\"oom\"}\n\n");
}

TEST_F(DirtyRamCommands, InsnDumpFileStaysInsideTheCapturesFolder)
{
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
    EXPECT_NE(text.find("\"t2\":\"0x00000000\",\"frame\":0,\"transferred\":"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "}]\n");
    const fs::path outside = root_ / "outside.json";
    { std::ofstream(outside) << "kept"; }
    fs::create_symlink(outside, root_ / "captures" / "link.json");
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_dump_file","id":4,"path":"link.json"})"),
              "{\"id\":4,\"ok\":false,\"error\":\"open failed\"}\n\n");
}

TEST_F(DirtyRamCommands, FreezeStoresPhysicalAddressAndResets)
{
    g_insn_log_frozen = 1;
    g_insn_freeze_count = 4;
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze","id":1,"addr":"0x80123450","nth":3})"),
              "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00123450\",\"nth\":3}\n\n");
    EXPECT_EQ(g_insn_log_frozen, 0);
    g_insn_log_frozen = 1;
    g_insn_freeze_count = 2;
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze","id":2})"), "{\"id\":2,\"ok\":true,\"freeze_addr\":\"0x00123450\",\"nth\":1}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze_status","id":3})"),
              "{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00123450\",\"nth\":1,\"count\":0,\"frozen\":0,"
              "\"insn_log_seq\":0}\n\n");
    g_insn_log_frozen = 1;
    g_freeze_snap_valid = 1;
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze_target","id":4,"target":"80020000"})"),
              "{\"id\":4,\"ok\":true,\"freeze_on_target\":\"0x80020000\"}\n\n");
    EXPECT_EQ(g_insn_log_frozen, 0);
    EXPECT_EQ(g_freeze_snap_valid, 0);
}

TEST_F(DirtyRamCommands, SnapshotsNameEveryRegister)
{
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
    g_ra_load_snap_valid = 1;
    const std::string watch = ask(R"({"cmd":"ra_load_watch","id":2,"value":"0x8001ABCD"})");
    EXPECT_EQ(watch.rfind("{\"id\":2,\"ok\":true,\"watch\":\"0x8001ABCD\",\"valid\":0,\"load_pc\":", 0), 0u) << watch;
    EXPECT_NE(watch.find("\"ra\":\"0x00000000\"}}\n\n"), std::string::npos);
}

TEST_F(DirtyRamCommands, GateAndS3WatchStoreWhatIsGiven)
{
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
    const std::string kept = ask(R"({"cmd":"s3_smear_watch","id":4})");
    EXPECT_NE(kept.find("\"armed\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000200\""), std::string::npos) << kept;
    const std::string no_hi = ask(R"({"cmd":"s3_smear_watch","id":5,"lo":"0x100"})");
    EXPECT_NE(no_hi.find("\"armed\":false,\"lo\":\"0x00000100\",\"hi\":\"0x00000000\",\"excl\":\"0x00000000\""),
              std::string::npos)
        << no_hi;
}

} // namespace
