// The game-start mark.
#include <gtest/gtest.h>

#include "../support/guest_machine.h"
#include "exec/fntrace.h"

namespace {

int s_hook_calls = 0;
void count_hook() { ++s_hook_calls; }

class GameStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::boot_scripted_machine(cpu);
        s_hook_calls = 0;
        g_fntrace_game_entry_hook = count_hook;
    }
    void TearDown() override { g_fntrace_game_entry_hook = nullptr; }
    CPUState cpu;
};

TEST_F(GameStart, EntryThroughAnySegmentMarksOnce)
{
    fntrace_set_game_range(0x80010000);
    fntrace_maybe_mark_game_started(&cpu, 0x80010004);
    EXPECT_FALSE(fntrace_is_game_started());
    fntrace_maybe_mark_game_started(&cpu, 0xA0010000);
    EXPECT_TRUE(fntrace_is_game_started());
    fntrace_maybe_mark_game_started(&cpu, 0x80010000);
    EXPECT_EQ(s_hook_calls, 1);
}

TEST_F(GameStart, NoEntryNeverMarksAndSettingTheRangeClears)
{
    fntrace_set_game_range(0);
    fntrace_maybe_mark_game_started(&cpu, 0);
    fntrace_maybe_mark_game_started(&cpu, 0x80010000);
    EXPECT_FALSE(fntrace_is_game_started());
    fntrace_mark_game_started(&cpu);
    EXPECT_TRUE(fntrace_is_game_started());
    fntrace_set_game_range(0x80010000);
    EXPECT_FALSE(fntrace_is_game_started());
}

TEST_F(GameStart, RestoreSetsTheFlagWithoutTheEntrySteps)
{
    fntrace_restore_game_started(5);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(s_hook_calls, 0);
    fntrace_restore_game_started(0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
}

TEST_F(GameStart, EntryStepsKeepLowRamAsSeenAtEntry)
{
    psx_write_word(0x80000000, 0x11223344);
    fntrace_set_game_range(0x80010000);
    fntrace_maybe_mark_game_started(&cpu, 0x80010000);
    u8 entry[16];
    ASSERT_EQ(memory_low_ram_at_entry(entry), 1);
    EXPECT_EQ(entry[0], 0x44);
}

} // namespace
