// The GTE register file: canonical forms of MTC2/CTC2 writes, derived registers, the screen FIFO,
// and the equivalence of the CPUState paths with the working-record paths.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/gte.h"
#include "geometry/gte_state.h"
#include "gte_test_support.h"

using namespace gte_test;
using Quillfern::GTE::GTEState;

namespace {

// Checks the register moves of the GTE by writing words, then comparing both what a read returns
// and what the register array holds. Tables of MoveCase drive the parameterised tests for data and
// control registers; the tests after them cover writes that reach further than one word, such as a
// FIFO shift, colour and bit-count registers worked out from others, and register numbers out of
// range. The last groups start from a file of raw words, canonicalise it, and compare the CPUState
// moves with the same moves on an unpacked GTEState.
struct MoveCase {
    u32 reg;
    u32 written;
    u32 read_back;
};

class GteDataWrites : public ::testing::TestWithParam<MoveCase> {};

TEST_P(GteDataWrites, ReadBackInCanonicalForm) {
    const MoveCase c = GetParam();
    CPUState cpu{};
    gte_write_data(&cpu, c.reg, c.written);
    EXPECT_EQ(gte_read_data(&cpu, c.reg), c.read_back) << "data register " << c.reg;
    // The stored word matters as well as the read, because helpers such as flag and ir index the
    // arrays directly. A write that left junk for the read to strip would pass the check above and
    // fail here.
    EXPECT_EQ(cpu.gte_data[c.reg], c.read_back) << "stored word of data register " << c.reg;
}

// Three forms appear. VZ and IR keep the low half sign-extended, so 0x8000 becomes 0xFFFF8000; SZ
// and OTZ keep it zero-extended, so 0xFFFF8000 becomes 0x00008000; the remaining registers keep
// the whole word. Upper halves that disagree with the low half show that the written upper half is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Registers, GteDataWrites,
    ::testing::Values(MoveCase{D_VZ0, 0xFFFF, 0xFFFFFFFF}, MoveCase{D_VZ0, 0x12347FFF, 0x00007FFF},
                      MoveCase{D_VZ1, 0x8000, 0xFFFF8000}, MoveCase{D_VZ2, 0xABCD0001, 0x00000001},
                      MoveCase{D_SZ1, 0xFFFF, 0x0000FFFF}, MoveCase{D_SZ0, 0xFFFF8000, 0x00008000},
                      MoveCase{D_SZ3, 0x12345678, 0x00005678}, MoveCase{D_OTZ, 0xFFFFFFFF, 0x0000FFFF},
                      MoveCase{D_IR0, 0x0000F000, 0xFFFFF000}, MoveCase{D_IR3, 0x00017FFF, 0x00007FFF},
                      MoveCase{D_VXY0, 0x80017FFF, 0x80017FFF}, MoveCase{D_RGBC, 0xDEADBEEF, 0xDEADBEEF},
                      MoveCase{D_RES1, 0x12345678, 0x12345678}, MoveCase{D_MAC2, 0x80000000, 0x80000000},
                      MoveCase{D_RGB1, 0x01020304, 0x01020304}, MoveCase{D_LZCS, 0xFFFE0000, 0xFFFE0000}));

class GteCtrlWrites : public ::testing::TestWithParam<MoveCase> {};

TEST_P(GteCtrlWrites, ReadBackInCanonicalForm) {
    const MoveCase c = GetParam();
    CPUState cpu{};
    gte_write_ctrl(&cpu, c.reg, c.written);
    EXPECT_EQ(gte_read_ctrl(&cpu, c.reg), c.read_back) << "control register " << c.reg;
    EXPECT_EQ(cpu.gte_ctrl[c.reg], c.read_back) << "stored word of control register " << c.reg;
}

// H is sign-extended on read like the other half registers here, so 0x8000 reads as 0xFFFF8000. In
// the FLAG rows bits 19-22 leave bit 31 clear, while bit 13 or bit 23 raises it. Writing bit 31
// alone reads back as zero, since it is never taken from the written word.
INSTANTIATE_TEST_SUITE_P(
    Registers, GteCtrlWrites,
    ::testing::Values(MoveCase{C_H, 0x8000, 0xFFFF8000}, MoveCase{C_H, 0x12347FFF, 0x00007FFF},
                      MoveCase{C_RT33, 0xFFFF, 0xFFFFFFFF}, MoveCase{C_L33, 0x00018000, 0xFFFF8000},
                      MoveCase{C_LB3, 0x7FFF, 0x7FFF}, MoveCase{C_DQA, 0xABCD8001, 0xFFFF8001},
                      MoveCase{C_ZSF3, 0x0000FFFE, 0xFFFFFFFE}, MoveCase{C_ZSF4, 0x00010155, 0x00000155},
                      MoveCase{C_TRX, 0x80000000, 0x80000000}, MoveCase{C_DQB, 0xFFFF0000, 0xFFFF0000},
                      MoveCase{C_RT11RT12, 0x8000FFFF, 0x8000FFFF}, MoveCase{C_OFX, 0x01400000, 0x01400000},
                      // FLAG keeps bits 12-30 and derives bit 31 from the error bits among them.
                      MoveCase{C_FLAG, 0x00001000, 0x00001000}, MoveCase{C_FLAG, 0x00002000, 0x80002000},
                      MoveCase{C_FLAG, 0x00000FFF, 0x00000000}, MoveCase{C_FLAG, 0x80000000, 0x00000000},
                      MoveCase{C_FLAG, 0x00780000, 0x00780000}, MoveCase{C_FLAG, 0x00400000, 0x00400000},
                      MoveCase{C_FLAG, 0x00800000, 0x80800000}, MoveCase{C_FLAG, 0xFFFFFFFF, 0xFFFFF000}));

TEST(GteScreenFifo, WritingSxypAdvancesTheFifo) {
    CPUState cpu{};
    data(cpu, {{D_SXY0, 0xA}, {D_SXY1, 0xB}, {D_SXY2, 0xC}});
    // The oldest entry, 0xA, falls out: B and C each move down one place and the new word lands in
    // SXY2, which SXYP mirrors.
    gte_write_data(&cpu, D_SXYP, 0x00050004);
    EXPECT_EQ(gte_read_data(&cpu, D_SXY0), 0xBu);
    EXPECT_EQ(gte_read_data(&cpu, D_SXY1), 0xCu);
    EXPECT_EQ(gte_read_data(&cpu, D_SXY2), 0x00050004u);
    EXPECT_EQ(gte_read_data(&cpu, D_SXYP), 0x00050004u);
}

TEST(GteScreenFifo, WritingSxy2ReplacesOnlyTheNewestEntry) {
    CPUState cpu{};
    data(cpu, {{D_SXY0, 0xA}, {D_SXY1, 0xB}, {D_SXY2, 0xC}});
    gte_write_data(&cpu, D_SXY2, 0x00050004);
    EXPECT_EQ(gte_read_data(&cpu, D_SXY0), 0xAu);
    EXPECT_EQ(gte_read_data(&cpu, D_SXY1), 0xBu);
    EXPECT_EQ(gte_read_data(&cpu, D_SXY2), 0x00050004u);
    EXPECT_EQ(gte_read_data(&cpu, D_SXYP), 0x00050004u);
}

TEST(GteDerivedColour, IrgbWriteSetsIrAndBothColourRegisters) {
    CPUState cpu{};
    gte_write_data(&cpu, D_IRGB, 0xFFFF);
    // Each five-bit field of IRGB is scaled by 128 into its IR register: 31 << 7 = 0xF80. Bit 15
    // of the written word belongs to no field, so the colour reads back as 0x7FFF.
    for (u32 reg : {D_IR1, D_IR2, D_IR3}) EXPECT_EQ(gte_read_data(&cpu, reg), 0xF80u);
    EXPECT_EQ(gte_read_data(&cpu, D_IRGB), 0x7FFFu);
    EXPECT_EQ(gte_read_data(&cpu, D_ORGB), 0x7FFFu);

    // Changing one IR afterwards must show in both colour registers. The negative IR2 clamps to 0,
    // which clears bits 5-9 of 0x7FFF and leaves 0x7C1F.
    gte_write_data(&cpu, D_IR2, static_cast<u32>(-5));
    EXPECT_EQ(gte_read_data(&cpu, D_ORGB), 0x7C1Fu);
    EXPECT_EQ(gte_read_data(&cpu, D_IRGB), 0x7C1Fu);
}

TEST(GteDerivedColour, EachComponentSaturatesToFiveBits) {
    struct Case {
        s32 ir;
        u32 component;
    };
    // The component is IR / 128 held to 0..31. The pairs sit on its edges: 0x7F gives 0 and 0x80
    // gives 1, while 0x1000 would give 32 and is held at 31.
    for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{0x7F, 0}, Case{0x80, 1}, Case{0xFFF, 31}, Case{0x1000, 31},
                         Case{0x7FFF, 31}, Case{-0x8000, 0}}) {
        CPUState cpu{};
        // IR2 and IR3 give fixed components 2 and 3, so an IR1 that spilled over its five bits
        // would disturb them.
        data(cpu, {{D_IR1, static_cast<u32>(c.ir)}, {D_IR2, 0x100}, {D_IR3, 0x180}});
        EXPECT_EQ(gte_read_data(&cpu, D_ORGB), c.component | 2u << 5 | 3u << 10) << "IR1 = " << c.ir;
    }
}

TEST(GteLeadingCount, CountsBitsEqualToTheSignBit) {
    struct Case {
        u32 lzcs;
        u32 lzcr;
    };
    // The sign bit itself is counted. 0x00010000 has zeros in bits 31-17 and 0xFFFE0000 has ones
    // there, so both give 15; a word of equal bits gives 32.
    for (const Case c : {Case{0, 32}, Case{0xFFFFFFFF, 32}, Case{0x00010000, 15}, Case{0xFFFE0000, 15},
                         Case{1, 31}, Case{0x80000000, 1}, Case{0x7FFFFFFF, 1}, Case{0xFFFFFFFE, 31}}) {
        CPUState cpu{};
        gte_write_data(&cpu, D_LZCS, c.lzcs);
        EXPECT_EQ(gte_read_data(&cpu, D_LZCR), c.lzcr) << std::hex << "LZCS = 0x" << c.lzcs;
    }
}

TEST(GteReadOnlyRegisters, WritesToOrgbAndLzcrChangeNothing) {
    CPUState cpu{};
    data(cpu, {{D_IR1, 0x300}, {D_IR2, 0x400}, {D_IR3, 0x500}, {D_LZCS, 0x00010000}});
    const CPUState before = cpu;
    gte_write_data(&cpu, D_ORGB, 0x7FFF);
    gte_write_data(&cpu, D_LZCR, 3);
    // The comparison spans the whole data file, so neither write may touch the IR registers or
    // LZCS that the two values derive from.
    EXPECT_EQ(std::memcmp(cpu.gte_data, before.gte_data, sizeof(cpu.gte_data)), 0);
    EXPECT_EQ(gte_read_data(&cpu, D_LZCR), 15u);
}

TEST(GteRegisterNumbers, AboveThirtyOneReadZeroAndIgnoreWrites) {
    CPUState cpu{};
    // The factor runs from 1 to 15, so no word is zero and a number wrapped to 0-31 would not read
    // as 0. Many of these words are not canonical either.
    for (u32 reg = 0; reg < 32; ++reg) cpu.gte_data[reg] = cpu.gte_ctrl[reg] = 0x11111111u * (reg % 15 + 1);
    const CPUState before = cpu;
    for (u32 reg : {32u, 33u, 63u, 0xFFFFFFFFu}) {
        gte_write_data(&cpu, reg, 0xDEADBEEF);
        gte_write_ctrl(&cpu, reg, 0xDEADBEEF);
        EXPECT_EQ(gte_read_data(&cpu, reg), 0u);
        EXPECT_EQ(gte_read_ctrl(&cpu, reg), 0u);
    }
    // Comparing the whole struct also shows that an out-of-range move returns before
    // canonicalising the file, unlike the valid move tested further down.
    EXPECT_EQ(std::memcmp(&cpu, &before, sizeof(cpu)), 0);
}

// Register words loaded wholesale (as a state load does) carry junk in the unused halves and stale
// derived registers; canonicalisation puts them right.
CPUState wholesale_register_file() {
    CPUState cpu{};
    for (u32 reg = 0; reg < 32; ++reg) {
        cpu.gte_data[reg] = 0x9E3779B9u * (reg + 1);
        cpu.gte_ctrl[reg] = 0x7F4A7C15u * (reg + 3);
    }
    // Bit 31 is set although bits 12 and 22 do not raise it in a CTC2.
    cpu.gte_ctrl[C_FLAG] = 0x80401000;
    return cpu;
}

TEST(GteCanonicalize, RewritesHalfRegistersAndDerivedRegisters) {
    CPUState cpu = wholesale_register_file();
    // Untouched copy, so that reads of the raw words can be set against reads of the canonical
    // ones.
    CPUState raw = cpu;
    gte_canonicalize_cpu_state(&cpu);
    for (u32 reg = 0; reg < 32; ++reg) {
        EXPECT_EQ(cpu.gte_data[reg], gte_read_data(&cpu, reg)) << "data register " << reg;
        EXPECT_EQ(cpu.gte_ctrl[reg], gte_read_ctrl(&cpu, reg)) << "control register " << reg;
        // Reads never depend on the junk that canonicalisation removed.
        EXPECT_EQ(gte_read_data(&cpu, reg), gte_read_data(&raw, reg)) << reg;
        EXPECT_EQ(gte_read_ctrl(&cpu, reg), gte_read_ctrl(&raw, reg)) << reg;
    }
    EXPECT_EQ(cpu.gte_data[D_SXYP], raw.gte_data[D_SXY2]);
    EXPECT_EQ(cpu.gte_data[D_VZ0], static_cast<u32>(static_cast<s16>(raw.gte_data[D_VZ0])));
    EXPECT_EQ(cpu.gte_data[D_SZ2], raw.gte_data[D_SZ2] & 0xFFFF);
    EXPECT_EQ(cpu.gte_ctrl[C_H], static_cast<u32>(static_cast<s16>(raw.gte_ctrl[C_H])));
}

TEST(GteCanonicalize, AnyRegisterMoveFirstCanonicalizesTheWholeFile) {
    CPUState moved = wholesale_register_file();
    CPUState canonical = wholesale_register_file();
    gte_canonicalize_cpu_state(&canonical);
    // RES1 holds a plain word and feeds no other register, so any other change in the file comes
    // from canonicalisation. The control file is compared too, because a data move must
    // canonicalise both.
    gte_write_data(&moved, D_RES1, 0x5A5A5A5A);
    gte_write_data(&canonical, D_RES1, 0x5A5A5A5A);
    EXPECT_EQ(std::memcmp(moved.gte_data, canonical.gte_data, sizeof(moved.gte_data)), 0);
    EXPECT_EQ(std::memcmp(moved.gte_ctrl, canonical.gte_ctrl, sizeof(moved.gte_ctrl)), 0);
}

TEST(GteWorkingRecord, PackOfUnpackKeepsACanonicalRegisterFile) {
    CPUState cpu = wholesale_register_file();
    cpu.gte_ctrl[C_FLAG] = 0x00401000;  // as a CTC2 or a command leaves it
    gte_canonicalize_cpu_state(&cpu);
    GTEState state;
    Quillfern::GTE::gte_unpack(&cpu, &state);
    CPUState packed = cpu;
    // The filler makes a register that gte_pack fails to write show up as a mismatch instead of
    // passing on the copied value.
    std::memset(packed.gte_data, 0xCD, sizeof(packed.gte_data));
    std::memset(packed.gte_ctrl, 0xCD, sizeof(packed.gte_ctrl));
    Quillfern::GTE::gte_pack(&state, &packed);
    EXPECT_EQ(std::memcmp(packed.gte_data, cpu.gte_data, sizeof(cpu.gte_data)), 0);
    EXPECT_EQ(std::memcmp(packed.gte_ctrl, cpu.gte_ctrl, sizeof(cpu.gte_ctrl)), 0);
}

TEST(GteWorkingRecord, UnpackDropsFlagBitsOutsideTwelveToThirty) {
    CPUState cpu{};
    cpu.gte_ctrl[C_FLAG] = 0xFFFFFFFF;
    GTEState state;
    Quillfern::GTE::gte_unpack(&cpu, &state);
    // The record holds no bit 31 after unpacking, even when the CPU word had it set.
    EXPECT_EQ(state.FLAG, 0x7FFFF000u);
}

// The moves on the working record behave as the CPU-side moves do, register by register.
TEST(GteWorkingRecord, MovesMatchTheCpuSidePaths) {
    const std::vector<u32> values = {0, 0xFFFF, 0x8000, 0x7FFF, 0xFFFFFFFF, 0x12345678, 0x80008000, 0x00010000};
    // The bound of 33 takes in register 32, the first invalid number, for writes here and for
    // reads below.
    for (u32 reg = 0; reg < 33; ++reg) {
        for (u32 value : values) {
            CPUState cpu = wholesale_register_file();
            gte_canonicalize_cpu_state(&cpu);
            cpu.gte_ctrl[C_FLAG] = 0x00401000;
            GTEState state;
            Quillfern::GTE::gte_unpack(&cpu, &state);
            // The data and control writes each get their own copies, so the effect of one cannot
            // mask or alter the other.
            GTEState ctrl_state = state;
            CPUState ctrl_cpu = cpu;

            gte_write_data(&cpu, reg, value);
            Quillfern::GTE::gte_mtc2(&state, reg, value);
            gte_write_ctrl(&ctrl_cpu, reg, value);
            Quillfern::GTE::gte_ctc2(&ctrl_state, reg, value);
            // Reading back the full set after each single write also compares side effects, such
            // as the FIFO shift from SXYP or the IR values set by IRGB.
            for (u32 r = 0; r < 33; ++r) {
                EXPECT_EQ(Quillfern::GTE::gte_mfc2(&state, r), gte_read_data(&cpu, r))
                    << "MTC2 " << reg << " <- " << std::hex << value << ", read data " << std::dec << r;
                EXPECT_EQ(Quillfern::GTE::gte_cfc2(&ctrl_state, r), gte_read_ctrl(&ctrl_cpu, r))
                    << "CTC2 " << reg << " <- " << std::hex << value << ", read ctrl " << std::dec << r;
            }
        }
    }
}

}  // namespace
