// Interpreter checkpoints: the 36-byte state section, its validation, resuming a checkpoint held
// in a delay slot, and the module-level pending-load record.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "exec/dirty_ram_interp_internal.h"
#include "interp_runner.h"

namespace {

using namespace mips;
using Section = std::array<u32, 9>; // held, PC, in_slot, target, taken, ld reg, value, age, armed

constexpr u32 kCode = 0x80001000u;

class InterpCheckpoint : public ::testing::Test {
protected:
    void SetUp() override
    {
        interp_test::reset_machine(cpu_);
        dirty_ram_checkpoint_leave();
        dirty_ram_ld_delay_discard();
        s_checkpoint_resume = 0;
    }
    // A restored record arms the process-wide load delay; later tests must not inherit it.
    void TearDown() override
    {
        dirty_ram_checkpoint_leave();
        dirty_ram_ld_delay_discard();
    }

    static std::array<u8, DIRTY_RAM_CHECKPOINT_BYTES> bytes_of(const Section &s)
    {
        std::array<u8, DIRTY_RAM_CHECKPOINT_BYTES> out{};
        for (size_t i = 0; i < s.size(); ++i)
            for (size_t b = 0; b < 4; ++b)
                out[4 * i + b] = static_cast<u8>(s[i] >> (8 * b));
        return out;
    }

    CPUState cpu_{};
};

struct ValidationCase {
    const char *what;
    Section section;
    int valid;
};

TEST_F(InterpCheckpoint, SectionValidationRules)
{
    const ValidationCase table[] = {
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"held 0 with a PC", {0, kCode, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"held 0 with a target", {0, 0, 0, 0x80002000, 0, 0, 0, 0, 0}, 0},
        {"held slot", {1, kCode + 4, 1, 0x80002000, 1, 0, 0, 0, 0}, 1},
        {"held 2", {2, kCode, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"misaligned PC", {1, kCode + 2, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"misaligned target", {1, kCode, 1, 0x80002001, 1, 0, 0, 0, 0}, 0},
        {"in_slot 2", {1, kCode, 2, 0, 0, 0, 0, 0, 0}, 0},
        {"taken 2", {1, kCode, 1, 0, 2, 0, 0, 0, 0}, 0},
        {"armed load", {0, 0, 0, 0, 0, 31, 0xFFFFFFFF, 1, 1}, 1},
        {"register 32", {0, 0, 0, 0, 0, 32, 0, 0, 1}, 0},
        {"age 1 not armed", {0, 0, 0, 0, 0, 5, 0, 1, 0}, 0},
        {"age 2", {0, 0, 0, 0, 0, 5, 0, 2, 1}, 0},
        {"armed 2", {0, 0, 0, 0, 0, 5, 0, 0, 2}, 0},
    };
    for (const ValidationCase &c : table) {
        const auto bytes = bytes_of(c.section);
        EXPECT_EQ(dirty_ram_checkpoint_validate(bytes.data(), DIRTY_RAM_CHECKPOINT_BYTES), c.valid) << c.what;
    }
}

TEST_F(InterpCheckpoint, SectionOfOtherSizeOrNullIsRefused)
{
    const auto bytes = bytes_of(Section{});
    EXPECT_EQ(dirty_ram_checkpoint_validate(bytes.data(), 32), 0);
    EXPECT_EQ(dirty_ram_checkpoint_validate(bytes.data(), 40), 0);
    EXPECT_EQ(dirty_ram_checkpoint_validate(nullptr, DIRTY_RAM_CHECKPOINT_BYTES), 0);
    EXPECT_EQ(dirty_ram_checkpoint_read(nullptr, DIRTY_RAM_CHECKPOINT_BYTES), 0);
}

TEST_F(InterpCheckpoint, RefusedSectionChangesNothing)
{
    const DirtyRamLdDelay before{7, 0x1234, 1, 1};
    dirty_ram_ld_delay_restore(&before);
    const auto bad = bytes_of(Section{1, kCode, 0, 0, 0, 5, 0, 1, 0});
    EXPECT_EQ(dirty_ram_checkpoint_read(bad.data(), DIRTY_RAM_CHECKPOINT_BYTES), 0);
    DirtyRamLdDelay after{};
    dirty_ram_ld_delay_save(&after);
    EXPECT_EQ(after.reg, 7u);
    EXPECT_EQ(after.value, 0x1234u);
    EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0u);
    EXPECT_EQ(dirty_ram_checkpoint_pc(kCode + 8), kCode + 8);
}

TEST_F(InterpCheckpoint, WriteThenReadRoundTrips)
{
    const DirtyRamLdDelay rec{9, 0xCAFE, 1, 1};
    dirty_ram_ld_delay_restore(&rec);
    dirty_ram_checkpoint_enter(kCode + 4, 1, 0x80002000, 1);
    std::array<u8, DIRTY_RAM_CHECKPOINT_BYTES> saved{};
    dirty_ram_checkpoint_write(saved.data());
    EXPECT_EQ(saved, bytes_of(Section{1, kCode + 4, 1, 0x80002000, 1, 9, 0xCAFE, 1, 1}));

    dirty_ram_checkpoint_leave();
    dirty_ram_ld_delay_discard();
    ASSERT_EQ(dirty_ram_checkpoint_read(saved.data(), DIRTY_RAM_CHECKPOINT_BYTES), 1);
    EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 1u);
    EXPECT_EQ(dirty_ram_checkpoint_pc(0), kCode + 4);
    DirtyRamLdDelay back{};
    dirty_ram_ld_delay_save(&back);
    EXPECT_EQ(back.reg, 9u);
    EXPECT_EQ(back.value, 0xCAFEu);
    EXPECT_EQ(back.age, 1u);
    EXPECT_EQ(back.armed, 1u);
}

TEST_F(InterpCheckpoint, WriteToNullIsIgnored) { dirty_ram_checkpoint_write(nullptr); }

TEST_F(InterpCheckpoint, PcPassesThroughWhenNothingIsHeld)
{
    EXPECT_EQ(dirty_ram_checkpoint_pc(0x80012340), 0x80012340u);
    dirty_ram_checkpoint_enter(kCode, 0, 0, 0);
    EXPECT_EQ(dirty_ram_checkpoint_pc(0x80012340), kCode);
    dirty_ram_checkpoint_leave();
    EXPECT_EQ(dirty_ram_checkpoint_pc(0x80012340), 0x80012340u);
}

struct ResumeCase {
    const char *what;
    u32 taken;
    u32 target;   // the PC after the slot, as the checkpoint holds it
    u32 continue_at;
};

TEST_F(InterpCheckpoint, ResumeInADelaySlotFinishesTheSlotThenFollowsTheBranch)
{
    const ResumeCase table[] = {
        {"not taken", 0, kCode + 8, kCode + 8},
        {"taken", 1, 0x80004000, 0x80004000},
    };
    for (const ResumeCase &c : table) {
        SetUp();
        interp_test::poke_words(kCode, {beq(a0, zero, 0x0BFE), addiu(v0, zero, 9)});
        const auto section = bytes_of(Section{1, kCode + 4, 1, c.target, c.taken, 0, 0, 0, 0});
        ASSERT_EQ(dirty_ram_checkpoint_read(section.data(), DIRTY_RAM_CHECKPOINT_BYTES), 1) << c.what;
        cpu_.pc = dirty_ram_checkpoint_pc(0);
        ASSERT_EQ(dirty_ram_checkpoint_consume_resume(&cpu_), 1) << c.what;
        EXPECT_EQ(cpu_.gpr[v0], 9u) << c.what;
        EXPECT_EQ(cpu_.pc, c.continue_at) << c.what;
        EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0u) << c.what;
        EXPECT_EQ(dirty_ram_checkpoint_pc(0), 0u) << c.what;
    }
}

TEST_F(InterpCheckpoint, ResumeOutsideASlotContinuesAtThePc)
{
    const auto section = bytes_of(Section{1, kCode, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(dirty_ram_checkpoint_read(section.data(), DIRTY_RAM_CHECKPOINT_BYTES), 1);
    cpu_.pc = kCode;
    EXPECT_EQ(dirty_ram_checkpoint_consume_resume(&cpu_), 1);
    EXPECT_EQ(cpu_.pc, kCode);
    EXPECT_EQ(dirty_ram_checkpoint_consume_resume(&cpu_), 0);
}

TEST_F(InterpCheckpoint, FlushCommitsTheCpuLoadThenTheArmedRecord)
{
    cpu_.pending_load_reg = 3;
    cpu_.pending_load_value = 0x33;
    cpu_.pending_load_age = 1;
    const DirtyRamLdDelay rec{5, 0x55, 1, 1};
    dirty_ram_ld_delay_restore(&rec);
    EXPECT_EQ(dirty_ram_ld_delay_flush(&cpu_), 5u);
    EXPECT_EQ(cpu_.gpr[3], 0x33u);
    EXPECT_EQ(cpu_.gpr[5], 0x55u);
    EXPECT_EQ(cpu_.pending_load_reg, 0u);
    EXPECT_EQ(cpu_.pending_load_age, 0u);
    DirtyRamLdDelay after{};
    dirty_ram_ld_delay_save(&after);
    EXPECT_EQ(after.armed, 0u);
    EXPECT_EQ(after.age, 0u);
    EXPECT_EQ(after.reg, 5u); // register and value stay as they were
    EXPECT_EQ(after.value, 0x55u);
    EXPECT_EQ(dirty_ram_ld_delay_flush(&cpu_), 0u); // disarmed now
}

TEST_F(InterpCheckpoint, FlushOfARecordOnRegisterZeroWritesNothing)
{
    const DirtyRamLdDelay rec{0, 0x1234, 0, 1};
    dirty_ram_ld_delay_restore(&rec);
    EXPECT_EQ(dirty_ram_ld_delay_flush(&cpu_), 0u);
    EXPECT_EQ(cpu_.gpr[0], 0u);
}

TEST_F(InterpCheckpoint, SaveAndRestoreIgnoreNull)
{
    const DirtyRamLdDelay rec{4, 0x44, 0, 1};
    dirty_ram_ld_delay_restore(&rec);
    dirty_ram_ld_delay_save(nullptr);
    dirty_ram_ld_delay_restore(nullptr);
    DirtyRamLdDelay out{};
    dirty_ram_ld_delay_save(&out);
    EXPECT_EQ(out.reg, 4u);
    dirty_ram_ld_delay_discard();
    dirty_ram_ld_delay_save(&out);
    EXPECT_EQ(out.reg, 0u);
    EXPECT_EQ(out.value, 0u);
    EXPECT_EQ(out.armed, 0u);
}

TEST_F(InterpCheckpoint, AmbientResyncRestartsThePollCounters)
{
    s_interp_entry_poll = 17;
    g_dirty_ram_insns_run += 123;
    dirty_ram_irq_ambient_resync_after_restore();
    EXPECT_EQ(s_interp_entry_poll, 0u);
    EXPECT_EQ(s_last_dirty_irq_pump_insns, g_dirty_ram_insns_run);
}

} // namespace
