// The built-in enhancement plug-ins as a committed plan runs them: the bundled manifests of this
// repository scanned into the catalog, the plan's selections holding the option texts, activation
// and live option changes through the runtime, and the host-enhancement record, its appliers and
// parsers they feed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "geometry/pgxp.h"
#include "host/session_mods.h"
#include "mods/host_enhancements.h"
#include "mods/mod_builtins.h"
#include "mods/mod_internal_resolution.h"
#include "tests/mods/runtime_fixture.h"

// Every option and resource read of the plug-ins passes through here (linked with --wrap), so the
// tests see the order of the reads and the buffer each one offers.
struct OptionRead {
    // The option key or the resource name; both kinds of read go into one log.
    std::string key;
    // The caller's buffer size, which limits how long a value can be: one that does not fit is
    // read as empty text.
    unsigned size;
};
// Emptied in the fixture's SetUp and nowhere else, so the reads of several activations in one test
// follow each other.
static std::vector<OptionRead> g_reads;

extern "C" {
// With --wrap the linker sends calls of a name to its __wrap_ version and resolves __real_ to the
// function itself, so the logging versions below can pass each call on.
int __real_psx_mod_option_value(const char *package, const char *feature, const char *key, char *buffer, u32 size);
int __real_psx_mod_current_option_value(const char *key, char *buffer, u32 size);
int __real_psx_mod_current_resource_path(const char *resource, char *buffer, u32 size);

int __wrap_psx_mod_option_value(const char *package, const char *feature, const char *key, char *buffer, u32 size)
{
    // A null key is logged as empty text, because a std::string cannot be made from null. The
    // entry is made before the call, so the log has the order in which the reads begin.
    g_reads.push_back({key ? key : "", size});
    return __real_psx_mod_option_value(package, feature, key, buffer, size);
}

int __wrap_psx_mod_current_option_value(const char *key, char *buffer, u32 size)
{
    g_reads.push_back({key ? key : "", size});
    return __real_psx_mod_current_option_value(key, buffer, size);
}

int __wrap_psx_mod_current_resource_path(const char *resource, char *buffer, u32 size)
{
    // Resource reads share the log with the option reads; this is how the bezel's artwork appears
    // among the option keys.
    g_reads.push_back({resource ? resource : "", size});
    return __real_psx_mod_current_resource_path(resource, buffer, size);
}
}

namespace {

using namespace QuillfernV4;
using Words = std::vector<int>;

// Gives the host request record as plain numbers, so that a test can compare all its fields at
// once.
Words record_words()
{
    PsxHostEnhRequests r;
    // A field that the copy leaves out would show up as 0x5A5A5A5A instead of passing for a zero.
    std::memset(&r, 0x5A, sizeof r);
    psx_host_enh_requests(&r);
    Words words(14);
    // Copies the whole struct into 14 ints. The static_assert in the record's layout test keeps
    // the sizes equal; a larger struct would write past the vector.
    std::memcpy(words.data(), &r, sizeof r);
    return words;
}

// Called after the base class's SetUp and again after its TearDown, so the plug-ins are registered
// for the test itself and for whatever runs after it in the same process.
void register_builtins()
{
    psx_register_builtin_speed_plugins();
    psx_register_builtin_pgxp_plugin();
    psx_register_builtin_bezel_plugin();
    psx_register_builtin_ram_plugins();
    psx_register_builtin_hd_textures_plugin();
    psx_register_builtin_crt_filter_plugin();
    psx_register_builtin_image_filtering_plugin();
    psx_register_builtin_enhanced_audio_plugin();
    psx_register_builtin_rewind_plugin();
    psx_register_builtin_internal_resolution_plugin();
}

// Puts the process-wide values that the plug-ins write back to a known start. It runs before and
// after each test of the fixture, since requests and appliers would outlive the test.
void clear_host_requests()
{
    psx_host_enh_reset();
    psx_host_enh_set_live_applier(nullptr);
    psx_host_enh_set_resolution_applier(nullptr);
    psx_mod_internal_resolution_reset();
    pgxp_mod_request(0, 0, 0);
    psx_mod_set_main_ram_8mb(0);
    // No test here expects -7 from a plug-in, so a global that was not written cannot pass for a
    // result.
    g_mod_load_wall_multiplier = -7;
    g_mod_load_release_frames = -7;
    g_mod_disc_speed_divisor = -7;
    g_mod_disc_instant_rate = -7;
    g_bezel_path.clear();
}

// One built-in package of the repository's mods folder, its feature and its plug-in.
struct Builtin {
    // The three ids have to agree with the manifest in the mods folder and with the registration:
    // package and feature find the option values, the plug-in id finds the callbacks.
    const char *package;
    const char *feature;
    const char *plugin;
};

constexpr Builtin kFastLoading{"psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading"};
constexpr Builtin kCdSpeed{"psx.enhancement.cd-speed", "cd-speed", "psx.cd-speed"};
constexpr Builtin kPgxp{"psx.enhancement.pgxp", "pgxp", "psx.pgxp"};
constexpr Builtin kBezel{"psx.enhancement.bezel", "bezel", "psx.bezel"};
constexpr Builtin kRam{"psx.enhancement.8mb-ram", "8mb-ram", "psx.8mb-ram"};
constexpr Builtin kHdTextures{"psx.enhancement.hd-textures", "hd-textures", "psx.hd-textures"};
constexpr Builtin kCrt{"psx.enhancement.crt-filter", "crt-filter", "psx.crt-filter"};
constexpr Builtin kImage{"psx.enhancement.image-filtering", "image-filtering", "psx.image-filtering"};
constexpr Builtin kAudio{"psx.enhancement.enhanced-audio", "enhanced-audio", "psx.enhanced-audio"};
// The one package id that begins with psx.feature; the other ten begin with psx.enhancement.
constexpr Builtin kRewind{"psx.feature.rewind", "rewind", "psx.rewind"};
constexpr Builtin kResolution{"psx.enhancement.internal-resolution", "internal-resolution", "psx.internal-resolution"};

// Gives each test the real catalog, so that an option which a test leaves out takes the default of
// its manifest.
class Builtins : public runtime_test::ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        register_builtins();
        clear_host_requests();
        live_option_values().clear();
        g_reads.clear();
        std::string error;
        RuntimeMods &s = state();
        s.manager.set_root(PSX_SOURCE_MODS_DIR);
        ASSERT_TRUE(s.manager.scan(&error)) << error;
        // The text after the assertion is evaluated only when it fails, so front() is not called
        // on an empty list.
        ASSERT_TRUE(s.manager.ignored_manifests.empty()) << s.manager.ignored_manifests.front();
        // One package for each Builtin constant above; a package added to the folder needs a new
        // number here.
        ASSERT_EQ(s.manager.packages.size(), 11u);
    }
    void TearDown() override
    {
        clear_host_requests();
        live_option_values().clear();
        ModRuntime::TearDown();
        register_builtins();
    }

    // A plan of the one plug-in, with these option texts selected for its feature, activated.
    static void activate(const Builtin &builtin, const std::map<std::string, std::string> &values = {})
    {
        install_plan({runtime_test::plugin(builtin.plugin, builtin.package, builtin.feature)});
        // The lookups create the package and feature entries. They have to be filled before the
        // activation, because the plug-ins read their options while it runs.
        ModFeatureSelection &feature = state().plan.selections[builtin.package].features[builtin.feature];
        feature.enabled = true;
        feature.values = values;
        mod_runtime_activate_plugins();
    }

    // Adds to the plan in force, so it belongs after install_plan and before the activation in
    // which the plug-in asks for the resource.
    static void add_resource(const Builtin &builtin, const char *id, const std::string &path)
    {
        ModResolution::Resource resource;
        resource.package = builtin.package;
        resource.feature = builtin.feature;
        resource.id = id;
        resource.path = path;
        state().plan.resources.push_back(resource);
    }
};

TEST(HostEnhParsers, EachTextGivesItsValueAndAnythingElseTheFallback)
{
    struct Case {
        int (*parse)(const char *);
        const char *text;
        int expected;
    };
    // Strength takes whole numbers from 1 to 100, else 50. A leading space or plus sign passes, a
    // trailing character does not; 4294967338 is 2 to the power 32 plus 42 and would become 42 if
    // cut to 32 bits. A resolution is one number for several kinds of text: lines as they are (4k
    // is 2160), a multiple n as -100 - n (32x is -132), and small codes for default, native,
    // display and auto. Its fallback is -104, the same as 4x. Case matters, so 4K falls back.
    const Case cases[] = {
        {psx_host_enh_parse_screen_kind, "crt", 1},
        {psx_host_enh_parse_screen_kind, "composite", 2},
        {psx_host_enh_parse_screen_kind, "trinitron", 3},
        {psx_host_enh_parse_screen_kind, "CRT", -1},
        {psx_host_enh_parse_screen_kind, nullptr, -1},
        {psx_host_enh_parse_tristate, "on", 1},
        {psx_host_enh_parse_tristate, "off", 0},
        {psx_host_enh_parse_tristate, "On", -1},
        {psx_host_enh_parse_tristate, nullptr, -1},
        {psx_host_enh_parse_strength, "0", 50},
        {psx_host_enh_parse_strength, "101", 50},
        {psx_host_enh_parse_strength, "100", 100},
        {psx_host_enh_parse_strength, "1", 1},
        {psx_host_enh_parse_strength, " 42", 42},
        {psx_host_enh_parse_strength, "+42", 42},
        {psx_host_enh_parse_strength, "42x", 50},
        {psx_host_enh_parse_strength, "42 ", 50},
        {psx_host_enh_parse_strength, "", 50},
        {psx_host_enh_parse_strength, nullptr, 50},
        {psx_host_enh_parse_strength, "4294967338", 50},
        {psx_host_enh_parse_smoothing, "smooth", 1},
        {psx_host_enh_parse_smoothing, "sharp", 0},
        {psx_host_enh_parse_smoothing, "", -1},
        {psx_host_enh_parse_texture_filter, "nearest", 0},
        {psx_host_enh_parse_texture_filter, "bilinear", 1},
        {psx_host_enh_parse_texture_filter, "xbr", 3},
        {psx_host_enh_parse_texture_filter, "sharp", -1},
        {psx_host_enh_parse_fmv_filter, "nearest", 0},
        {psx_host_enh_parse_fmv_filter, "bilinear", 1},
        {psx_host_enh_parse_fmv_filter, "sharp", 2},
        {psx_host_enh_parse_fmv_filter, "bicubic", 3},
        {psx_host_enh_parse_fmv_filter, "xbr", -1},
        {psx_host_enh_parse_rewind_depth, "50", 50},
        {psx_host_enh_parse_rewind_depth, "100", 100},
        {psx_host_enh_parse_rewind_depth, "150", 150},
        {psx_host_enh_parse_rewind_depth, "200", 200},
        {psx_host_enh_parse_rewind_depth, "75", 50},
        {psx_host_enh_parse_rewind_depth, "200x", 50},
        {psx_host_enh_parse_rewind_depth, nullptr, 50},
        {psx_host_enh_parse_rewind_interval, "1", 1},
        {psx_host_enh_parse_rewind_interval, "4", 4},
        {psx_host_enh_parse_rewind_interval, "8", 8},
        {psx_host_enh_parse_rewind_interval, "12", 12},
        {psx_host_enh_parse_rewind_interval, "15", 15},
        {psx_host_enh_parse_rewind_interval, "2", 15},
        {psx_host_enh_parse_rewind_interval, nullptr, 15},
        {psx_host_enh_parse_internal_resolution, "default", 0},
        {psx_host_enh_parse_internal_resolution, "1x", -101},
        {psx_host_enh_parse_internal_resolution, "32x", -132},
        {psx_host_enh_parse_internal_resolution, "native", 1},
        {psx_host_enh_parse_internal_resolution, "720p", 720},
        {psx_host_enh_parse_internal_resolution, "4k", 2160},
        {psx_host_enh_parse_internal_resolution, "8k", 4320},
        {psx_host_enh_parse_internal_resolution, "display", -1},
        {psx_host_enh_parse_internal_resolution, "auto", -2},
        {psx_host_enh_parse_internal_resolution, "4K", -104},
        {psx_host_enh_parse_internal_resolution, "33x", -104},
        {psx_host_enh_parse_internal_resolution, "", -104},
        {psx_host_enh_parse_internal_resolution, nullptr, -104},
    };
    // The text is swapped for printing, because a null char pointer must not be streamed.
    for (const Case &c : cases)
        EXPECT_EQ(c.parse(c.text), c.expected) << (c.text ? c.text : "(null)");
}

// Words 0 to 3 are the CRT group, 4 to 7 the image group, 8 is audio, 9 to 11 are rewind, 12 and
// 13 resolution. The first word of a group is 1 once its request was made. The tests below index
// the record by these positions.
TEST(HostEnhRecord, IsFourteenWordsInOrderAndCopiesOutWhole)
{
    static_assert(sizeof(PsxHostEnhRequests) == 14 * sizeof(s32));
    EXPECT_EQ(offsetof(PsxHostEnhRequests, image_request), 4 * sizeof(s32));
    EXPECT_EQ(offsetof(PsxHostEnhRequests, enhanced_audio), 8 * sizeof(s32));
    EXPECT_EQ(offsetof(PsxHostEnhRequests, internal_resolution), 13 * sizeof(s32));

    psx_host_enh_reset();
    EXPECT_EQ(record_words(), Words(14, 0));
    // Within each group the arguments differ from one another, so two swapped fields would show.
    psx_host_enh_request_crt(3, -1, 77);
    psx_host_enh_request_image(0, 3, 2);
    psx_host_enh_request_audio();
    psx_host_enh_request_rewind(200, 12);
    psx_host_enh_request_resolution(-132);
    EXPECT_EQ(record_words(), (Words{1, 3, -1, 77, 1, 0, 3, 2, 1, 1, 200, 12, 1, -132}));
    // A null destination has to be accepted.
    psx_host_enh_requests(nullptr);
    psx_host_enh_reset();
    EXPECT_EQ(record_words(), Words(14, 0));
}

int g_live_applied;
void count_live() { ++g_live_applied; }
// The answer that a test wants the resolution applier to give.
int g_resolution_answer;
int answer_resolution() { return g_resolution_answer; }

// The live applier returns nothing, so that answer says whether one was installed. The resolution
// applier's own answer counts, turned into 0 or 1: its 7 comes out as 1.
TEST(HostEnhRecord, AppliersAnswerWhetherTheyRan)
{
    g_live_applied = 0;
    psx_host_enh_set_live_applier(nullptr);
    psx_host_enh_set_resolution_applier(nullptr);
    EXPECT_EQ(psx_host_enh_apply_live(), 0);
    EXPECT_EQ(psx_host_enh_apply_resolution_live(), 0);

    psx_host_enh_set_live_applier(count_live);
    EXPECT_EQ(psx_host_enh_apply_live(), 1);
    EXPECT_EQ(g_live_applied, 1);
    psx_host_enh_set_resolution_applier(answer_resolution);
    g_resolution_answer = 0;
    EXPECT_EQ(psx_host_enh_apply_resolution_live(), 0);
    g_resolution_answer = 7;
    EXPECT_EQ(psx_host_enh_apply_resolution_live(), 1);

    // The appliers are process-wide pointers; taken out here, they are not called by later tests.
    psx_host_enh_set_live_applier(nullptr);
    psx_host_enh_set_resolution_applier(nullptr);
    EXPECT_EQ(psx_host_enh_apply_live(), 0);
    EXPECT_EQ(g_live_applied, 1);
}

// 0 stands for no request and is accepted. A refused value leaves the request before it in place,
// so after 119 the answer is still 720.
TEST(ModInternalResolution, TakesNoneOr120To8192Lines)
{
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
    EXPECT_EQ(psx_mod_set_internal_resolution(720), 1);
    EXPECT_EQ(psx_mod_set_internal_resolution(119), 0);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 720);
    EXPECT_EQ(psx_mod_set_internal_resolution(-1), 0);
    EXPECT_EQ(psx_mod_set_internal_resolution(120), 1);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 120);
    EXPECT_EQ(psx_mod_set_internal_resolution(8192), 1);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 8192);
    EXPECT_EQ(psx_mod_set_internal_resolution(8193), 0);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 8192);
    EXPECT_EQ(psx_mod_set_internal_resolution(0), 1);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
    psx_mod_set_internal_resolution(640);
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
}

TEST_F(Builtins, FastLoadingTakesAPositiveWholeMultiplierElseFour)
{
    // A leading space is accepted; zero, a negative number, a trailing letter and empty text give
    // 4. uncapped counts when it is exactly true, and then 0 takes the place of the multiplier,
    // even of a valid 8.
    const struct {
        std::map<std::string, std::string> values;
        int multiplier;
    } cases[] = {
        {{{"multiplier", "0"}}, 4},
        {{{"multiplier", "-3"}}, 4},
        {{{"multiplier", "4x"}}, 4},
        {{{"multiplier", ""}}, 4},
        {{{"multiplier", "8"}}, 8},
        {{{"multiplier", " 16"}}, 16},
        {{{"multiplier", "8"}, {"uncapped", "True"}}, 8},
        {{{"multiplier", "8"}, {"uncapped", "true"}}, 0},
    };
    for (const auto &c : cases) {
        // Put back for each case, so a plug-in that wrote nothing could not pass on the result of
        // the case before.
        g_mod_load_wall_multiplier = -7;
        activate(kFastLoading, c.values);
        // The map is sorted and multiplier comes before uncapped, so begin() puts the multiplier
        // text into the failure message.
        EXPECT_EQ(g_mod_load_wall_multiplier, c.multiplier) << c.values.begin()->second;
        EXPECT_EQ(g_mod_load_release_frames, 0);
    }
}

// The two modes exclude each other. With instant on, the divisor is 0 and the rate is the budget,
// or 32 when that is absent or 0. Otherwise the divisor is the multiplier, or 4 for a negative
// one, and the rate is -1, so a budget of 100 has no effect.
TEST_F(Builtins, CdSpeedIsADivisorOrAnInstantBudget)
{
    activate(kCdSpeed, {{"instant", "true"}});
    EXPECT_EQ(g_mod_disc_speed_divisor, 0);
    EXPECT_EQ(g_mod_disc_instant_rate, 32);
    activate(kCdSpeed, {{"instant", "true"}, {"instant_budget", "100"}});
    EXPECT_EQ(g_mod_disc_instant_rate, 100);
    activate(kCdSpeed, {{"instant", "true"}, {"instant_budget", "0"}});
    EXPECT_EQ(g_mod_disc_instant_rate, 32);
    activate(kCdSpeed, {{"multiplier", "8"}, {"instant_budget", "100"}});
    EXPECT_EQ(g_mod_disc_speed_divisor, 8);
    EXPECT_EQ(g_mod_disc_instant_rate, -1);
    activate(kCdSpeed, {{"multiplier", "-2"}});
    EXPECT_EQ(g_mod_disc_speed_divisor, 4);
}

TEST_F(Builtins, OptionsAreReadIntoBuffersOfTheirWidth)
{
    // Four activations fill one log. With instant on, the multiplier is not read at all, so it is
    // absent from the list below.
    activate(kCdSpeed, {{"instant", "true"}});
    activate(kCrt);
    activate(kBezel);
    activate(kHdTextures);
    const std::vector<std::pair<std::string, unsigned>> expected = {
        {"instant", 16},      {"instant_budget", 32}, {"screen_model", 32}, {"scanlines", 16},
        {"scanline_strength", 16}, {"artwork", 1024}, {"dump", 16},         {"replacements", 16},
    };
    // The host's own read of the pack folder may follow: only the plug-ins' reads are checked.
    ASSERT_GE(g_reads.size(), expected.size());
    // The sequence is part of the check: a plug-in that reads its options in another order needs
    // the list changed with it.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_reads[i].key, expected[i].first);
        EXPECT_EQ(g_reads[i].size, expected[i].second) << expected[i].first;
    }
}

TEST_F(Builtins, AValueLongerThanItsBufferIsTheEmptyText)
{
    // The text is 41 characters long. Leading spaces are allowed, so read whole it would give 8;
    // the 4 is the answer for empty text.
    activate(kFastLoading, {{"multiplier", std::string(40, ' ') + "8"}});
    EXPECT_EQ(g_mod_load_wall_multiplier, 4);
}

TEST_F(Builtins, PgxpReadsCullingFirstAndRequestsItOn)
{
    // The values sit in a sorted map with cpu_mode before culling, so the order seen in the log is
    // the plug-in's own.
    activate(kPgxp, {{"cpu_mode", "true"}, {"culling", "false"}});
    ASSERT_EQ(g_reads.size(), 2u);
    EXPECT_EQ(g_reads[0].key, "culling");
    EXPECT_EQ(g_reads[1].key, "cpu_mode");
    // Neither flag can come back as -1 from a request, so an output that was not written would
    // show.
    int cpu = -1, culling = -1;
    EXPECT_EQ(pgxp_mod_requested(&cpu, &culling), 1);
    EXPECT_EQ(cpu, 1);
    EXPECT_EQ(culling, 0);

    // yes is not the text true, so the CPU mode stays off.
    activate(kPgxp, {{"cpu_mode", "yes"}, {"culling", "true"}});
    EXPECT_EQ(pgxp_mod_requested(&cpu, &culling), 1);
    EXPECT_EQ(cpu, 0);
    EXPECT_EQ(culling, 1);
}

TEST_F(Builtins, BezelWithoutArtworkSaysSoAndChangesNothing)
{
    testing::internal::CaptureStdout();
    activate(kBezel);
    const std::string out = testing::internal::GetCapturedStdout();
    // The output is searched and not compared whole, so other lines printed during activation do
    // no harm.
    EXPECT_NE(out.find("quillfern: bezel artwork enabled with no image selected\n"), std::string::npos) << out;
    EXPECT_EQ(g_bezel_path, "");

    // activate() does not fit here: the resource has to go into the plan between its installation
    // and the activation.
    install_plan({runtime_test::plugin(kBezel.plugin, kBezel.package, kBezel.feature)});
    add_resource(kBezel, "artwork", "/pictures/frame.png");
    testing::internal::CaptureStdout();
    mod_runtime_activate_plugins();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("no image selected"), std::string::npos);
    EXPECT_EQ(g_bezel_path, "/pictures/frame.png");
}

TEST_F(Builtins, HdTexturesReplaceUnlessTurnedOffAndDumpOnlyWhenAsked)
{
    // configured is the recorded argument text: folder, replacements, dumping. Without texts,
    // replacements are on and dumping is off. A given text means on when it is exactly true, so
    // yes turns replacements off and True leaves dumping off.
    const struct {
        std::map<std::string, std::string> values;
        const char *configured;
    } cases[] = {
        {{}, "/packs/game, 1, 0"},
        {{{"replacements", "false"}, {"dump", "true"}}, "/packs/game, 0, 1"},
        {{{"replacements", "yes"}}, "/packs/game, 0, 0"},
        {{{"replacements", "true"}, {"dump", "True"}}, "/packs/game, 1, 0"},
    };
    for (const auto &c : cases) {
        // Drops the calls of the case before, so that exactly one configuration is counted.
        standin_calls_reset();
        install_plan({runtime_test::plugin(kHdTextures.plugin, kHdTextures.package, kHdTextures.feature)});
        add_resource(kHdTextures, "pack", "/packs/game");
        state().plan.selections[kHdTextures.package].features[kHdTextures.feature].values = c.values;
        mod_runtime_activate_plugins();
        const auto calls = standin_calls_named("gpu_hd_textures_configure");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, c.configured);
    }
}

TEST_F(Builtins, EightMegabyteRamAsksForTheLargerRam)
{
    activate(kRam);
    // The plug-in leaves a request; the memory size changes when the request is applied.
    psx_ram_apply_size_request();
    EXPECT_EQ(memory_get_ram_bytes(), 8u * 1024 * 1024);
    // Withdrawn and applied again, the request is gone, and the tests that follow have the 2 MB
    // size back.
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
    EXPECT_EQ(memory_get_ram_bytes(), 2u * 1024 * 1024);
}

TEST_F(Builtins, EachHostRequestFillsOnlyItsOwnGroup)
{
    // words is the whole record, so a request that wrote into another group would fail its case.
    // The leading flag keeps two things apart: the last row asks for the default resolution and
    // gives 1 and 0, where no request gives 0 and 0. Unknown texts arrive as the parsers'
    // fallbacks: a screen model of CRT is -1, a buffer of 75 is 50.
    const struct {
        Builtin builtin;
        std::map<std::string, std::string> values;
        Words words;
    } cases[] = {
        {kCrt,
         {{"screen_model", "composite"}, {"scanlines", "off"}, {"scanline_strength", " 42"}},
         {1, 2, 0, 42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {kCrt, {{"screen_model", "CRT"}, {"scanlines", "?"}, {"scanline_strength", "0"}}, {1, -1, -1, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {kImage,
         {{"smoothing", "sharp"}, {"texture_filtering", "xbr"}, {"fmv_filtering", "sharp"}},
         {0, 0, 0, 0, 1, 0, 3, 2, 0, 0, 0, 0, 0, 0}},
        {kAudio, {}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {kRewind, {{"buffer", "150"}, {"interval", "8"}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 150, 8, 0, 0}},
        {kRewind, {{"buffer", "75"}, {"interval", "2"}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 50, 15, 0, 0}},
        {kResolution, {{"resolution", "4k"}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2160}},
        {kResolution, {{"resolution", "default"}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
    };
    for (const auto &c : cases) {
        // Activation does not clear the record, so the groups of earlier cases would otherwise
        // still be set.
        psx_host_enh_reset();
        activate(c.builtin, c.values);
        EXPECT_EQ(record_words(), c.words) << c.builtin.plugin;
    }
}

TEST_F(Builtins, TheManifestDefaultsAreWhatThePlugInsRequestUntouched)
{
    activate(kRewind);
    activate(kResolution);
    activate(kFastLoading);
    // The record has collected the requests of all three activations. The rewind interval of 4
    // comes from the manifest: the parser gives 15 for a missing text, so a default that was not
    // looked up would show.
    EXPECT_EQ(record_words(), (Words{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 50, 4, 1, 0}));
    EXPECT_EQ(g_mod_load_wall_multiplier, 4);
}

TEST_F(Builtins, CrtAndImageChangesInGameUpdateTheRecordAndAnswerWhetherTheHostApplied)
{
    activate(kCrt, {{"screen_model", "crt"}});
    EXPECT_EQ(record_words()[1], 1);
    // 0 is not a refusal: it says that no host applied the change at once, as SetUp took the live
    // applier out.
    EXPECT_EQ(psx_mod_set_option_live(kCrt.package, kCrt.feature, "screen_model", "trinitron"), 0);
    EXPECT_EQ(record_words()[1], 3) << "the record follows the change even when no host applied it";

    g_live_applied = 0;
    psx_host_enh_set_live_applier(count_live);
    EXPECT_EQ(psx_mod_set_option_live(kCrt.package, kCrt.feature, "screen_model", "composite"), 1);
    EXPECT_EQ(record_words()[1], 2);
    EXPECT_EQ(g_live_applied, 1);

    activate(kImage, {{"smoothing", "smooth"}});
    EXPECT_EQ(psx_mod_set_option_live(kImage.package, kImage.feature, "fmv_filtering", "bicubic"), 1);
    EXPECT_EQ(record_words()[7], 3);
    // A change of one option keeps the others of its group: smoothing is still the 1 from
    // activation.
    EXPECT_EQ(record_words()[5], 1);
    // Two in all, one for each change in game: activating the image plug-in did not call the
    // applier.
    EXPECT_EQ(g_live_applied, 2);
}

TEST_F(Builtins, AResolutionChangeInGameAnswersWhatTheResolutionApplierSaid)
{
    activate(kResolution, {{"resolution", "2x"}});
    // No applier is installed yet, so the answer is 0 although the record moves from -102 to 2160.
    EXPECT_EQ(psx_mod_set_option_live(kResolution.package, kResolution.feature, "resolution", "4k"), 0);
    EXPECT_EQ(record_words()[13], 2160);
    psx_host_enh_set_resolution_applier(answer_resolution);
    // An applier that answers 0 looks to the caller like none at all; the record takes the new
    // value in both cases.
    g_resolution_answer = 0;
    EXPECT_EQ(psx_mod_set_option_live(kResolution.package, kResolution.feature, "resolution", "8k"), 0);
    EXPECT_EQ(record_words()[13], 4320);
    g_resolution_answer = 1;
    EXPECT_EQ(psx_mod_set_option_live(kResolution.package, kResolution.feature, "resolution", "display"), 1);
    EXPECT_EQ(record_words()[13], -1);
}

TEST_F(Builtins, OnlyThreeBuiltinsTakeChangesInGame)
{
    // No activation runs here: a plug-in's place in the plan and its registration are enough for
    // the answer. Rewind and fast loading are in the plan too, so their 0 does not come from being
    // left out.
    install_plan({runtime_test::plugin(kCrt.plugin, kCrt.package, kCrt.feature),
                  runtime_test::plugin(kRewind.plugin, kRewind.package, kRewind.feature),
                  runtime_test::plugin(kImage.plugin, kImage.package, kImage.feature),
                  runtime_test::plugin(kResolution.plugin, kResolution.package, kResolution.feature),
                  runtime_test::plugin(kFastLoading.plugin, kFastLoading.package, kFastLoading.feature)});
    EXPECT_EQ(psx_mod_option_live_capable(kCrt.package, kCrt.feature), 1);
    EXPECT_EQ(psx_mod_option_live_capable(kImage.package, kImage.feature), 1);
    EXPECT_EQ(psx_mod_option_live_capable(kResolution.package, kResolution.feature), 1);
    EXPECT_EQ(psx_mod_option_live_capable(kRewind.package, kRewind.feature), 0);
    EXPECT_EQ(psx_mod_option_live_capable(kFastLoading.package, kFastLoading.feature), 0);
}

} // namespace

namespace {

// Run on its own, the process has done nothing before this case: the start-up constructors alone
// registered the built-ins.
TEST(BuiltinRegistration, EveryBuiltInIsRegisteredAndThreeTakeOptionChanges)
{
    // In a full run the fixture's TearDown has registered the built-ins again, so the case also
    // holds after other tests.
    for (const Builtin &builtin : {kFastLoading, kCdSpeed, kPgxp, kBezel, kRam, kHdTextures, kCrt, kImage, kAudio,
                                   kRewind, kResolution})
        EXPECT_TRUE(QuillfernV4::mod_plugin_registered(builtin.plugin)) << builtin.plugin;
    // Holds the callbacks for option changes by plug-in id; the three looked up here belong to the
    // features that answer as live capable above.
    const auto &changes = QuillfernV4::option_changed_plugins();
    EXPECT_EQ(changes.count("psx.crt-filter"), 1u);
    EXPECT_EQ(changes.count("psx.image-filtering"), 1u);
    EXPECT_EQ(changes.count("psx.internal-resolution"), 1u);
    EXPECT_EQ(changes.count("psx.rewind"), 0u);
}

} // namespace
