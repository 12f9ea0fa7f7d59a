// Data shards: guest functions run by the interpreter in-process, bracketed by the test the way
// generated code brackets them, are recorded through the bus notes and replayed when their inputs
// match; what the recording cannot see spoils it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/data_shards.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "disc/crc32.h"
#include "exec/dirty_ram_dispatch.h"
#include "interp_runner.h"

// Every interrupt check: the cycle it ran at and the PC it was given.
struct CheckAt {
    u64 cycle;
    u32 pc;
};
// Filled by the wrapper below, one entry per check. The cycle test clears it once more after its
// capture, so that the entries left belong to the replay.
std::vector<CheckAt> g_checks_at;
extern "C" void __real_psx_check_interrupts_at(CPUState *cpu, u32 pc);
// The linker's --wrap option sends calls of psx_check_interrupts_at here and binds the __real_
// name to the wrapped function. The entry is pushed before the real check runs, so it holds the
// cycle count on arrival, whatever the check then does.
extern "C" void __wrap_psx_check_interrupts_at(CPUState *cpu, u32 pc)
{
    g_checks_at.push_back({psx_get_cycle_count(), pc});
    __real_psx_check_interrupts_at(cpu, pc);
}

namespace {

namespace fs = std::filesystem;
using namespace mips;

constexpr u32 kFunc = 0x80030000;
constexpr u32 kReturn = 0x80031000;
// Shard files hold the physical address, so this table shows up there as 0x40000.
constexpr u32 kTable = 0x80040000;
constexpr u32 kStack = 0x801FFF00;
constexpr u32 kKey = 0x00ABCD10;

struct ShardFile {
    std::vector<u8> bytes;
    // Little-endian, as the guest stores words: bytes 03 01 00 00 give 0x103. There is no bounds
    // check, so off + 3 must lie inside the file; the layout test asserts the size before it
    // reads.
    u32 word(size_t off) const
    {
        return u32(bytes[off]) | u32(bytes[off + 1]) << 8 | u32(bytes[off + 2]) << 16 | u32(bytes[off + 3]) << 24;
    }
};

// Shard state is global to the process, so each test starts from a reset machine and an empty
// shard folder of its own. The tests either run guest code through call() or play the body
// themselves between psx_datashard_enter and psx_datashard_ret.
class DataShards : public ::testing::Test {
protected:
    CPUState cpu{};
    fs::path cache;

    void SetUp() override
    {
        interp_test::reset_machine(cpu);
        dirty_ram_dispatch_reset();
        ds_reset();
        g_checks_at.clear();
        // A writable array, because mkdtemp replaces the X characters in place. The folder is made
        // in the working directory and then turned into an absolute path.
        char tmpl[] = "dscache.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        cache = fs::absolute(tmpl);
        ds_init(cache.c_str(), "SLUS-01234");
        ds_set_enabled(1);
    }
    void TearDown() override
    {
        // The shards in memory go along with the files; otherwise a later test with the same key
        // could be answered from this one's recording.
        ds_reset();
        fs::remove_all(cache);
    }

    fs::path shard_dir() const { return cache / "SLUS-01234" / "datashards"; }

    // The folder may be missing when nothing was recorded, and iterating a missing folder throws,
    // hence the check. The order of the entries is unspecified, so index 0 is meaningful only when
    // a single file is expected.
    std::vector<fs::path> shard_files() const
    {
        std::vector<fs::path> files;
        if (fs::exists(shard_dir()))
            for (const auto &e : fs::directory_iterator(shard_dir()))
                files.push_back(e.path());
        return files;
    }

    static ShardFile read_file(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        return ShardFile{std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    }

    // Calls the guest function at kFunc the way bracketed generated code does: enter, then the
    // body unless replayed, then ret. Answers whether it was replayed.
    bool call(u32 a0, u32 key = kKey)
    {
        // Set afresh on each call, since the argument is matched along with memory, and the stack
        // pointer and return address tell psx_datashard_ret which return ends the capture.
        cpu.gpr[4] = a0;
        cpu.gpr[sp] = kStack;
        cpu.gpr[ra] = kReturn;
        // Cleared so that finding kReturn after a replay proves that the replay itself set the PC.
        cpu.pc = 0;
        if (psx_datashard_enter(&cpu, key)) {
            EXPECT_EQ(cpu.pc, kReturn);
            return true;
        }
        const interp_test::RunResult run = interp_test::run_until(cpu, kFunc, kReturn, 10000);
        EXPECT_EQ(run.stop, interp_test::Stop::Returned);
        // The guest functions used here leave sp and ra alone, so both still have their entry
        // values at this point, which the capture needs in order to end.
        psx_datashard_ret(&cpu);
        return false;
    }

    // The text is a bare list of members without braces. Patterns searched in it mostly end in a
    // comma, so that a count of 1 does not also match 10.
    std::string stats() const
    {
        char buf[1024];
        ds_stats_json(buf, sizeof buf);
        return buf;
    }
};

// Reads table words 0 and 1, overwrites words 1 and 2, reads words 2 and 3; v0 = the sum of the
// four reads, v1 = a0.
const std::vector<u32> kTableFunction = {
    lui(t2, kTable >> 16),
    lw(t0, 0, t2),
    lw(t1, 4, t2),
    nop(),
    addu(v0, t0, t1),
    sw(a0, 4, t2),
    sw(a0, 8, t2),
    lw(t0, 8, t2),
    lw(t1, 12, t2),
    nop(),
    addu(v0, v0, t0),
    addu(v0, v0, t1),
    addu(v1, a0, zero),
    jr(ra),
    nop(),
};

// Stores first to first + 3: load_table(0x100) gives 0x100, 0x101, 0x102, 0x103. It is called
// outside a capture, so these writes are not recorded as outputs.
void load_table(u32 first)
{
    for (u32 i = 0; i < 4; ++i)
        psx_write_word(kTable + 4 * i, first + i);
}

TEST_F(DataShards, InputsAreTheBytesReadBeforeBeingWrittenAndTheFileHoldsTheShard)
{
    interp_test::poke_words(kFunc, kTableFunction);
    load_table(0x100);
    EXPECT_FALSE(call(0x55));
    // Word 1 is read before the store and still gives 0x101; word 2 is read after it and gives the
    // argument, 0x55.
    EXPECT_EQ(cpu.gpr[v0], 0x100u + 0x101u + 0x55u + 0x103u);

    const std::vector<fs::path> files = shard_files();
    ASSERT_EQ(files.size(), 1u);
    const ShardFile f = read_file(files[0]);
    // Inputs: table words 0-1 and word 3 (word 2 was written before it was read); outputs: words 1-2.
    const std::vector<u8> inputs = {0x00, 0x01, 0, 0, 0x01, 0x01, 0, 0, 0x03, 0x01, 0, 0};
    char name[32];
    // The name joins the key and the CRC-32 of the input bytes, so one key can own several files,
    // one for each input state.
    std::snprintf(name, sizeof name, "%08X_%08X.dss", kKey, crc32_compute(inputs.data(), inputs.size()));
    EXPECT_EQ(files[0].filename(), name);

    // A 124-byte header, two input ranges of 8 bytes each (address and length), 12 input bytes,
    // one output range and 8 output bytes: 168 in all.
    ASSERT_EQ(f.bytes.size(), 124u + 16 + 12 + 8 + 8);
    EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.begin() + 4), "PDS1");
    EXPECT_EQ(f.word(4), kKey);
    EXPECT_EQ(f.word(16), 2u); // input ranges
    EXPECT_EQ(f.word(20), 1u); // output ranges
    // Total input bytes, then total output bytes: three words read, two written.
    EXPECT_EQ(f.word(24), 12u);
    EXPECT_EQ(f.word(28), 8u);
    EXPECT_EQ(f.word(32), 0x55u); // r4 at entry
    EXPECT_EQ(f.word(48 + 4 * 1), cpu.gpr[v0]); // r2 at return
    EXPECT_EQ(f.word(48 + 4 * 2), 0x55u);       // r3
    // Words 0 and 1 touch and form one range of 8 bytes. Word 3 is a range of its own, because
    // word 2 between them is no input.
    EXPECT_EQ(f.word(124), 0x40000u);
    EXPECT_EQ(f.word(128), 8u);
    EXPECT_EQ(f.word(132), 0x4000Cu);
    EXPECT_EQ(f.word(136), 4u);
    EXPECT_EQ(std::vector<u8>(f.bytes.begin() + 140, f.bytes.begin() + 152), inputs);
    // The output section starts after the input bytes: 124 + 16 + 12 = 152. The range comes first,
    // then the two stored words.
    EXPECT_EQ(f.word(152), 0x40004u);
    EXPECT_EQ(f.word(156), 8u);
    EXPECT_EQ(f.word(160), 0x55u);
    EXPECT_EQ(f.word(164), 0x55u);
}

TEST_F(DataShards, IdenticalInputsReplayOutputsRegistersAndReturn)
{
    interp_test::poke_words(kFunc, kTableFunction);
    load_table(0x100);
    EXPECT_FALSE(call(0x55));
    const u32 result = cpu.gpr[v0];
    load_table(0x100); // words 1 and 2 back to their old values; only 0, 1 and 3 are inputs
    // Wiped so that the values checked below can come only from the replay.
    cpu.gpr[v0] = cpu.gpr[v1] = 0;
    const u64 insns = g_dirty_ram_insns_run;
    EXPECT_TRUE(call(0x55));
    EXPECT_EQ(g_dirty_ram_insns_run, insns) << "the body must not run";
    EXPECT_EQ(cpu.gpr[v0], result);
    EXPECT_EQ(cpu.gpr[v1], 0x55u);
    EXPECT_EQ(psx_read_word(kTable + 4), 0x55u);
    EXPECT_EQ(psx_read_word(kTable + 8), 0x55u);
    EXPECT_NE(stats().find("\"replays\":1,"), std::string::npos) << stats();
    // Two output words of 4 bytes each.
    EXPECT_NE(stats().find("\"bytes_replayed\":8,"), std::string::npos) << stats();

    // Other argument registers are another shard.
    load_table(0x100);
    EXPECT_FALSE(call(0x56));
}

TEST_F(DataShards, ChangedInputByteRunsTheBodyCountsVerifyFailAndRecordsASecondShard)
{
    interp_test::poke_words(kFunc, kTableFunction);
    load_table(0x100);
    EXPECT_FALSE(call(0x55));
    load_table(0x100);
    // Word 3 holds 0x103; its second byte changes from 0x01 to 0x7F, which makes the word 0x7F03.
    psx_write_byte(kTable + 13, 0x7F); // a byte of word 3, an input
    EXPECT_FALSE(call(0x55));
    EXPECT_EQ(cpu.gpr[v0], 0x100u + 0x101u + 0x55u + 0x7F03u);
    // verify_fail is 1 after two calls that both ran the body: the first had no shard to compare
    // with, the second had one whose inputs differed.
    EXPECT_NE(stats().find("\"captures_ok\":2,\"captures_poisoned\":0,\"verify_fail\":1,\"shards\":2,"),
              std::string::npos)
        << stats();
    EXPECT_EQ(shard_files().size(), 2u);

    // Both shards are kept: either input state replays now.
    load_table(0x100);
    EXPECT_TRUE(call(0x55));
    // The replay wrote words 1 and 2, and word 1 is an input, so the table is loaded again before
    // the second state is tried.
    load_table(0x100);
    psx_write_byte(kTable + 13, 0x7F);
    EXPECT_TRUE(call(0x55));
}

TEST_F(DataShards, DeviceRegisterAccessDropsTheCaptureAndWritesNoFile)
{
    // Reads I_STAT, then returns.
    interp_test::poke_words(kFunc, {lui(t2, 0x1F80), lw(t0, 0x1070, t2), nop(), addu(v0, t0, zero), jr(ra), nop()});
    // The load address is 0x1F800000 + 0x1070 = 0x1F801070, a device register. Its value can
    // change without any guest store, so a recording that depends on it cannot be replayed.
    EXPECT_FALSE(call(1));
    EXPECT_NE(stats().find("\"captures_ok\":0,\"captures_poisoned\":1,"), std::string::npos) << stats();
    EXPECT_NE(stats().find("\"poison_mmio\":1,"), std::string::npos) << stats();
    EXPECT_NE(stats().find("\"last_poison_key\":\"0x00ABCD10\""), std::string::npos) << stats();
    EXPECT_TRUE(shard_files().empty());
    EXPECT_EQ(g_ds_recording, 0u);
    EXPECT_FALSE(call(1)) << "nothing was kept to replay";
}

// ROM contents cannot change between calls, so they need no comparison and the recording survives
// reading them.
TEST_F(DataShards, BiosRomReadsNeitherPoisonNorCountAsInputs)
{
    interp_test::poke_words(kFunc, {lui(t2, 0xBFC0), lw(v0, 0x100, t2), lbu(v1, 0x203, t2), jr(ra), nop()});
    EXPECT_FALSE(call(1));
    EXPECT_NE(stats().find("\"captures_ok\":1,\"captures_poisoned\":0,"), std::string::npos) << stats();
    const std::vector<fs::path> files = shard_files();
    ASSERT_EQ(files.size(), 1u);
    const ShardFile f = read_file(files[0]);
    // No input ranges and no input bytes, yet the shard is written to disk all the same.
    EXPECT_EQ(f.word(16), 0u);
    EXPECT_EQ(f.word(24), 0u);
    EXPECT_TRUE(call(1)) << "a shard without inputs always replays";
}

// The test stands in for the body itself: one store and 5000 cycles between enter and return. The
// replay has to charge the same 5000 as 2048 + 2048 + 904, so that interrupts due inside the body
// are not held back to its end.
TEST_F(DataShards, ReplayChargesRecordedCyclesInSlicesWithAnInterruptCheckAfterEach)
{
    cpu.gpr[ra] = kReturn;
    cpu.gpr[sp] = kStack;
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    psx_write_word(kTable, 1);
    psx_advance_cycles(5000);
    psx_datashard_ret(&cpu);
    // Drops checks made while capturing, which would spoil the count of three below.
    g_checks_at.clear();

    const u64 before = psx_get_cycle_count();
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    ASSERT_EQ(g_checks_at.size(), 3u);
    EXPECT_EQ(g_checks_at[0].cycle - before, 2048u);
    EXPECT_EQ(g_checks_at[1].cycle - before, 2048u + 2048u);
    EXPECT_EQ(g_checks_at[2].cycle - before, 5000u);
    // The checks are given the return address, where the guest continues once the replay is over.
    for (const CheckAt &c : g_checks_at)
        EXPECT_EQ(c.pc, kReturn);
    EXPECT_NE(stats().find("\"cyc_credited\":5000,"), std::string::npos) << stats();
}

TEST_F(DataShards, MoreThanFourMebibytesOfFlaggedBytesPoisonsAsBudget)
{
    cpu.gpr[ra] = kReturn;
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    // 2 MiB read, then the same 2 MiB written: each byte flagged twice is exactly the budget.
    ds_note_read(0x80000000u, PSX_RAM_2MB_BYTES);
    ds_note_write(0x80000000u, PSX_RAM_2MB_BYTES);
    EXPECT_NE(stats().find("\"poison_budget\":0,"), std::string::npos) << stats();
    // One scratchpad byte brings the total to 4 MiB + 1. The check above shows that exactly 4 MiB
    // is still accepted.
    ds_note_write(0x1F800000u, 1);
    EXPECT_NE(stats().find("\"poison_budget\":1,"), std::string::npos) << stats();
    psx_datashard_ret(&cpu);
    EXPECT_TRUE(shard_files().empty());
}

// One way to spoil a running capture and the stats member that must count it. spoil is a plain
// function pointer, so the lambdas in the list cannot capture anything; the second CPU is passed
// in for the case that needs one.
struct PoisonCase {
    const char *name;
    void (*spoil)(CPUState *other);
    const char *counter;
};

// GoogleTest finds this by its name and argument types and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const PoisonCase &c, std::ostream *os) { *os << c.name; }

class DataShardPoison : public DataShards, public ::testing::WithParamInterface<PoisonCase> {};

TEST_P(DataShardPoison, SpoilsTheCaptureOnce)
{
    cpu.gpr[ra] = kReturn;
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    CPUState other{};
    GetParam().spoil(&other);
    // The second time must change nothing: a capture is dropped once, so both counters stay at 1.
    GetParam().spoil(&other);
    // No comma ends this pattern, because poison_stale is the last member of the text and has none
    // after it.
    EXPECT_NE(stats().find(std::string("\"") + GetParam().counter + "\":1"), std::string::npos) << stats();
    EXPECT_NE(stats().find("\"captures_poisoned\":1,"), std::string::npos) << stats();
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 0u);
    EXPECT_TRUE(shard_files().empty());
}

// other_cpu enters with kKey + 4, since entering kKey again would count as stale by itself.
// device_write and mod_arena go through the ordinary read and write notes, so there the address
// alone makes them count as poison_mmio.
INSTANTIATE_TEST_SUITE_P(
    Causes, DataShardPoison,
    ::testing::Values(PoisonCase{"dma", [](CPUState *) { ds_note_dma_write(); }, "poison_dma"},
                      PoisonCase{"thread", [](CPUState *) { ds_note_thread_switch(); }, "poison_thread"},
                      PoisonCase{"mmio_note", [](CPUState *) { ds_note_mmio(); }, "poison_mmio"},
                      PoisonCase{"device_write", [](CPUState *) { ds_note_write(0x1F801810u, 4); }, "poison_mmio"},
                      PoisonCase{"mod_arena", [](CPUState *) { ds_note_read(0x1F000000u, 1); }, "poison_mmio"},
                      PoisonCase{"same_key_nested", [](CPUState *) { psx_datashard_enter(nullptr, kKey); },
                                 "poison_stale"},
                      PoisonCase{"other_cpu", [](CPUState *o) { psx_datashard_enter(o, kKey + 4); }, "poison_stale"}),
    [](const ::testing::TestParamInfo<PoisonCase> &info) { return std::string(info.param.name); });

TEST_F(DataShards, NestedCallOfTheSameKeyPoisonsAsStaleAndAnotherKeyJoinsTheOuterCapture)
{
    cpu.gpr[ra] = kReturn;
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    // Returns 0, so the caller runs the inner body as usual, and what it reads and writes goes to
    // the outer capture.
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey + 4), 0);
    EXPECT_NE(stats().find("\"poison_stale\":0"), std::string::npos) << stats();
    // The inner function's return (another r31) leaves the capture running.
    cpu.gpr[ra] = kFunc + 0x40;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 1u);
    // This time the running key is entered again, from inside its own body, which spoils the
    // capture.
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_NE(stats().find("\"poison_stale\":1"), std::string::npos) << stats();
    cpu.gpr[ra] = kReturn;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 0u);
    // Nested calls are counted too: the outer one, the inner one with another key, and the
    // repeated one.
    EXPECT_NE(stats().find("\"enters\":3,"), std::string::npos) << stats();
}

TEST_F(DataShards, ReturnCountsOnlyOnTheArmedCpuWithItsEntryStackAndReturnAddress)
{
    cpu.gpr[ra] = kReturn;
    cpu.gpr[sp] = kStack;
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    // A full copy with equal registers, so only the identity of the CPU state can tell the two
    // apart.
    CPUState other = cpu;
    psx_datashard_ret(&other);
    EXPECT_EQ(g_ds_recording, 1u) << "another CPU";
    cpu.gpr[sp] = kStack - 16;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 1u) << "another stack pointer";
    cpu.gpr[sp] = kStack;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 0u);
    // With no capture running, a further return has no effect and captures_ok stays at 1.
    psx_datashard_ret(&cpu);
    EXPECT_NE(stats().find("\"captures_ok\":1,"), std::string::npos) << stats();
}

TEST_F(DataShards, EachCaptureStartsWithClearFlags)
{
    // The first capture writes the table word; the next one (another key) reads it: for the
    // second, that word is an input.
    cpu.gpr[ra] = kReturn;
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    psx_write_word(kTable, 0x01020304);
    psx_datashard_ret(&cpu);
    // If the written flag were left over from the first capture, this read would not become an
    // input, and the changed word below would go unnoticed and be replayed.
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey + 4), 0);
    EXPECT_EQ(psx_read_word(kTable), 0x01020304u);
    psx_datashard_ret(&cpu);
    psx_write_word(kTable, 0x01020305);
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey + 4), 0) << "a changed input runs the body";
    EXPECT_NE(stats().find("\"verify_fail\":1,"), std::string::npos) << stats();
}

TEST_F(DataShards, DisabledEnterRunsTheBodyAndCountsNothing)
{
    ds_set_enabled(0);
    cpu.gpr[ra] = kReturn;
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(g_ds_recording, 0u);
    EXPECT_NE(stats().find("\"enabled\":0,\"enters\":0,"), std::string::npos) << stats();
}

TEST_F(DataShards, StatsTextHasExactlyTheMembersInOrder)
{
    cpu.gpr[ra] = kReturn;
    psx_datashard_enter(&cpu, 0x1234);
    psx_write_word(kTable, 7);
    psx_datashard_ret(&cpu);
    // Same key and no inputs, so this one is replayed; as after any replay, no return follows. The
    // three enters are thus one replay and two captures, the second of them spoiled by the DMA
    // note.
    psx_datashard_enter(&cpu, 0x1234);
    psx_datashard_enter(&cpu, 0xBEEF0);
    ds_note_dma_write();
    psx_datashard_ret(&cpu);
    EXPECT_EQ(stats(), "\"enabled\":1,\"enters\":3,\"replays\":1,\"captures_armed\":2,\"captures_ok\":1,"
                       "\"captures_poisoned\":1,\"verify_fail\":0,\"shards\":1,\"bytes_replayed\":4,"
                       "\"cyc_credited\":0,\"recording\":0,\"last_key\":\"0x000BEEF0\","
                       "\"last_poison_key\":\"0x000BEEF0\",\"poison_mmio\":0,\"poison_dma\":1,"
                       "\"poison_thread\":0,\"poison_budget\":0,\"poison_stale\":0");
    char small[16];
    // The text is cut to fit: 15 characters plus the terminator fill the 16 bytes, and the result
    // is the length written, not the length of the full text.
    EXPECT_EQ(ds_stats_json(small, sizeof small), 15);
    EXPECT_EQ(std::string(small), "\"enabled\":1,\"en");
}

TEST_F(DataShards, ScratchpadBytesAreInputsAndOutputsAtTheirOwnAddresses)
{
    psx_write_word(0x1F800010u, 0x11223344u);
    // Reads scratchpad word 4, writes it plus one to scratchpad word 5.
    interp_test::poke_words(kFunc, {lui(t2, 0x1F80), lw(t0, 0x10, t2), nop(), addiu(t0, t0, 1), sw(t0, 0x14, t2), jr(ra),
                                    nop()});
    EXPECT_FALSE(call(0));
    // Clears the output, so the value checked after the replay must have been put there by it.
    psx_write_word(0x1F800014u, 0);
    EXPECT_TRUE(call(0));
    EXPECT_EQ(psx_read_word(0x1F800014u), 0x11223345u);
    const ShardFile f = read_file(shard_files().at(0));
    // Scratchpad address 0x1F800010 is kept as 0x800010, above the 2 MiB of RAM, so the two cannot
    // be confused.
    EXPECT_EQ(f.word(124), 0x800010u);
    // One input range (8 bytes) and one input word (4 bytes) come before the output range, which
    // puts it at 136.
    EXPECT_EQ(f.word(124 + 8 + 4), 0x800014u);
}

TEST_F(DataShards, GameIdBecomesOnePathSafeFolder)
{
    ds_init(cache.c_str(), "../SLUS 012;34");
    interp_test::poke_words(kFunc, kTableFunction);
    EXPECT_FALSE(call(1));
    // Dots, slash, space and semicolon each become an underscore, so the leading "../" turns into
    // "___" and cannot lead out of the cache folder.
    EXPECT_TRUE(fs::is_directory(cache / "___SLUS_012_34" / "datashards"));
    EXPECT_FALSE(fs::exists(cache.parent_path() / "SLUS 012;34"));
}

TEST_F(DataShards, NoFolderMeansNoFilesButShardsStillReplay)
{
    ds_init(nullptr, "SLUS-01234");
    interp_test::poke_words(kFunc, kTableFunction);
    load_table(0x100);
    EXPECT_FALSE(call(1));
    // The body wrote its argument over word 1, which is an input; without reloading, the second
    // call would not match.
    load_table(0x100);
    EXPECT_TRUE(call(1));
    EXPECT_TRUE(shard_files().empty());
}

TEST_F(DataShards, ShardMemoryIsCappedAndRefusalsAreCounted)
{
    ds_init(nullptr, nullptr); // 128 shards of 2 MiB: kept in memory only
    cpu.gpr[ra] = kReturn;
    u32 key = 0;
    // The key grows by 4 each round, so no round finds an older shard to replay, and each adds 2
    // MiB of outputs.
    while (ds_shard_memory_bytes() < DS_SHARD_MEMORY_CAP) {
        ASSERT_EQ(psx_datashard_enter(&cpu, key += 4), 0);
        ASSERT_EQ(g_ds_recording, 1u);
        ds_note_write(0x80000000u, PSX_RAM_2MB_BYTES);
        psx_datashard_ret(&cpu);
        // Ends the test if the memory count stops growing, which would otherwise leave the loop
        // running; keys up to 796, or 199 rounds, pass.
        ASSERT_LT(key, 4u * 200u);
    }
    EXPECT_EQ(ds_capture_memory_refusals(), 0u);
    EXPECT_EQ(psx_datashard_enter(&cpu, key + 4), 0);
    EXPECT_EQ(g_ds_recording, 0u) << "no capture is armed past the cap";
    EXPECT_EQ(ds_capture_memory_refusals(), 1u);
    // Key 4 was the first one recorded in the loop. It has no inputs, so nothing can make it
    // mismatch.
    EXPECT_EQ(psx_datashard_enter(&cpu, 4), 1) << "kept shards still replay";
}

} // namespace
