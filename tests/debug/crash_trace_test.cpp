// The ways out of the process and the last-run report they leave: each case runs in a child
// (crash_child.h) that installs the handlers and leaves the way the case says.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "core/debug_words.h"
#include "core/memory.h"
#include "crash_child.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/interp_report.h"
#include "debug/segment_miss.h"
#include "exec/dirty_ram_dispatch.h"

namespace {

const char *const kReport = PSX_LAST_RUN_REPORT_FILE;

// What the wrapped debug server and autocompile status answer (see the wraps below).
int s_listening = 0;
int s_polls = 0;
const char *s_degraded = nullptr;
int s_interp_report_fails = 0;
int s_interp_reports_built = 0;

nlohmann::json report_of(const ChildRun &run)
{
    const std::string text = run.read(kReport);
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text.substr(0, 300);
    return doc;
}

bool has_freeze_dump(const ChildRun &run)
{
    for (const auto &entry : std::filesystem::directory_iterator(run.dir))
        if (entry.path().filename().string().rfind("psx_freeze_dump_", 0) == 0)
            return true;
    return false;
}

struct ExitCase {
    const char *name;
    void (*leave)();
    int status;      // exit status, or -signal
    const char *reason;
    const char *origin;
    bool in_signal; // the report is built inside a signal handler
};

void quit_plainly() { std::exit(0); }
void quit_from_launcher()
{
    psx_crash_trace_set_exit_origin("launcher_closed");
    std::exit(0);
}
// The soft-exit signals only raise a flag; the poll point leaves.
void soft_signal_then_poll(int signal_number)
{
    raise(signal_number);
    psx_crash_trace_soft_exit_poll();
}
void sigint() { soft_signal_then_poll(SIGINT); }
void sigterm() { soft_signal_then_poll(SIGTERM); }
void sigusr1() { soft_signal_then_poll(SIGUSR1); }
// A guest stuck past its poll points: the second soft signal ends the process from the handler.
void two_sigints()
{
    raise(SIGINT);
    raise(SIGINT);
}
void sigsegv() { raise(SIGSEGV); }
void null_store()
{
    volatile int *nowhere = nullptr;
    *nowhere = 1;
}
__attribute__((noinline)) int deep(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth < 0)
        return 0;
    return deep(depth + 1) + frame[0];
}
void stack_overflow() { deep(0); }
void sigabrt() { std::abort(); }
void fatal_halt() { psx_fatal_halt("dma stalled"); }

const ExitCase kExitCases[] = {
    {"ordinary exit", quit_plainly, 0, "atexit", "unknown", false},
    {"launcher closed", quit_from_launcher, 0, "atexit", "launcher_closed", false},
    {"SIGINT", sigint, 0, "atexit", "signal_sigint", false},
    {"SIGTERM", sigterm, 0, "atexit", "signal_sigterm", false},
    {"SIGUSR1", sigusr1, 0, "atexit", "signal_soft", false},
    {"two SIGINTs", two_sigints, 0, "atexit", "signal_sigint", true},
    {"SIGSEGV raised", sigsegv, -SIGSEGV, "signal_11", "unknown", true},
    {"null store", null_store, -SIGSEGV, "signal_11", "unknown", true},
    {"stack overflow", stack_overflow, -SIGSEGV, "signal_11", "unknown", true},
    {"abort", sigabrt, -SIGABRT, "signal_6", "unknown", true},
    {"fatal halt without a server", fatal_halt, 1, "dma stalled", "unknown", false},
};

TEST(CrashTraceExits, EachWayOutLeavesItsReportAndStatus)
{
    for (const ExitCase &c : kExitCases) {
        SCOPED_TRACE(c.name);
        ChildRun run;
        run_child(run, [&] {
            psx_crash_trace_install_handlers();
            c.leave();
        });
        if (c.status >= 0)
            EXPECT_TRUE(run.exited_with(c.status)) << run.status << " " << run.err;
        else
            EXPECT_TRUE(run.killed_by(-c.status)) << run.status << " " << run.err;
        ASSERT_TRUE(run.has(kReport));
        const nlohmann::json doc = report_of(run);
        EXPECT_EQ(doc.value("reason", ""), c.reason);
        EXPECT_EQ(doc.value("exit_origin", ""), c.origin);
        const bool fatal = c.status != 0;
        EXPECT_EQ(has_freeze_dump(run), fatal);
        // The overlay capture queue's writer takes a lock, which the signal may have interrupted.
        EXPECT_EQ(doc["overlay_capture_queue"].empty(), c.in_signal) << doc["overlay_capture_queue"];
    }
}

TEST(CrashTraceExits, FatalStopWithoutServerSaysWhyOnStandardError)
{
    ChildRun run;
    run_child(run, [] {
        psx_crash_trace_install_handlers();
        psx_fatal_halt(nullptr);
    });
    EXPECT_TRUE(run.exited_with(1));
    EXPECT_EQ(report_of(run).value("reason", ""), "(fatal)");
    EXPECT_EQ(run.err, "quillfern: fatal: (fatal)\n");
}

// With the server listening the halt serves it; a second halt (here from inside a served request)
// rewrites neither file and serves again.
TEST(CrashTraceExits, HaltWithServerServesAndASecondHaltRewritesNothing)
{
    ChildRun run;
    run_child(run, [] {
        psx_crash_trace_install_handlers();
        s_listening = 1;
        psx_fatal_halt("gpu hang");
    });
    EXPECT_TRUE(run.exited_with(0)) << run.status << " " << run.err;
    EXPECT_FALSE(run.has(kReport)) << "the report was written again";
    EXPECT_FALSE(has_freeze_dump(run)) << "the freeze dump was written again";
    const std::string line = "FATAL: gpu hang \xE2\x80\x94 emulation halted; TCP debug server stays live on port "
                             "4370 for post-mortem ring queries.\n";
    EXPECT_EQ(run.err, line + line + "polls 3\n");
}

std::string reason_written(const char *reason)
{
    ChildRun run;
    run_child(run, [&] {
        psx_crash_trace_dump(reason, nullptr);
        _exit(0);
    });
    return report_of(run).value("reason", "?");
}

TEST(CrashTraceReport, ReasonIsEscapedCutAndNeverEmpty)
{
    EXPECT_EQ(reason_written("a\"b\\c\nd"), "a\"b\\cd");
    EXPECT_EQ(reason_written(""), "(unknown)");
    EXPECT_EQ(reason_written(nullptr), "(unknown)");
    EXPECT_EQ(reason_written("\n\t"), "(unknown)");
    EXPECT_EQ(reason_written(std::string(500, 'x').c_str()), std::string(382, 'x'));
    // A backslash pair may carry the text to 383 characters, never further.
    const std::string quoted = std::string(381, 'x') + "\"yyy";
    EXPECT_EQ(reason_written(quoted.c_str()), std::string(381, 'x') + "\"");
}

struct DegradedCase {
    const char *given;
    int flag;
    std::string written;
};

TEST(CrashTraceReport, DegradedReasonBlanksControlsAndIsCutAt639)
{
    const std::string long_text = std::string(637, 'd') + "\\\\zz";
    const DegradedCase cases[] = {
        {nullptr, 0, ""},
        {"no compiler\there \"x\"\n", 1, "no compiler here \\\"x\\\" "},
        {long_text.c_str(), 1, std::string(637, 'd') + "\\\\"},
    };
    for (const DegradedCase &c : cases) {
        ChildRun run;
        run_child(run, [&] {
            s_degraded = c.given;
            psx_crash_trace_dump("x", nullptr);
            _exit(0);
        });
        const std::string text = run.read(kReport);
        EXPECT_NE(text.find("  \"autocompile_degraded\": " + std::to_string(c.flag) + ",\n"), std::string::npos);
        EXPECT_NE(text.find("  \"autocompile_degraded_reason\": \"" + c.written + "\",\n"), std::string::npos)
            << text.substr(0, 1200);
    }
}

CPUState g_cpu;

void write_word(u32 address, u32 word) { std::memcpy(g_psx_ram + (address & 0x1FFFFF), &word, 4); }

nlohmann::json peeks_with(u32 ra, u32 s0, u32 word_before_slot)
{
    ChildRun run;
    run_child(run, [&] {
        g_cpu = {};
        g_cpu.gpr[31] = ra;
        g_cpu.gpr[16] = s0;
        debug_cpu_ptr = &g_cpu;
        if (ra >= 8 && ra < 0x80200000u)
            write_word(ra - 8, word_before_slot);
        psx_crash_trace_dump("peeks", nullptr);
        _exit(0);
    });
    return report_of(run)["ram_peeks"];
}

TEST(CrashTraceReport, RamPeeksFollowRaAndS0)
{
    const u32 jal = (3u << 26) | ((0x80020040u & 0x0FFFFFFFu) >> 2);
    nlohmann::json p = peeks_with(0x80010008u, 0x80010100u, jal);
    EXPECT_EQ(p["ra"]["addr"], "0x8000FFE8");
    EXPECT_EQ(p["ra"]["len"], 64);
    EXPECT_EQ(p["ra"]["hex"].get<std::string>().substr(48, 8), "1080000c") << "the JAL word (0x0C008010) at RA - 8";
    EXPECT_EQ(p["s0"]["addr"], "0x800100F0");
    EXPECT_EQ(p["s0"]["len"], 48);
    EXPECT_EQ(p["jal_target"]["addr"], "0x80020040");
    EXPECT_EQ(p["jal_target"]["len"], 64);
    EXPECT_EQ(p["overlay_80165000"]["addr"], "0x80165000");
    EXPECT_EQ(p["scratchpad"]["addr"], "0x1F800000");
    EXPECT_EQ(p["scratchpad"]["len"], 1024);

    const u32 j = (2u << 26) | ((0x80031234u & 0x0FFFFFFFu) >> 2);
    EXPECT_EQ(peeks_with(0x80010008u, 0, j)["jal_target"]["addr"], "0x80031234");

    // Neither J nor JAL before the delay slot: no target.
    p = peeks_with(0x80010008u, 0, 0x03E00008u);
    EXPECT_EQ(p["jal_target"], nlohmann::json::parse(R"({"addr":"0x00000000","len":0,"hex":""})"));

    // RA below 8: nothing is looked for, and the window starts at RA itself.
    p = peeks_with(4, 8, 0);
    EXPECT_EQ(p["ra"]["addr"], "0x00000004");
    EXPECT_EQ(p["s0"]["addr"], "0x00000008");
    EXPECT_EQ(p["jal_target"]["len"], 0);

    // An address with any of bits 23..28 set is unmapped.
    p = peeks_with(0x80800040u, 0x9F000010u, 0);
    EXPECT_EQ(p["ra"]["len"], 0);
    EXPECT_EQ(p["ra"]["hex"], "");
    EXPECT_EQ(p["s0"]["len"], 0);
    EXPECT_EQ(p["jal_target"]["len"], 0);
}

TEST(CrashTraceReport, PeekGuestCutsAtTheEndsOfRamAndScratchpad)
{
    u8 out[64];
    EXPECT_EQ(crash_peek_guest(0x1F8003F0u, out, 64), 16u);
    EXPECT_EQ(crash_peek_guest(0x9F8003F0u, out, 64), 16u) << "the scratchpad through any segment";
    EXPECT_EQ(crash_peek_guest(0x801FFFF8u, out, 64), 8u);
    EXPECT_EQ(crash_peek_guest(0xA0000000u, out, 64), 64u);
    EXPECT_EQ(crash_peek_guest(0x1F801000u, out, 64), 0u) << "I/O ports are not peeked";
}

TEST(CrashTraceReport, NoCpuGivesNullAndPeeksAtZero)
{
    ChildRun run;
    run_child(run, [] {
        debug_cpu_ptr = nullptr;
        psx_crash_trace_dump("no cpu", nullptr);
        _exit(0);
    });
    const std::string text = run.read(kReport);
    EXPECT_NE(text.find("\n  \"cpu\": null,\n"), std::string::npos);
    const nlohmann::json doc = report_of(run);
    EXPECT_EQ(doc["ram_peeks"]["ra"]["addr"], "0x00000000");
    EXPECT_EQ(doc["ram_peeks"]["s0"]["addr"], "0x00000000");
}

TEST(CrashTraceReport, InterpreterReportThatDoesNotFitIsAnEmptyObject)
{
    ChildRun run;
    run_child(run, [] {
        s_interp_report_fails = 1;
        psx_crash_trace_dump("small", nullptr);
        _exit(0);
    });
    EXPECT_NE(run.read(kReport).find("\n  \"interp_detail\": {},\n  \"overlay_capture_queue\": "), std::string::npos);
    EXPECT_TRUE(report_of(run)["interp_detail"].empty());
}

// Runs after the crash trace's exit-time handler (handlers run in reverse order): how many times the
// interpreter report was built, for the parent to read.
void note_interp_reports_at_exit()
{
    const std::string count = std::to_string(s_interp_reports_built);
    const int fd = open("interp_reports.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && write(fd, count.data(), count.size()) < 0)
        _exit(2);
    close(fd);
}

struct DepthCase {
    const char *name;
    void (*leave)();
    bool detail;       // the interpreter's detail was built and written
    const char *built; // interpreter reports built, as noted at exit; null: no exit handlers ran
};

const DepthCase kDepthCases[] = {
    {"ordinary exit", quit_plainly, false, "0"},
    {"SIGINT", sigint, false, "0"},
    {"two SIGINTs (a stuck guest)", two_sigints, true, nullptr},
    {"fatal halt without a server", fatal_halt, true, "1"},
    {"abort", sigabrt, true, nullptr},
};

// An ordinary end does not walk the interpreter's per-address table; an abnormal stop writes it,
// with a hot address the run left in it.
TEST(CrashTraceReport, OnlyAnAbnormalStopWritesTheInterpreterDetail)
{
    for (const DepthCase &c : kDepthCases) {
        SCOPED_TRACE(c.name);
        ChildRun run;
        run_child(run, [&] {
            s_interp_reports_built = 0;
            std::atexit(note_interp_reports_at_exit);
            psx_crash_trace_install_handlers();
            const u32 slot = 4097;
            g_dirty_ram_pc_table[slot] = DirtyRamPcEntry{};
            g_dirty_ram_pc_table[slot].pc = 0x80012340u;
            g_dirty_ram_pc_table[slot].hits = 77;
            dirty_ram_pc_table_note_claim(slot);
            c.leave();
        });
        const std::string text = run.read(kReport);
        const nlohmann::json detail = report_of(run)["interp_detail"];
        if (c.detail) {
            ASSERT_TRUE(detail.contains("per_address")) << text.substr(0, 600);
            ASSERT_EQ(detail["per_address"]["hottest"].size(), 1u);
            EXPECT_EQ(detail["per_address"]["hottest"][0]["pc"], "0x80012340");
            EXPECT_EQ(detail["per_address"]["hottest"][0]["hits"], 77);
        } else {
            EXPECT_NE(text.find("\n  \"interp_detail\": {},\n  \"overlay_capture_queue\": "), std::string::npos)
                << text.substr(0, 600);
            EXPECT_EQ(report_of(run).value("reason", ""), "atexit");
        }
        if (c.built != nullptr) {
            EXPECT_EQ(run.read("interp_reports.txt"), c.built);
        }
    }
}

TEST(CrashTraceReport, RecentFunctionsStart64BehindTheNewest)
{
    ChildRun run;
    run_child(run, [] {
        for (u32 i = 0; i < 70; ++i)
            g_psx_recent_fn[i % PSX_RECENT_FN_RING] = 0x80010000u + i * 4;
        g_psx_recent_fn_i = 70;
        psx_crash_trace_dump("recent", nullptr);
        _exit(0);
    });
    const nlohmann::json recent = report_of(run)["recent_fn"];
    EXPECT_EQ(recent["total"], 70);
    EXPECT_EQ(recent["count"], 64);
    ASSERT_EQ(recent["addrs"].size(), 64u);
    EXPECT_EQ(recent["addrs"][0], "0x80010018");
    EXPECT_EQ(recent["addrs"][63], "0x80010114");
}

TEST(CrashTraceReport, UnknownDispatchTailHoldsTheFiftyNewestInOrder)
{
    ChildRun run;
    run_child(run, [] {
        for (u32 i = 0; i < 70000; ++i)
            psx_unknown_dispatch_record(0x80100000u + i * 4, (0x80100000u + i * 4) & 0x1FFFFFFFu, 0x80010000u, i, 0);
        psx_crash_trace_dump("unknown", nullptr);
        _exit(0);
    });
    const nlohmann::json tail = report_of(run)["unknown_dispatch_tail"];
    EXPECT_EQ(tail["total"], 70000);
    EXPECT_EQ(tail["count"], 50);
    ASSERT_EQ(tail["entries"].size(), 50u);
    for (u32 k = 0; k < 50; ++k) {
        const u32 i = 69950 + k;
        char addr[16];
        std::snprintf(addr, sizeof addr, "0x%08X", 0x80100000u + i * 4);
        EXPECT_EQ(tail["entries"][k]["seq"], i);
        EXPECT_EQ(tail["entries"][k]["addr"], addr);
    }
}

} // namespace

// The debug server's state and its poll as the halt sees them; the third poll ends the child. The
// first poll halts again, as a command handler meeting a fatal error would, after removing the
// report and the freeze dump so that any rewrite shows.
extern "C" void __wrap_debug_server_get_status(int *listening, int *port, int *last_error)
{
    if (listening) *listening = s_listening;
    if (port) *port = 4370;
    if (last_error) *last_error = 0;
}

extern "C" void __wrap_debug_server_poll(void)
{
    if (++s_polls == 1) {
        for (const auto &entry : std::filesystem::directory_iterator("."))
            if (entry.path().filename() != "child_stderr.txt")
                std::filesystem::remove(entry.path());
        psx_fatal_halt("another reason");
    }
    if (s_polls == 3) {
        std::fprintf(stderr, "polls %d\n", s_polls);
        _exit(0);
    }
}

extern "C" const char *__wrap_autocompile_degraded_reason(void) { return s_degraded; }

// The interpreter report as if its buffer were too small.
extern "C" int __real_psx_interp_report_json(char *buf, int size, const PsxInterpReportInput *in);
extern "C" int __wrap_psx_interp_report_json(char *buf, int size, const PsxInterpReportInput *in)
{
    ++s_interp_reports_built;
    if (!s_interp_report_fails)
        return __real_psx_interp_report_json(buf, size, in);
    if (buf != nullptr && size > 0)
        buf[0] = '\0';
    return -1;
}

namespace {

// The fixed state of the golden report: a CPU, a JAL before RA, a settings note with ignored boot
// keys, an exit origin, two recent functions, two unknown dispatches, a segment miss and a logged
// interpreter block; the rest of the machine as a fresh process has it.
void golden_state()
{
    g_cpu = {};
    for (u32 i = 1; i < 32; ++i)
        g_cpu.gpr[i] = 0x80000000u + i;
    g_cpu.gpr[31] = 0x80010008u;
    g_cpu.gpr[16] = 0x80010100u;
    g_cpu.pc = 0x80010000u;
    g_cpu.hi = 0x11u;
    g_cpu.lo = 0x22u;
    g_cpu.cop0[12] = 0x00000401u;
    g_cpu.cop0[13] = 0x00000024u;
    g_cpu.cop0[14] = 0x80010004u;
    debug_cpu_ptr = &g_cpu;
    write_word(0x80010000u, (3u << 26) | ((0x80020040u & 0x0FFFFFFFu) >> 2));
    write_word(0x80010100u, 0xCAFEF00Du);
    psx_crash_trace_note_settings(1, 2, 1);
    psx_crash_trace_set_exit_origin("menu_quit");
    g_psx_recursion_func = 0x80012340u;
    g_psx_recent_fn[0] = 0x80011000u;
    g_psx_recent_fn[1] = 0x80011100u;
    g_psx_recent_fn_i = 2;
    psx_unknown_dispatch_record(0x80123450u, 0x00123450u, 0x80010008u, 1, 2);
    psx_unknown_dispatch_record(0xA0000500u, 0x00000500u, 0x80010010u, 3, 4);
    psx_segment_miss_record(0xA0050000u, 0x80050000u, 0, 0, 0);
    psx_segment_miss_record(0xA0050000u, 0x80050000u, 0, 0, 0);
    psx_segment_miss_record_kind(PSX_SEGMENT_MISS_BIOS, 0x00001000u, 0x80001000u, 0, 0, 0);
    g_dirty_ram_block_log = {};
    g_dirty_ram_block_log.seq = 6;
    g_dirty_ram_block_log.target = 0x80030000u;
    g_dirty_ram_block_log.ra = 0x80010008u;
    g_dirty_ram_block_log.a0 = 0x10u;
    g_dirty_ram_block_log.a1 = 0x20u;
    g_dirty_ram_block_log.frame = 9;
    g_dirty_ram_block_log_seq = 7;
}

std::string masked(std::string text)
{
    text = std::regex_replace(text, std::regex("\n  \"build\": \"[^\"\n]*\",\n"), "\n  \"build\": \"*\",\n");
    return std::regex_replace(text, std::regex("\n  \"timestamp\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\",\n"),
                              "\n  \"timestamp\": \"*\",\n");
}

TEST(CrashTraceReport, FixedStateGivesTheGoldenReport)
{
    ChildRun run;
    run_child(run, [] {
        golden_state();
        psx_crash_trace_dump("golden \"reason\"", nullptr);
        _exit(0);
    });
    ChildRun golden;
    golden.dir = PSX_CRASH_GOLDEN_DIR;
    const std::string want = golden.read("last_run_report.golden.json");
    golden.dir.clear();
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(masked(run.read(kReport)), want);
}

} // namespace

namespace {

// Built into smaller and smaller buffers, the report loses whole members and stays one JSON
// object that closes with its last member.
TEST(CrashTraceReport, ReportCutShortByItsBufferStillParses)
{
    ChildRun run;
    run_child(run, [] {
        golden_state();
        static char whole[1 << 16];
        const size_t full = psx_crash_trace_build_report(whole, sizeof whole, "cut");
        std::string failures;
        static char cut[1 << 16];
        for (size_t capacity = 600; capacity <= full + 1; capacity += 37) {
            const size_t n = psx_crash_trace_build_report(cut, capacity, "cut");
            const std::string text(cut, n);
            const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
            if (n >= capacity || doc.is_discarded() || !doc.contains("dirty_block_tail"))
                failures += std::to_string(capacity) + " ";
        }
        // Too little room left for the peeks (with the scratchpad's 2,048 hex digits) but enough
        // for the small members after them: those still come.
        const size_t peeks_at = std::string(whole, full).find("  \"ram_peeks\"");
        const size_t n = psx_crash_trace_build_report(cut, peeks_at + 1000 + 512, "cut");
        const nlohmann::json doc = nlohmann::json::parse(std::string(cut, n), nullptr, false);
        if (doc.is_discarded() || doc.contains("ram_peeks") || !doc.contains("cpu") || !doc.contains("cdrom"))
            failures += "peeks-left-out";
        const int fd = open("result.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (write(fd, failures.data(), failures.size()) < 0)
            _exit(2);
        close(fd);
        _exit(0);
    });
    EXPECT_TRUE(run.exited_with(0));
    EXPECT_EQ(run.read("result.txt"), "") << "capacities whose report did not parse";
}

} // namespace
