// Idle-loop skipping on a real guest: tests/guest/idle.c waits for VBlanks in a loop that only
// polls the word its VBlank handler sets, then counts a register down across VBlanks. IdleRun through
// the guest runner with and without PSX_IDLE_SKIP it must reach the same result and the same
// memory, the skipping run in far fewer interpreted instructions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/idle_skip.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "exec/dirty_ram_interp.h"
#include "platform/guest_runner.h"

namespace {

struct IdleRun {
    QuillfernV4::GuestRunResult result;
    u64 instructions;
    u64 cycles;
    u64 skips;
    std::string ram;
};

IdleRun run_idle_program(const char *idle_skip)
{
    if (idle_skip)
        setenv("PSX_IDLE_SKIP", idle_skip, 1);
    else
        unsetenv("PSX_IDLE_SKIP");
    const char *dir = std::getenv("PSX_GUEST_DIR");
    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(dir ? dir : ".") + "/idle.exe";
    options.frame_limit = 600;
    const u64 before = g_dirty_ram_insns_run;
    IdleRun run{};
    run.result = QuillfernV4::run_guest_program(options);
    run.instructions = g_dirty_ram_insns_run - before;
    run.cycles = psx_get_cycle_count();
    run.skips = g_idle_skip_count;
    // The program's data and stack: everything it wrote lives in the first 2 MiB.
    run.ram.assign(reinterpret_cast<const char *>(memory_get_ram_ptr()), 0x200000);
    unsetenv("PSX_IDLE_SKIP");
    psx_idle_skip_reset();
    return run;
}

TEST(IdleSkipGuest, SkippedPollLoopGivesTheSameResultInFewerInstructions)
{
    const IdleRun plain = run_idle_program(nullptr);
    ASSERT_EQ(plain.result.end, QuillfernV4::GuestRunEnd::Returned) << plain.result.error << plain.result.stop_reason;
    EXPECT_EQ(plain.result.status, 0u);
    EXPECT_EQ(plain.skips, 0u);

    const IdleRun skipping = run_idle_program("1");
    ASSERT_EQ(skipping.result.end, QuillfernV4::GuestRunEnd::Returned) << skipping.result.stop_reason;
    EXPECT_EQ(skipping.result.status, 0u);
    EXPECT_GT(skipping.skips, 6u); // at least one skip per VBlank wait
    EXPECT_LT(skipping.instructions * 100, plain.instructions);
    EXPECT_EQ(skipping.result.frames, plain.result.frames);
    EXPECT_TRUE(skipping.ram == plain.ram) << "guest memory differs";
}

TEST(IdleSkipGuest, SwitchOtherThanOneSkipsNothing)
{
    const IdleRun run = run_idle_program("0");
    ASSERT_EQ(run.result.end, QuillfernV4::GuestRunEnd::Returned);
    EXPECT_EQ(run.result.status, 0u);
    EXPECT_EQ(run.skips, 0u);
}

} // namespace
