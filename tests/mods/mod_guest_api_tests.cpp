// The guest-facing mod API over a plan resolved from a mods folder the test writes: option values
// and live overrides, the running plug-in's resources, HD textures through the session's stand-in,
// the own-view rule for guest memory, the host-side setters and their lines, rumble, the
// guest-cycle-scale gate's reader and the vsync note.
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/mod_arena.h"
#include "core/timers.h"
#include "exec/fntrace.h"
#include "geometry/ws_gp0.h"
#include "gpu/gpu_widescreen.h"
#include "core/text_source_guard.h"
#include "host/host_settings.h"
#include "host/session_mods.h"
#include "host/video_settings.h"
#include "input/controller_rumble.h"
#include "mods/mod_api.h"
#include "tests/support/netplay_fake.h"
#include "texpacks/gpu_hd_textures.h"
#include "tests/mods/resolution_fixture.h"
#include "tests/mods/runtime_fixture.h"

namespace {

using namespace runtime_test;
namespace qt = QuillfernV4::testing;

// Keeps the two streams apart, so that a test can demand a line on stderr and silence on stdout
// from the same call.
struct Printed {
    std::string out;
    std::string err;
};

// Both captures run for the length of the call. GoogleTest allows only one open capture per
// stream, so the call must not capture stdout or stderr itself. The text of an expectation that
// fails inside the call lands in the captured output, though the failure still counts.
Printed printed_by(const std::function<void()> &call)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    call();
    Printed printed;
    printed.out = ::testing::internal::GetCapturedStdout();
    printed.err = ::testing::internal::GetCapturedStderr();
    return printed;
}

// The option callbacks are plain function pointers and cannot carry state, so they record here.
// Entries stand in call order and start with the callback's name, which lets one comparison check
// who was called, in what order and with what value.
std::vector<std::string> g_changes;
// What first_changed answers: 1 accepts the change, 0 refuses it. second_changed refuses whatever
// it gets, so with those two registered this value alone decides the outcome.
int g_first_answer = 0;
// The plug-in context seen from inside first_changed. It has to be sampled there, because the
// context is null again once the live change returns.
const ModResolution::Plugin *g_changed_plugin = nullptr;
int first_changed(const char *key, const char *value)
{
    g_changes.push_back(std::string("first ") + key + "=" + value);
    g_changed_plugin = state().current_plugin;
    return g_first_answer;
}
// Its fixed refusal shows two things: a change that first_changed accepts still stands, and this
// callback is asked even after the first one has answered.
int second_changed(const char *key, const char *value)
{
    g_changes.push_back(std::string("second ") + key + "=" + value);
    return 0;
}
int throwing_changed(const char *, const char *) { throw std::runtime_error("option broke"); }

// Fixture for calls made without a running guest. A test sets state().current_plugin by hand to
// play the plug-in whose callback is running, and clears it again, because the pointer often leads
// into the plan or to a local object.
class GuestApi : public ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        // The overrides and the recorder variables outlive a single test, so each test starts by
        // clearing them.
        reset_live_option_overrides();
        g_changes.clear();
        g_first_answer = 0;
        g_changed_plugin = nullptr;
        // The first argument says whether a netplay session runs, the second whether it is
        // re-simulating; the rumble test uses both.
        netplay_fake_set_session(0, 0);
    }

    void TearDown() override
    {
        // Undone in the reverse order of SetUp, with the base fixture torn down last.
        netplay_fake_set_session(0, 0);
        reset_live_option_overrides();
        ModRuntime::TearDown();
    }

    // Package "opts": feature "hud" with the integer option "scale" (default 12) and two plug-ins,
    // feature "other" with one; resolved and installed as plan installation leaves it.
    // hud_plugin_lines: extra lines of both plug-ins of "hud" (its netplay role).
    void install_options_plan(const std::string &hud_plugin_lines = "")
    {
        // The folder layout is installed/package/version/manifest.toml below the root that the
        // manager scans. Since "opts.first" is written before "opts.second", the callback order
        // can be checked against the manifest's.
        folder_.write("installed/opts/1.0.0/manifest.toml",
                      qt::manifest("opts", "1.0.0",
                                   qt::feature("hud") + qt::integer_option("hud", "scale", 0, 100, 12) +
                                       qt::plugin("hud", "opts.first", hud_plugin_lines) +
                                       qt::plugin("hud", "opts.second", hud_plugin_lines) +
                                       qt::feature("other") + qt::plugin("other", "opts.other")));
        // The ASSERT macros leave the function with a plain return, so this helper has to return
        // void.
        for (const char *id : {"opts.first", "opts.second", "opts.other"})
            ASSERT_TRUE(mod_register_activation_plugin(id, qt::plugin_activation));
        RuntimeMods &s = state();
        s.manager.set_root(folder_.root());
        std::string error;
        // The scan fills the manager from the folder and has to come before resolve, which picks
        // from what was found.
        ASSERT_TRUE(s.manager.scan(&error)) << error;
        s.plan = s.manager.resolve(qt::kGame, qt::kExe, qt::kDisc, false);
        ASSERT_TRUE(s.plan.ok) << ::testing::PrintToString(s.plan.errors);
        ASSERT_EQ(s.plan.plugins.size(), 3u);
        // Set last, once the plan is resolved and known to hold the two plug-ins of "hud" and the
        // one of "other".
        s.initialized = true;
    }

    // The pointer leads into the installed plan's own vector, so it holds only until that plan is
    // replaced. An id that is not in the plan gives null.
    const ModResolution::Plugin *plan_plugin(const std::string &id)
    {
        for (const ModResolution::Plugin &p : state().plan.plugins)
            if (p.id == id)
                return &p;
        return nullptr;
    }

    // Reads "scale" through a buffer of exactly the given size and folds answer and text into one
    // string. A refused read that leaves an empty string gives "(0:)"; any text left behind would
    // show between the colon and the bracket.
    std::string option(const char *feature = "hud", u32 size = 64)
    {
        // The fill of 'x' makes a buffer that the call did not touch visible. For size 0 one byte
        // is still allocated, so that the call gets a real pointer and is refused for the size,
        // not for a null buffer.
        std::vector<char> buffer(size ? size : 1, 'x');
        const int found = psx_mod_option_value("opts", feature, "scale", buffer.data(), size);
        return found ? std::string(buffer.data()) : "(0:" + std::string(size ? buffer.data() : "") + ")";
    }

    qt::ModsFolder folder_;
};

TEST_F(GuestApi, AnOptionValueNeedsRoomForItsTerminator)
{
    // Filled beforehand, so that the empty string expected below proves that a refused read also
    // clears the buffer.
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(psx_mod_option_value("opts", "hud", "scale", buffer, sizeof buffer), 0) << "no plan";
    EXPECT_STREQ(buffer, "");
    install_options_plan();
    // "12" takes two characters and a terminator: three bytes succeed, while two are refused
    // outright and do not yield a shortened "1".
    EXPECT_EQ(option("hud", 3), "12") << "length + 1 bytes";
    EXPECT_EQ(option("hud", 2), "(0:)") << "length bytes";
    EXPECT_EQ(option("hud", 0), "(0:)");
    EXPECT_EQ(psx_mod_option_value("opts", "hud", "scale", nullptr, 8), 0);
    EXPECT_EQ(psx_mod_option_value(nullptr, "hud", "scale", buffer, sizeof buffer), 0);
    // An option that nobody declared reads as an empty value, and an empty value is reported as
    // not found.
    EXPECT_EQ(psx_mod_option_value("opts", "hud", "absent", buffer, sizeof buffer), 0) << "an empty value";

    EXPECT_EQ(psx_mod_current_option_value("scale", buffer, sizeof buffer), 0) << "no plug-in runs";
    // This variant takes package and feature from the running plug-in. "opts.second" belongs to
    // "hud", so the bare key "scale" finds the default 12.
    state().current_plugin = plan_plugin("opts.second");
    EXPECT_EQ(psx_mod_current_option_value("scale", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "12");
    state().current_plugin = nullptr;
}

TEST_F(GuestApi, ALiveOverrideWinsUntilTheOverridesAreReset)
{
    install_options_plan();
    ASSERT_EQ(psx_mod_register_option_changed_plugin("opts.first", first_changed), 1);
    g_first_answer = 1;
    // A feature can change live once one of its plug-ins has an option-changed callback. "hud" has
    // one through "opts.first"; "other" has none.
    EXPECT_EQ(psx_mod_option_live_capable("opts", "hud"), 1);
    EXPECT_EQ(psx_mod_option_live_capable("opts", "other"), 0);
    EXPECT_EQ(psx_mod_set_option_live("opts", "hud", "scale", "40"), 1);
    EXPECT_EQ(option(), "40");
    // The override lies over the plan's value without replacing it, so dropping the override
    // brings the default 12 back.
    reset_live_option_overrides();
    EXPECT_EQ(option(), "12");
}

TEST_F(GuestApi, ARefusedLiveChangeLeavesTheOverridesExactlyAsTheyWere)
{
    install_options_plan();
    ASSERT_EQ(psx_mod_register_option_changed_plugin("opts.first", first_changed), 1);
    ASSERT_EQ(psx_mod_register_option_changed_plugin("opts.second", second_changed), 1);
    // Two overrides are planted directly: an older value of the key about to change, and a
    // neighbour. The first shows that a refusal restores the old value, the second that it touches
    // nothing else.
    live_option_values()[live_option_key("opts", "hud", "scale")] = "33";
    live_option_values()[live_option_key("opts", "hud", "other")] = "1";
    // A copy, not a reference; otherwise the comparison below would hold the map against itself.
    const std::map<std::string, std::string> before = live_option_values();
    EXPECT_EQ(psx_mod_set_option_live("opts", "hud", "scale", "55"), 0);
    EXPECT_EQ(live_option_values(), before) << "the older override of the key is back";
    // Both callbacks were asked: a refusal by the first does not end the round.
    EXPECT_EQ(g_changes, (std::vector<std::string>{"first scale=55", "second scale=55"}));

    // Now the key has no older override. The refusal must take the key out again, since an entry
    // left with "56" or with an empty value would hide the default.
    live_option_values().erase(live_option_key("opts", "hud", "scale"));
    const std::map<std::string, std::string> without = live_option_values();
    EXPECT_EQ(psx_mod_set_option_live("opts", "hud", "scale", "56"), 0);
    EXPECT_EQ(live_option_values(), without);

    // A callback that throws is a refusal too.
    ASSERT_EQ(psx_mod_register_option_changed_plugin("opts.second", throwing_changed), 1);
    ::testing::internal::CaptureStderr();
    // The exception must stop inside the API. What it prints on stderr is captured only to keep
    // the test's output quiet.
    EXPECT_EQ(psx_mod_set_option_live("opts", "hud", "scale", "57"), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(live_option_values(), without);
    // The context is cleared even though the callback left by an exception; a stale pointer would
    // let later calls act as that plug-in.
    EXPECT_EQ(state().current_plugin, nullptr);
}

TEST_F(GuestApi, AnAcceptedChangeCallsEveryPlugInOfTheFeatureWithItsContext)
{
    install_options_plan();
    ASSERT_EQ(psx_mod_register_option_changed_plugin("opts.first", first_changed), 1);
    ASSERT_EQ(psx_mod_register_option_changed_plugin("opts.second", second_changed), 1);
    // One acceptance is enough: second_changed still answers 0, yet the change returns 1 and the
    // value 7 stays.
    g_first_answer = 1;
    EXPECT_EQ(psx_mod_set_option_live("opts", "hud", "scale", "7"), 1);
    EXPECT_EQ(g_changes, (std::vector<std::string>{"first scale=7", "second scale=7"}));
    // While its callback ran, the context was the plan's own entry for "opts.first", compared by
    // address and not by id.
    EXPECT_EQ(g_changed_plugin, plan_plugin("opts.first"));
    EXPECT_EQ(state().current_plugin, nullptr);
    EXPECT_EQ(option(), "7");
    EXPECT_EQ(psx_mod_set_option_live("opts", "other", "scale", "7"), 0) << "no plug-in of it takes changes";
    EXPECT_EQ(psx_mod_set_option_live("opts", "hud", nullptr, "7"), 0);
    // "hud" was installed without a netplay role here, so it does not count as host-only.
    EXPECT_EQ(psx_mod_option_live_host_only("opts", "hud"), 0);
}

TEST_F(GuestApi, DuringNetplayAFeatureThatIsNotHostOnlyGivesMinusOneBeforeAnyOtherCheck)
{
    netplay_fake_set_session(1, 0);
    // With no plan there is no feature to look up, and still the answer is -1 and not 0. That
    // fixes the order: the netplay check comes before the checks of plan, key and callbacks.
    EXPECT_EQ(psx_mod_set_option_live("opts", "hud", "scale", "7"), -1) << "no plan installed, yet -1";
    // Both plug-ins of "hud" get the line, so the whole feature is host-only and its options may
    // change during the session.
    install_options_plan("netplay = \"host_only\"\n");
    ASSERT_EQ(psx_mod_register_option_changed_plugin("opts.first", first_changed), 1);
    g_first_answer = 1;
    EXPECT_EQ(psx_mod_set_option_live("opts", "other", "scale", "7"), -1) << "not host-only";
    EXPECT_EQ(psx_mod_set_option_live("opts", "hud", "scale", "7"), 1);
}

// ---- Resources and HD textures ----

class RunningPlugin : public GuestApi {
protected:
    // Builds a resource list in which a careless lookup finds the wrong entry first. The two
    // plug-ins share package "pack" but belong to different features, "hd" and "else".
    void SetUp() override
    {
        GuestApi::SetUp();
        install_plan({plugin("tex", "pack", "hd"), plugin("other", "pack", "else")});
        // Same id as the loaded entry but without bytes. It stands before that entry, so a lookup
        // has to pass over it to find the data.
        ModResolution::Resource empty;
        empty.package = "pack";
        empty.feature = "hd";
        empty.id = "bytes";
        ModResolution::Resource loaded = empty;
        loaded.bytes = std::make_shared<const std::vector<u8>>(std::vector<u8>{1, 2, 3});
        ModResolution::Resource folder = empty;
        folder.id = "folder";
        folder.path = "/packs/hd";
        // Same id "folder" under the other feature, and first in the list: matching on the id
        // alone would hand plug-in "tex" the path /packs/else.
        ModResolution::Resource foreign = folder;
        foreign.feature = "else";
        foreign.path = "/packs/else";
        state().plan.resources = {foreign, empty, loaded, folder};
    }

    // Relies on the order given to install_plan: "tex" is entry 0, and any other id selects entry
    // 1.
    void run_as(const char *id) { state().current_plugin = &state().plan.plugins[std::string(id) == "tex" ? 0 : 1]; }
};

TEST_F(RunningPlugin, ResourcesAreTheRunningPlugInsOwn)
{
    // A made-up pointer and a length of 99, so that the null and 0 below show that a failed lookup
    // resets both outputs. The pointer is never read through.
    const u8 *bytes = reinterpret_cast<const u8 *>(1);
    u32 length = 99;
    EXPECT_EQ(psx_mod_current_resource_bytes("bytes", &bytes, &length), 0) << "outside a callback";
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    run_as("tex");
    ASSERT_EQ(psx_mod_current_resource_bytes("bytes", &bytes, &length), 1) << "the entry with bytes";
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(bytes[2], 3);
    char path[16] = "x";
    EXPECT_EQ(psx_mod_current_resource_path("folder", path, sizeof path), 1);
    EXPECT_STREQ(path, "/packs/hd");
    // "/packs/hd" is nine characters long and needs ten bytes with its terminator. At nine the
    // call refuses and empties the buffer, which still held the path from the call before.
    EXPECT_EQ(psx_mod_current_resource_path("folder", path, 9), 0);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(psx_mod_current_resource_path("", path, sizeof path), 0);
    run_as("other");
    // The same id now gives the other feature's folder: only the running plug-in has changed.
    EXPECT_EQ(psx_mod_current_resource_path("folder", path, sizeof path), 1);
    EXPECT_STREQ(path, "/packs/else");
    state().current_plugin = nullptr;
}

TEST_F(RunningPlugin, HdTexturePackFromTheRunningPlugInsFolder)
{
    Printed printed = printed_by([] { EXPECT_EQ(psx_mod_set_hd_texture_pack("folder", 1, 0), 0); });
    EXPECT_EQ(printed.err, "quillfern: HD textures require a selected pack folder\n") << "no plug-in runs";
    run_as("tex");
    // The id exists for this plug-in, but neither of its entries has a path, so it is refused with
    // the same line as a missing plug-in.
    printed = printed_by([] { EXPECT_EQ(psx_mod_set_hd_texture_pack("bytes", 1, 0), 0); });
    EXPECT_EQ(printed.err, "quillfern: HD textures require a selected pack folder\n") << "a resource without a path";
    EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0) << "no session";

    standin_answer_set("gpu_hd_textures_configure", "Hashes.ini is missing");
    printed = printed_by([] { EXPECT_EQ(psx_mod_set_hd_texture_pack("folder", 1, 1), 0); });
    EXPECT_EQ(printed.err, "quillfern: HD textures: Hashes.ini is missing\n");
    standin_calls_reset();

    printed = printed_by([] { EXPECT_EQ(psx_mod_set_hd_texture_pack("folder", 1, 0), 1); });
    EXPECT_EQ(printed.out, "quillfern: HD textures: /packs/hd (replacements on, dumping off)\n");
    EXPECT_EQ(standin_calls_named("gpu_hd_textures_configure").back().args, "/packs/hd, 1, 0");
    EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 1);
    EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 1);
    // Ends the session that the accepted pack opened; the reload that worked one line earlier must
    // now be refused with a reason.
    gpu_hd_textures_shutdown();
    printed = printed_by([] { EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0); });
    EXPECT_EQ(printed.err, "quillfern: HD textures: No texture-pack session is active.\n");
    state().current_plugin = nullptr;
}

// ---- Guest memory under an own-view plan ----

u32 g_read_in_hook = 0;
u32 g_io_read_in_hook = 0;
// Starts at 1, because the refusal expected in the hook is 0 and must be told apart from a hook
// that never ran.
u32 g_alloc_in_hook = 1;
// Tries each kind of access from inside the hook and leaves the results in the globals above. The
// write of 0xBAD comes last, and the test then looks at the memory without going through the mod
// API.
void host_output_hook(CPUState *, u32)
{
    g_read_in_hook = psx_mod_read_word(0x80060000u);
    g_io_read_in_hook = psx_mod_read_word(0x1F801124u); // root counter 2's mode: a read clears flags
    g_alloc_in_hook = psx_mod_alloc_guest_memory(16, 4);
    psx_mod_write_word(0x80060000u, 0xBADu);
}

TEST_F(GuestApi, UnderAnOwnViewPlanAHostOutputPlugInChangesNothing)
{
    CPUState cpu;
    boot_memory(cpu);
    psx_write_word(0x80060000u, 0x12345678u);
    ModResolution::Plugin output = plugin("output");
    // Marks the plug-in as one that serves only the host's output. Together with own_view_plan
    // this is what makes its writes disappear.
    output.host_output = true;
    install_plan({output, plugin("ordinary")});
    state().own_view_plan = true;

    // From a callback of the host-output plug-in outside a hook: writes dropped, reads ordinary.
    state().current_plugin = &state().plan.plugins[0];
    // Every width of write, and the code write too, must be dropped without a trace; the read that
    // follows still sees the original word.
    psx_mod_write_word(0x80060000u, 1);
    psx_mod_write_half(0x80060000u, 1);
    psx_mod_write_byte(0x80060000u, 1);
    psx_mod_write_code_word(0x80060000u, 1);
    EXPECT_EQ(psx_mod_read_word(0x80060000u), 0x12345678u);
    state().current_plugin = &state().plan.plugins[1];
    // Memory is little-endian, so offset 3 is the top byte: 0x12345678 becomes 0xAB345678, and the
    // halfword at offset 2 reads 0xAB34.
    psx_mod_write_byte(0x80060003u, 0xAB);
    EXPECT_EQ(psx_mod_read_word(0x80060000u), 0xAB345678u) << "an ordinary plug-in writes";
    EXPECT_EQ(psx_mod_read_half(0x80060002u), 0xAB34u);
    state().current_plugin = nullptr;

    // Inside a host-output hook: peeks, no device read, no allocation, no write.
    timers_init();
    // Sets the target to 10 and lets 0x10000 cycles pass, so the counter has gone by its target
    // and mode bit 11 is up. The hook's read of the mode register would clear that bit if it
    // reached the device.
    timers_write(0x1F801128u, 10);
    timers_write(0x1F801124u, 0);
    timers_advance(0x10000);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("output", 0x80040000u, host_output_hook), 1);
    mod_runtime_activate_plugins();
    // The flag has to be true at the moment the hook runs, so it is set once more between
    // activation and the call.
    state().own_view_plan = true;
    psx_mod_function_entry(&cpu, 0x80040000u);
    EXPECT_EQ(g_read_in_hook, 0xAB345678u);
    // A device register reads as 0 here, where a RAM address gives its real contents.
    EXPECT_EQ(g_io_read_in_hook, 0u);
    EXPECT_EQ(g_alloc_in_hook, 0u);
    EXPECT_EQ(psx_read_word(0x80060000u), 0xAB345678u);
    // This read clears the flag itself, so it can only be made once and only after the hook.
    EXPECT_NE(timers_read(0x1F801124u) & (1u << 11), 0u) << "the counter's reached-target flag is still up";
}

TEST_F(GuestApi, ACodeWriteMarksItsPageAsChangedCode)
{
    CPUState cpu;
    boot_memory(cpu);
    dirty_ram_clear_image_baseline();
    // The neighbouring page is compared with its own earlier state, so the test does not depend on
    // how boot_memory left it.
    const int other_page = dirty_ram_is_dirty(0x00053000u);
    // 0xA0052004 is the uncached mirror of 0x80052004. The word must show up at the cached
    // address, and the mark must land on the physical page at 0x00052000.
    psx_mod_write_code_word(0xA0052004u, 0x24020007u);
    EXPECT_EQ(psx_read_word(0x80052004u), 0x24020007u);
    EXPECT_TRUE(dirty_ram_is_dirty(0x00052000u));
    EXPECT_EQ(dirty_ram_is_dirty(0x00053000u), other_page);
}

TEST_F(GuestApi, TheGateReadsLittleEndianRamAtTheAddressFoldedIntoRam)
{
    CPUState cpu;
    boot_memory(cpu);
    // Lies in memory as the bytes 11, 22, 33, 44 from 0x1000 upward. Two bytes from the start give
    // 0x2211, and one byte at offset 1 gives 0x22.
    psx_write_word(0x80001000u, 0x44332211u);
    EXPECT_EQ(gcs_gate_read_ram(0x80001000u, 2), 0x2211u);
    // 0x00201002 lies 2 MiB above 0x00001002, so the read takes the bytes 33 and 44 and gives
    // 0x4433.
    EXPECT_EQ(gcs_gate_read_ram(0x00201002u, 2), 0x4433u) << "a mirror above 2 MiB folds back";
    EXPECT_EQ(gcs_gate_read_ram(0x80001001u, 1), 0x22u);
    EXPECT_EQ(gcs_gate_read_ram(0x80001000u, 4), 0x44332211u);
    EXPECT_EQ(gcs_gate_read_ram(0x80001000u, 0), 0u);
}

// ---- Host-side setters ----

TEST_F(GuestApi, HostSettersAcceptOrRefuseWithTheirLines)
{
    // The settings are globals, and the checks after the table read their final values, so nothing
    // may be left over from elsewhere.
    session_mods_state_reset();
    struct Case {
        const char *what;
        std::function<int()> call;
        int result;
        const char *out;
        const char *err;
    };
    // The order matters, because the cases share the same globals. Limits are tried from both
    // sides, such as budget 256 and 257 or divisor 1024 and 1025. Several refusals follow an
    // accepted call, so the final checks also prove that a refusal leaves the earlier setting
    // alone: the empty and null bezel paths do not disturb art/frame.png.
    const std::vector<Case> cases = {
        {"disc speed 0, 0", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
         "quillfern: mod rejected disc speed (divisor 0, instant budget 0)\n"},
        {"disc speed 0, 257", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
         "quillfern: mod rejected disc speed (divisor 0, instant budget 257)\n"},
        {"disc speed 1025", [] { return psx_mod_set_disc_speed(1025, 5); }, 0, "",
         "quillfern: mod rejected disc speed (divisor 1025, instant budget 5)\n"},
        {"disc speed 0, 256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, "", ""},
        {"disc speed 1024, 99", [] { return psx_mod_set_disc_speed(1024, 99); }, 1, "", ""},
        {"load 1025", [] { return psx_mod_set_load_acceleration(1025, 8); }, 0, "",
         "quillfern: mod rejected load acceleration (multiplier 1025, release frames 8)\n"},
        {"load 61 frames", [] { return psx_mod_set_load_acceleration(4, 61); }, 0, "",
         "quillfern: mod rejected load acceleration (multiplier 4, release frames 61)\n"},
        {"load 1024, 60", [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, "", ""},
        {"bezel", [] { return psx_mod_set_bezel_artwork("art/frame.png"); }, 1,
         "quillfern: mod selected bezel artwork art/frame.png\n", ""},
        {"empty bezel", [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
         "quillfern: mod rejected empty bezel artwork path\n"},
        {"null bezel", [] { return psx_mod_set_bezel_artwork(nullptr); }, 0, "",
         "quillfern: mod rejected empty bezel artwork path\n"},
        {"skip on", [] { return psx_mod_set_auto_skip_fmv(1); }, 1, "quillfern: mod enabled automatic FMV skipping\n", ""},
        {"skip off", [] { return psx_mod_set_auto_skip_fmv(0); }, 1, "quillfern: mod disabled automatic FMV skipping\n",
         ""},
        {"skip 2", [] { return psx_mod_set_auto_skip_fmv(2); }, 0, "",
         "quillfern: mod rejected invalid auto-skip-FMV value 2\n"},
        {"mode player 2", [] { return psx_mod_set_controller_mode_override(2, 1); }, 0, "",
         "quillfern: mod rejected controller-mode override (player 2, mode 1)\n"},
        {"mode -1", [] { return psx_mod_set_controller_mode_override(static_cast<u32>(-1), 1); }, 0, "",
         "quillfern: mod rejected controller-mode override (player 4294967295, mode 1)\n"},
        {"mode 3", [] { return psx_mod_set_controller_mode_override(1, 3); }, 0, "",
         "quillfern: mod rejected controller-mode override (player 1, mode 3)\n"},
        {"mode 2", [] { return psx_mod_set_controller_mode_override(1, 2); }, 1, "", ""},
        {"policy without callback", [] { return psx_mod_set_controller_presentation_policy(0, nullptr, 1, 1); }, 0, "",
         "quillfern: mod rejected controller-presentation policy (player 0, initial mode 1)\n"},
        {"policy mode 0", [] {
             return psx_mod_set_controller_presentation_policy(1, [](const PsxControllerPolicyQuery *) { return 1u; },
                                                               0, 1);
         },
         0, "", "quillfern: mod rejected controller-presentation policy (player 1, initial mode 0)\n"},
        {"policy", [] {
             // The capability is passed as 5 and must be stored as plain 1, which the checks below
             // the loop confirm.
             return psx_mod_set_controller_presentation_policy(1, [](const PsxControllerPolicyQuery *) { return 2u; },
                                                               2, 5);
         },
         1, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No case expects -9, so a call that never assigned its result cannot pass by accident.
        int result = -9;
        // The result is only stored during the capture and compared afterwards, so that a failure
        // message is not swallowed by the captured stdout.
        const Printed printed = printed_by([&] { result = c.call(); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(printed.out, c.out);
        EXPECT_EQ(printed.err, c.err);
    }
    // Left by the last accepted call, (1024, 99). The budget of 99 is not kept; the rate holds -1
    // in its place.
    EXPECT_EQ(g_mod_disc_speed_divisor, 1024);
    EXPECT_EQ(g_mod_disc_instant_rate, -1) << "a divisor ignores the budget";
    EXPECT_EQ(g_mod_load_wall_multiplier, 1024);
    EXPECT_EQ(g_mod_load_release_frames, 60);
    EXPECT_EQ(g_bezel_path, "art/frame.png");
    EXPECT_EQ(g_video_renderer, PSX_RENDERER_OPENGL);
    // "skip off" was the last accepted value; the refused 2 did not change it.
    EXPECT_EQ(g_auto_skip_fmv, 0);
    EXPECT_EQ(g_mod_controller_mode_override[1], 2);
    EXPECT_EQ(g_mod_controller_policy[1].initial_mode, 2u);
    EXPECT_EQ(g_mod_controller_policy[1].configuration_capable, 1);
    // The other way round: divisor 0 hands control to the budget, and the -1 from before is
    // replaced by 3.
    psx_mod_set_disc_speed(0, 3);
    EXPECT_EQ(g_mod_disc_speed_divisor, 0);
    EXPECT_EQ(g_mod_disc_instant_rate, 3);
    // 3 is out of range and leaves the filter at -1, no choice by a mod; 2 is taken.
    psx_mod_set_texture_filter(3);
    EXPECT_EQ(g_mod_texfilter, -1);
    psx_mod_set_texture_filter(2);
    EXPECT_EQ(g_mod_texfilter, 2);
    session_mods_state_reset();
    controller_policy_reset();
}

TEST_F(GuestApi, RumbleIsIgnoredDuringResimulationAndForAnotherPortElseStored)
{
    controller_rumble_reset();
    // The current vblank number, which a stored request must carry as its stamp.
    g_rumble_vblank = 77;
    EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 10), 0);
    EXPECT_EQ(psx_mod_set_host_rumble(static_cast<u32>(-1), 1, 10), 0);
    // Strengths are brought into range and not refused: the small motor's 5 becomes 1, the large
    // motor's 300 becomes 255.
    EXPECT_EQ(psx_mod_set_host_rumble(1, 5, 300), 1);
    EXPECT_EQ(g_mod_rumble[1].force_small, 1);
    EXPECT_EQ(g_mod_rumble[1].large_floor, 255);
    EXPECT_EQ(g_mod_rumble[1].active, 1);
    EXPECT_EQ(g_mod_rumble[1].stamp, 77u);

    controller_rumble_reset();
    netplay_fake_set_session(1, 1);
    // Answers 1 although nothing is stored, so a plug-in sees the same result when frames are
    // simulated again.
    EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 10), 1) << "re-simulating";
    netplay_fake_set_session(1, 0);
    // The local player now sits at port 1, so a request for port 0 is accepted and ignored. The
    // sum below covers this call and the one made while re-simulating.
    standin_answer_set("psx_netplay_local_port", "1");
    EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 10), 1) << "another port";
    EXPECT_EQ(g_mod_rumble[0].active + g_mod_rumble[1].active, 0);
    // The local port is still 1, but its input comes from player 0. A request for port 1 is
    // therefore stored in record 0, and record 1 stays idle.
    standin_answer_set("psx_netplay_input_player", "0");
    EXPECT_EQ(psx_mod_set_host_rumble(1, 0, 20), 1);
    EXPECT_EQ(g_mod_rumble[0].active, 1) << "the local input player's record";
    EXPECT_EQ(g_mod_rumble[0].large_floor, 20);
    EXPECT_EQ(g_mod_rumble[1].active, 0);
    controller_rumble_reset();
}

TEST_F(GuestApi, TheVsyncNoteIsPrintedOncePerFeatureUnlessTheManifestDeclaresIt)
{
    // The vsync key follows the feature header directly, because in TOML a key belongs to the
    // table opened last; after the plug-in's lines it would belong to the plug-in.
    folder_.write("installed/vs/1.0.0/manifest.toml",
                  qt::manifest("vs", "1.0.0",
                               qt::feature("quiet") + "vsync = \"off\"\n" + qt::plugin("quiet", "vs.quiet") +
                                   qt::feature("loud") + qt::plugin("loud", "vs.loud")));
    ASSERT_TRUE(mod_register_activation_plugin("vs.quiet", qt::plugin_activation));
    ASSERT_TRUE(mod_register_activation_plugin("vs.loud", qt::plugin_activation));
    RuntimeMods &s = state();
    s.manager.set_root(folder_.root());
    std::string error;
    ASSERT_TRUE(s.manager.scan(&error)) << error;
    // A manifest that was set aside would make "quiet" look undeclared, so this is ruled out
    // before the printed lines are judged.
    ASSERT_TRUE(s.manager.ignored_manifests.empty()) << s.manager.ignored_manifests.front();
    // The set remembers features across calls and holds "package/feature" names. An entry left
    // from earlier would silence the very line that this test waits for.
    vsync_forced_features().erase("vs/loud");
    vsync_forced_features().erase("vs/quiet");

    // Local entries, not taken from a plan. current_plugin points at them, so it has to be null
    // again before the test ends.
    const ModResolution::Plugin loud = plugin("vs.loud", "vs", "loud");
    const ModResolution::Plugin quiet = plugin("vs.quiet", "vs", "quiet");
    s.current_plugin = &loud;
    Printed printed = printed_by([] { mod_runtime_note_vsync_forced_off(); });
    EXPECT_EQ(printed.out, "quillfern: mod vs/loud forces vsync off but its manifest does not declare [[feature]] "
                           "vsync = \"off\"; the launcher can show that only from now on, not before the first "
                           "session\n");
    printed = printed_by([] { mod_runtime_note_vsync_forced_off(); });
    EXPECT_EQ(printed.out, "");
    s.current_plugin = &quiet;
    printed = printed_by([] { mod_runtime_note_vsync_forced_off(); });
    EXPECT_EQ(printed.out, "");
    // The declared feature is entered in the set as well; only the printed line is left out.
    EXPECT_EQ(vsync_forced_features().count("vs/quiet"), 1u);
    s.current_plugin = nullptr;
    // Without a running plug-in there is no feature to note, and the call simply has to return.
    mod_runtime_note_vsync_forced_off();
}

TEST_F(GuestApi, SavingTheSelectionNeedsAnInitialisedRuntimeAndSaysWhyItFailed)
{
    EXPECT_EQ(psx_mod_save_selection(), 0);
    RuntimeMods &s = state();
    s.initialized = true;
    s.manager.set_root(folder_.root());
    EXPECT_EQ(psx_mod_save_selection(), 1);
    EXPECT_TRUE(std::filesystem::exists(folder_.root() / "state.toml"));
    // The root is placed below a regular file, so its directory cannot be created and saving must
    // fail.
    s.manager.set_root(folder_.write("file", "x") / "sub"); // a folder that cannot exist
    const Printed printed = printed_by([] { EXPECT_EQ(psx_mod_save_selection(), 0); });
    // Only the start of the line is compared, because the reason after it depends on the system.
    EXPECT_TRUE(printed.err.starts_with("quillfern: mods: could not save state.toml: ")) << printed.err;
}

TEST_F(GuestApi, TheGameStartedAnswerAndTheDisplayForwarders)
{
    fntrace_restore_game_started(0);
    EXPECT_EQ(psx_mod_game_started(), 0);
    fntrace_restore_game_started(1);
    EXPECT_EQ(psx_mod_game_started(), 1);
    // Back to 0, so that a later test does not find the game already started.
    fntrace_restore_game_started(0);
    psx_mod_tag_hud_primitive(0x80100000u, 3);
    psx_mod_set_widescreen_view_anchor(1, -8);
    EXPECT_EQ(psx_mod_set_gte_sxy_tracking(5), 1);
    // The 0.5 comes back unchanged for this quad.
    EXPECT_FLOAT_EQ(psx_mod_tag_radial_screen_mask_quad(0x80100010u, 0.5f), 0.5f);
    // The role is filed under the packet key of the tagged address, so the lookup has to convert
    // the address in the same way.
    const WsPrimitiveRole *role = gpu_ws_find_role(psx_gpu_packet_key(0x80100000u));
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(role->hud_side, 1); // a positive side is the right
    EXPECT_EQ(ws_view_configured(), 1) << "the manual anchor is in force";
    // Switches the anchor off again, which both checks the way back and leaves no view configured
    // for other tests.
    psx_mod_set_widescreen_view_anchor(0, 0);
    EXPECT_EQ(ws_view_configured(), 0);
    EXPECT_EQ(standin_calls_named("gpu_ws_set_gte_sxy_tracking").back().args, "5");
}

} // namespace
