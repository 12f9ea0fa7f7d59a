// The PS1 settings page's picture presets and the grouping of the player settings' option keys,
// against a fake mod provider holding the game's packages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_psx_option_rows.h"
#include "launcher/launcher_settings_page.h"
#include "settings_fake_provider.h"

namespace {

using settings_test::FakeProvider;

// Fixture that gives every test its own fake provider, filled with the game's packages, and a
// model made ready against it. The tests change either side directly and then ask the preset
// functions what they make of it.
class Presets : public ::testing::Test {
protected:
    Presets()
    {
        settings_test::fill_catalog(fake_);
        settings_test::ready_model(model_.get(), fake_);
    }

    std::string value(const char *package, const char *feature, const char *key)
    {
        return fake_.value(package, feature, key);
    }
    void set_value(const char *package, const char *feature, const char *key, const char *v)
    {
        // Writes into the stored option itself, past the provider's set function, so the change
        // appears neither in the write log nor in the call counts.
        settings_test::copy(fake_.find_option(package, feature, key)->option.value, TALVIK_MOD_VALUE_CAP, v);
    }
    // Puts the model in a known preset and then empties the log and the counters, so what a test
    // counts afterwards is its own. A failed assertion here leaves only this helper, and the
    // calling test goes on.
    void apply(bool best)
    {
        ASSERT_TRUE(psx_apply_preset(model_.get(), best));
        fake_.writes.clear();
        fake_.set_option_calls = fake_.enable_calls = 0;
    }

    // Declared before the model, so it is destroyed after it: the model works through this
    // provider's function table.
    FakeProvider fake_;
    launcher_test::Model model_;
};

TEST_F(Presets, ApplyWritesEveryRowInTableOrderThenTheSwitchesThenTheModelFields)
{
    // Each starting value differs from the one the preset writes, so the checks after the apply
    // can't pass on untouched fields.
    model_->settings.aspect = 2;
    model_->settings.widescreen = 1;
    model_->settings.frame_interp = 1;
    model_->settings.frame_generation = 1;
    model_->settings.renderer = 0;
    ASSERT_TRUE(psx_preset_available(model_.get()));
    // The result is 1 for the best preset, 0 for the faithful one and -1 when the settings match
    // neither.
    EXPECT_EQ(psx_current_preset(model_.get()), -1);

    ASSERT_TRUE(psx_apply_preset(model_.get(), true));
    // Fifteen option writes come first, at positions 0 to 14, then four feature switches at 15 to
    // 18. The refusal test below picks its stopping points from these positions.
    const std::vector<std::string> expected = {
        "set psx.enhancement.internal-resolution/internal-resolution/resolution=4x",
        "set psx.enhancement.image-filtering/image-filtering/smoothing=smooth",
        "set psx.enhancement.image-filtering/image-filtering/texture_filtering=bilinear",
        "set psx.enhancement.image-filtering/image-filtering/fmv_filtering=bicubic",
        "set psx.runtime.settings/display/video.geometry_correction=true",
        "set psx.runtime.settings/display/video.perspective_texturing=true",
        "set psx.runtime.settings/display/video.antialiasing_mode=fxaa_hq",
        "set psx.runtime.settings/display/video.dithering=fine",
        "set psx.runtime.settings/display/video.texture_lod=mipmap",
        "set psx.runtime.settings/display/video.anisotropic_filtering=16",
        "set psx.runtime.settings/display/video.fmv_chroma_smoothing=true",
        "set psx.runtime.settings/display/video.accurate_blending=true",
        "set psx.runtime.settings/display/video.bloom=0",
        "set psx.runtime.settings/display/video.post_shader=",
        "set psx.runtime.settings/display/video.supersample=1",
        "enable psx.enhancement.internal-resolution/internal-resolution=1",
        "enable psx.enhancement.image-filtering/image-filtering=1",
        "enable psx.enhancement.pgxp/pgxp=0",
        "enable psx.enhancement.crt-filter/crt-filter=0",
    };
    EXPECT_EQ(fake_.writes, expected);
    EXPECT_EQ(model_->settings.renderer, 1);
    EXPECT_EQ(model_->settings.aspect, 0);
    EXPECT_EQ(model_->settings.widescreen, 0);
    EXPECT_EQ(model_->settings.frame_interp, 0);
    EXPECT_EQ(model_->settings.frame_generation, 0);
    EXPECT_EQ(psx_current_preset(model_.get()), 1);

    // Going from best to faithful must replace values that are already set: dithering goes from
    // fine to on, and the resolution from 4x to 1x.
    apply(false);
    EXPECT_EQ(psx_current_preset(model_.get()), 0);
    EXPECT_EQ(value("psx.runtime.settings", "display", "video.dithering"), "on");
    EXPECT_EQ(value("psx.enhancement.internal-resolution", "internal-resolution", "resolution"), "1x");
}

TEST_F(Presets, AModelFieldSwitchedOnMakesEitherPresetCustomAlthoughEveryOptionMatches)
{
    struct Case {
        const char *name;
        // A pointer to member lets one loop change a different settings field for each case.
        s32 TalvikLauncherCSettings::*field;
        s32 value;
    } cases[] = {{"frame interpolation", &TalvikLauncherCSettings::frame_interp, 1},
                 {"widescreen", &TalvikLauncherCSettings::widescreen, 1},
                 {"aspect mode", &TalvikLauncherCSettings::aspect, 1},
                 {"smooth motion", &TalvikLauncherCSettings::frame_generation, 1},
                 {"renderer", &TalvikLauncherCSettings::renderer, 0}};
    for (bool best : {false, true})
        for (const Case &c : cases) {
            // Applying again also restores the field the previous case changed, so each case
            // differs from the preset in one field only. The changed value is 1 where presets
            // write 0, and 0 for the renderer, where they write 1.
            apply(best);
            ASSERT_EQ(psx_current_preset(model_.get()), best ? 1 : 0);
            model_->settings.*c.field = c.value;
            EXPECT_EQ(psx_current_preset(model_.get()), -1) << c.name << (best ? " best" : " faithful");
        }
}

TEST_F(Presets, ARowWithOneValueForBothPresetsMustHoldItForEither)
{
    // These rows can't tell the two presets apart, since both want the same value. A comparison
    // that looked only at differing rows would still report a preset after such a change.
    struct Case {
        const char *key;
        const char *other;
    } cases[] = {{"video.accurate_blending", "false"},
                 {"video.bloom", "3"},
                 {"video.post_shader", "crt.glsl"},
                 {"video.supersample", "2"}};
    for (bool best : {false, true})
        for (const Case &c : cases) {
            apply(best);
            set_value("psx.runtime.settings", "display", c.key, c.other);
            EXPECT_EQ(psx_current_preset(model_.get()), -1) << c.key << (best ? " best" : " faithful");
        }
}

TEST_F(Presets, ASwitchInTheWrongStateMakesThePresetCustom)
{
    apply(true);
    // The best preset switches this feature off, so turning it on is the one difference. The
    // second apply below undoes it before the opposite case, a feature that should be on but is
    // off.
    fake_.find("psx.enhancement.pgxp", "pgxp")->feature.enabled = 1;
    EXPECT_EQ(psx_current_preset(model_.get()), -1);
    apply(true);
    fake_.find("psx.enhancement.internal-resolution", "internal-resolution")->feature.enabled = 0;
    EXPECT_EQ(psx_current_preset(model_.get()), -1);
}

TEST_F(Presets, AChoiceOptionLackingEitherPresetValueMakesBothUnavailable)
{
    // For antialiasing both sides are tried: fxaa_hq is the best preset's value and off the
    // faithful one's. Losing either takes away both presets, not just the one that needs it.
    struct Case {
        const char *key;
        const char *dropped;
    } cases[] = {{"video.antialiasing_mode", "fxaa_hq"}, {"video.antialiasing_mode", "off"},
                 {"video.texture_lod", "mipmap"},        {"video.anisotropic_filtering", "1"},
                 {"video.supersample", "1"}};
    for (const Case &c : cases) {
        // Each case starts from a full catalog, so choices dropped by earlier cases are back, and
        // the model is readied again to read from this provider.
        FakeProvider fresh;
        settings_test::fill_catalog(fresh);
        settings_test::ready_model(model_.get(), fresh);
        auto &choices = fresh.find_option("psx.runtime.settings", "display", c.key)->choices;
        for (auto it = choices.begin(); it != choices.end(); ++it)
            if (std::strcmp(it->value, c.dropped) == 0) {
                // Erasing makes the iterator invalid, so the loop has to end at once.
                choices.erase(it);
                break;
            }
        EXPECT_FALSE(psx_preset_available(model_.get())) << c.key << " without " << c.dropped;
        EXPECT_EQ(psx_current_preset(model_.get()), -1);
    }
}

TEST_F(Presets, MissingPiecesMakeThePresetsUnavailable)
{
    ASSERT_TRUE(psx_preset_available(model_.get()));
    struct Case {
        const char *name;
        // The lambdas capture nothing, which lets them convert to this plain function pointer.
        // Each one breaks a single thing in the model or in the provider.
        void (*spoil)(LauncherModel *, FakeProvider &);
    } cases[] = {
        {"no provider", [](LauncherModel *m, FakeProvider &) { m->options.mod_provider = nullptr; }},
        {"no set slot", [](LauncherModel *, FakeProvider &p) { p.table.feature_set_option = nullptr; }},
        {"no enable slot", [](LauncherModel *, FakeProvider &p) { p.table.feature_enable = nullptr; }},
        {"no choice slot", [](LauncherModel *, FakeProvider &p) { p.table.feature_choice_get = nullptr; }},
        {"setup job running", [](LauncherModel *m, FakeProvider &) { m->job.job_running = true; }},
        {"disc refused", [](LauncherModel *m, FakeProvider &) { m->verdict.disc_verdict = 3; }},
        {"no renderer choice", [](LauncherModel *m, FakeProvider &) { m->media.renderer_choice_offered = false; }},
        {"no frame interpolation", [](LauncherModel *m, FakeProvider &) { m->media.frame_interp_offered = false; }},
        {"option disabled",
         [](LauncherModel *, FakeProvider &p) {
             p.find_option("psx.runtime.settings", "display", "video.bloom")->option.disabled = 1;
         }},
        {"option missing",
         [](LauncherModel *, FakeProvider &p) {
             auto &options = p.find("psx.runtime.settings", "display")->options;
             // Removal goes by position, the ninth option of the feature, so the index has to
             // follow if the catalog's order changes.
             options.erase(options.begin() + 8); // video.bloom
         }},
        {"choice unreadable",
         [](LauncherModel *, FakeProvider &p) {
             // Only the announced number of choices changes and the list stays as it was, so the
             // count and the choices no longer agree.
             p.find_option("psx.runtime.settings", "display", "video.dithering")->option.choice_count = 9;
         }},
        {"switch feature missing", [](LauncherModel *, FakeProvider &p) { p.features.erase(p.features.begin() + 3); }},
    };
    for (const Case &c : cases) {
        FakeProvider fresh;
        settings_test::fill_catalog(fresh);
        // A new model for each case, because some cases spoil the model's own fields. It is
        // declared after its provider and so goes away first.
        launcher_test::Model model;
        settings_test::ready_model(model.get(), fresh);
        // With the faithful preset in force before the damage, the -1 expected below comes from
        // the spoiled piece and not from settings that never matched.
        ASSERT_TRUE(psx_apply_preset(model.get(), false));
        c.spoil(model.get(), fresh);
        EXPECT_FALSE(psx_preset_available(model.get())) << c.name;
        EXPECT_EQ(psx_current_preset(model.get()), -1) << c.name;
    }
}

TEST_F(Presets, ARefusedWriteStopsTheApplyKeepsWhatWasWrittenAndLeavesTheModelFields)
{
    model_->settings.aspect = 1;
    model_->settings.renderer = 0;
    // The counts of writes let through before the refusal: 0 fails on the first option, 3 in the
    // middle of the options, 15 on the first switch and 18 on the last switch.
    for (int refused : {0, 3, 15, 18}) {
        FakeProvider fresh;
        settings_test::fill_catalog(fresh);
        settings_test::ready_model(model_.get(), fresh);
        fresh.refuse_from_write = refused;
        fresh.error = "option store is read-only";
        // Emptied in every round, so the message checked below can't be left over from the round
        // before.
        model_->mods.mod_error[0] = '\0';
        EXPECT_FALSE(psx_apply_preset(model_.get(), true)) << refused;
        EXPECT_STREQ(model_->mods.mod_error, "option store is read-only");
        EXPECT_EQ(static_cast<int>(fresh.writes.size()), refused);
        // A refused call is counted but not logged. With 3 writes let through, the log holds 3
        // entries and the counters add up to 4.
        EXPECT_EQ(fresh.set_option_calls + fresh.enable_calls, refused + 1) << "nothing is tried after a refusal";
        // The model fields are set only after all the writes have succeeded, so even a refusal of
        // the last switch leaves them alone.
        EXPECT_EQ(model_->settings.aspect, 1);
        EXPECT_EQ(model_->settings.renderer, 0);
        // Texture filtering is the third write and goes through, while film filtering is the
        // fourth and keeps its old value. Nothing already written is rolled back.
        if (refused == 3) {
            EXPECT_EQ(fresh.value("psx.enhancement.image-filtering", "image-filtering", "texture_filtering"), "bilinear");
            EXPECT_EQ(fresh.value("psx.enhancement.image-filtering", "image-filtering", "fmv_filtering"), "nearest");
        }
    }
    // With no error text from the provider, the apply falls back to a general message.
    fake_.refuse_from_write = 0;
    fake_.error.clear();
    settings_test::ready_model(model_.get(), fake_);
    EXPECT_FALSE(psx_apply_preset(model_.get(), false));
    EXPECT_STREQ(model_->mods.mod_error, "The mod operation failed.");
}

TEST(PsxOptionGroups, KeysSortIntoGroupsByTheFirstRuleThatHolds)
{
    // Many keys are near misses that fix how a rule matches. "audio." is a prefix and needs its
    // dot, so "audiobuffer" falls through to Effects, while "video.fast_boot" must match whole, so
    // "video.fast_boot2" falls through too. The advanced flag doesn't follow from the group:
    // System and Image each hold keys of both kinds.
    struct Case {
        const char *key;
        const char *group;
        bool advanced;
    } cases[] = {
        {"audio.", "Audio", false},
        {"audio.buffer_ms", "Audio", false},
        {"audio", "Effects", false},
        {"audiobuffer", "Effects", false},
        {"controller.anti_deadzone", "Input", false},
        {"video.geometry_correction", "Picture", false},
        {"video.perspective_texturing", "Picture", false},
        {"video.geometry_correction_x", "Effects", false},
        {"video.pgxp_", "Display", false},
        {"video.pgxp_tolerance", "Display", false},
        {"video.pgxp", "Effects", false},
        {"video.fast_boot", "System", false},
        {"video.fast_boot2", "Effects", false},
        {"video.bios_hle", "System", true},
        {"runtime.bios_hle_keep_intro", "System", true},
        {"memcard.dir", "System", false},
        {"video.low_latency_input", "System", true},
        {"video.fov_scale", "Image", true},
        {"video.texture_lod", "Image", true},
        {"video.anisotropic_filtering", "Image", true},
        {"video.fmv_chroma_smoothing", "Image", true},
        {"video.accurate_blending", "Image", true},
        {"video.dithering", "Image", false},
        {"video.antialiasing_mode", "Effects", false},
        {"video.bloom", "Effects", false},
        {"", "Effects", false},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(psx_option_group(c.key), c.group) << c.key;
        EXPECT_EQ(psx_option_advanced(c.key), c.advanced) << c.key;
    }
}

TEST(PsxFeatureLookup, FindsTheFirstFeatureWithBothIds)
{
    FakeProvider fake;
    settings_test::fill_catalog(fake);
    // A second feature with the same two ids, but switched off and at the end of the list. Finding
    // enabled as 1 below shows that the earlier one was returned.
    fake.features.push_back(settings_test::feature("psx.runtime.settings", "display", false, {}, "second"));
    TalvikLauncherCModFeature found{};
    ASSERT_TRUE(psx_feature(&fake.table, "psx.runtime.settings", "display", &found));
    EXPECT_EQ(found.enabled, 1u);
    // Each of these lookups has one id that fits the display feature and one that doesn't, so a
    // match on a single id would be caught.
    EXPECT_FALSE(psx_feature(&fake.table, "psx.runtime.settings", "audio", &found));
    EXPECT_FALSE(psx_feature(&fake.table, "psx.enhancement.pgxp", "display", &found));
    // A provider without this function counts as having no features, so the lookup answers false
    // instead of calling a null pointer.
    fake.table.feature_get = nullptr;
    EXPECT_FALSE(psx_feature(&fake.table, "psx.runtime.settings", "display", &found));
}

} // namespace
