// Plug-in activation: what it takes back from an earlier session, with and without a plan; the
// activation callbacks and their context; function overrides and their arming failure; the game's
// netplay hooks and the offline probe; VBlank and PCM.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/ws_config.h"
#include "gpu/gpu_widescreen.h"
#include "ui/host_overlay.h"
#include "tests/mods/runtime_fixture.h"

namespace {

using namespace runtime_test;

// Drives plug-in activation through the runtime's own calls and checks the process-wide state it
// leaves. A test registers callbacks under plug-in ids, installs a plan that names ids, then
// activates or fires a VBlank, a PCM block or a guest function entry. The results are read from
// the log in g_calls, state(), the hook counters and the launch timing records. A registered
// plug-in takes part once the plan lists it; session resets and the game's netplay hooks take part
// without a plan. The fixture empties the log before each test, so the expected lists are exact.
constexpr u32 kFunction = 0x80040000u;
// Put into register 31, the MIPS return address, so that a skipped function can be seen to return:
// pc ends up with this value.
constexpr u32 kReturnAddress = 0x80012344u;
constexpr int kRa = 31;

std::vector<std::string> g_calls;
int scene_predicate() { return 1; }
void session_reset() { g_calls.push_back("session reset"); }
void entry_hook(CPUState *, u32) { g_calls.push_back("entry hook"); }
void netplay_entry(CPUState *, u32) { g_calls.push_back("netplay entry"); }
// The nonzero answer asks for the guest function to be skipped; the offline probe test then sees
// psx_mod_function_entry return 1.
s32 netplay_filter(CPUState *, u32)
{
    g_calls.push_back("netplay filter");
    return 1;
}
void instruction_hook(CPUState *, u32) {}
void guest_function(CPUState *, u32) {}
int override_call(CPUState *) { return 1; }
int replacement(CPUState *, u32) { return 1; }
int package_wrapper(CPUState *, FuncOverrideFn, void *) { return 1; }

// Gives the argument texts of one wrapped function's recorded calls, in the order of the calls; an
// empty list means that it was not called.
std::vector<std::string> recorded(const char *name)
{
    std::vector<std::string> args;
    for (const StandinCall &call : standin_calls_named(name))
        args.push_back(call.args);
    return args;
}

class Activation : public ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        // The log is a process-wide variable, so entries of the test before would otherwise count
        // in this one.
        g_calls.clear();
    }

    // What an earlier session's plug-ins could have left behind.
    void leave_earlier_session()
    {
        // A failed ASSERT leaves this helper but not the test that called it, so the later checks
        // would still run, on a half-made session.
        ASSERT_EQ(psx_mod_register_session_reset_plugin("earlier", session_reset), 1);
        ASSERT_EQ(psx_mod_set_main_ram_8mb(1), 1);
        psx_host_set_hud_draw_cb([](int, int, void *) { g_calls.push_back("hud"); }, nullptr);
        gpu_ws_set_native_scene_predicate(scene_predicate);
        // This replacement and the override below share one address, but they are counted apart:
        // the checks look for each of them separately.
        ASSERT_EQ(psx_mod_set_function_replacement(kFunction, replacement), 1);
        ASSERT_EQ(func_override_add_package_scoped("earlier:f", kFunction, override_call, nullptr, 0, 0,
                                                   package_wrapper, &g_calls),
                  FUNC_OVERRIDE_OK);
        ASSERT_EQ(psx_mod_register_function_override("earlier:g", kFunction + 8, override_call, nullptr, 0, 0), 1);
        // Registering appends, so back() is the record just made. It is marked armed by hand,
        // because no activation ran to arm it.
        function_override_plugins().back().armed = true;
        g_disc_request_provider = [](int *) { return 1; };
        // Activation drops this extent for a valid plan and keeps it otherwise, so each test
        // checks it for itself and not through the shared helper below.
        state().disc_extents.push_back({100, 2, nullptr});
        state().extent_base_lba = 100;
    }

    void expect_earlier_session_taken_back()
    {
        EXPECT_EQ(g_calls, std::vector<std::string>{"session reset"});
        // A callback still installed would add its own entry to the log here.
        psx_host_hud_draw(640, 480);
        EXPECT_EQ(g_calls, std::vector<std::string>{"session reset"}) << "no HUD callback is left to draw";
        EXPECT_EQ(recorded("psx_projection_reset_session").size(), 1u);
        EXPECT_EQ(recorded("gpu_hd_textures_shutdown").size(), 1u);
        // A size request takes effect when it is applied, so whether it was withdrawn shows only
        // after this call.
        psx_ram_apply_size_request();
        EXPECT_EQ(g_psx_ram_size, 0x200000u) << "the 8 MB request is withdrawn";
        EXPECT_EQ(ws_native_scene_now(), 0) << "the native-scene predicate is gone";
        CPUState cpu = {};
        EXPECT_EQ(psx_mod_try_function_replacement(&cpu, kFunction), 0);
        EXPECT_EQ(func_override_count(), 0);
        // back() is still the earlier:g record as long as the test registers no override after
        // leave_earlier_session().
        EXPECT_FALSE(function_override_plugins().back().armed);
        EXPECT_EQ(g_disc_request_provider, nullptr);
    }
};

TEST_F(Activation, WithoutAPlanEveryResetStillRunsAndNothingIsArmed)
{
    for (const bool initialized : {false, true}) {
        SCOPED_TRACE(initialized ? "initialised, plan not ok" : "not initialised");
        // Both rounds run in one process: the second must not find the registrations and the
        // timing record of the first.
        clear_everything();
        g_calls.clear();
        leave_earlier_session();
        // The activation callback is the session reset function itself: if it ran, the log would
        // hold the entry twice and the helper's check would fail.
        ASSERT_EQ(psx_mod_register_activation_plugin("zeta", session_reset), 1);
        ASSERT_EQ(psx_mod_register_function_entry_plugin("zeta", kFunction, entry_hook), 1);
        ASSERT_EQ(psx_mod_register_instruction_plugin("zeta", 0x80041000u, 0, instruction_hook), 1);
        ASSERT_EQ(psx_mod_register_guest_function_plugin("zeta", 0x8F000000u, guest_function), 1);
        ASSERT_EQ(psx_game_register_netplay_function_entry(kFunction, netplay_entry), 1);
        install_plan({plugin("zeta")});
        state().initialized = initialized;
        state().plan.ok = false;

        mod_runtime_activate_plugins();
        expect_earlier_session_taken_back();
        EXPECT_EQ(g_psx_mod_function_entry_hooks, 1) << "the game's netplay hook still counts";
        EXPECT_EQ(g_psx_mod_instruction_hooks, 0);
        EXPECT_EQ(g_psx_mod_guest_functions, 0);
        EXPECT_EQ(state().disc_extents.size(), 1u) << "the disc tables belong to a valid plan";
        EXPECT_EQ(mod_runtime_activation_error(), "");
        // Room for more than the one record expected, so the returned count would show an extra
        // one.
        HostLaunchTimingRecord records[4];
        ASSERT_EQ(host_launch_timing_snapshot(records, 4, nullptr, nullptr), 1u);
        EXPECT_EQ(records[0].stage, static_cast<u32>(HostLaunchStage::plugin_activation));
        // Having no plan to run counts as a success.
        EXPECT_EQ(records[0].ok, 1u);
    }
}

const ModResolution::Plugin *g_active_plugin = nullptr;
// Starts as a made-up non-null pointer that is never dereferenced: the null expected later then
// proves that the callback ran and saw no CPU.
CPUState *g_active_cpu = reinterpret_cast<CPUState *>(1);
bool g_activation_open = false;
// -1 is neither answer of the selector call, so a value that was not written can be told from a
// refusal.
int g_selector_stored = -1;
// Copies the context while the callback runs, since the runtime has taken it back by the time the
// test can look.
void activate_first()
{
    g_calls.push_back("activate first");
    g_active_plugin = state().current_plugin;
    g_active_cpu = state().current_cpu;
    g_activation_open = state().activation_open;
    g_selector_stored = psx_mod_set_immediate_selector(5, 2);
    // Added from inside a callback, this extent survives only if the earlier ones are dropped
    // before the callbacks run.
    state().disc_extents.push_back({200, 1, nullptr});
}
void activate_second() { g_calls.push_back("activate second"); }
void throwing_activation() { throw std::runtime_error("no room"); }

TEST_F(Activation, APlanRunsActivationInPlanOrderThenArmsItsHooks)
{
    leave_earlier_session();
    g_calls.clear();
    const ZIDOviImmediateSite site{0x80030000u, 0x24020005u, 5, 2, {7, 9}};
    ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
    // Registered as second, first, broken, while the plan lists broken, first, second: the
    // expected log shows which of the two orders counts.
    ASSERT_EQ(psx_mod_register_activation_plugin("second", activate_second), 1);
    ASSERT_EQ(psx_mod_register_activation_plugin("first", activate_first), 1);
    ASSERT_EQ(psx_mod_register_activation_plugin("broken", throwing_activation), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("first", kFunction, entry_hook), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("second", kFunction, entry_hook), 1);
    ASSERT_EQ(psx_mod_register_instruction_plugin("second", 0x80041000u, 0, instruction_hook), 1);
    ASSERT_EQ(psx_mod_register_guest_function_plugin("first", 0x8F000000u, guest_function), 1);
    ASSERT_EQ(psx_mod_register_guest_function_plugin("second", 0x8F000010u, guest_function), 1);
    ASSERT_EQ(psx_game_register_netplay_function_entry(kFunction, netplay_entry), 1);
    // Each plug-in has its own package and feature, by which the timing records are told apart
    // below. The one that throws stands first, so the two after it show that activation goes on.
    install_plan({plugin("broken", "p0", "f0"), plugin("first", "p1", "f1"), plugin("second", "p2", "f2")});

    ::testing::internal::CaptureStderr();
    mod_runtime_activate_plugins();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(g_calls, (std::vector<std::string>{"session reset", "activate first", "activate second"}));
    EXPECT_EQ(err, "quillfern: mod plug-in broken threw an exception, ignored: no room\n");
    EXPECT_EQ(g_active_plugin, &state().plan.plugins[1]);
    EXPECT_EQ(g_active_cpu, nullptr);
    EXPECT_TRUE(g_activation_open);
    EXPECT_FALSE(state().activation_open);
    EXPECT_EQ(state().current_plugin, nullptr);
    EXPECT_EQ(g_selector_stored, 1) << "the immediate selectors take choices only while plug-ins activate";
    EXPECT_EQ(psx_mod_set_immediate_selector(5, 1), 0);
    EXPECT_EQ(state().disc_extents.size(), 1u) << "the earlier session's extent went, the new one stays";
    EXPECT_EQ(state().disc_extents[0].first_lba, 200u);
    // Two hooks of the plan and the game's netplay hook.
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 3);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 1);
    EXPECT_EQ(g_psx_mod_guest_functions, 2);
    const std::vector<ActiveFunctionEntryHook> &hooks = active_function_entry_hooks();
    ASSERT_EQ(hooks.size(), 2u);
    // Hooks keep the physical address: 0x80040000 without its top three bits is 0x00040000.
    EXPECT_EQ(hooks[0].address, 0x00040000u);
    // A hook points into the plan's plug-in vector, so that vector must not be moved or resized
    // while hooks are armed. Hooks at one address stand in plan order.
    EXPECT_EQ(hooks[0].plugin, &state().plan.plugins[1]);
    EXPECT_EQ(hooks[1].plugin, &state().plan.plugins[2]);

    HostLaunchTimingRecord records[8];
    // Three callbacks and the activation that encloses them. The enclosing record comes last, and
    // its scope id is the parent id of the callback checked below.
    ASSERT_EQ(host_launch_timing_snapshot(records, 8, nullptr, nullptr), 4u);
    EXPECT_STREQ(records[0].package, "p0");
    EXPECT_EQ(records[0].ok, 0u) << "the callback that threw";
    EXPECT_STREQ(records[1].package, "p1");
    EXPECT_STREQ(records[2].feature, "f2");
    EXPECT_EQ(records[2].ok, 1u);
    EXPECT_EQ(records[3].stage, static_cast<u32>(HostLaunchStage::plugin_activation));
    EXPECT_EQ(records[1].parent_id, records[3].scope_id);
    // Withdraws the site list, whose one entry is a local of this test.
    psx_mod_immediate_set_sites(nullptr, 0);
}

// ---- Function overrides ----

TEST_F(Activation, OverrideRegistrationRefusesBadArgumentsAndRepeatedNamesAtOneAddress)
{
    const u32 guards[4] = {1, 2, 3, 4};
    // stored is the expected answer of the registration: 1 for kept, 0 for refused.
    struct Case {
        const char *what;
        const char *name;
        u32 address;
        PsxModOverrideCallback callback;
        const u32 *guard_words;
        u32 guard_count;
        s32 cycles;
        int stored;
    };
    // The rows depend on their order: the first stores ovr:f at kFunction, so the same pair is
    // refused near the end, while the same name 16 bytes further on is a new record. Up to four
    // guard words are taken, -1 cycles is accepted and -2 is not, and 0x80000000 is refused
    // because its physical address is 0.
    for (const Case &c : {Case{"plain", "ovr:f", kFunction, override_call, guards, 4, -1, 1},
                          Case{"bare id", "ovr", kFunction + 4, override_call, nullptr, 0, 10, 1},
                          Case{"null name", nullptr, kFunction, override_call, nullptr, 0, 0, 0},
                          Case{"empty name", "", kFunction, override_call, nullptr, 0, 0, 0},
                          Case{"physical 0", "ovr:z", 0x80000000u, override_call, nullptr, 0, 0, 0},
                          Case{"unaligned", "ovr:u", kFunction + 2, override_call, nullptr, 0, 0, 0},
                          Case{"no callback", "ovr:n", kFunction, nullptr, nullptr, 0, 0, 0},
                          Case{"five guards", "ovr:g", kFunction, override_call, guards, 5, 0, 0},
                          Case{"guards missing", "ovr:m", kFunction, override_call, nullptr, 1, 0, 0},
                          Case{"cycles", "ovr:c", kFunction, override_call, nullptr, 0, -2, 0},
                          Case{"no id", ":f", kFunction, override_call, nullptr, 0, 0, 0},
                          Case{"colon last", "ovr:", kFunction, override_call, nullptr, 0, 0, 0},
                          Case{"same name, same address", "ovr:f", kFunction, override_call, nullptr, 0, 0, 0},
                          Case{"same name, other address", "ovr:f", kFunction + 16, override_call, nullptr, 0, 0, 1}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(psx_mod_register_function_override(c.name, c.address, c.callback, c.guard_words, c.guard_count,
                                                     c.cycles),
                  c.stored);
    }
    const std::vector<FunctionOverridePlugin> &overrides = function_override_plugins();
    ASSERT_EQ(overrides.size(), 3u);
    // The id is the part of the name before the colon; a name without a colon, as in the second
    // record, is the id as a whole.
    EXPECT_EQ(overrides[0].plugin_id, "ovr");
    EXPECT_EQ(overrides[0].guard_words[3], 4u);
    EXPECT_EQ(overrides[1].plugin_id, "ovr");
    EXPECT_TRUE(mod_plugin_registered("ovr")) << "the registry knows the id as an override plug-in";

    // Both records of the one name arm, at their two addresses.
    install_plan({plugin("ovr")});
    mod_runtime_activate_plugins();
    // ovr:f twice and the bare ovr; the guard words of the first do not keep it from arming.
    EXPECT_EQ(func_override_count(), 3);
    EXPECT_TRUE(overrides[0].armed && overrides[1].armed && overrides[2].armed);
    EXPECT_EQ(mod_runtime_activation_error(), "");
}

const ModResolution::Plugin *g_override_plugin = nullptr;
CPUState *g_override_cpu = nullptr;
// The answer is 7 and not 1: the test asks only for a nonzero result, which says that the override
// performed the function.
int recording_override(CPUState *)
{
    g_override_plugin = state().current_plugin;
    g_override_cpu = state().current_cpu;
    return 7;
}

TEST_F(Activation, AnArmedOverrideRunsWithItsPlugInsContext)
{
    ASSERT_EQ(psx_mod_register_function_override("ovr:f", kFunction, recording_override, nullptr, 0, 0), 1);
    ASSERT_EQ(psx_mod_register_function_override("unused:f", kFunction + 4, recording_override, nullptr, 0, 0), 1);
    // other stands first and has no override, so a context taken from the first plan entry would
    // show as wrong.
    install_plan({plugin("other"), plugin("ovr")});
    mod_runtime_activate_plugins();
    EXPECT_EQ(func_override_count(), 1) << "only overrides of plan plug-ins arm";
    ASSERT_EQ(g_psx_func_override_hook, &func_override_hook);
    CPUState cpu = {};
    cpu.gpr[kRa] = kReturnAddress;
    // The hook is called with the physical address, here 0x00040000.
    EXPECT_NE(func_override_hook(&cpu, kFunction & 0x1FFFFFFFu), 0);
    EXPECT_EQ(g_override_plugin, &state().plan.plugins[1]);
    EXPECT_EQ(g_override_cpu, &cpu);
    EXPECT_EQ(state().current_plugin, nullptr);
}

TEST_F(Activation, TwoOverridesAtOneAddressFailActivationAndArmNothing)
{
    ASSERT_EQ(psx_mod_register_activation_plugin("ovr", activate_second), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("ovr", kFunction + 32, entry_hook), 1);
    ASSERT_EQ(psx_mod_register_function_override("ovr:a", kFunction, override_call, nullptr, 0, 0), 1);
    // 0xA0040000 is the uncached mirror of 0x80040000, so both overrides mean physical 0x00040000.
    // Registration keeps them, since their names differ; the clash comes out when the second is
    // armed.
    ASSERT_EQ(psx_mod_register_function_override("ovr:b", kFunction | 0x20000000u, override_call, nullptr, 0, 0), 1);
    install_plan({plugin("ovr")});
    mod_runtime_activate_plugins();

    const std::string message = "Cannot arm function override ovr:b (registration error 3)";
    EXPECT_EQ(mod_runtime_activation_error(), message);
    EXPECT_EQ(state().error, message);
    EXPECT_FALSE(state().plan.ok);
    // ovr:a was armed before ovr:b failed and is taken back, so a failed activation does not leave
    // part of the overrides in place.
    EXPECT_EQ(func_override_count(), 0);
    EXPECT_FALSE(function_override_plugins()[0].armed);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    // Overrides are armed before the callbacks run, so a plug-in's start-up code does not see a
    // session that failed this way.
    EXPECT_TRUE(g_calls.empty()) << "no activation callback ran";
    HostLaunchTimingRecord record;
    ASSERT_EQ(host_launch_timing_snapshot(&record, 1, nullptr, nullptr), 1u);
    EXPECT_EQ(record.ok, 0u);

    // Under an own-view plan an override cannot arm at all (code 2); the next activation
    // forgets the earlier message first.
    function_override_plugins().pop_back();
    // The failed activation cleared plan.ok, so a new plan is installed before each further try.
    install_plan({plugin("ovr")});
    state().own_view_plan = true;
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), "Cannot arm function override ovr:a (registration error 2)");
    state().own_view_plan = false;
    install_plan({plugin("ovr")});
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), "");
    EXPECT_EQ(func_override_count(), 1);
}

// ---- The game's netplay hooks ----

TEST_F(Activation, AnIdenticalNetplayHookIsKeptOnce)
{
    EXPECT_EQ(psx_game_register_netplay_function_entry(kFunction, netplay_entry), 1);
    // The same physical address and callback as the line before: the answer is 1, but no second
    // hook is added.
    EXPECT_EQ(psx_game_register_netplay_function_entry(kFunction | 0x20000000u, netplay_entry), 1);
    EXPECT_EQ(psx_game_register_netplay_function_filter(kFunction, netplay_filter), 1);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80030000u, netplay_entry), 1);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0, netplay_entry), 0);
    EXPECT_EQ(psx_game_register_netplay_function_filter(kFunction, nullptr), 0);
    const std::vector<ActiveFunctionEntryHook> &hooks = game_netplay_entry_hooks();
    ASSERT_EQ(hooks.size(), 3u);
    // The list is in address order, so the hook registered last comes first. Entry and filter at
    // one address are separate hooks.
    EXPECT_EQ(hooks[0].address, 0x00030000u);
    EXPECT_EQ(hooks[1].entry, netplay_entry);
    EXPECT_EQ(hooks[2].filter, netplay_filter);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 3);
}

// The probe is read once per process: each case runs in a fresh child process.
int run_netplay_hooks_in_child(const char *probe)
{
    if (probe)
        setenv("PSX_GAME_FILTER_OFFLINE_PROBE", probe, 1);
    else
        unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    game_netplay_entry_hooks().clear();
    psx_game_register_netplay_function_entry(kFunction, netplay_entry);
    psx_game_register_netplay_function_filter(kFunction, netplay_filter);
    CPUState cpu = {};
    cpu.gpr[kRa] = kReturnAddress;
    const int skipped = psx_mod_function_entry(&cpu, kFunction);
    const bool ran = g_calls == std::vector<std::string>{"netplay entry", "netplay filter"};
    // Skipping a function means returning to its caller at once: pc moves from 0 to the value in
    // register 31. _Exit leaves without running destructors or exit handlers.
    if (skipped == 1 && ran && cpu.pc == kReturnAddress)
        std::_Exit(10);
    if (skipped == 0 && g_calls.empty() && cpu.pc == 0)
        std::_Exit(20);
    std::_Exit(30);
}

TEST_F(Activation, TheOfflineProbeRunsNetplayHooksOutsideNetplayOnlyWhenItIsExactlyOne)
{
    // In this style gtest starts the test program anew for each child, so a probe value already
    // read in the parent is not inherited, as it would be after a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_netplay_hooks_in_child("1"), ::testing::ExitedWithCode(10), "");
    // This text shows that the whole value is compared and not just its first character.
    EXPECT_EXIT(run_netplay_hooks_in_child("10"), ::testing::ExitedWithCode(20), "");
    EXPECT_EXIT(run_netplay_hooks_in_child("true"), ::testing::ExitedWithCode(20), "");
    EXPECT_EXIT(run_netplay_hooks_in_child(nullptr), ::testing::ExitedWithCode(20), "");
}

// ---- VBlank and PCM ----

void vblank_first()
{
    g_calls.push_back("vblank first");
    g_active_plugin = state().current_plugin;
}
void vblank_second() { g_calls.push_back("vblank second"); }
// count is in stereo frames of two samples. Integer division rounds toward zero, so 7 becomes 3.
void pcm_halve(s16 *frames, u32 count)
{
    for (u32 i = 0; i < count * 2; ++i)
        frames[i] = static_cast<s16>(frames[i] / 2);
}
void pcm_add_one(s16 *frames, u32 count)
{
    for (u32 i = 0; i < count * 2; ++i)
        frames[i] = static_cast<s16>(frames[i] + 1);
}

TEST_F(Activation, VBlankPlugInsRunInPlanOrderOnlyForAValidPlanOfThisMachinesView)
{
    // Registration and plan both put zz before aa, so an order by id would swap the two log
    // entries.
    ASSERT_EQ(psx_mod_register_vblank_plugin("zz", vblank_first), 1);
    ASSERT_EQ(psx_mod_register_vblank_plugin("aa", vblank_second), 1);
    install_plan({plugin("zz"), plugin("aa")});
    // The counter is process-wide, so the test compares with its value at the start.
    const u64 vblanks = g_mod_vblanks;
    mod_runtime_on_vblank();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"vblank first", "vblank second"}));
    EXPECT_EQ(g_active_plugin, &state().plan.plugins[0]);
    EXPECT_EQ(state().current_plugin, nullptr);

    g_calls.clear();
    // One condition is broken at a time, and put back before the next, so each of the three is
    // shown to stop the callbacks by itself.
    state().own_view_plan = true;
    mod_runtime_on_vblank();
    state().own_view_plan = false;
    state().plan.ok = false;
    mod_runtime_on_vblank();
    state().plan.ok = true;
    state().initialized = false;
    mod_runtime_on_vblank();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_mod_vblanks, vblanks + 4) << "every VBlank is counted";
}

TEST_F(Activation, PcmPlugInsChangeTheMixedBlockInPlanOrder)
{
    ASSERT_EQ(psx_mod_register_pcm_plugin("add", pcm_add_one), 1);
    ASSERT_EQ(psx_mod_register_pcm_plugin("halve", pcm_halve), 1);
    // The plan order is the reverse of the registration. 100 becomes 50 and then 51; the other way
    // round it would be 101 / 2 = 50, and the last sample would end as 0 instead of 1.
    install_plan({plugin("halve"), plugin("add")});
    mod_runtime_activate_plugins();
    ASSERT_EQ(pcm_hooks().size(), 2u);
    s16 block[4] = {100, -100, 7, 0};
    mix_plugin_pcm(block, 2);
    EXPECT_EQ(block[0], 51);
    EXPECT_EQ(block[1], -49);
    EXPECT_EQ(block[2], 4);
    EXPECT_EQ(block[3], 1);
    // The PCM list is emptied together with the function entry hooks.
    clear_function_entry_hooks();
    EXPECT_TRUE(pcm_hooks().empty());
}

void throwing_vblank() { throw std::runtime_error("vblank broke"); }
void throwing_pcm(s16 *, u32) { throw std::runtime_error("pcm broke"); }
int throwing_override(CPUState *) { throw std::runtime_error("override broke"); }

TEST_F(Activation, CallbacksThatThrowAtVBlankPcmAndOverridesStopThere)
{
    ASSERT_EQ(psx_mod_register_vblank_plugin("thrower", throwing_vblank), 1);
    ASSERT_EQ(psx_mod_register_pcm_plugin("thrower", throwing_pcm), 1);
    ASSERT_EQ(psx_mod_register_function_override("thrower:f", kFunction, throwing_override, nullptr, 0, 0), 1);
    ASSERT_EQ(psx_mod_register_vblank_plugin("after", vblank_second), 1);
    ASSERT_EQ(psx_mod_register_pcm_plugin("after", pcm_add_one), 1);
    // after stands behind thrower in both lists, so its effect shows that an exception does not
    // cut a list short.
    install_plan({plugin("thrower"), plugin("after")});
    ::testing::internal::CaptureStderr();
    mod_runtime_activate_plugins();
    mod_runtime_on_vblank();
    s16 block[2] = {10, 20};
    mix_plugin_pcm(block, 1);
    CPUState cpu = {};
    const int handled = func_override_hook(&cpu, kFunction & 0x1FFFFFFFu);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(g_calls, std::vector<std::string>{"vblank second"});
    EXPECT_EQ(block[0], 11) << "the next PCM plug-in still mixes";
    EXPECT_EQ(handled, 0) << "an override that threw did not perform the function";
    // One line although three callbacks threw: the plug-in's first exception is reported and its
    // later ones are dropped silently.
    EXPECT_EQ(err, "quillfern: mod plug-in thrower threw an exception, ignored: vblank broke\n");
    // The context and the running-entry state are put back even though the calls ended by
    // exception.
    EXPECT_EQ(state().current_plugin, nullptr);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
}

} // namespace
