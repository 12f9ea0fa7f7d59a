// The registry of player settings (the typed rows, then the registered extra rows), their checks,
// reading and writing them in a settings record, the merge of settings.toml into the launcher's
// record, and what the extra settings set when a game session starts.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/player_settings.h"
#include "config/user_settings.h"
#include "gl/gpu_gl_renderer.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "host/video_settings.h"
#include "host_test_util.h"
#include "launcher/player_setting_values.h"
#include "launcher/player_settings_apply.h"

using QuillfernV4::PlayerSettingSpec;

namespace {

// One letter per kind keeps each row of the table below on one line.
constexpr int B = QuillfernV4::kPlayerSettingBool, I = QuillfernV4::kPlayerSettingInteger,
              R = QuillfernV4::kPlayerSettingReal, T = QuillfernV4::kPlayerSettingText,
              C = QuillfernV4::kPlayerSettingChoice, W = QuillfernV4::kPlayerSettingResolution;

// The expected content of one registry row, written out by hand so that a changed label, range or
// choice in the real tables fails here.
struct Row {
    const char *id, *label, *group;
    int kind;
    // Numeric rows give their real limits and boolean rows 0 and 1. Text, choice and resolution
    // rows leave both at 0, where they limit nothing: "1080p" is valid for a row with 0 and 0.
    double min, max;
    // Comma-separated and empty for other kinds. The order carries meaning: in "off,fxaa,fxaa_hq"
    // the position of a word is the number that EachRowSetsItsVariable expects, here 0, 1 and 2.
    const char *choices;
};

// Both tables, in registry order.
const Row kRegistry[] = {
    {"video.fov_scale", "Projection scale (0-8)", "Display", R, 0.000001, 8, ""},
    {"video.fast_boot", "Skip BIOS boot animation", "General", B, 0, 1, ""},
    {"video.bios_hle", "Use BIOS kernel HLE", "General", B, 0, 1, ""},
    {"video.low_latency_input", "Resample input before present", "General", B, 0, 1, ""},
    {"memcard.dir", "Default memory-card folder", "General", T, 0, 0, ""},
    {"controller.mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", R, 0.05, 10, ""},
    {"controller.mouse_capture", "Capture PS1 Mouse pointer", "General", B, 0, 1, ""},
    {"video.antialiasing_mode", "Post-process antialiasing", "Display", C, 0, 0, "off,fxaa,fxaa_hq"},
    {"video.bloom", "Bloom strength (0-2)", "Display", R, 0, 2, ""},
    {"video.post_shader", "Post-effect chain (.pfx)", "Display", T, 0, 0, ""},
    {"video.supersample", "Supersample multiplier (1-4)", "Display", R, 1, 4, ""},
    {"video.pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", R, -1, 1e12, ""},
    {"video.pgxp_position_fallback", "PGXP position fallback", "Display", B, 0, 1, ""},
    {"video.pgxp_preserve_projection", "Preserve PGXP projection", "Display", B, 0, 1, ""},
    {"video.pgxp_depth_buffer", "PGXP depth buffer", "Display", B, 0, 1, ""},
    {"video.fmv_chroma_smoothing", "FMV chroma smoothing", "Display", B, 0, 1, ""},
    {"video.fmv_crop_to_picture", "Crop movies to the picture", "Display", B, 0, 1, ""},
    {"video.texture_lod", "Texture mipmaps", "Display", C, 0, 0, "off,mipmap"},
    {"video.anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", I, 1, 16, ""},
    {"video.accurate_blending", "Accurate blending", "Display", B, 0, 1, ""},
    {"video.dithering", "Dithering", "Display", C, 0, 0, "off,on,fine"},
    {"video.pgxp_color_correction", "PGXP color correction", "Display", B, 0, 1, ""},
    {"video.pgxp_seam", "PGXP seam correction", "Display", C, 0, 0, "off,fine,wide"},
    {"video.pgxp_depth_threshold", "PGXP depth threshold", "Display", R, 0, 1e12, ""},
    {"video.texture_window_batching", "Texture-window batching", "Display", B, 0, 1, ""},
    {"video.frame_generation_method", "Smooth-motion method", "Display", C, 0, 0, "redraw,reprojection"},
    {"video.dynamic_resolution_min", "Automatic-resolution floor", "Display", W, 0, 0, ""},
    {"video.match_display_max_lines", "Display-match ceiling (0=none)", "Display", I, 0, 8640, ""},
    {"video.supersample_disable_at_lines", "Disable supersampling at height (0=never)", "Display", I, 0, 8640, ""},
    {"video.geometry_correction", "PGXP vertex correction", "Display", B, 0, 1, ""},
    {"video.perspective_texturing", "Perspective-correct textures", "Display", B, 0, 1, ""},
    {"runtime.bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General", B, 0, 1, ""},
    {"audio.buffer_ms", "Audio buffer (milliseconds)", "General", I, 30, 500, ""},
    {"controller.anti_deadzone", "Analog anti-deadzone (0-32767)", "General", I, 0, 32767, ""},
    {"controller.experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General", B, 0, 1, ""},
    {"controller.select_shortcuts", "Enable fallback Select shortcuts", "General", B, 0, 1, ""},
};

// Walks the registry once and compares it with the table row by row, so inserting, dropping or
// moving a setting needs the same change in `kRegistry`.
TEST(PlayerSettingRegistry, RowsInRegistryOrder)
{
    std::vector<const PlayerSettingSpec *> rows;
    // Keeps addresses, not copies, because the checks below ask whether a row is the very object
    // in its table.
    each_player_setting([&](const PlayerSettingSpec &row) { rows.push_back(&row); });
    // Has to stop the test: the loop uses the same index for both lists and would run past the end
    // of the shorter one.
    ASSERT_EQ(rows.size(), std::size(kRegistry));
    EXPECT_EQ(rows[0], &kExistingPlayerSettings[0]);
    // The seven typed rows take indexes 0 to 6, so the first extra row must sit at 7. Adding a
    // typed row moves this number.
    EXPECT_EQ(rows[7], &QuillfernV4::kExtraPlayerSettings[0]);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &want = kRegistry[i];
        const PlayerSettingSpec &row = *rows[i];
        SCOPED_TRACE(want.id);
        EXPECT_EQ(QuillfernV4::player_setting_id(row), want.id);
        EXPECT_STREQ(row.label, want.label);
        EXPECT_STREQ(row.group, want.group);
        EXPECT_EQ(row.kind, want.kind);
        EXPECT_EQ(row.min, want.min);
        EXPECT_EQ(row.max, want.max);
        EXPECT_STREQ(row.choices, want.choices);
        // Lookup by id must lead back to the same row. A second row with the same id would fail
        // here, as both lookups would return one address.
        EXPECT_EQ(player_setting_named(want.id), &row);
    }
    // The renderer has a field in the settings record but no row here, so its id is unknown to the
    // registry. The next two show that ids are matched whole, without trimming, and that an empty
    // id finds nothing.
    EXPECT_EQ(player_setting_named("video.renderer"), nullptr);
    EXPECT_EQ(player_setting_named("video.bloom "), nullptr);
    EXPECT_EQ(player_setting_named(""), nullptr);
}

// One text tried against one row. The text is a std::string because some cases are built by
// length.
struct ValidCase {
    const char *id;
    std::string text;
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValidCase. Without it a failing case would be shown as raw bytes instead of, say, video.bloom=3.
void PrintTo(const ValidCase &c, std::ostream *os) { *os << c.id << "=" << c.text; }

class PlayerSettingCheck : public ::testing::TestWithParam<ValidCase> {};

// Only the id is given; the kind and limits come from the registered row, so a case also depends
// on that row's range.
TEST_P(PlayerSettingCheck, ByKind)
{
    const PlayerSettingSpec *row = player_setting_named(GetParam().id);
    // Stops before the null pointer is dereferenced if an id in the list is misspelt or no longer
    // registered.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(QuillfernV4::player_setting_valid(*row, GetParam().text), GetParam().valid);
}

// Cases sit at the edges of each kind. The two line limits accept 0 or 240 and up, so 120 and 239
// fail although the row's range starts at 0. Integers refuse 4.5, numbers refuse nan, text may
// have 255 characters but not 256 and no line break. Resolutions ignore the case of the "p", while
// booleans and choices are compared exactly: "TRUE" and "Fine" fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSettingCheck,
    ::testing::Values(ValidCase{"video.fast_boot", "TRUE", false}, ValidCase{"video.fast_boot", "true", true},
                      ValidCase{"video.fast_boot", "false", true},
                      ValidCase{"video.match_display_max_lines", "0", true},
                      ValidCase{"video.match_display_max_lines", "240", true},
                      ValidCase{"video.match_display_max_lines", "120", false},
                      ValidCase{"video.match_display_max_lines", "8641", false},
                      ValidCase{"video.supersample_disable_at_lines", "239", false},
                      ValidCase{"video.dynamic_resolution_min", "1080P", true},
                      ValidCase{"video.dynamic_resolution_min", "1080p", true},
                      ValidCase{"video.dynamic_resolution_min", "display", true},
                      ValidCase{"video.dynamic_resolution_min", "2", true},
                      ValidCase{"video.dynamic_resolution_min", "auto", false},
                      ValidCase{"video.dynamic_resolution_min", "1", false},
                      ValidCase{"video.dynamic_resolution_min", "8641", false},
                      ValidCase{"video.anisotropic_filtering", "4.5", false},
                      ValidCase{"video.anisotropic_filtering", "17", false},
                      ValidCase{"video.anisotropic_filtering", "16", true},
                      ValidCase{"video.supersample", "1e3", false}, ValidCase{"video.supersample", "nan", false},
                      ValidCase{"video.supersample", "2.5", true}, ValidCase{"video.fov_scale", "0", false},
                      ValidCase{"video.fov_scale", "8", true}, ValidCase{"controller.mouse_sensitivity", "0.04", false},
                      ValidCase{"memcard.dir", std::string(255, 'a'), true},
                      ValidCase{"memcard.dir", std::string(256, 'a'), false},
                      ValidCase{"video.post_shader", "a\nb", false}, ValidCase{"video.post_shader", "a\rb", false},
                      ValidCase{"video.dithering", "fine", true}, ValidCase{"video.dithering", "Fine", false}));

// Writes each setting from text, looks at the field it should land in, then reads it back as text.
// The seven typed ids have fields of their own; video.bloom stands for the extra rows, which share
// one map.
TEST(PlayerSettingTyped, EveryTypedIdBothWays)
{
    const struct {
        const char *id, *text;
        // Looks at the record directly, so a set and a get that were wrong in the same way could
        // not hide each other. The has_ flag is checked with the value because a stored false
        // looks like an unset field without it.
        std::function<bool(const QuillfernV4::UserSettings &)> stored;
    } cases[] = {
        {"video.fast_boot", "true", [](const auto &s) { return s.has_fast_boot && s.fast_boot; }},
        {"video.bios_hle", "true", [](const auto &s) { return s.has_bios_hle && s.bios_hle; }},
        {"video.low_latency_input", "false",
         [](const auto &s) { return s.has_low_latency_input && !s.low_latency_input; }},
        {"controller.mouse_capture", "false", [](const auto &s) { return s.has_mouse_capture && !s.mouse_capture; }},
        {"video.fov_scale", "0.10000000000000001", [](const auto &s) { return s.has_fov_scale && s.fov_scale == 0.1; }},
        {"controller.mouse_sensitivity", "2.5",
         [](const auto &s) { return s.has_mouse_sensitivity && s.mouse_sensitivity == 2.5; }},
        {"memcard.dir", "/cards here",
         [](const auto &s) { return s.has_memcard_dir && s.memcard_dir == "/cards here"; }},
        {"video.bloom", "1.5", [](const auto &s) { return s.extra_player_settings.at("video.bloom") == "1.5"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        QuillfernV4::UserSettings s;
        // A marker that shows whether a get that finds nothing leaves its output alone, as callers
        // may have put a default there.
        std::string text = "untouched";
        EXPECT_FALSE(player_setting_typed_get(s, c.id, text));
        EXPECT_EQ(text, "untouched");
        player_setting_typed_set(s, c.id, c.text);
        EXPECT_TRUE(c.stored(s));
        // A fatal check, since the text compared next means something only if the get succeeded.
        // That text must equal the input: "0.10000000000000001" is read as the double 0.1 and
        // comes out with the same 17 digits.
        ASSERT_TRUE(player_setting_typed_get(s, c.id, text));
        EXPECT_EQ(text, c.text);
        // A typed id must not leave a second copy in the map, where it could disagree with its
        // field. Only video.bloom adds an entry.
        EXPECT_EQ(s.extra_player_settings.size(), std::string(c.id) == "video.bloom" ? 1u : 0u);
    }
}

// Numbers are written with up to 17 significant digits, enough for a double to be read back
// unchanged, which is why 0.1 shows its tail. Whole numbers get no decimal point, and 1e12 is
// written out without an exponent.
TEST(PlayerSettingTyped, TextOfNumbers)
{
    EXPECT_EQ(player_setting_text(2), "2");
    EXPECT_EQ(player_setting_text(-1), "-1");
    EXPECT_EQ(player_setting_text(1.5), "1.5");
    EXPECT_EQ(player_setting_text(0.1), "0.10000000000000001");
    EXPECT_EQ(player_setting_text(1e12), "1000000000000");
}

// Each test has a folder of its own, and the file in it exists only once the test has written it.
class PlayerSettingsMerge : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir_ / "settings.toml"; }
    host_test::TempDir dir_;
};

// Three rules in one merge. A player setting in the file replaces the record's, one missing from
// the file keeps the record's value, and the timing table is taken over as a whole. So bloom goes
// from 0.5 to 1.5, dithering stays "fine", and extra_early loses its 9 because the file's table
// does not mention it.
TEST_F(PlayerSettingsMerge, FileValuesWinAbsentOnesStay)
{
    // Mixes a setting kept in the map (bloom), one with a typed field (fast_boot), one outside the
    // registry (adaptive_view) and the timing table, as each is stored in a different place.
    host_test::write_file(path(), "settings_format = 2\n[video]\nbloom = 1.5\nfast_boot = true\nadaptive_view = true\n"
                                  "[lumbra_timing]\nmode = \"stock\"\nextra_late = 7\n");
    QuillfernV4::UserSettings s;
    s.extra_player_settings["video.bloom"] = "0.5";
    s.extra_player_settings["video.dithering"] = "fine";
    // Set to false on purpose: the file's true must replace a value that was really chosen, not
    // merely fill a gap.
    s.has_fast_boot = true;
    s.fast_boot = false;
    s.has_mouse_sensitivity = true;
    s.mouse_sensitivity = 3;
    s.has_extra_early = true;
    s.extra_early = 9;
    s.has_renderer = true;
    player_settings_merge(path(), s);
    EXPECT_EQ(s.extra_player_settings.at("video.bloom"), "1.5");
    EXPECT_EQ(s.extra_player_settings.at("video.dithering"), "fine") << "absent from the file: kept";
    EXPECT_TRUE(s.has_fast_boot && s.fast_boot);
    EXPECT_TRUE(s.has_mouse_sensitivity && s.mouse_sensitivity == 3);
    EXPECT_TRUE(s.has_adaptive_view && s.adaptive_view);
    EXPECT_TRUE(s.has_lumbra_mode && s.lumbra_mode == "stock");
    EXPECT_TRUE(s.has_extra_late && s.extra_late == 7);
    EXPECT_FALSE(s.has_extra_early) << "the timing table is the file's, present or not";
    EXPECT_TRUE(s.has_renderer) << "the launcher's own settings are not touched";
}

// A merge happens completely or not at all. The first text is not valid TOML; the other two parse,
// but have a number where a table is expected, so a check for syntax errors alone would not be
// enough.
TEST_F(PlayerSettingsMerge, UnreadableFileChangesNothing)
{
    QuillfernV4::UserSettings s;
    s.extra_player_settings["video.bloom"] = "0.5";
    s.has_adaptive_view = s.adaptive_view = true;
    // Comparing with a full copy catches a change in any field that the record's equality covers,
    // not only in the two set above.
    const QuillfernV4::UserSettings before = s;
    for (const char *broken : {"[video\n", "video = 3\n", "lumbra_timing = 1\n"}) {
        host_test::write_file(path(), broken);
        player_settings_merge(path(), s);
        EXPECT_EQ(s, before) << broken;
    }
}

// The settings end up in global variables shared by the whole test program, so they are reset
// before each test and again after it, to keep later tests from seeing them.
class ExtraPlayerSettings : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        host_settings_reset();
        game_config_state_reset();
        // The renderer holds its own batching switch beside the player's variable, and one of the
        // cases below turns both on, so it is put back here as well.
        gl_renderer_set_texture_window_batching(0);
    }
    // Applies one setting to the initial values.
    void apply(const char *id, const std::string &text)
    {
        // Makes the cases independent of their order. It does not touch the two members passed by
        // reference below, which keep their values from one call to the next within a test.
        reset();
        QuillfernV4::UserSettings s;
        // Goes straight into the map, without a check, so what is refused is decided by
        // apply_extra_player_settings() alone.
        s.extra_player_settings[id] = text;
        apply_extra_player_settings(s, keep_intro_, buffer_ms_);
    }
    bool keep_intro_ = false;
    // No test applies 77, so finding it afterwards proves that nothing was written.
    int buffer_ms_ = 77;
};

// Covers the rows that end in a global variable. The two that are returned through references and
// the Select shortcuts, which depend on the title, have tests of their own below.
TEST_F(ExtraPlayerSettings, EachRowSetsItsVariable)
{
    const struct {
        const char *id, *text;
        // Reads the variable after the setting is applied. Everything is returned as double so
        // that flags, integers, floats and a string comparison fit one table; a comparison that
        // holds reads as 1.
        std::function<double()> read;
        // Compared exactly, so fractions are ones a float can hold, such as 1.25 and 0.25.
        // Supersampling is kept in thousandths, rounded to the nearest: 1.0004 gives 1000 and
        // 1.0005 gives 1001. The resolution floor uses one integer for three forms: 1080P gives
        // 1080 lines, display gives -1 and 4X gives -104, which is -(100 + 4). Variables ending in
        // _set read 1 even for "false", since they record that a choice was made.
        double want;
    } cases[] = {
        {"video.antialiasing_mode", "off", [] { return g_video_post_aa; }, 0},
        {"video.antialiasing_mode", "fxaa", [] { return g_video_post_aa; }, 1},
        {"video.antialiasing_mode", "fxaa_hq", [] { return g_video_post_aa; }, 2},
        {"video.bloom", "1.25", [] { return g_video_bloom; }, 1.25},
        {"video.post_shader", "crt.pfx", [] { return g_video_post_shader == "crt.pfx"; }, 1},
        {"video.supersample", "2.5", [] { return g_video_ss_milli; }, 2500},
        {"video.supersample", "1.0004", [] { return g_title_ss_milli; }, 1000},
        {"video.supersample", "1.0005", [] { return g_title_ss_milli; }, 1001},
        {"video.pgxp_tolerance", "-1", [] { return g_video_pgxp_tolerance; }, -1},
        {"video.pgxp_tolerance", "2", [] { return g_video_pgxp_tolerance_set; }, 1},
        {"video.pgxp_position_fallback", "false", [] { return g_video_pgxp_position_fallback; }, 0},
        {"video.pgxp_position_fallback", "false", [] { return g_video_pgxp_position_fallback_set; }, 1},
        {"video.pgxp_preserve_projection", "true", [] { return g_video_pgxp_preserve_projection; }, 1},
        {"video.pgxp_depth_buffer", "true", [] { return g_video_pgxp_depth_buffer; }, 1},
        {"video.fmv_chroma_smoothing", "true", [] { return g_video_fmv_chroma; }, 1},
        {"video.fmv_crop_to_picture", "false", [] { return g_video_fmv_crop; }, 0},
        {"video.texture_lod", "off", [] { return g_video_texture_lod; }, 0},
        {"video.texture_lod", "mipmap", [] { return g_video_texture_lod; }, 1},
        {"video.anisotropic_filtering", "16", [] { return g_video_aniso; }, 16},
        {"video.accurate_blending", "false", [] { return g_video_accurate_blending; }, 0},
        {"video.dithering", "off", [] { return g_video_dithering; }, 0},
        {"video.dithering", "on", [] { return g_video_dithering; }, 1},
        {"video.dithering", "fine", [] { return g_video_dithering; }, 2},
        {"video.pgxp_color_correction", "true", [] { return g_video_pgxp_color_correction; }, 1},
        {"video.pgxp_seam", "off", [] { return g_video_pgxp_seam; }, 0},
        {"video.pgxp_seam", "fine", [] { return g_video_pgxp_seam; }, 1},
        {"video.pgxp_seam", "wide", [] { return g_video_pgxp_seam; }, 2},
        {"video.pgxp_depth_threshold", "0.25", [] { return g_video_pgxp_depth_threshold; }, 0.25},
        {"video.texture_window_batching", "true", [] { return g_player_texture_window_batching; }, 1},
        {"video.texture_window_batching", "true", [] { return gl_renderer_get_texture_window_batching(); }, 1},
        {"video.frame_generation_method", "redraw", [] { return g_frame_generation_method; }, 0},
        {"video.frame_generation_method", "reprojection", [] { return g_frame_generation_method; }, 1},
        {"video.dynamic_resolution_min", "1080P", [] { return g_video_dynres_min; }, 1080},
        {"video.dynamic_resolution_min", "display", [] { return g_video_dynres_min; }, -1},
        {"video.dynamic_resolution_min", "4X", [] { return g_video_dynres_min; }, -104},
        {"video.dynamic_resolution_min", "600", [] { return g_video_dynres_min; }, 600},
        {"video.match_display_max_lines", "480", [] { return g_video_match_max_lines; }, 480},
        {"video.supersample_disable_at_lines", "1440", [] { return g_video_ss_disable_at_lines; }, 1440},
        {"video.geometry_correction", "true", [] { return g_video_geometry_correction; }, 1},
        {"video.geometry_correction", "false", [] { return g_player_geometry_set; }, 1},
        {"video.perspective_texturing", "true", [] { return g_video_perspective_texturing; }, 1},
        {"video.perspective_texturing", "false", [] { return g_player_texture_set; }, 1},
        {"controller.anti_deadzone", "5e1", [] { return controller_anti_deadzone; }, 50},
        {"controller.experimental_jogcon_force_feedback_invert", "true", [] { return g_jogcon_ffb_invert; }, 1},
    };
    for (const auto &c : cases) {
        // Several cases share an id, so the text is needed to tell which one failed.
        SCOPED_TRACE(std::string(c.id) + "=" + c.text);
        apply(c.id, c.text);
        EXPECT_EQ(c.read(), c.want);
    }
}

// These two settings reach the caller through the reference arguments instead of globals.
TEST_F(ExtraPlayerSettings, SessionOutputs)
{
    apply("runtime.bios_hle_keep_intro", "true");
    EXPECT_TRUE(keep_intro_);
    // The member still holds true from the call above, so false has to be written, not just
    // skipped, for the next check to pass.
    apply("runtime.bios_hle_keep_intro", "false");
    EXPECT_FALSE(keep_intro_);
    apply("audio.buffer_ms", "120");
    EXPECT_EQ(buffer_ms_, 120);
    // Integer settings accept an exponent: "9e1" is 90 and passes the range 30 to 500. Reading
    // digits up to the first letter would give 9, a value below the minimum.
    apply("audio.buffer_ms", "9e1");
    EXPECT_EQ(buffer_ms_, 90) << "the number the check let through, not its leading digits";
}

// The player's choice counts only if the title permits the shortcuts. A title that does not permit
// them gets 0 even when the player asks for true.
TEST_F(ExtraPlayerSettings, SelectShortcutsOnlyWhereTheTitleAllowsThem)
{
    const struct {
        int allowed;
        const char *text;
        int want;
    } cases[] = {{1, "true", 1}, {1, "false", 0}, {0, "true", 0}};
    for (const auto &c : cases) {
        // Comes before the two globals are assigned, so that it cannot undo them. For the same
        // reason this test does not use apply(), which resets first.
        reset();
        g_player_title_select_allowed = c.allowed;
        // Neither 0 nor 1, so a case in which the variable was never written cannot pass by
        // chance.
        g_title_select_shortcuts = 7;
        QuillfernV4::UserSettings s;
        s.extra_player_settings["controller.select_shortcuts"] = c.text;
        apply_extra_player_settings(s, keep_intro_, buffer_ms_);
        EXPECT_EQ(g_title_select_shortcuts, c.want) << c.allowed << " " << c.text;
    }
}

// An invalid text is treated as if the setting were absent: the variable keeps what it had, with
// no clamping and no fallback to a nearby value. Bloom 3 does not become 2, and a buffer of 29
// does not become 30.
TEST_F(ExtraPlayerSettings, AbsentOrInvalidValuesLeaveTheDefaults)
{
    // One bad text for most kinds: wrong case, out of range, a fraction for an integer, an unknown
    // resolution word, "1" for a boolean and a line break in text. The last id has no row at all,
    // so it must be passed over without harm.
    const struct {
        const char *id, *text;
    } invalid[] = {
        {"video.dithering", "Fine"},           {"video.bloom", "3"},
        {"video.anisotropic_filtering", "4.5"}, {"video.dynamic_resolution_min", "auto"},
        {"video.geometry_correction", "TRUE"}, {"audio.buffer_ms", "29"},
        {"runtime.bios_hle_keep_intro", "1"},  {"video.post_shader", "a\nb"},
        {"video.renderer", "vulkan"},
    };
    reset();
    // A value that is not empty, so that clearing the shader because of the bad text would be
    // noticed.
    g_video_post_shader = "kept.pfx";
    // Taken after the reset and before the settings are applied, so the test does not depend on
    // what the defaults are.
    const int dithering = g_video_dithering, aniso = g_video_aniso, dynres_min = g_video_dynres_min;
    const float bloom = g_video_bloom;
    QuillfernV4::UserSettings s;
    // All go into one record, so the single call below has to get past each bad entry and still
    // leave the others' variables alone.
    for (const auto &c : invalid) s.extra_player_settings[c.id] = c.text;
    // Starts at true because a refused "1" that was read as false would go unnoticed if the member
    // were already false.
    keep_intro_ = true;
    apply_extra_player_settings(s, keep_intro_, buffer_ms_);
    EXPECT_EQ(g_video_dithering, dithering);
    EXPECT_EQ(g_video_bloom, bloom);
    EXPECT_EQ(g_video_aniso, aniso);
    EXPECT_EQ(g_video_dynres_min, dynres_min);
    EXPECT_EQ(g_video_geometry_correction, 0);
    // The flag must stay 0 too: a refused text is not a choice by the player, unlike the valid
    // "false" in EachRowSetsItsVariable, which sets it to 1.
    EXPECT_EQ(g_player_geometry_set, 0);
    EXPECT_EQ(g_video_post_shader, "kept.pfx");
    EXPECT_TRUE(keep_intro_);
    EXPECT_EQ(buffer_ms_, 77);

    // An empty record, the case of a player who has set nothing, must leave both references and
    // the globals as they are.
    apply_extra_player_settings(QuillfernV4::UserSettings{}, keep_intro_, buffer_ms_);
    EXPECT_TRUE(keep_intro_);
    EXPECT_EQ(buffer_ms_, 77);
    EXPECT_EQ(g_video_dithering, dithering);
}

} // namespace
