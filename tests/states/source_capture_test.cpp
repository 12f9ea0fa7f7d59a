// The reference captures: the per-return CPU, DMA, GPU and MDEC tables, the RAM page hashes and
// dumps, the per-boundary CPU rows of the window and the device history, with their settings and
// their stops. Every case runs in a forked child (the captures read their settings once).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_icache.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"
#include "states/source_capture.h"
#include "states/source_gpu_service_internal.h"
#include "tests/states/capture_fakes.h"

namespace {

using namespace capture_fakes;

// One fixed PC serves most cases. Its low address bits also pick the instruction cache slot that
// the boundary test fills, so changing it moves that slot and the expected tag.
constexpr u32 kPc = 0x80012340;

// Reads in binary, so NUL bytes in the MDEC records and RAM dumps survive. A file that can't be
// opened gives an empty string, so a missing table shows up as a failed comparison and not as an
// exception.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty last line: "a\nb\n" gives two lines, so the size checks below
// count the header plus the rows.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string hex8(u32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// FNV-1a-64 over bytes, one at a time: xor, then multiply.
u64 fnv1a64(const u8 *p, size_t n)
{
    // Starting from the FNV offset basis means that zero bytes still change the hash: the xor
    // leaves it alone but the multiply doesn't. This local copy lets the tests work out page
    // hashes without calling the code they check.
    u64 hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A CPU whose every field shows where it lands in a row.
CPUState fake_cpu()
{
    CPUState cpu{};
    for (u32 r = 0; r < 32; ++r)
        cpu.gpr[r] = 0x1000 + r;
    // Register 0 reads as zero on MIPS, so the expected rows special-case it too.
    cpu.gpr[0] = 0;
    cpu.hi = 0xAAAA0001;
    cpu.lo = 0xBBBB0002;
    cpu.cop0[PSX_COP0_SR] = 0x40000401;
    cpu.cop0[PSX_COP0_CAUSE] = 0x00000400;
    cpu.cop0[PSX_COP0_EPC] = 0x80011110;
    cpu.load_fudge = 7;
    // Lands in the ld_absorb column, which is printed in decimal: 0x1234 appears as 4660. The
    // column names differ from the field names here, with load_pending_reg going to ld_which and
    // load_absorb_which to read_absorb_which.
    cpu.load_pending_cycles = 0x1234;
    cpu.load_pending_reg = 9;
    cpu.load_absorb_which = 3;
    // Steps of 8 make neighbouring bytes differ. The last one, 32 * 8 = 256, wraps to 0 in a byte,
    // so the expected hex string ends in F800.
    for (u32 i = 0; i < 33; ++i)
        cpu.load_absorb[i] = (u8)(i * 8);
    // A load still in flight to r5, whose stored value is 0x1005. Return rows show the pending
    // value in its place, while boundary rows show the stored one, so this pair tells the two
    // apart.
    cpu.pending_load_reg = 5;
    cpu.pending_load_value = 0xCAFEF00D;
    return cpu;
}

// Gives each test its own temporary directory tree and collects a child's files from it
// afterwards. Tests that loop over several settings empty dir_ themselves between runs, because a
// capture file left from one run stops the next.
class SourceCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char root[] = "/tmp/source-capture-XXXXXX";
        ASSERT_NE(::mkdtemp(root), nullptr);
        root_ = root;
        // The captures get a subdirectory so that the child's stderr file, which sits beside it in
        // root_, doesn't count as capture output when a test checks that the directory is empty.
        dir_ = root_ + "/capture";
        ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The child's environment: the capture directory and the given settings.
    ChildRun run(std::vector<std::string> env, const std::function<void()> &body)
    {
        // env is a by-value copy, so the added entry doesn't leak into a caller's case table.
        env.push_back("PSX_INPUT_ROUTE_CAPTURE_DIR=" + dir_);
        return run_child(env, root_ + "/stderr", body);
    }
    std::string file(const char *name) const { return read_text(dir_ + "/" + name); }
    bool exists(const std::string &name) const { return std::filesystem::exists(dir_ + "/" + name); }

    std::string root_, dir_;
};

// Starts with a tab and ends without one, so it can be joined straight after the "epc" column in
// both CPU tables.
std::string register_columns()
{
    std::string text;
    for (u32 r = 0; r < 32; ++r)
        text += "\tr" + std::to_string(r);
    return text;
}

// Two returns are recorded and each table is compared with literal text. Between them r5 and the
// pending load change and the rest stays, so a difference between the rows has a known cause.
TEST_F(SourceCapture, ReturnTablesHaveTheirHeadersAndGoldenRows)
{
    const ChildRun result = run({"PSX_SOURCE_CPU_RETURN_PROBE=1"}, [] {
        // Each channel gets values offset by its own number, so a swapped channel or field changes
        // a row. Channel 6, for example, must show madr 0x106, 16 remaining words and 26
        // accumulated cycles.
        for (u32 ch = 0; ch < 7; ++ch)
            g_dma.ch[ch] = DmaChannelDebug{0x100 + ch, 0x200 + ch, 0x300 + ch, ch & 1, 10 + ch, 20 + ch};
        g_dma.dpcr = 0x07654321;
        g_dma.dicr = 0x80FF0000;
        source_gpu::ClockState &k = source_gpu::g_service.return_clock;
        k.service_cycle = 1001;
        k.gpu_due = 1002;
        k.dma_due = 1003;
        k.frame_request = 1004;
        // Not every member has a column: the 999 appears nowhere in the expected row. The closing
        // -1 does, printed as unsigned 4294967295, while the budget of -37 keeps its sign.
        k.raster = SourceRasterClock{1005, 999, 11, 12, 1, 0, 13, 263, 1, 0x24, 16, 256, 0, 0, 18, 19, 20, -1};
        source_gpu::g_service.return_command.budget = -37;
        source_gpu::g_service.return_command.phase = 4;
        source_gpu::g_service.return_command.queued = 3;
        source_gpu::g_service.return_command.display_mode = 0x24;
        source_gpu::g_service.return_command.dma_direction = 2;
        // The live copies differ: the row must come from the return copies.
        source_gpu::g_service.clock.service_cycle = 555;
        source_gpu::g_service.command.budget = 99;
        CPUState cpu = fake_cpu();
        // The cycle is larger than 32 bits can hold, so a truncated counter would show in the row.
        source_cpu_return_probe(&cpu, kPc, 123456789012ull, 1);
        cpu.gpr[5] = 0x55;
        // Register 0 stands for no pending load. The second row must therefore show the stored
        // 0x55, although pending_load_value still holds 0xCAFEF00D.
        cpu.pending_load_reg = 0;
        source_cpu_return_probe(&cpu, kPc + 4, 123456789099ull, 2);
    });
    ASSERT_EQ(result.status, 0) << result.err;

    std::string regs1, regs2;
    for (u32 r = 0; r < 32; ++r) {
        const u32 base = r == 0 ? 0 : 0x1000 + r;
        // r5 is the one register that differs between the rows: the pending value in the first,
        // the stored value in the second.
        regs1 += "\t" + hex8(r == 5 ? 0xCAFEF00D : base);
        regs2 += "\t" + hex8(r == 5 ? 0x55 : base);
    }
    EXPECT_EQ(file("cpu-return.tsv"), "frame\tpc\tcycle\tsr\tcause\tepc" + register_columns() + "\n" +
                                          "1\t80012340\t123456789012\t40000401\t00000400\t80011110" + regs1 + "\n" +
                                          "2\t80012344\t123456789099\t40000401\t00000400\t80011110" + regs2 + "\n");
    EXPECT_EQ(file("cpu-extended.tsv"), "frame\thi\tlo\n1\tAAAA0001\tBBBB0002\n2\tAAAA0001\tBBBB0002\n");
    const std::string absorb = "0008101820283038404850586068707880889098A0A8B0B8C0C8D0D8E0E8F0F800";
    EXPECT_EQ(file("cpu-pipeline.tsv"), "frame\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tread_absorb_hex\n"
                                        "1\t7\t4660\t9\t3\t" + absorb + "\n2\t7\t4660\t9\t3\t" + absorb + "\n");
    const std::vector<std::string> gpu = lines_of(file("gpu-clock.tsv"));
    ASSERT_EQ(gpu.size(), 3u);
    EXPECT_EQ(gpu[0], "frame\tservice_cycle\tgpu_due\tdma_due\tframe_request\traster_cycle\tfraction\tremaining"
                      "\tline_phase\tscanline\tlines\tfield\tmode\tstart\tend\tblank\ty_start\ty_offset\treadout_y"
                      "\treadout_field\tbudget\tphase\tqueued\tdisplay_mode\tdma_direction");
    EXPECT_EQ(gpu[1], "1\t1001\t1002\t1003\t1004\t1005\t11\t12\t1\t13\t263\t1\t36\t16\t256\t0\t18\t19\t20"
                      "\t4294967295\t-37\t4\t3\t36\t2");
    const std::vector<std::string> dma = lines_of(file("dma-boundary.tsv"));
    // One header, then seven channel rows for each of the two returns, which puts the second
    // return's channel 0 at index 8.
    ASSERT_EQ(dma.size(), 1u + 2 * 7);
    EXPECT_EQ(dma[0], "frame\tcycle\tdpcr\tdicr\tchannel\tmadr\tbcr\tchcr\tactive\tremaining_words\tcycles_accum");
    EXPECT_EQ(dma[1], "1\t123456789012\t07654321\t80FF0000\t0\t00000100\t00000200\t00000300\t0\t10\t20");
    EXPECT_EQ(dma[7], "1\t123456789012\t07654321\t80FF0000\t6\t00000106\t00000206\t00000306\t0\t16\t26");
    EXPECT_EQ(dma[8], "2\t123456789099\t07654321\t80FF0000\t0\t00000100\t00000200\t00000300\t0\t10\t20");
    // No window was set, so no MDEC file may be created, and the RAM and device captures need
    // switches of their own.
    EXPECT_FALSE(exists("mdec-boundary.bin"));
    EXPECT_FALSE(exists("ram-pages.tsv"));
    EXPECT_FALSE(exists("cd-history.tsv"));
}

// A switch counts as on when its value is exactly "1"; "yes", "11" and "0" all leave it off. The
// malformed frame limit must go unnoticed as well, since a capture that is off doesn't check its
// settings.
TEST_F(SourceCapture, CapturesStayOffWithoutTheirSwitches)
{
    const ChildRun result = run({"PSX_SOURCE_CPU_RETURN_PROBE=yes", "PSX_SOURCE_RAM_PAGE_PROBE=11",
                                 "PSX_SOURCE_DEVICE_HISTORY_PROBE=0", "PSX_SOURCE_CPU_MAX_FRAMES=bad"},
                                [] {
                                    CPUState cpu = fake_cpu();
                                    for (u32 frame = 1; frame <= 3; ++frame) {
                                        source_cpu_return_probe(&cpu, kPc, frame * 1000, frame);
                                        source_ram_page_probe(frame, frame * 1000);
                                        source_cpu_boundary_probe(&cpu, kPc, frame * 1000);
                                    }
                                    // Off for good: the boundary's gate never calls again.
                                    if (g_source_boundary_probe_due != ~0ull)
                                        ::_exit(5);
                                });
    // Exit status 5 would mean that the boundary gate was left open, and 2 that a setting stopped
    // the run.
    EXPECT_EQ(result.status, 0) << result.err;
    // Files must not be created ahead of time either, not even empty ones with headers.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// One row of a settings table: the environment to add to the probe's own switch, the one frame
// number passed to the probe, and the child's expected exit status, 2 for a stop and 0 for a
// normal end.
struct SettingCase {
    const char *name;
    std::vector<std::string> env;
    u32 frame;
    int status;
};

TEST_F(SourceCapture, FrameLimitsAreCheckedAtTheFirstReturn)
{
    // The cases sit on both sides of each bound: 1000000 is the highest accepted limit, 4000000
    // with the capacity switch, and 20000 applies when no limit is set. Frames count from 1, so
    // frame 0 stops. Digits alone are accepted, and a value too long for an integer must stop and
    // not wrap to a small one.
    const std::vector<SettingCase> cases = {
        {"zero", {"PSX_SOURCE_CPU_MAX_FRAMES=0"}, 1, 2},
        {"letter", {"PSX_SOURCE_CPU_MAX_FRAMES=12a"}, 1, 2},
        {"empty", {"PSX_SOURCE_CPU_MAX_FRAMES="}, 1, 2},
        {"sign", {"PSX_SOURCE_CPU_MAX_FRAMES=+5"}, 1, 2},
        {"over the maximum", {"PSX_SOURCE_CPU_MAX_FRAMES=1000001"}, 1, 2},
        {"at the maximum", {"PSX_SOURCE_CPU_MAX_FRAMES=1000000"}, 1, 0},
        {"capacity switch", {"PSX_SOURCE_CPU_MAX_FRAMES=4000000", "PSX_SOURCE_OBSERVER_CAPACITY_V1=1"}, 4000000, 0},
        {"over the raised maximum", {"PSX_SOURCE_CPU_MAX_FRAMES=4000001", "PSX_SOURCE_OBSERVER_CAPACITY_V1=1"}, 1, 2},
        {"switch not exactly one", {"PSX_SOURCE_CPU_MAX_FRAMES=4000000", "PSX_SOURCE_OBSERVER_CAPACITY_V1=01"}, 1, 2},
        {"huge", {"PSX_SOURCE_CPU_MAX_FRAMES=99999999999999999999999"}, 1, 2},
        {"frame 0", {}, 0, 2},
        {"frame at the default limit", {}, 20000, 0},
        {"frame above the default limit", {}, 20001, 2},
        {"frame above the limit", {"PSX_SOURCE_CPU_MAX_FRAMES=5"}, 6, 2},
    };
    for (const SettingCase &c : cases) {
        // An existing capture file stops the first return, so without a fresh directory the cases
        // that expect status 0 would fail on the previous case's tables.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        std::vector<std::string> env = c.env;
        env.push_back("PSX_SOURCE_CPU_RETURN_PROBE=1");
        const u32 frame = c.frame;
        const ChildRun result = run(env, [frame] {
            CPUState cpu = fake_cpu();
            source_cpu_return_probe(&cpu, kPc, 100, frame);
        });
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        if (c.status == 2) {
            EXPECT_EQ(lines_of(result.err).size(), 1u) << c.name << ": one short line: " << result.err;
            // rfind from position 0 is a starts-with test: it matches at the beginning or not at
            // all.
            EXPECT_EQ(result.err.rfind("[source-capture] ", 0), 0u) << c.name;
        }
    }
}

TEST_F(SourceCapture, ACaptureFileThatExistsOrNoDirectoryStopsTheFirstReturn)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child starts.
    std::ofstream(dir_ + "/cpu-return.tsv") << "earlier run\n";
    ChildRun result = run({"PSX_SOURCE_CPU_RETURN_PROBE=1"}, [] {
        CPUState cpu = fake_cpu();
        source_cpu_return_probe(&cpu, kPc, 100, 1);
    });
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cpu-return.tsv"), std::string::npos) << result.err;
    // The stop must leave the earlier run's data as it was, so the file may not be truncated
    // before its existence is noticed.
    EXPECT_EQ(file("cpu-return.tsv"), "earlier run\n");

    // Calls run_child directly because the fixture's run() would add the capture directory, and
    // its absence is what this half tests.
    result = run_child({"PSX_SOURCE_CPU_RETURN_PROBE=1"}, root_ + "/stderr", [] {
        CPUState cpu = fake_cpu();
        source_cpu_return_probe(&cpu, kPc, 100, 1);
    });
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("PSX_INPUT_ROUTE_CAPTURE_DIR"), std::string::npos) << result.err;
}

// The umask of 0002 is chosen to tell modes apart: 0666 becomes 0664, while a file requested as
// 0644 would stay 0644. Under the common umask 0022 both would end as 0644. It is set in the
// child, so the test process keeps its own.
TEST_F(SourceCapture, CaptureFilesAreCreatedWithModeSixSixSixBeforeTheUmask)
{
    const ChildRun result = run({"PSX_SOURCE_CPU_RETURN_PROBE=1"}, [] {
        ::umask(0002);
        CPUState cpu = fake_cpu();
        source_cpu_return_probe(&cpu, kPc, 100, 1);
    });
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir_ + "/cpu-return.tsv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

// Both ends of the window are included: cycles 1000 and 2000 give records, 999 and 2001 give none.
// Each record is the frame number and the byte count as 32-bit little-endian values, then the
// state bytes themselves.
TEST_F(SourceCapture, MdecStateIsRecordedForReturnsInsideTheWindow)
{
    const ChildRun result = run({"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_BOUNDARY_WINDOW=1000,2000"}, [] {
        g_mdec_part = {0xDE, 0xAD, 0xBE};
        CPUState cpu = fake_cpu();
        source_cpu_return_probe(&cpu, kPc, 999, 1);
        source_cpu_return_probe(&cpu, kPc, 1000, 2);
        g_mdec_part = {0x01};
        source_cpu_return_probe(&cpu, kPc, 2000, 3);
        source_cpu_return_probe(&cpu, kPc, 2001, 4);
    });
    ASSERT_EQ(result.status, 0) << result.err;
    // The length is passed because the text holds NUL bytes, at which a plain C string would end.
    // It is 8 + 3 bytes for frame 2 and 8 + 1 for frame 3, 20 in all.
    const std::string expected("\x02\0\0\0\x03\0\0\0\xDE\xAD\xBE"
                               "\x03\0\0\0\x01\0\0\0\x01",
                               20);
    EXPECT_EQ(file("mdec-boundary.bin"), expected);
}

// A record with no bytes is refused: inside the window an empty state ends the run with status 2.
TEST_F(SourceCapture, AnEmptyMdecStateInsideTheWindowStops)
{
    const ChildRun result = run({"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_BOUNDARY_WINDOW=0,10"}, [] {
        g_mdec_part.clear();
        CPUState cpu = fake_cpu();
        source_cpu_return_probe(&cpu, kPc, 5, 1);
    });
    EXPECT_EQ(result.status, 2) << result.err;
}

// ---- RAM pages ----

void fill_ram(u32 salt)
{
    // i * 7 repeats every 256 bytes, so on its own it would fill all pages alike. Adding the page
    // number i >> 12 makes neighbouring pages hash differently, and the salt makes one frame's
    // contents differ from the next.
    for (u32 i = 0; i < 2 * 1024 * 1024; ++i)
        g_psx_ram[i] = (u8)(i * 7 + (i >> 12) + salt);
}

TEST_F(SourceCapture, RamPagesHaveTheirHeaderAndOneHashPerPage)
{
    // The definition's hash of an empty page, worked out by hand once.
    const std::vector<u8> zero_page(4096, 0);
    // Checks the local hash helper against a fixed number first, so that a mistake in it can't
    // pass as a mistake in the capture.
    ASSERT_EQ(fnv1a64(zero_page.data(), zero_page.size()), 0xB93A0C83CE3B6325ull);

    const ChildRun result = run({"PSX_SOURCE_RAM_PAGE_PROBE=1"}, [] {
        fill_ram(0);
        source_ram_page_probe(1, 4321);
        // Clears page 0 and nothing else, so the second row may differ from the first in just one
        // hash column.
        std::memset(g_psx_ram, 0, 4096);
        source_ram_page_probe(2, 8765);
    });
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = lines_of(file("ram-pages.tsv"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64");
    // Page columns are named by their start address in six hex digits, from 000000 up to 511 *
    // 4096 = 1FF000.
    std::string columns = "frame\tcycle";
    for (u32 page = 0; page < 512; ++page) {
        char text[16];
        std::snprintf(text, sizeof text, "\t%06X", page * 4096);
        columns += text;
    }
    EXPECT_EQ(lines[1], columns);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 7), "\t1FF000");

    // The pattern is built again here with salt 0, so the expected hashes come from the formula
    // and not from anything the child wrote.
    std::vector<u8> ram(2 * 1024 * 1024);
    for (u32 i = 0; i < ram.size(); ++i)
        ram[i] = (u8)(i * 7 + (i >> 12));
    // Captures ram by reference on purpose: clearing its first page further down changes what the
    // next call of row() returns.
    auto row = [&](u32 frame, u64 cycle) {
        std::string text = std::to_string(frame) + "\t" + std::to_string(cycle);
        for (u32 page = 0; page < 512; ++page) {
            char hash[24];
            std::snprintf(hash, sizeof hash, "\t%016llX", (unsigned long long)fnv1a64(&ram[page * 4096], 4096));
            text += hash;
        }
        return text;
    };
    EXPECT_EQ(lines[2], row(1, 4321));
    std::memset(ram.data(), 0, 4096);
    EXPECT_EQ(lines[3], row(2, 8765));
    // 24 characters cover "2", a tab, "8765", a tab, the 16 hash digits and the closing tab. This
    // ties the first hash column to the known value for an empty page.
    EXPECT_EQ(lines[3].substr(0, 24), "2\t8765\tB93A0C83CE3B6325\t");
}

// The probe runs for ten frames, but the two listed ones alone may leave a dump. RAM is refilled
// with the frame number as salt each time, so a dump taken at the wrong frame has wrong bytes.
TEST_F(SourceCapture, RamSnapshotFramesAreDumpedWhole)
{
    const ChildRun result = run({"PSX_SOURCE_RAM_PAGE_PROBE=1", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES=5,9"}, [] {
        for (u32 frame = 1; frame <= 10; ++frame) {
            fill_ram(frame);
            source_ram_page_probe(frame, frame * 100);
        }
    });
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> dumps;
    for (const auto &entry : std::filesystem::directory_iterator(dir_))
        if (entry.path().extension() == ".bin")
            dumps.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(dumps.begin(), dumps.end());
    EXPECT_EQ(dumps, (std::vector<std::string>{"ram-frame-000005.bin", "ram-frame-000009.bin"}));
    for (u32 frame : {5u, 9u}) {
        char name[32];
        std::snprintf(name, sizeof name, "ram-frame-%06u.bin", frame);
        const std::string dump = file(name);
        ASSERT_EQ(dump.size(), 2u * 1024 * 1024);
        // Samples the first byte, one in the second page and the very last. Byte 4097 of frame 5
        // is 4097 * 7 + 1 + 5 = 28685, which is 13 in a byte.
        for (u32 i : {0u, 4097u, 2u * 1024 * 1024 - 1})
            EXPECT_EQ((u8)dump[i], (u8)(i * 7 + (i >> 12) + frame)) << name << " byte " << i;
    }
}

TEST_F(SourceCapture, RamSettingsAndFramesThatStopTheRun)
{
    // The list is parsed strictly: no repeats, spaces, zeros or missing entries, and no frame
    // above the limit. These stop at the first call, before a listed frame is reached. An empty
    // value is allowed and means no snapshots, unlike the empty CPU frame limit, which stops.
    const std::vector<SettingCase> cases = {
        {"repeat", {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES=5,5"}, 1, 2},
        {"empty entry", {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES=5,,9"}, 1, 2},
        {"trailing comma", {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES=5,"}, 1, 2},
        {"leading comma", {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES=,5"}, 1, 2},
        {"zero", {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES=0"}, 1, 2},
        {"space", {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES=5, 9"}, 1, 2},
        {"above the limit", {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES=11", "PSX_SOURCE_RAM_MAX_FRAMES=10"}, 1, 2},
        {"at the limit", {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES=10", "PSX_SOURCE_RAM_MAX_FRAMES=10"}, 1, 0},
        {"empty names none", {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES="}, 1, 0},
        {"bad limit", {"PSX_SOURCE_RAM_MAX_FRAMES=1x"}, 1, 2},
        {"frame 0", {}, 0, 2},
        {"frame above the limit", {"PSX_SOURCE_RAM_MAX_FRAMES=10"}, 11, 2},
    };
    for (const SettingCase &c : cases) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        std::vector<std::string> env = c.env;
        env.push_back("PSX_SOURCE_RAM_PAGE_PROBE=1");
        const u32 frame = c.frame;
        const ChildRun result = run(env, [frame] { source_ram_page_probe(frame, 100); });
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    }
    // Builds "1,2,...,65": valid, distinct entries, one more than the 64 allowed, so the count is
    // the fault in the list.
    std::string many;
    for (u32 frame = 1; frame <= 65; ++frame)
        many += (frame > 1 ? "," : "") + std::to_string(frame);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    EXPECT_EQ(run({"PSX_SOURCE_RAM_PAGE_PROBE=1", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES=" + many},
                  [] { source_ram_page_probe(100, 1); })
                  .status,
              2)
        << "more than 64 snapshot frames";
}

// ---- Boundary window ----

void boundary_at(CPUState &cpu, u64 cycle) { source_cpu_boundary_probe_at(&cpu, kPc, cycle); }

TEST_F(SourceCapture, MalformedBoundaryWindowsStopTheFirstBoundary)
{
    // The low end must be below the high end, so "100,100" stops as well as a reversed pair. From
    // 0, a high end of 1000000 is accepted and 1000001 is not. A variable that is set but empty
    // counts as malformed, not as no window.
    const std::vector<std::pair<const char *, int>> cases = {
        {"200,100", 2}, {"100,100", 2}, {"0,1000001", 2}, {"0,1000000", 0}, {"100", 2},
        {"a,b", 2},     {"1,2,3", 2},   {"", 2},          {",5", 2},        {"5,", 2},
    };
    for (const auto &[window, status] : cases) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        const ChildRun result = run({std::string("PSX_SOURCE_CPU_BOUNDARY_WINDOW=") + window}, [] {
            CPUState cpu = fake_cpu();
            // Cycle 0 lies outside some of these windows, which doesn't matter: the setting is
            // checked at the first boundary, whatever its cycle.
            boundary_at(cpu, 0);
        });
        EXPECT_EQ(result.status, status) << window << ": " << result.err;
    }
}

TEST_F(SourceCapture, BoundaryRowsOnlyInsideTheWindowWhichClosesForGood)
{
    const ChildRun result = run({"PSX_SOURCE_CPU_BOUNDARY_WINDOW=100,300"}, [] {
        CPUState cpu = fake_cpu();
        // The boundary row looks up the tag by PC: 0x80012340 >> 2, cut to ten bits, is slot 0xD0.
        // Filling another slot would leave cache_tag without this value.
        g_psx_icache_tv[(kPc >> 2) & 0x3FF] = 0x00012340;
        g_psx_icache_active = 1;
        g_read_penalty = 6;
        g_precise_mode = 1;
        g_dirty_interp_active = 0;
        g_interp_boundary_in_progress = 1;
        i_stat = 0x5;
        i_mask = 0x7FF;
        g_slice_probe_pc = 0x80012000;
        g_slice_probe_deadline = 77;
        g_slice_probe_bound = 2;
        // Larger than 32 bits, to show that slice_cycle is written in full.
        g_slice_probe_cycle = 9000000000ull;
        g_slice_irq_taken = 4;
        std::string due;
        // Two cycles before the window, three inside it including both ends, one past it, then 150
        // and 250, which lie inside again. Those last two must give no rows, because passing the
        // high end closes the window for the rest of the run.
        for (u64 cycle : {50ull, 99ull, 100ull, 200ull, 300ull, 301ull, 150ull, 250ull}) {
            boundary_at(cpu, cycle);
            // The cast to a signed type prints the all-ones "not due again" mark as -1.
            due += std::to_string((long long)g_source_boundary_probe_due) + " ";
        }
        // The child's variables are lost when it exits, so the gate values travel back through its
        // stderr, which the parent compares whole.
        std::fprintf(stderr, "due %s\n", due.c_str());
    });
    ASSERT_EQ(result.status, 0) << result.err;
    // Before the window the gate waits for its low end, inside it every boundary runs, then never.
    EXPECT_EQ(result.err, "due 100 100 0 0 0 -1 -1 -1 \n");
    const std::vector<std::string> lines = lines_of(file("cpu-boundary.tsv"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "pc\tcycle\tcache_tag\tcache_active\tsr\tcause\tepc" + register_columns() +
                            "\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tdma_read_wait\tprecise\tdirty"
                            "\tinterpreter_boundary\ti_stat\ti_mask\tslice_pc\tslice_deadline\tslice_bound"
                            "\tslice_cycle\tslice_takes");
    std::string regs;
    for (u32 r = 0; r < 32; ++r)
        regs += "\t" + hex8(r == 0 ? 0 : 0x1000 + r); // as stored: no pending value
    EXPECT_EQ(lines[1], "80012340\t100\t00012340\t1\t40000401\t00000400\t80011110" + regs +
                            "\t7\t4660\t9\t3\t6\t1\t0\t1\t00000005\t000007FF\t80012000\t77\t2\t9000000000\t4");
    // 13 characters are the PC, a tab, the three-digit cycle and a tab, enough to show which
    // boundary made the row.
    EXPECT_EQ(lines[2].substr(0, 13), "80012340\t200\t");
    EXPECT_EQ(lines[3].substr(0, 13), "80012340\t300\t");
}

TEST_F(SourceCapture, MoreThanHalfAMillionBoundaryRowsStop)
{
    // Tests the two counts around the limit: 500000 rows pass and the next one stops. The window
    // of 0 to 1000000 covers every cycle used, so each call makes a row.
    for (const u64 rows : {500000ull, 500001ull}) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        const ChildRun result = run({"PSX_SOURCE_CPU_BOUNDARY_WINDOW=0,1000000"}, [rows] {
            // Rows past the first kilobytes fail to reach the disk; they are counted all the same.
            std::signal(SIGXFSZ, SIG_IGN);
            // Caps each file at 64 KiB. The register columns alone take 32 * 9 = 288 bytes a row,
            // so 500000 full rows would need over 144 MB. With SIGXFSZ ignored, a write past the
            // cap fails with an error and doesn't kill the child.
            const rlimit small{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &small);
            CPUState cpu = fake_cpu();
            for (u64 cycle = 0; cycle < rows; ++cycle)
                source_cpu_boundary_probe(&cpu, kPc, cycle);
        });
        EXPECT_EQ(result.status, rows > 500000 ? 2 : 0) << rows << ": " << result.err;
    }
}

// ---- Device history ----

CdromTraceEntry cd_entry(char kind, u32 addr, u32 val, u8 index)
{
    CdromTraceEntry e{};
    e.kind = (u8)kind;
    e.addr = addr;
    e.val = val;
    e.index = index;
    // Derived from the address so that the expected rows can work the cycle out again from the
    // address they are given.
    e.cycle = 5000 + addr;
    e.pc = 0x80020000;
    e.i_stat = 4;
    e.irq_enable = 0x1F;
    e.irq_flag = 3;
    e.pending_cmd = 0x06;
    e.pending_delay = -12;
    return e;
}

TEST_F(SourceCapture, DeviceHistoryRunsEvery4096CyclesWithTheLatestReturnPlusOne)
{
    const ChildRun result = run({"PSX_SOURCE_DEVICE_HISTORY_PROBE=1", "PSX_SOURCE_CPU_RETURN_PROBE=1"}, [] {
        CPUState cpu = fake_cpu();
        // The first boundary is due at once and moves the mark to 4096, so 100 and 4095 are
        // skipped. 4096 runs and moves it to 8192, which skips 8000. With no return so far, both
        // rows carry 0 + 1 = 1.
        for (u64 cycle : {0ull, 100ull, 4095ull, 4096ull, 8000ull})
            boundary_at(cpu, cycle);
        g_spu.spucnt = 0xC000;
        // A return takes a history row of its own, labelled 7 and not 8, and leaves the mark at
        // 8192. That is why 8191 is still skipped and 8192 still runs.
        source_cpu_return_probe(&cpu, kPc, 8100, 7);
        for (u64 cycle : {8191ull, 8192ull, 12287ull, 20000ull})
            boundary_at(cpu, cycle);
    });
    ASSERT_EQ(result.status, 0) << result.err;
    // Boundaries at 0, 4096, 8192 and 20000 (the mark moves to the cycle + 4096), and the return.
    EXPECT_EQ(file("spu-boundary.tsv"),
              "return\tctrl\tcapture_pos\tirq_flag\n1\t0000\t0\t0\n1\t0000\t0\t0\n7\tC000\t0\t0\n8\tC000\t0\t0\n"
              "8\tC000\t0\t0\n");
}

TEST_F(SourceCapture, CdHistoryLeavesOutStatusWritesAndRepeatedReads)
{
    const ChildRun result = run({"PSX_SOURCE_DEVICE_HISTORY_PROBE=1"}, [] {
        push_cd(cd_entry('W', 0x1F801800, 1, 0)); // status register write: left out
        push_cd(cd_entry('W', 0x1F801801, 0x19, 1));
        push_cd(cd_entry('R', 0x1F801801, 5, 0));
        push_cd(cd_entry('R', 0x1F801801, 5, 0)); // same key, same value: left out
        push_cd(cd_entry('R', 0x1F801801, 6, 0));
        push_cd(cd_entry('R', 0x1F801801, 6, 1)); // another index: another key
        push_cd(cd_entry('R', 0x1F801801, 5, 0)); // the key's last value was 6
        // Has the value last shown for this address and index, yet it is kept: dropping repeats
        // applies to kind 'R'.
        push_cd(cd_entry('Q', 0x1F801801, 5, 0));
        source_device_history_probe(3);
        push_cd(cd_entry('R', 0x1F801801, 5, 0)); // still the last value shown: left out
        push_cd(cd_entry('R', 0x1F801800, 5, 0)); // address 0: a key of its own
        source_device_history_probe(4);
    });
    ASSERT_EQ(result.status, 0) << result.err;
    // The sequence number counts pushed entries, including those left out, so the gaps at 0, 3 and
    // 8 in the expected rows mark the dropped ones.
    auto row = [](u32 frame, u64 seq, char kind, u32 addr, u32 val, u32 index) {
        char text[200];
        std::snprintf(text, sizeof text, "%u\t%llu\t%llu\t%c\t%08X\t%08X\t80020000\t00000004\t%u\t31\t3\t6\t-12\n",
                      frame, (unsigned long long)seq, (unsigned long long)(5000 + addr), kind, addr, val, index);
        return std::string(text);
    };
    EXPECT_EQ(file("cd-history.tsv"),
              "return\tseq\tcycle\tkind\taddr\tval\tpc\ti_stat\tindex\tirq_enable\tirq_flag\tpending_cmd\tpending_delay\n" +
                  row(3, 1, 'W', 0x1F801801, 0x19, 1) + row(3, 2, 'R', 0x1F801801, 5, 0) +
                  row(3, 4, 'R', 0x1F801801, 6, 0) + row(3, 5, 'R', 0x1F801801, 6, 1) +
                  row(3, 6, 'R', 0x1F801801, 5, 0) + row(3, 7, 'Q', 0x1F801801, 5, 0) +
                  row(4, 9, 'R', 0x1F801800, 5, 0));
}

TEST_F(SourceCapture, DmaHistoryRowsCarryEveryTraceField)
{
    const ChildRun result = run({"PSX_SOURCE_DEVICE_HISTORY_PROBE=1"}, [] {
        DmaTraceEntry e{};
        e.cycle = 777;
        e.kind = 'S';
        e.ch = 2;
        e.words = 16;
        const u32 fields[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        // Fills thirteen 32-bit fields in one copy, from addr to store_pc. This relies on their
        // lying next to each other in the struct in the same order as the table's columns; a field
        // added or moved there breaks the expected row.
        std::memcpy(&e.addr, fields, sizeof fields);
        push_dma(e);
        e.kind = 'C';
        push_dma(e);
        source_device_history_probe(9);
        // Nothing was pushed since the last call, so this one must add no rows: the reader keeps
        // its place in the ring between calls.
        source_device_history_probe(10);
    });
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string fields = "\t00000001\t00000002\t00000003\t00000004\t00000005\t00000006\t00000007\t00000008"
                               "\t00000009\t0000000A\t0000000B\t0000000C\t0000000D\n";
    EXPECT_EQ(file("dma-history.tsv"),
              "return\tseq\tcycle\tkind\tchannel\twords\taddr\tval\tmask\tmadr\tbcr\tchcr\tdpcr\tdicr_before"
              "\tdicr_after\ti_stat_before\ti_stat_after\tfunc\tstore_pc\n"
              "9\t0\t777\tS\t2\t16" + fields + "9\t1\t777\tC\t2\t16" + fields);
}

TEST_F(SourceCapture, BrokenOrOverflowedTraceRingsStop)
{
    // An overflowed CD ring says where it stood in its own file before the run stops.
    ChildRun result = run({"PSX_SOURCE_DEVICE_HISTORY_PROBE=1"}, [] {
        push_cd(cd_entry('Q', 0x1F801801, 1, 0));
        source_device_history_probe(1);
        // One entry is already read, so this leaves one more unread than the ring can hold, and
        // the oldest unread entry has been overwritten.
        for (u32 i = 0; i < CDROM_TRACE_ENTRIES + 1; ++i)
            push_cd(cd_entry('Q', 0x1F801801, 1, 0));
        source_device_history_probe(2);
    });
    EXPECT_EQ(result.status, 2) << result.err;
    const std::vector<std::string> lines = lines_of(file("cd-history.tsv"));
    ASSERT_EQ(lines.size(), 3u);
    // The reader stood at 1 and the writer at 1 + 65536 + 1 = 65538. The line follows the header
    // and the first entry's row, and no row from the overflowed ring may come before it.
    EXPECT_EQ(lines[2], "RING_OVERFLOW last=1 end=65538");

    // A named way to damage a ring. Each body runs in its own child, so the damage doesn't carry
    // over to the next case.
    struct Broken {
        const char *name;
        std::function<void()> body;
    };
    const std::vector<Broken> cases = {
        {"CD entry with another sequence",
         [] {
             push_cd(cd_entry('Q', 0x1F801801, 1, 0));
             // The first slot should hold sequence 0. A different number means the slot's entry is
             // not the one the reader is due to read.
             g_cd_ring[0].seq = 5;
             source_device_history_probe(1);
         }},
        {"CD ring behind the reader",
         [] {
             push_cd(cd_entry('Q', 0x1F801801, 1, 0));
             source_device_history_probe(1);
             // The reader has already consumed one entry, so an end of 0 puts the writer behind
             // it.
             g_cd_end = 0;
             source_device_history_probe(2);
         }},
        {"DMA entry with another sequence",
         [] {
             push_dma(DmaTraceEntry{});
             g_dma_ring[0].seq = 16384;
             source_device_history_probe(1);
         }},
        {"DMA ring more than full",
         [] {
             for (u32 i = 0; i < DMA_TRACE_ENTRIES + 1; ++i)
                 push_dma(DmaTraceEntry{});
             source_device_history_probe(1);
         }},
        {"DMA ring behind the reader",
         [] {
             push_dma(DmaTraceEntry{});
             source_device_history_probe(1);
             g_dma_end = 0;
             source_device_history_probe(2);
         }},
    };
    for (const Broken &c : cases) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        result = run({"PSX_SOURCE_DEVICE_HISTORY_PROBE=1"}, c.body);
        EXPECT_EQ(result.status, 2) << c.name << ": " << result.err;
    }
    // A ring exactly full is read whole.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    // The other side of the overflow bound: as many unread entries as the ring has slots means
    // that none has been overwritten yet, so each must come out as a row.
    result = run({"PSX_SOURCE_DEVICE_HISTORY_PROBE=1"}, [] {
        for (u32 i = 0; i < DMA_TRACE_ENTRIES; ++i)
            push_dma(DmaTraceEntry{});
        source_device_history_probe(1);
    });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines_of(file("dma-history.tsv")).size(), 1u + DMA_TRACE_ENTRIES);
}

} // namespace
