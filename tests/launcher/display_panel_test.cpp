// The display panel of the other console families drawn headless: which form a game's offers get,
// the VSync switch and combo, the FMV filtering button while antialiasing is off, the scanline
// strength row and the panel's growth rule.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "launcher/launcher_display_panel.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_settings_page.h"
#include "launcher/launcher_widgets.h"
#include "settings_panels_support.h"

namespace {

using panels_test::PanelFrame;

// The tests set this profile beside kSystemProfilePsx to stand for another console. The model
// holds its address and the VRR test compares profiles by address, so it has to stay one object
// with static lifetime.
const LauncherSystemProfile kOtherConsole = {"snes", "Other", 2, 12, 2, nullptr, 0,
                                             0, false, true, false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};

// The draw lambda captures this and asks model_ for its pointer at each call, so a test may change
// or replace the model between frames and the next frame draws the new state. Checks through ui_
// see drawn frames, so a change to the model needs a frame before it can be checked.
class DisplayPanel : public ::testing::Test {
protected:
    DisplayPanel()
    {
        launcher_theme_by_name(&theme_, "PS");
        // The global theme pointer refers to a member of this fixture, so each new fixture has to
        // point it at its own theme before the first frame.
        g_th = &theme_;
        model_->media.system = &kOtherConsole;
        model_->settings.window_scale = 2;
        // The switch test reads 2 as off and other values as on, so 1 starts VSync switched on.
        model_->settings.vsync = 1;
    }
    // The offers of a game with window scale, full screen, aspect, filtering, VSync and HD textures.
    void offer_minimal_set()
    {
        model_->media.aspect_flags = 1;
        model_->media.vsync_offered = true;
        model_->game.hdpack_offered = true;
    }
    bool found(const char *path)
    {
        // The rectangle is thrown away; what counts is whether the path was found among the drawn
        // items.
        ImRect rect;
        return ui_.item_rect(path, &rect);
    }
    void open_vsync_combo()
    {
        ImRect combo;
        // The combo must have been drawn by an earlier frame. A failed assertion leaves this
        // helper alone, and the calling test runs on.
        ASSERT_TRUE(ui_.item_rect("generic_vsync/##vsync", &combo));
        ui_.click_at(combo.GetCenter());
    }

    // The theme and the model are declared before ui_, so they are built first and destroyed last,
    // and the lambda's targets outlive the frame helper that calls it.
    LauncherTheme theme_{};
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    PanelFrame ui_{[this] { panel_video_draw(model_.get(), &theme_); }};
};

TEST_F(DisplayPanel, TheMinimalSetGetsTheShortFormWithAVsyncSwitchAndBrowse)
{
    offer_minimal_set();
    // A fatal check, because the captions below belong to the short form and would say little if
    // another form were chosen.
    ASSERT_TRUE(display_panel_minimal(model_.get()));
    ui_.frame();
    EXPECT_TRUE(ui_.said("DISPLAY"));
    EXPECT_TRUE(ui_.said("Window scale"));
    EXPECT_TRUE(ui_.said("Fullscreen"));
    EXPECT_TRUE(ui_.said("Aspect ratio"));
    EXPECT_TRUE(ui_.said("Linear filtering"));
    EXPECT_TRUE(ui_.said("HD texture pack"));
    EXPECT_TRUE(ui_.said("(not set)"));
    // The two forms caption the row differently, "HD texture pack" here and "HD textures" in the
    // full form, so the caption tells which form was drawn.
    EXPECT_FALSE(ui_.said("HD textures"));
    EXPECT_TRUE(found("VSync/##switch"));
    EXPECT_FALSE(found("generic_vsync/##vsync"));
    const panels_test::DrawnButton *browse = ui_.button("Browse");
    ASSERT_TRUE(browse);
    EXPECT_FLOAT_EQ(browse->rect.GetWidth(), 78.0f);
    EXPECT_FLOAT_EQ(browse->rect.GetHeight(), 30.0f);
    EXPECT_NEAR(browse->rect.Max.x, ui_.width - ImGui::GetStyle().WindowPadding.x, 1.0f)
        << "Browse sits at the panel's right edge";

    // With the fixture's value 1 was_on is true, so the last check passes only if the click has
    // stored 2.
    const bool was_on = model_->settings.vsync != 2;
    ImRect box;
    ASSERT_TRUE(ui_.item_rect("VSync/##switch", &box));
    ui_.click_at(box.GetCenter());
    EXPECT_NE(model_->settings.vsync != 2, was_on);
}

TEST_F(DisplayPanel, ARicherOfferGetsTheFullForm)
{
    // Each entry adds one offer to the minimal set, which shows that this offer is enough by
    // itself to leave the short form.
    const struct {
        const char *what;
        void (*offer)(LauncherModel *);
    } cases[] = {
        {"window size", [](LauncherModel *m) { m->media.window_size_offered = true; }},
        {"supersampling", [](LauncherModel *m) { m->media.supersampling_offered = true; }},
        {"antialiasing", [](LauncherModel *m) { m->media.aa_offered = true; }},
        {"texture filter", [](LauncherModel *m) { m->media.texture_filter_offered = true; }},
        {"screen model", [](LauncherModel *m) { m->media.screen_kind_offered = true; }},
        {"scanlines", [](LauncherModel *m) { m->media.scanlines_offered = true; }},
        {"fmv filter", [](LauncherModel *m) { m->media.fmv_filter_offered = true; }},
        {"frame interpolation", [](LauncherModel *m) { m->media.frame_interp_offered = true; }},
        {"skip fmv", [](LauncherModel *m) { m->media.skip_fmv_offered = true; }},
        {"rewind", [](LauncherModel *m) { m->media.rewind_offered = true; }},
    };
    for (const auto &c : cases) {
        // A new model for each case keeps offers from adding up; otherwise the window size of the
        // first case would make all later cases pass. The fixture's settings are lost with the old
        // model, and the system profile has to be set again.
        model_ = std::make_unique<LauncherModel>();
        model_->media.system = &kOtherConsole;
        offer_minimal_set();
        c.offer(model_.get());
        ASSERT_FALSE(display_panel_minimal(model_.get())) << c.what;
        ui_.frame();
        EXPECT_TRUE(ui_.said("HD textures")) << c.what;
        EXPECT_FALSE(ui_.said("HD texture pack")) << c.what;
        EXPECT_FALSE(ui_.button("Browse")) << c.what << ": the full form has no Browse";
        EXPECT_TRUE(found("generic_vsync/##vsync")) << c.what;
        EXPECT_TRUE(display_panel_rich(model_.get())) << c.what;
    }
}

TEST_F(DisplayPanel, FmvFilteringReadsNearestWhileAntialiasingIsOff)
{
    model_->media.aa_offered = true;
    model_->media.fmv_filter_offered = true;
    // The stored filter is 2 while the button reads "Nearest": the label shows what is in effect,
    // and the stored choice has to survive for when antialiasing comes back.
    model_->settings.fmv_filter = 2;
    model_->settings.anti_aliasing = 0;
    ui_.frame();
    const panels_test::DrawnButton *nearest = ui_.button("Nearest");
    ASSERT_TRUE(nearest);
    EXPECT_TRUE(nearest->disabled);
    // The explanation is a hover text, so the pointer has to rest on the button before it can be
    // looked for.
    ui_.rest_at(nearest->rect.GetCenter());
    EXPECT_TRUE(ui_.said("Antialiasing is off, so video is presented with hard pixels."));
    ui_.click_at(nearest->rect.GetCenter());
    EXPECT_EQ(model_->settings.fmv_filter, 2) << "a disabled button changes nothing";

    model_->settings.anti_aliasing = 4;
    ui_.frame();
    // The label is asked from the model, so the test doesn't depend on the wording for filter 2.
    const panels_test::DrawnButton *live = ui_.button(launcher_model_fmv_filter_label(model_.get()));
    ASSERT_TRUE(live);
    EXPECT_FALSE(live->disabled);
    // An enabled "Nearest" would be accepted; what must be gone is the disabled one.
    EXPECT_FALSE(ui_.button("Nearest") && ui_.button("Nearest")->disabled);
}

TEST_F(DisplayPanel, VrrIsListedOnlyForThePs1Profile)
{
    model_->media.vsync_offered = true;
    // VSync alone would leave the short form with its switch. The window size offer brings the
    // full form, which has the combo that open_vsync_combo needs.
    model_->media.window_size_offered = true;
    for (const LauncherSystemProfile *profile : {&kOtherConsole, &kSystemProfilePsx}) {
        model_->media.system = profile;
        // This frame draws the combo so that its rectangle is known; the one after the click draws
        // the opened list.
        ui_.frame();
        open_vsync_combo();
        ui_.frame();
        EXPECT_TRUE(ui_.said("Adaptive")) << profile->id;
        EXPECT_EQ(ui_.said("VRR"), profile == &kSystemProfilePsx) << profile->id;
        // A click far from the list closes it, so that the next profile starts with a closed
        // combo.
        ui_.click_at(ImVec2(1500, 1900));
    }
}

TEST_F(DisplayPanel, ScanlineStrengthShowsOnlyWhileScanlinesAreOn)
{
    model_->media.scanlines_offered = true;
    model_->settings.scanlines = 0;
    ui_.frame();
    EXPECT_TRUE(ui_.said("Scanlines"));
    EXPECT_FALSE(ui_.said("Scanline strength"));
    model_->settings.scanlines = 1;
    model_->settings.scanline_strength = 40;
    ui_.frame();
    EXPECT_TRUE(ui_.said("Scanline strength"));
    EXPECT_TRUE(ui_.shown("40%"));
}

TEST_F(DisplayPanel, RichnessDecidesWhetherThePanelGrows)
{
    // The fixture sets vsync to 1 but doesn't offer it: a setting without its offer doesn't make
    // the panel rich.
    EXPECT_FALSE(display_panel_rich(model_.get())) << "window scale, full screen and filtering only";
    const struct {
        const char *what;
        void (*offer)(LauncherModel *);
    } cases[] = {
        {"aspect", [](LauncherModel *m) { m->media.aspect_flags = 1; }},
        {"shader", [](LauncherModel *m) { m->options.shader_offered = true; }},
        {"vsync", [](LauncherModel *m) { m->media.vsync_offered = true; }},
        {"layouts", [](LauncherModel *m) { m->display.display_layout_count = 2; }},
        {"integer scale", [](LauncherModel *m) { m->game.integer_scale_offered = true; }},
        {"hd textures", [](LauncherModel *m) { m->game.hdpack_offered = true; }},
        {"run-ahead", [](LauncherModel *m) { m->options.run_ahead_offered = true; }},
        {"frame blend", [](LauncherModel *m) { m->options.frame_blend_offered = true; }},
        {"scaling filter", [](LauncherModel *m) { m->options.scaling_filter_offered = true; }},
        {"affine", [](LauncherModel *m) { m->options.affine_filter_offered = true; }},
        {"rewind", [](LauncherModel *m) { m->media.rewind_offered = true; }},
    };
    for (const auto &c : cases) {
        // A local model is enough, since the function is asked directly and nothing is drawn. The
        // fixture's model keeps its bare offers for the frames below.
        auto model = std::make_unique<LauncherModel>();
        c.offer(model.get());
        EXPECT_TRUE(display_panel_rich(model.get())) << c.what;
    }

    // The flag is global and outlives the fixture, so it is put back to false below; left on, it
    // would change the layout in later tests. Two frames follow each change so that the check sees
    // the layout after it has settled.
    g_settings_two_col = true;
    ui_.frame();
    ui_.frame();
    EXPECT_TRUE(imgui_headless::Context::window("host/disp")) << "a plain panel is a fixed child in two columns";
    g_settings_two_col = false;
    ui_.frame();
    ui_.frame();
    EXPECT_FALSE(imgui_headless::Context::window("host/disp"));
}

} // namespace
