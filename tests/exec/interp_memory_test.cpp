// The interpreter's memory side: partial-word loads and stores, the inline RAM load and its timing
// bookkeeping, loads outside RAM, the executed-code bitmaps, the decodable table, delay slots
// fetched outside RAM, and BREAK.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "interp_runner.h"

namespace {

using namespace mips;

constexpr u32 kCode = 0x80001000u;
constexpr u32 kData = 0x80002000u;

class InterpMemory : public ::testing::Test {
protected:
    void SetUp() override { interp_test::reset_machine(cpu_); }

    // Runs `program` at kCode for `steps` instructions.
    void run(const std::vector<u32> &program, int steps)
    {
        interp_test::poke_words(kCode, program);
        u32 pc = kCode;
        for (int i = 0; i < steps; ++i)
            pc = interp_test::step(cpu_, pc).next;
    }

    CPUState cpu_{};
};

struct PartialLoad {
    u32 word;   // instruction
    u32 base;   // rt before the load
    u32 expect; // rt afterwards
};

TEST_F(InterpMemory, PartialLoadsMergeAndExtend)
{
    // Memory at kData: 0x44332211 0x88776655 (bytes 11 22 33 44 55 66 77 88).
    const PartialLoad table[] = {
        {lwl(v0, 0, a0), 0xAABBCCDD, 0x11BBCCDD}, {lwl(v0, 1, a0), 0xAABBCCDD, 0x2211CCDD},
        {lwl(v0, 2, a0), 0xAABBCCDD, 0x332211DD}, {lwl(v0, 3, a0), 0xAABBCCDD, 0x44332211},
        {lwr(v0, 0, a0), 0xAABBCCDD, 0x44332211}, {lwr(v0, 1, a0), 0xAABBCCDD, 0xAA443322},
        {lwr(v0, 2, a0), 0xAABBCCDD, 0xAABB4433}, {lwr(v0, 3, a0), 0xAABBCCDD, 0xAABBCC44},
        {lb(v0, 7, a0), 0, 0xFFFFFF88},           {lbu(v0, 7, a0), 0, 0x88},
        {lh(v0, 6, a0), 0, 0xFFFF8877},           {lhu(v0, 6, a0), 0, 0x8877},
        {lh(v0, 0, a0), 0, 0x2211},               {lw(v0, 4, a0), 0, 0x88776655},
    };
    for (const PartialLoad &c : table) {
        SetUp();
        psx_write_word(kData, 0x44332211);
        psx_write_word(kData + 4, 0x88776655);
        cpu_.gpr[a0] = kData;
        cpu_.gpr[v0] = c.base;
        run({c.word, nop(), nop()}, 3);
        EXPECT_EQ(cpu_.gpr[v0], c.expect) << std::hex << "instruction " << c.word;
    }
}

struct PartialStore {
    u32 word;   // instruction storing rt = 0xAABBCCDD
    u32 expect; // word at kData afterwards (was 0x44332211)
};

TEST_F(InterpMemory, PartialStoresMerge)
{
    const PartialStore table[] = {
        {swl(v0, 0, a0), 0x443322AA}, {swl(v0, 1, a0), 0x4433AABB}, {swl(v0, 2, a0), 0x44AABBCC},
        {swl(v0, 3, a0), 0xAABBCCDD}, {swr(v0, 0, a0), 0xAABBCCDD}, {swr(v0, 1, a0), 0xBBCCDD11},
        {swr(v0, 2, a0), 0xCCDD2211}, {swr(v0, 3, a0), 0xDD332211}, {sb(v0, 2, a0), 0x44DD2211},
        {sh(v0, 2, a0), 0xCCDD2211},  {sw(v0, 0, a0), 0xAABBCCDD},
    };
    for (const PartialStore &c : table) {
        SetUp();
        psx_write_word(kData, 0x44332211);
        cpu_.gpr[a0] = kData;
        cpu_.gpr[v0] = 0xAABBCCDD;
        g_debug_last_store_pc = 0;
        run({c.word}, 1);
        EXPECT_EQ(psx_read_word(kData), c.expect) << std::hex << "instruction " << c.word;
        EXPECT_EQ(g_debug_last_store_pc, kCode);
    }
}

TEST_F(InterpMemory, LoadsOutsideRamGoThroughTheBus)
{
    psx_write_word(0x1F800010, 0xCAFEF00D);
    cpu_.gpr[a0] = 0x1F800000;
    run({lw(v0, 0x10, a0), lh(v1, 0x12, a0), nop(), nop()}, 4);
    EXPECT_EQ(cpu_.gpr[v0], 0xCAFEF00Du);
    EXPECT_EQ(cpu_.gpr[v1], 0xFFFFCAFEu);
}

TEST_F(InterpMemory, LoadsReadRamThroughItsMirrors)
{
    psx_write_word(0x80000100, 0x01020304);
    cpu_.gpr[a0] = 0xA0200100; // KSEG1 alias of the second 2 MiB mirror
    run({lw(v0, 0, a0), nop(), nop()}, 3);
    EXPECT_EQ(cpu_.gpr[v0], 0x01020304u);
}

TEST_F(InterpMemory, InlineRamLoadStartsATimedLoad)
{
    psx_write_word(kData, 1);
    cpu_.gpr[a0] = kData;
    run({lw(v0, 0, a0)}, 1);
    EXPECT_EQ(cpu_.load_pending_reg, v0);
    EXPECT_EQ(cpu_.load_pending_cycles, 5u);
    EXPECT_EQ(cpu_.load_fudge, PSX_LOAD_REG_NONE); // no timed load was pending before it
    EXPECT_EQ(cpu_.load_absorb_which, 0u);
}

TEST_F(InterpMemory, RetiredLoadLatencyIsAbsorbedUntilItsRegisterIsRead)
{
    psx_write_word(kData, 1);
    cpu_.gpr[a0] = kData;
    interp_test::poke_words(kCode, {lw(v0, 0, a0), addu(v1, a1, a2), addu(a3, a1, a2), addu(t0, v0, zero)});
    u32 pc = interp_test::step(cpu_, kCode).next;

    pc = interp_test::step(cpu_, pc).next; // retires the load: its latency becomes v0's budget
    EXPECT_EQ(cpu_.load_pending_reg, PSX_LOAD_REG_NONE);
    EXPECT_EQ(cpu_.load_absorb[v0], 5u);
    EXPECT_EQ(cpu_.load_fudge, v0);
    EXPECT_EQ(cpu_.load_absorb_which, v0); // the interpreter's retire keeps ORing the selector

    pc = interp_test::step(cpu_, pc).next; // an independent instruction's cycle is absorbed
    EXPECT_EQ(cpu_.load_absorb[v0], 4u);

    interp_test::step(cpu_, pc); // reading v0 ends the overlap
    EXPECT_EQ(cpu_.load_absorb[v0], 0u);
}

TEST_F(InterpMemory, MoveFromCop0LeavesAZeroCycleTimedLoad)
{
    cpu_.cop0[PSX_COP0_SR] = 0x1234;
    run({mfc0(a1, PSX_COP0_SR)}, 1);
    EXPECT_EQ(cpu_.load_pending_reg, a1);
    EXPECT_EQ(cpu_.load_pending_cycles, 0u);
}

TEST_F(InterpMemory, ExecutedWordsAndPagesAreMarked)
{
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    run({nop()}, 1);
    const u32 phys = kCode & 0x1FFFFFFF;
    EXPECT_NE(g_dirty_ram_exec_pc_bitmap[phys >> 7] & (1u << ((phys >> 2) & 31)), 0u);
    EXPECT_NE(g_dirty_ram_exec_page_bitmap[phys >> 17] & (1u << ((phys >> 12) & 31)), 0u);
}

TEST_F(InterpMemory, OnlyAlignedRamPcsAreMarked)
{
    for (u32 pc : {0x80001002u, 0x1F800000u, 0xBFC00000u, 0x80200000u, 0xC0001000u}) {
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        interp_test::step_word(cpu_, pc, nop());
        for (u32 w : g_dirty_ram_exec_page_bitmap)
            EXPECT_EQ(w, 0u) << std::hex << pc;
    }
}

TEST_F(InterpMemory, DelaySlotOutsideRamIsFetchedThroughTheBus)
{
    // A branch in the scratchpad whose slot also lies there: RAM at the same offset holds a
    // different instruction that must not run.
    psx_write_word(0x1F800004, addiu(v0, zero, 5));
    psx_write_word(0x80000004, addiu(v0, zero, 9));
    const interp_test::Step s = interp_test::step_word(cpu_, 0x1F800000, beq(zero, zero, 3));
    EXPECT_EQ(cpu_.gpr[v0], 5u);
    EXPECT_EQ(s.next, 0x1F800010u);
}

TEST_F(InterpMemory, DelaySlotWithoutInstructionSourceIsRefused)
{
    const u64 aborts = g_dirty_ram_aborts;
    const interp_test::Step s = interp_test::step_word(cpu_, 0x1F801000, beq(zero, zero, 3));
    EXPECT_EQ(g_unsupported_seen, 1);
    EXPECT_EQ(g_unsupported_pc, 0x1F801004u);
    EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
    EXPECT_EQ(s.result, 1);
}

TEST_F(InterpMemory, DelaySlotIsCountedAsAnInstruction)
{
    const u64 before = g_dirty_ram_insns_run;
    run({beq(zero, zero, 3), nop()}, 1);
    EXPECT_EQ(g_dirty_ram_insns_run - before, 2u); // the step and its slot
}

struct Decodable {
    u32 word;
    int expect;
};

TEST(InterpDecodable, TableOfWords)
{
    const Decodable table[] = {
        {nop(), 1},
        {r_type(0, 0, 0, 0, 0x01), 0},
        {r_type(0, 0, 0, 0, 0x05), 0},
        {r_type(0, 0, 0, 0, 0x0A), 0},
        {r_type(0, 0, 0, 0, 0x0C), 1},
        {r_type(0, 0, 0, 0, 0x0D), 1},
        {r_type(0, 0, 0, 0, 0x0E), 0},
        {r_type(0, 0, 0, 0, 0x14), 0},
        {r_type(0, 0, 0, 0, 0x1C), 0},
        {r_type(0, 0, 0, 0, 0x27), 1},
        {r_type(0, 0, 0, 0, 0x28), 0},
        {r_type(0, 0, 0, 0, 0x2B), 1},
        {r_type(0, 0, 0, 0, 0x2C), 0},
        {bltz(a0, 1), 1},
        {bgezal(a0, 1), 1},
        {i_type(0x01, a0, 0x02, 1), 0},
        {i_type(0x01, a0, 0x12, 1), 0},
        {j(0), 1},
        {0x42000010u, 1}, // RFE
        {0x44000000u, 0}, // COP1
        {0x48000000u, 1}, // COP2
        {0x4C000000u, 0}, // COP3
        {0x7C000000u, 0},
        {0x9C000000u, 0}, // opcode 27h
        {lwr(v0, 0, a0), 1},
        {0xB0000000u, 0}, // opcode 2Ch
        {swr(v0, 0, a0), 1},
        {0xBC000000u, 0}, // CACHE
        {0xC0000000u, 1}, // LWC0 decodes (and is unsupported)
        {0xC4000000u, 0}, // LWC1
        {0xC8000000u, 1}, // LWC2
        {0xCC000000u, 0},
        {0xE0000000u, 1}, // SWC0 decodes (and is unsupported)
        {0xE4000000u, 0}, // SWC1
        {0xE8000000u, 1}, // SWC2
        {0xEC000000u, 0},
        {0xFC000000u, 0},
    };
    for (const Decodable &c : table)
        EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.expect) << std::hex << c.word;
}

TEST(InterpBreakDeathTest, BreakInADelaySlotStopsTheGuestInsteadOfEnteringItsHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CPUState cpu{};
            interp_test::reset_machine(cpu);
            // The standard trampoline to a handler in user RAM, which a BREAK outside a slot may
            // enter.
            interp_test::poke_words(0x80000080, {lui(k0, 0x8001), addiu(k0, k0, 0x1234), jr(k0)});
            interp_test::poke_words(kCode, {beq(zero, zero, 3), break_(5)});
            interp_test::step(cpu, kCode);
        },
        ::testing::ExitedWithCode(1), "BREAK @ PC=0x80001004, code=0x00005");
}

} // namespace
