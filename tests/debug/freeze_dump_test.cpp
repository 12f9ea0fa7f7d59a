// The fatal freeze dump: its name, its one-time rule and its body from a fixed machine state. Each
// case runs in a child process of its own (the dump is written once per process) inside a fresh
// directory, and the parent reads what it left there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/debug_words.h"
#include "core/memory.h"
#include "debug/freeze_dump.h"

namespace {

namespace fs = std::filesystem;

// Runs body in a child inside a new directory; returns the directory. The child is killed by an
// alarm if it does not finish in 20 s.
fs::path run_in_child(void (*body)())
{
    // mkdtemp writes the chosen name over the six X's, so the template has to be a writable array,
    // and dir points into it. The returned fs::path copies the characters before the array goes
    // out of scope.
    char pattern[] = "/tmp/freeze_dump_test.XXXXXX";
    const char *dir = mkdtemp(pattern);
    EXPECT_NE(dir, nullptr);
    const pid_t pid = fork();
    // The child works on its own copy of the process memory, so globals it sets never reach the
    // parent or a later case. What comes back is the exit status and the files left in the
    // directory.
    if (pid == 0) {
        alarm(20);
        if (chdir(dir) != 0)
            _exit(3);
        body();
        // _exit skips static destructors and exit handlers and does not flush stdio buffers
        // inherited from the parent, so the child cannot carry on with the parent's test run or
        // print its output twice.
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // The printed value is the raw wait status: exit code 3 shows as 3 * 256 = 768. A child killed
    // by the alarm fails WIFEXITED instead. The bodies below use codes 4 to 7 for their own failed
    // steps.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return dir;
}

// Removes a case's directory when the case ends, however it ends.
struct RemovedAtEnd {
    fs::path dir;
    ~RemovedAtEnd()
    {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the test program.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// Lists the direct entries, directories included, in no defined order; cases that index the result
// first check that it holds exactly one entry.
std::vector<fs::path> files_in(const fs::path &dir)
{
    std::vector<fs::path> out;
    for (const auto &entry : fs::directory_iterator(dir))
        out.push_back(entry.path());
    return out;
}

// Reads without newline translation, so the layout checks see the exact bytes. A file that cannot
// be opened gives an empty string, which then fails the JSON parse.
std::string read_all(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Static storage keeps the address put into debug_cpu_ptr valid after the function that set it
// returns.
CPUState g_cpu;

// The fixed state: a CPU with known registers, a call at 0x80010000 to 0x80020040, and a
// scratchpad with a rising byte pattern.
void fixed_state_and_two_fatal_stops()
{
    g_cpu = {};
    g_cpu.pc = 0x80010008u;
    g_cpu.hi = 0x11u;
    g_cpu.lo = 0x22u;
    // 0x401 has bits 0 and 10 set, which the dump has to report as iec 1 and im2 1.
    g_cpu.cop0[12] = 0x00000401u;
    g_cpu.cop0[13] = 0x00000024u;
    g_cpu.cop0[14] = 0x80010004u;
    for (u32 i = 1; i < 32; ++i)
        g_cpu.gpr[i] = 0x80000000u + i;
    g_cpu.gpr[31] = 0x80010008u;
    // Overrides the loop's value for s0 with an unaligned address near the start of the
    // scratchpad, so that its memory window has to be aligned and cut at the lower edge.
    g_cpu.gpr[16] = 0x1F800012u;
    debug_cpu_ptr = &g_cpu;
    // Opcode 3 goes in the top six bits and the word address below it: 0x20040 >> 2 = 0x8010,
    // giving 0x0C008010. Stored little-endian the bytes are 10 80 00 0c. The word lies at ra - 8,
    // where a JAL sits relative to its return address because of the delay slot.
    const u32 jal = (3u << 26) | ((0x80020040u & 0x0FFFFFFFu) >> 2);
    std::memcpy(g_psx_ram + 0x10000, &jal, 4);
    u8 *scratchpad = memory_get_scratchpad_ptr();
    for (u32 i = 0; i < PSX_SCRATCHPAD_BYTES; ++i)
        scratchpad[i] = static_cast<u8>(i);
    freeze_heartbeat_fatal_dump("first");
    freeze_heartbeat_fatal_dump("second");
}

TEST(FreezeDump, FirstFatalStopWritesOneDumpWithTheFixedState)
{
    const fs::path dir = run_in_child(fixed_state_and_two_fatal_stops);
    const RemovedAtEnd cleanup{dir};
    const std::vector<fs::path> files = files_in(dir);
    ASSERT_EQ(files.size(), 1u) << "the second fatal stop writes nothing";
    const std::string name = files[0].filename().string();
    const std::string prefix = "psx_freeze_dump_psx-runtime_";
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    // The suffix "_0.json" has 7 characters, so this leaves at least one digit for the seconds and
    // keeps the length subtraction below from wrapping.
    ASSERT_GT(name.size(), prefix.size() + 7);
    EXPECT_EQ(name.substr(name.size() - 7), "_0.json");
    const std::string seconds = name.substr(prefix.size(), name.size() - 7 - prefix.size());
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << seconds;
    const long long now = static_cast<long long>(time(nullptr));
    EXPECT_LE(std::llabs(std::atoll(seconds.c_str()) - now), 60);

    const std::string body = read_all(files[0]);
    // With exceptions switched off, malformed text yields a discarded value that the next line can
    // report together with the start of the body.
    const nlohmann::json dump = nlohmann::json::parse(body, nullptr, false);
    ASSERT_FALSE(dump.is_discarded()) << body.substr(0, 400);

    // Header lines: two blanks, key, colon without a blank, value, comma, in this order.
    const std::vector<std::string> header_keys = {
        "backend", "wall_clock_epoch", "frame_count", "psx_cycle_count", "current_func", "last_store_pc",
        "total_checks", "dispatch_count", "in_exception", "exception_entries", "exception_reentry_blocks",
        "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask", "mc_max_state", "tx_writes",
        "dirty_ram_blocks", "dirty_ram_insns", "dirty_pump_max_gap_insns", "dirty_pump_count",
        "tcp_send_stall_ms", "tcp_clients_dropped", "bail_first", "bail_resolved", "bail_flattened",
        "bail_anomaly", "present_slow_count", "present_vsync_disabled", "wedge_kind", "wedge_kind_name"};
    // Order and spacing are checked on the raw text because the parsed object keeps neither. From
    // here each getline consumes one line, so the checks must stay in the order of the dump.
    std::istringstream lines(body);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "{");
    for (const std::string &key : header_keys) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.rfind("  \"" + key + "\":", 0), 0u) << "expected " << key << ", got " << line;
        EXPECT_EQ(line.back(), ',') << line;
        EXPECT_EQ(line.find(": "), std::string::npos) << line;
    }
    EXPECT_EQ(dump["backend"], "psx-runtime");
    EXPECT_EQ(dump["wall_clock_epoch"], std::atoll(seconds.c_str()));
    EXPECT_EQ(dump["wedge_kind"], 4);
    EXPECT_EQ(dump["wedge_kind_name"], "fatal");
    EXPECT_EQ(dump["tcp_clients_dropped"], 0);
    std::getline(lines, line);
    EXPECT_EQ(line, "  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,"
                    "\"thread\":65536,\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},");
    std::getline(lines, line);
    EXPECT_EQ(line, "  \"heartbeat_ring\":[");
    std::getline(lines, line);
    EXPECT_EQ(line, "  ],");
    for (const char *section : {"wtrace_all", "wtrace", "frame_history", "sio_pc_trace", "thread_trace",
                                "restore_trace", "fn_entry", "dirty_block"}) {
        std::getline(lines, line);
        EXPECT_EQ(line, std::string("  \"") + section + "\":[],") << "no ring written in this process";
    }
    std::getline(lines, line);
    EXPECT_EQ(line, "  \"main_stack\":[]");
    std::getline(lines, line);
    // The comma after main_stack stands on a line of its own.
    EXPECT_EQ(line, ",");

    // The tail from the fixed state.
    std::string gpr = "\"0x00000000\"";
    char word[16];
    for (u32 i = 1; i < 32; ++i) {
        // Repeats the register rule of the fixed state: r0 is zero, r16 and r31 have their
        // overrides, the others hold 0x80000000 plus their number.
        const u32 value = i == 31 ? 0x80010008u : i == 16 ? 0x1F800012u : 0x80000000u + i;
        std::snprintf(word, sizeof word, ",\"0x%08X\"", value);
        gpr += word;
    }
    std::getline(lines, line);
    EXPECT_EQ(line, "  \"cpu\":{\"pc\":\"0x80010008\",\"hi\":\"0x00000011\",\"lo\":\"0x00000022\","
                    "\"sr\":\"0x00000401\","
                    "\"cause\":\"0x00000024\",\"epc\":\"0x80010004\",\"iec\":1,\"im2\":1,\"gpr\":[" + gpr + "]},");
    std::string scratch_hex;
    for (u32 i = 0; i < PSX_SCRATCHPAD_BYTES; ++i) {
        std::snprintf(word, sizeof word, "%02x", i & 0xFF);
        scratch_hex += word;
    }
    std::getline(lines, line);
    EXPECT_EQ(line, "  \"scratchpad\":\"" + scratch_hex + "\",");
    const nlohmann::json &peeks = dump["ram_peeks"];
    // The window starts 32 bytes below ra: 0x80010008 - 0x20 = 0x8000FFE8. Hex digit 48 is
    // therefore byte 24, at address 0x80010000, where the JAL was stored.
    EXPECT_EQ(peeks["ra"]["addr"], "0x8000FFE8");
    EXPECT_EQ(peeks["ra"]["len"], 64);
    EXPECT_EQ(peeks["ra"]["hex"].get<std::string>().substr(48, 8), "1080000c") << "the JAL at ra - 8";
    // 0x1F800012 aligns down to 0x1F800010; 32 bytes below that would leave the scratchpad, so the
    // window starts at 0x1F800000 and ends at 0x1F800030, which is 48 bytes.
    EXPECT_EQ(peeks["s0"]["addr"], "0x1F800000");
    EXPECT_EQ(peeks["s0"]["len"], 48);
    EXPECT_EQ(peeks["s0"]["hex"], scratch_hex.substr(0, 96));
    // This address can only come from decoding the JAL at ra - 8, as no register holds it. The
    // child wrote nothing there, hence 64 zero bytes.
    EXPECT_EQ(peeks["jal_target"]["addr"], "0x80020040");
    EXPECT_EQ(peeks["jal_target"]["len"], 64);
    EXPECT_EQ(peeks["jal_target"]["hex"], std::string(128, '0'));
    EXPECT_EQ(peeks["overlay_80165000"]["addr"], "0x80165000");
    EXPECT_EQ(peeks["overlay_80165000"]["len"], 64);
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("  \"ram_peeks\":{\"ra\":{\"addr\":", 0), 0u) << line;
    std::getline(lines, line);
    EXPECT_EQ(line, "}");
    EXPECT_EQ(body.substr(body.size() - 6), "\"}}\n}\n") << "closed by a line feed";
}

void long_backend_fatal_stop()
{
    freeze_heartbeat_start("");
    freeze_heartbeat_start(nullptr);
    // This name has 40 characters. It must still take effect after the two calls before it.
    freeze_heartbeat_start("abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    // Without a CPU the dump has to print zero registers and, having no return address to follow,
    // an empty jal_target.
    debug_cpu_ptr = nullptr;
    freeze_heartbeat_fatal_dump("fatal");
}

TEST(FreezeDump, LongBackendNameIsCutTo31Characters)
{
    const fs::path dir = run_in_child(long_backend_fatal_stop);
    const RemovedAtEnd cleanup{dir};
    const std::vector<fs::path> files = files_in(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::string cut = "abcdefghijklmnopqrstuvwxyz01234";
    // The same cut name has to appear in the file name and in the body: 26 letters and 5 digits
    // make 31.
    EXPECT_EQ(files[0].filename().string().rfind("psx_freeze_dump_" + cut + "_", 0), 0u) << files[0];
    const nlohmann::json dump = nlohmann::json::parse(read_all(files[0]), nullptr, false);
    ASSERT_FALSE(dump.is_discarded());
    EXPECT_EQ(dump["backend"], cut);
    EXPECT_EQ(dump["cpu"]["pc"], "0x00000000") << "no CPU registered";
    EXPECT_EQ(dump["ram_peeks"]["jal_target"]["len"], 0);
    EXPECT_EQ(dump["ram_peeks"]["jal_target"]["addr"], "0x00000000");
}

// The file may not grow past 4 KiB: the dump's write fails part-way.
void fatal_stop_with_small_file_limit()
{
    // The default action of SIGXFSZ would kill the child at the limit. Ignored, it lets the write
    // fail with an error that the dump code can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(6);
    freeze_heartbeat_fatal_dump("fatal");
}

TEST(FreezeDump, FailedWriteRemovesThePartialFile)
{
    const fs::path dir = run_in_child(fatal_stop_with_small_file_limit);
    const RemovedAtEnd cleanup{dir};
    EXPECT_TRUE(files_in(dir).empty());
}

// Directories already hold every name the dump could take in the next minute.
void fatal_stop_with_names_taken()
{
    const long long now = static_cast<long long>(time(nullptr));
    // The names use the default backend and sequence 0. Sixty seconds of them outlast the 20 s
    // alarm, so the dump cannot reach a free name, and a directory cannot be opened as a file for
    // writing.
    for (long long s = now; s < now + 60; ++s) {
        const std::string name = "psx_freeze_dump_psx-runtime_" + std::to_string(s) + "_0.json";
        if (mkdir(name.c_str(), 0700) != 0)
            _exit(7);
    }
    freeze_heartbeat_fatal_dump("fatal");
}

TEST(FreezeDump, FileThatCannotBeCreatedIsSkippedAndTheStopGoesOn)
{
    const fs::path dir = run_in_child(fatal_stop_with_names_taken);
    const RemovedAtEnd cleanup{dir};
    const std::vector<fs::path> entries = files_in(dir);
    // The count shows that no file was added under another name, and the type check that no
    // directory was replaced. run_in_child has already checked that the fatal call returned.
    EXPECT_EQ(entries.size(), 60u);
    for (const fs::path &entry : entries)
        EXPECT_TRUE(fs::is_directory(entry)) << entry;
}

void paused_flag_round_trip()
{
    // Any nonzero argument has to read back as exactly 1, so 5 is used rather than 1.
    freeze_heartbeat_set_paused(5);
    if (freeze_heartbeat_paused() != 1)
        _exit(4);
    freeze_heartbeat_set_paused(0);
    if (freeze_heartbeat_paused() != 0)
        _exit(5);
}

TEST(FreezeDump, PausedFlagIsStoredAsZeroOrOne)
{
    const fs::path dir = run_in_child(paused_flag_round_trip);
    const RemovedAtEnd cleanup{dir};
    EXPECT_TRUE(files_in(dir).empty());
}

} // namespace
