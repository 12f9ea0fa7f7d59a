// game.toml run-time tables through parse_runtime_block: [localization], [runtime],
// [lumbra_timing], [timing], [launcher], [audio] and [controller].
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml.hpp>

#include "config/config_loader.h"
#include "config/game_toml_runtime.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;

namespace {

// Feeds short TOML texts through parse_runtime_block and checks either the RuntimeConfig that
// comes back or the exact wording of the error. Tests that expect a record call runtime_of; tests
// that expect a refusal mostly call runtime_error_of, which wraps it and turns a
// std::runtime_error into its message. The message tests are tables of snippet and expected text,
// run in a loop below one table header. Many values sit right on a limit or one step past it, so a
// moved bound or a reworded message fails here. Relative directories in the text are joined to the
// root path declared here.
const fs::path kRoot = "/proj";

// Parses from a string stream, so no game.toml has to exist on disk; the name handed to
// toml::parse only labels the source in the parser's diagnostics. Exceptions pass straight
// through, which the EXPECT_THROW checks depend on.
RuntimeConfig runtime_of(const std::string &text)
{
    std::istringstream in(text);
    return parse_runtime_block(toml::parse(in, "game.toml"), kRoot);
}

// Falls through to the last return when nothing is thrown, so a text that is wrongly accepted
// shows up as a mismatch with the expected message. Only std::runtime_error is caught:
// toml::type_error and std::out_of_range do not derive from it, so they would escape and fail the
// test. Those are checked with EXPECT_THROW on runtime_of instead.
std::string runtime_error_of(const std::string &text)
{
    try {
        runtime_of(text);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(RuntimeBlock, NoTablesGiveExactlyTheDefaultRecord)
{
    // The [game] table gives the parser a valid document without any run-time table. Equality with
    // RuntimeConfig{} proves that parsing changes nothing, but it would still hold if a default
    // were edited, because both sides would move together. The literal checks that follow pin the
    // default values themselves.
    const RuntimeConfig rc = runtime_of("[game]\nname = \"x\"\n");
    EXPECT_EQ(rc, RuntimeConfig{});
    EXPECT_EQ(rc.renderer, 1);
    EXPECT_EQ(rc.dithering, 1);
    EXPECT_EQ(rc.vsync, 1);
    EXPECT_EQ(rc.aspect_w, 4);
    EXPECT_EQ(rc.aspect_h, 3);
    // Held in thousandths, so 1000 means a factor of 1.0.
    EXPECT_EQ(rc.supersample_milli, 1000);
    EXPECT_EQ(rc.buffer_ms, 180);
    EXPECT_EQ(rc.p1_mode, 1);
    EXPECT_EQ(rc.p2_mode, 1);
    // The value and its has_ flag are separate: multitap is on by default, yet the flag stays
    // false because no key was given.
    EXPECT_TRUE(rc.multitap);
    EXPECT_FALSE(rc.has_multitap);
    EXPECT_TRUE(rc.multitap_analog);
    EXPECT_FALSE(rc.has_multitap_analog);
    EXPECT_EQ(rc.multitap_port, 1);
    EXPECT_TRUE(rc.select_shortcuts);
    EXPECT_EQ(rc.language, "en");
    EXPECT_EQ(rc.lumbra_mode, "stock");
    EXPECT_EQ(rc.pgxp_depth_threshold, 4096.0);
}

TEST(RuntimeBlock, LanguageOrder)
{
    // Precedence from weakest to strongest is [localization] language, [localization] default,
    // [runtime] language. Here "fr" beats "de", and in the next check "es" beats both.
    EXPECT_EQ(runtime_of("[localization]\nlanguage = \"de\"\ndefault = \"fr\"\n").language, "fr");
    EXPECT_EQ(
        runtime_of("[localization]\nlanguage = \"de\"\ndefault = \"fr\"\n[runtime]\nlanguage = \"es\"\n").language,
        "es");
}

TEST(RuntimeBlock, LanguageOptions)
{
    // Entries without a code are dropped, such as the one that has only a label. Duplicates are
    // kept: the second "en" survives as the third and last option.
    const RuntimeConfig rc = runtime_of("[localization]\nlanguages = [{code = \"en\", label = \"English\"}, "
                                        "{code = \"de\"}, {code = \"\"}, {label = \"none\"}, {code = \"en\"}]\n");
    ASSERT_EQ(rc.languages.size(), 3u);
    EXPECT_EQ(rc.languages[0].label, "English");
    // With no label given, the code doubles as the label.
    EXPECT_EQ(rc.languages[1].label, "de");
    EXPECT_EQ(rc.languages[2].code, "en");
    // A languages value that is not an array is ignored, but an array element that is not a table
    // raises toml::type_error.
    EXPECT_TRUE(runtime_of("[localization]\nlanguages = \"en\"\n").languages.empty());
    EXPECT_THROW(runtime_of("[localization]\nlanguages = [1]\n"), toml::type_error);
}

TEST(RuntimeBlock, RuntimeServices)
{
    const RuntimeConfig rc =
        runtime_of("[runtime]\ndebug_port = 65535\nwindow_title = \"T\"\ncontroller = \"DualShock\"\n"
                   "memcard_dir = \"cards\"\ndisc_speed = \"2x\"\ninstant_max_per_frame = 4096\n");
    EXPECT_TRUE(rc.has_debug_port);
    // 65535 is the highest port accepted and 0, checked further down, the lowest.
    EXPECT_EQ(rc.debug_port, 65535);
    EXPECT_TRUE(rc.has_window_title);
    // The word is lower-cased before it is stored, so later comparisons need only one spelling.
    EXPECT_EQ(rc.controller, "dualshock");
    EXPECT_TRUE(rc.has_memcard_dir);
    // A relative directory is joined to the root, giving /proj/cards; the absolute one in the last
    // check is kept as written.
    EXPECT_EQ(rc.memcard_dir, fs::path("/proj/cards"));
    EXPECT_TRUE(rc.has_disc_speed);
    EXPECT_EQ(rc.instant_max_per_frame, 4096);
    EXPECT_EQ(runtime_of("[runtime]\ndebug_port = 0\n").debug_port, 0);
    EXPECT_EQ(runtime_of("[runtime]\nmemcard_dir = \"/abs/cards\"\n").memcard_dir, fs::path("/abs/cards"));
}

// overlay_region_floor may be an integer or a hex string. The range ends at 0x7FFFFF, so 00800000
// is the first address past the top, and 0xFFFF is the last below the bottom. Values that fit 32
// bits appear in the message as eight hex digits, while 4294967296, which is 2^32, appears in
// decimal.
TEST(RuntimeBlock, RuntimeMessages)
{
    struct Case {
        const char *text;
        const char *message;
    };
    // The persist-dir rows cover POSIX and Windows spellings: a leading slash or backslash, or a
    // drive letter even without a slash after it (c:x), is not relative. A .. component is refused
    // wherever it stands, even in a/.., which would resolve to the project folder itself.
    // Backslashes go through C++ and then TOML escaping, so four in the source reach the parser's
    // result as one.
    const Case cases[] = {
        {"debug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
        {"debug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
        {"controller = \"analog\"", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"instant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"overlay_capture_persist_dir = \"/x\"", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"overlay_capture_persist_dir = \"\\\\x\"", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"overlay_capture_persist_dir = \"c:x\"", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"overlay_capture_persist_dir = \"D:\\\\x\"", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"overlay_capture_persist_dir = \"a/../b\"",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"overlay_capture_persist_dir = \"a\\\\..\\\\b\"",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"overlay_capture_persist_dir = \"a/..\"", "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"overlay_capture_persist_dir = \"a\\u0000b\"",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"overlay_region_floor = 0xFFFF", "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, "
                                          "KSEG0/KSEG1 prefix allowed): 0x0000FFFF"},
        {"overlay_region_floor = \"00800000\"", "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF "
                                                "physical, KSEG0/KSEG1 prefix allowed): 0x00800000"},
        {"overlay_region_floor = 4294967296", "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF "
                                              "physical, KSEG0/KSEG1 prefix allowed): 4294967296"},
        {"overlay_region_floor = \"zz\"",
         "config field 'runtime.overlay_region_floor': expected hex string, got 'zz' (stoul)"},
        {"overlay_native_block = [\"x\"]",
         "config field 'runtime.overlay_native_block': expected hex string, got 'x' (stoul)"},
    };
    // Several rows expect the same message, so the key text is streamed out to tell which one
    // failed.
    for (const Case &c : cases)
        EXPECT_EQ(runtime_error_of(std::string("[runtime]\n") + c.text + "\n"), c.message) << c.text;
}

TEST(RuntimeBlock, RuntimeSwitchesAndLists)
{
    const RuntimeConfig rc = runtime_of(
        "[runtime]\nfast_boot = true\nopenbios = false\nbios_hle = false\nbios_hle_keep_intro = true\n"
        "hide_hidden_mod_features = true\nhle_scheduler = false\noverlay_cache = true\noverlay_capture_history = true\n"
        "overlay_capture_persist_dir = \"..captures/./x\"\nturbo_loads = false\noffer_turbo_loads = true\n"
        "turbo_audio_sink = true\nidle_skip_store_counters = true\nidle_skip_store_counter_sites = [\"80010000\", "
        "\"80010000\"]\nidle_skip = true\noverlay_autocompile_cmd = \"\"\noverlay_autocompile_cmd_tcc = \"tcc\"\n"
        "overlay_backend = \"posix\"\noverlay_region_floor = \"80010000\"\noverlay_native_block = [\"80020000\"]\n");
    EXPECT_TRUE(rc.fast_boot);
    EXPECT_FALSE(rc.openbios);
    EXPECT_FALSE(rc.bios_hle);
    EXPECT_TRUE(rc.bios_hle_keep_intro);
    EXPECT_TRUE(rc.hide_hidden_mod_features);
    EXPECT_FALSE(rc.hle_scheduler);
    EXPECT_TRUE(rc.overlay_cache);
    EXPECT_TRUE(rc.overlay_capture_history);
    // Only a whole .. component counts as a parent step, so a folder named ..captures is allowed.
    // The path is stored as written, with its ./ still in place.
    EXPECT_EQ(rc.overlay_capture_persist_dir, "..captures/./x");
    // The flag records that the key was present, so an explicit false can be told from no key at
    // all.
    EXPECT_TRUE(rc.has_turbo_loads);
    EXPECT_FALSE(rc.turbo_loads);
    EXPECT_TRUE(rc.has_offer_turbo_loads);
    EXPECT_TRUE(rc.turbo_audio_sink);
    EXPECT_TRUE(rc.idle_skip_store_counters);
    // Hex strings without a 0x prefix are read as numbers, and the repeated address is not merged.
    EXPECT_EQ(rc.idle_skip_store_counter_sites, (std::vector<u32>{0x80010000, 0x80010000}));
    EXPECT_TRUE(rc.idle_skip);
    EXPECT_FALSE(rc.has_overlay_autocompile_cmd);
    EXPECT_TRUE(rc.has_overlay_autocompile_cmd_tcc);
    EXPECT_EQ(rc.overlay_backend, "posix");
    EXPECT_TRUE(rc.has_overlay_region_floor);
    // 80010000 is physical 0x10000 behind the KSEG0 prefix, the lowest floor allowed. The range
    // applies to the physical part, but the value is stored with its prefix.
    EXPECT_EQ(rc.overlay_region_floor, 0x80010000u);
    EXPECT_EQ(rc.overlay_native_block, std::vector<u32>{0x80020000});
    EXPECT_EQ(runtime_of("[runtime]\noverlay_capture_persist_dir = \"\"\n").overlay_capture_persist_dir, "");
}

// Builds one inline TOML table: route(5, 7) gives {arm_lba = 5, lbas = [7]}. Doubled braces are
// fmt's escape for literal ones. A negative extra leaves instant_max_per_frame out so that the
// parser's default applies, while 0 is still written because the out-of-range case needs it.
std::string route(int arm, int first, int extra = -1)
{
    std::string text = fmt::format("{{arm_lba = {}, lbas = [{}]", arm, first);
    if (extra >= 0) text += fmt::format(", instant_max_per_frame = {}", extra);
    return text + "}";
}

TEST(RuntimeBlock, WarmRoutes)
{
    // Sixteen routes fill the array to its limit. They share first LBA 10, but their arms run from
    // 100 to 115, so no two count as duplicates.
    std::string routes = "warm_cd_routes = [";
    for (int i = 0; i < 16; ++i) routes += (i ? ", " : "") + route(100 + i, 10);
    routes += "]\n";
    ::testing::internal::CaptureStderr();
    // The single-table key is not counted against the array's limit of sixteen, so 17 routes are
    // accepted in total.
    const RuntimeConfig rc = runtime_of("[runtime]\n" + routes + "warm_cd_route = " + route(5, 7) + "\n");
    // Compares all of stderr, so a repeated warning would fail too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quillfern: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    ASSERT_EQ(rc.warm_cd_routes.size(), 17u);
    // The deprecated route goes to the front although it comes last in the text. The array routes
    // shift up by one, which puts arm 100 + 15 = 115 at index 16.
    EXPECT_EQ(rc.warm_cd_routes[0].arm_lba, 5);
    EXPECT_EQ(rc.warm_cd_routes[0].instant_max_per_frame, 32);
    EXPECT_EQ(rc.warm_cd_routes[16].arm_lba, 115);

    // Two routes may share an arm LBA when their first LBAs differ, here 2 and 3. The limit of
    // 4096 on the second is the highest a route may set.
    const RuntimeConfig shared_arm =
        runtime_of("[runtime]\nwarm_cd_routes = [" + route(1, 2) + ", " + route(1, 3, 4096) + "]\n");
    ASSERT_EQ(shared_arm.warm_cd_routes.size(), 2u);
    EXPECT_EQ(shared_arm.warm_cd_routes[1].instant_max_per_frame, 4096);
}

TEST(RuntimeBlock, DeprecatedRouteWarnsEvenWhenItFails)
{
    ::testing::internal::CaptureStderr();
    // The warning has to be written before the route is checked; otherwise the error for the
    // missing lbas would leave stderr empty.
    EXPECT_EQ(runtime_error_of("[runtime]\nwarm_cd_route = {arm_lba = 1}\n"),
              "[runtime.warm_cd_route] arm_lba and lbas are required");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quillfern: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
}

TEST(RuntimeBlock, WarmRouteMessages)
{
    // One route over the limit, with distinct arms so that only the count is at fault.
    std::string seventeen = "[";
    for (int i = 0; i < 17; ++i) seventeen += (i ? ", " : "") + route(i, 1);
    seventeen += "]";
    // LBAs 0 to 64 make 65 entries, one more than a route may hold.
    std::string lbas65 = "{arm_lba = 1, lbas = [";
    for (int i = 0; i < 65; ++i) lbas65 += (i ? ", " : "") + std::to_string(i);
    lbas65 += "]}";
    struct Case {
        std::string routes;
        const char *message;
    };
    // A value that is not an array, such as 7, gets the same message as a wrong count. Entry
    // numbers start at 0, so a fault in the second route is reported as entry 1. A route is a
    // duplicate only when both its arm and its first LBA match an earlier one.
    const Case cases[] = {
        {"[]", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {seventeen, "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"7", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[1]", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[" + lbas65 + "]", "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[" + route(1, 2) + ", {arm_lba = 3, lbas = [1, -4]}]",
         "[[runtime.warm_cd_routes]] entry 1 LBA out of range: -4"},
        {"[{arm_lba = -1, lbas = [1]}]", "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"[{arm_lba = 1, lbas = []}]", "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[" + route(1, 2, 0) + "]",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 0"},
        {"[" + route(1, 2) + ", " + route(1, 2) + "]",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 1 / first LBA 2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(runtime_error_of("[runtime]\nwarm_cd_routes = " + c.routes + "\n"), c.message);
}

TEST(RuntimeBlock, LumbraTiming)
{
    const RuntimeConfig empty = runtime_of("[lumbra_timing]\n");
    // The bare table is enough to switch this on; no key is needed.
    EXPECT_TRUE(empty.lumbra_timing);
    EXPECT_EQ(empty.lumbra_mode, "stock");
    // The mode word is lower-cased, and 0 and 60 are the two ends of the range for the extras.
    const RuntimeConfig rc = runtime_of("[lumbra_timing]\nmode = \"Tight\"\nextra_early = 0\nextra_late = 60\n");
    EXPECT_EQ(rc.lumbra_mode, "tight");
    EXPECT_EQ(rc.lumbra_extra_late, 60);
    EXPECT_EQ(runtime_error_of("[lumbra_timing]\nextra_late = 61\n"),
              "[lumbra_timing] extra_late out of range (0..60): 61");
    EXPECT_EQ(runtime_error_of("[lumbra_timing]\nextra_early = -1\n"),
              "[lumbra_timing] extra_early out of range (0..60): -1");
}

TEST(RuntimeBlock, TimingScaleAndGate)
{
    EXPECT_EQ(runtime_of("[timing]\nguest_cycle_scale = 64\n").guest_cycle_scale, 64);
    EXPECT_EQ(runtime_error_of("[timing]\nguest_cycle_scale = 0\n"), "[timing] guest_cycle_scale must be 1..64");
    EXPECT_EQ(runtime_error_of("[timing]\nguest_cycle_scale = 65\n"), "[timing] guest_cycle_scale must be 1..64");

    // A single table is accepted in place of an array and gives a list with one predicate.
    const RuntimeConfig single = runtime_of("[timing]\nguest_cycle_scale_gated = true\nguest_cycle_scale_batch = true\n"
                                            "guest_cycle_scale_gate = {addr = 0x80012344, value = 7}\n");
    EXPECT_TRUE(single.guest_cycle_scale_gated);
    EXPECT_TRUE(single.guest_cycle_scale_batch);
    // The fields are address, size, mask and value. Size and mask were left out, so they become 4
    // bytes and all 32 bits.
    EXPECT_EQ(single.guest_cycle_scale_gate,
              (std::vector<RuntimeConfig::GuestCycleScaleGatePred>{{0x80012344u, 4, 0xFFFFFFFFu, 7}}));

    // 0xA0600002 is physical 0x600002 behind the KSEG1 prefix. That lies above the console's 2 MB
    // of RAM but inside the 8 MB window where it is mirrored, so it counts as main RAM. The
    // address is stored unfolded, and it is aligned for size 2.
    const RuntimeConfig mirror =
        runtime_of("[timing]\nguest_cycle_scale_gate = [{addr = 0xA0600002, value = 1, size = 2, "
                   "mask = 0xFF}]\n");
    EXPECT_EQ(mirror.guest_cycle_scale_gate,
              (std::vector<RuntimeConfig::GuestCycleScaleGatePred>{{0xA0600002u, 2, 0xFFu, 1}}));
}

TEST(RuntimeBlock, TimingGateMessages)
{
    std::string nine = "[";
    for (int i = 0; i < 9; ++i) nine += i ? ", 1" : "1"; // not even tables: the count is checked first
    nine += "]";
    // One message covers three faults: 0x80010002 is not a multiple of the default size 4, size 3
    // is not supported, and 0x1F800000 lies outside main RAM.
    const std::string bad_shape =
        "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
    struct Case {
        std::string gate;
        std::string message;
    };
    // 0x100000000 is 2^32, so the check must see the full value: cut to 32 bits first, it would
    // turn into address 0.
    const Case cases[] = {
        {nine, "[timing] guest_cycle_scale_gate: at most 8 predicates"},
        {"{addr = 0x80010002, value = 0}", bad_shape},
        {"{addr = 0x80010000, value = 0, size = 3}", bad_shape},
        {"{addr = 0x1F800000, value = 0, size = 1}", bad_shape},
        {"{addr = 0x80010000, value = -1}", "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
        {"{addr = 0x100000000, value = 0}", "[timing] guest_cycle_scale_gate: addr must be 0..0xFFFFFFFF"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(runtime_error_of("[timing]\nguest_cycle_scale_gate = " + c.gate + "\n"), c.message);
    // A missing addr surfaces as std::out_of_range, which runtime_error_of does not catch.
    EXPECT_THROW(runtime_of("[timing]\nguest_cycle_scale_gate = {value = 0}\n"), std::out_of_range);
}

TEST(RuntimeBlock, LauncherAndAudio)
{
    EXPECT_TRUE(runtime_of("[launcher]\nquick_controls = true\n").quick_controls);
    const RuntimeConfig rc = runtime_of("[audio]\nbuffer_ms = 30\nspu_hq = true\n");
    EXPECT_EQ(rc.buffer_ms, 30);
    EXPECT_TRUE(rc.spu_hq);
    EXPECT_EQ(runtime_of("[audio]\nbuffer_ms = 500\n").buffer_ms, 500);
    // 30 and 500 pass above while 29 and 501 fail, so both ends are inclusive.
    EXPECT_EQ(runtime_error_of("[audio]\nbuffer_ms = 29\n"), "[audio] buffer_ms out of range (30..500): 29");
    EXPECT_EQ(runtime_error_of("[audio]\nbuffer_ms = 501\n"), "[audio] buffer_ms out of range (30..500): 501");
}

TEST(RuntimeBlock, ControllerPadModesLastKeyWins)
{
    // Code 1 is analog and 2 is digital. default_analog = false sets both pads to 2, then the more
    // specific p1_mode puts pad 1 back to 1.
    const RuntimeConfig rc = runtime_of("[controller]\ndefault_analog = false\np1_mode = \"analog\"\n");
    EXPECT_EQ(rc.p1_mode, 1);
    EXPECT_EQ(rc.p2_mode, 2);
    EXPECT_TRUE(rc.has_pad_config);

    const RuntimeConfig digital = runtime_of("[controller]\ndefault_mode = \"Digital\"\n");
    EXPECT_EQ(digital.p1_mode, 2);
    EXPECT_EQ(digital.p2_mode, 2);
    // p1_analog = false gives the digital code, and the word dualshock gives the same code as
    // analog.
    const RuntimeConfig unknown = runtime_of("[controller]\np1_analog = false\np2_mode = \"dualshock\"\n");
    EXPECT_EQ(unknown.p1_mode, 2);
    EXPECT_EQ(unknown.p2_mode, 1);
    EXPECT_THROW(runtime_of("[controller]\ndefault_mode = \"hybrid\"\n"), std::runtime_error);
}

TEST(RuntimeBlock, ControllerValues)
{
    const RuntimeConfig rc =
        runtime_of("[controller]\np1_device = \"\"\np2_device = \"jogcon\"\nlock_mode = true\nlock_device = "
                   "true\ndeadzone = 32767\n"
                   "multitap_port = 2\nmultitap = false\nmultitap_analog = false\nlegacy_pad_config = true\n"
                   "direct_shortcut = \"rewind\"\ndirect_shortcut_button = \"back\"\nselect_shortcuts = false\n"
                   "experimental_jogcon_force_feedback = true\nexperimental_jogcon_force_feedback_invert = "
                   "true\nanti_deadzone = 0\n");
    // None of these keys sets a pad mode, so the flag stays down, even with legacy_pad_config
    // given.
    EXPECT_FALSE(rc.has_pad_config);
    EXPECT_FALSE(rc.has_p1_device);
    EXPECT_TRUE(rc.has_p2_device);
    EXPECT_EQ(rc.p2_device, "jogcon");
    EXPECT_TRUE(rc.lock_mode);
    EXPECT_TRUE(rc.lock_device);
    EXPECT_TRUE(rc.has_deadzone);
    EXPECT_EQ(rc.deadzone, 32767);
    EXPECT_EQ(rc.multitap_port, 2);
    EXPECT_TRUE(rc.has_multitap);
    EXPECT_FALSE(rc.multitap);
    EXPECT_TRUE(rc.has_multitap_analog);
    EXPECT_TRUE(rc.legacy_pad_config);
    EXPECT_EQ(rc.direct_shortcut_button, "back");
    EXPECT_FALSE(rc.select_shortcuts);
    EXPECT_TRUE(rc.experimental_jogcon_force_feedback_invert);
    // Zero still raises the flag, because it marks that the key was present and not that the
    // amount is nonzero.
    EXPECT_TRUE(rc.has_anti_deadzone);
    // A button without a shortcut raises no error, whereas a shortcut without a button does, as
    // the message table below shows.
    EXPECT_EQ(runtime_of("[controller]\ndirect_shortcut_button = \"x\"\n").direct_shortcut_button, "");
}

TEST(RuntimeBlock, ControllerMessages)
{
    struct Case {
        const char *text;
        const char *message;
    };
    // direct_shortcut words are case-sensitive, unlike the pad mode words, so "Rewind" is refused.
    // That row also names a button, which leaves the word as its only fault.
    const Case cases[] = {
        {"deadzone = -1", "[controller] deadzone out of range (0..32767): -1"},
        {"deadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
        {"anti_deadzone = 32768", "[controller] anti_deadzone out of range (0..32767): 32768"},
        {"multitap_port = 0", "[controller] multitap_port must be 1 or 2, got 0"},
        {"multitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
        {"direct_shortcut = \"Rewind\"\ndirect_shortcut_button = \"a\"",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
         "'Rewind'"},
        {"direct_shortcut = \"rewind\"", "[controller] direct_shortcut needs direct_shortcut_button"},
    };
    for (const Case &c : cases) EXPECT_EQ(runtime_error_of(std::string("[controller]\n") + c.text + "\n"), c.message);
}

} // namespace
