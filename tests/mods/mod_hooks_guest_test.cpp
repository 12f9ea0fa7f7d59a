// Mod hooks on a real guest (tests/guest/mod_hooks.c) run by the guest runner: an entry filter
// that the dispatch fallback asks skips a guest function and supplies its result, and the plan's
// main-executable writes change the program's constants at its entry point, or none of them when
// a guard does not hold.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exec/fntrace.h"
#include "tests/mods/runtime_fixture.h"
#include "tests/support/guest_layout.h"
#include "tests/support/guest_run.h"

namespace {

using namespace runtime_test;

constexpr u32 kLayoutMagic = 0x4B4F4F48u;
// Index in the gpr array of the MIPS register in which a function returns its integer result.
constexpr int kV0 = 2;

std::string guest_dir()
{
    // A variable that is set but empty counts as unset, so the compiled-in folder is used then
    // too.
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir && dir[0] ? dir : PSX_MODS_GUEST_DIR;
}

// Global because the hook below takes no arguments; SetUp fills it from the executable before a
// test body runs.
u32 g_entry_pc = 0;
void dispatch_entry() { mod_runtime_on_dispatch(g_entry_pc); }

// The return value 1 marks the call as answered: the program then prints the 4242 left in the
// result register instead of the function's own 5.
s32 supply_value(CPUState *cpu, u32)
{
    cpu->gpr[kV0] = 4242;
    return 1;
}

// Guest words are little-endian, so 0x11223344 becomes the bytes 44 33 22 11.
std::vector<u8> le_bytes(u32 word)
{
    return {static_cast<u8>(word), static_cast<u8>(word >> 8), static_cast<u8>(word >> 16), static_cast<u8>(word >> 24)};
}

// Each test arms a filter or a plan first and then calls run(), because the guest prints its value
// and constants during that one run.
class ModHooksGuest : public ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        options_.exe_path = guest_dir() + "/mod_hooks.exe";
        options_.frame_limit = 600;
        // The three words come in a fixed order: the address of the function that supplies the
        // value, then the addresses of the two constants.
        const std::vector<u32> layout = testsupport::read_guest_layout(options_.exe_path, kLayoutMagic, 3);
        ASSERT_EQ(layout.size(), 3u);
        get_value_ = layout[0];
        first_constant_ = layout[1];
        second_constant_ = layout[2];
        g_entry_pc = testsupport::read_exe_entry(options_.exe_path);
        ASSERT_NE(g_entry_pc, 0u);
    }

    void TearDown() override
    {
        // The hook is a global that outlives the fixture; left set, it would call into the mod
        // runtime during a later test's guest run.
        g_fntrace_game_entry_hook = nullptr;
        ModRuntime::TearDown();
    }

    // The guest's console output; standard output lands in *out.
    std::string run(std::string *out = nullptr)
    {
        ::testing::internal::CaptureStdout();
        const auto [result, tty] = testsupport::run_guest_printing(options_);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (out)
            *out = printed;
        EXPECT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
        return tty;
    }

    // A plan whose two main-executable writes change both constants; the second is sparse.
    void install_constant_writes(u8 second_guard_byte_2)
    {
        install_plan({});
        RuntimeMods &s = state();
        // The state keeps the entry point without its MIPS segment bits (0x80010000 would become
        // 0x00010000), while the hook passes the full address.
        s.entry_pc = g_entry_pc & 0x1FFFFFFFu;
        ModResolution::Write first;
        first.offset = first_constant_;
        first.expected = le_bytes(0x11223344u);
        first.replacement = le_bytes(0xCAFE0001u);
        ModResolution::Write second;
        second.offset = second_constant_;
        // The bytes of 0x55667788 in memory order. Passing 0x66 for byte 2 makes the guard hold;
        // another value makes it fail there.
        second.expected = {0x88, 0x77, second_guard_byte_2, 0x55};
        // Only bytes 0 and 3 are replaced, so 88 77 66 55 becomes 99 77 66 AB, which the guest
        // prints as ab667799.
        second.fields = {{0, {0x99}}, {3, {0xAB}}};
        s.plan.writes = {first, second};
        g_fntrace_game_entry_hook = dispatch_entry;
    }

    QuillfernV4::GuestRunOptions options_;
    u32 get_value_ = 0;
    u32 first_constant_ = 0;
    u32 second_constant_ = 0;
};

TEST_F(ModHooksGuest, AnEntryFilterSkipsTheFunctionAndItsV0IsWhatTheProgramSees)
{
    // A run without any filter shows that 5 is the function's own result, so the later 4242 can
    // only come from the plugin.
    EXPECT_NE(run().find("tty: value 5\n"), std::string::npos) << "nothing armed";

    ASSERT_EQ(psx_mod_register_function_filter_plugin("hooks.test", get_value_, supply_value), 1);
    install_plan({plugin("hooks.test")});
    mod_runtime_activate_plugins();
    const std::string tty = run();
    EXPECT_NE(tty.find("tty: value 4242\n"), std::string::npos) << tty;
    EXPECT_NE(tty.find("tty: constants 11223344 55667788\n"), std::string::npos) << tty;
}

TEST_F(ModHooksGuest, AllGuardsHoldingApplyEveryWriteAtTheEntryPoint)
{
    install_constant_writes(0x66);
    std::string out;
    const std::string tty = run(&out);
    EXPECT_NE(tty.find("tty: constants cafe0001 ab667799\n"), std::string::npos) << tty;
    EXPECT_EQ(out, "quillfern: applied mod plan " + std::string(64, 'a') + "\n");
    EXPECT_TRUE(state().main_writes_done);
}

TEST_F(ModHooksGuest, AGuardMismatchInTheLastWriteAppliesNone)
{
    install_constant_writes(0x65);
    std::string out;
    const std::string tty = run(&out);
    EXPECT_NE(tty.find("tty: constants 11223344 55667788\n"), std::string::npos) << tty;
    char line[160];
    // The message gives the address of the failing byte, not of the write. The first write's guard
    // holds, yet its constant must stay unchanged too.
    std::snprintf(line, sizeof line,
                  "quillfern: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                  std::string(64, 'a').c_str(), second_constant_ + 2);
    EXPECT_NE(tty.find(line), std::string::npos) << tty;
    EXPECT_EQ(out, "");
    // The flag records that the plan was decided, not that bytes changed, so it is set after a
    // rejection as well.
    EXPECT_TRUE(state().main_writes_done);
}

TEST_F(ModHooksGuest, NoWritesBeforeTheEntryPointAndNoneTwice)
{
    install_constant_writes(0x66);
    g_fntrace_game_entry_hook = nullptr;
    // These direct calls each break one condition, the right PC or an initialised runtime, and
    // must leave the flag clear.
    mod_runtime_on_dispatch(g_entry_pc + 4);
    EXPECT_FALSE(state().main_writes_done) << "another PC";
    state().initialized = false;
    mod_runtime_on_dispatch(g_entry_pc);
    EXPECT_FALSE(state().main_writes_done) << "an uninitialised runtime";
    state().initialized = true;
    // With the flag already set, a real run through the entry point must neither write nor print,
    // although every guard would hold.
    state().main_writes_done = true;
    g_fntrace_game_entry_hook = dispatch_entry;
    std::string out;
    EXPECT_NE(run(&out).find("tty: constants 11223344 55667788\n"), std::string::npos);
    EXPECT_EQ(out, "");
}

} // namespace
