// A real guest program run by the interpreter: its data-producing routine is bracketed the way
// generated code brackets it (a native replacement that enters, runs the body unless replayed, and
// returns). The second call with the same inputs is replayed, the third (one input byte changed)
// runs, and the program prints what it prints with shards off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/data_shards.h"
#include "datashard.h"
#include "exec/dirty_ram_dispatch.h"
#include "guest.h"
#include "interp_runner.h"

namespace {

constexpr u32 kReturn = 0x80000100u;
constexpr u32 kKey = 0x00D5A000u;

u32 routine_address()
{
    u32 address = 0;
    psx_peek_word(DATASHARD_ROUTINE_SLOT, &address);
    return address;
}

// The bracket around the routine, as generated code has it.
int bracket_routine(CPUState *cpu, u32 physical_target)
{
    const u32 routine = routine_address();
    if (routine == 0 || physical_target != (routine & 0x1FFFFFFFu))
        return 0;
    if (psx_datashard_enter(cpu, kKey))
        return 1;
    const interp_test::RunResult body = interp_test::run_until(*cpu, routine, cpu->gpr[31], 1'000'000);
    EXPECT_EQ(body.stop, interp_test::Stop::Returned);
    psx_datashard_ret(cpu);
    cpu->pc = 0;
    return 1;
}

struct Output {
    std::string text;
    u32 result;
};

Output run_program(bool shards)
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    EXPECT_NE(dir, nullptr);
    CPUState cpu{};
    interp_test::reset_machine(cpu);
    dirty_ram_dispatch_reset();
    ds_reset();
    ds_set_enabled(shards ? 1 : 0);
    interp_test::ExeImage image;
    EXPECT_TRUE(interp_test::load_psx_exe(std::string(dir ? dir : ".") + "/datashard.exe", &image));
    cpu.gpr[29] = image.sp;
    cpu.gpr[31] = kReturn;
    g_psx_func_override_hook = bracket_routine;
    const interp_test::RunResult run = interp_test::run_until(cpu, image.entry, kReturn, 20'000'000);
    g_psx_func_override_hook = nullptr;
    EXPECT_EQ(run.stop, interp_test::Stop::Returned) << std::hex << "stopped at " << run.pc;
    EXPECT_EQ(psx_read_word(GUEST_RESULT_ADDR + 4), static_cast<u32>(GUEST_DONE_MAGIC));
    char text[DATASHARD_TEXT_BYTES + 1] = {};
    std::memcpy(text, memory_get_ram_ptr() + (DATASHARD_TEXT_ADDR & 0x1FFFFF), DATASHARD_TEXT_BYTES);
    return Output{text, psx_read_word(GUEST_RESULT_ADDR)};
}

std::string stats()
{
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    return buf;
}

TEST(DataShardGuest, SecondCallWithTheSameInputsIsReplayedAndTheOutputIsUnchanged)
{
    const Output plain = run_program(false);
    EXPECT_NE(stats().find("\"enters\":0,\"replays\":0,"), std::string::npos) << stats();
    ASSERT_EQ(plain.text.rfind("first=", 0), 0u) << plain.text;

    const Output shards = run_program(true);
    EXPECT_EQ(shards.text, plain.text);
    EXPECT_EQ(shards.result, plain.result);
    EXPECT_NE(stats().find("\"enters\":3,\"replays\":1,\"captures_armed\":2,\"captures_ok\":2,"
                           "\"captures_poisoned\":0,\"verify_fail\":1,\"shards\":2,"),
              std::string::npos)
        << stats();
    ds_reset();
}

} // namespace
