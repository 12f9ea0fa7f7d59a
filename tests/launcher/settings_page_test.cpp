// The settings view drawn headless against a fake mod provider: the PS1 page's tabs and column
// rules, the picture preset line, the display cards and the mod option rows. The translation seam
// is wrapped so that a test sees the fixed texts a frame shows; the audio and input panel bodies,
// the two Display-tab cards and the full-screen setter are wrapped so that a test sees where and
// whether they were drawn or called. Every text a frame renders is also captured through ImGui's
// log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_mod_options.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_psx_option_rows.h"
#include "launcher/launcher_settings_display.h"
#include "launcher/launcher_settings_page.h"
#include "launcher/launcher_widgets.h"
#include "settings_fake_provider.h"
#include "tests/ui/imgui_headless.h"

namespace {

// Draws the settings views in a headless ImGui context and checks what they show, where they put
// it and what reaches the model and the provider. The linker sends calls of the wrapped functions
// to the __wrap_ versions here, which record them in these globals and, apart from the two panel
// bodies, go on to the real function. The fixture draws one host window per frame and calls draw_
// inside it, so a test can replace the whole page with a single row or card. A test changes the
// width, model or provider, runs frame(), and then asks said() for looked-up texts or shown() for
// rendered ones. The globals outlive a test, so the counters are reset in the fixture's
// constructor and the texts at each frame().
std::vector<std::string> g_texts;

// Where the last call began to draw and how much width it had, with the number of calls since the
// last reset.
struct Seen {
    int calls = 0;
    ImVec2 at{0, 0};
    float width = 0.0f;
};
Seen g_audio, g_input, g_display_card, g_quality_card;
int g_set_fullscreen_calls = 0;

// Has to run before the panel draws anything, because each item moves the cursor and can change
// the remaining width.
void seen(Seen &s)
{
    ++s.calls;
    s.at = ImGui::GetCursorScreenPos();
    s.width = ImGui::GetContentRegionAvail().x;
}

} // namespace

// With the linker's wrap option this name reaches the original function, while other object files'
// calls to the plain name arrive at the __wrap_ one.
extern "C" const char *__real_launcher_i18n_text(const char *);
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    // A null text is not recorded, since a std::string cannot be built from it, but it is still
    // passed on.
    if (text) g_texts.emplace_back(text);
    return __real_launcher_i18n_text(text);
}
// The linker knows a C++ function by its mangled name, so that name is spelled out under extern
// "C". If the function's parameters change, its name changes too, and this wrapper has to follow.
extern "C" void __wrap__Z19draw_audio_controlsP13LauncherModelPK13LauncherTheme(LauncherModel *, const LauncherTheme *)
{
    seen(g_audio);
    // Takes the place of the real panel body, so the card around it still has some height to lay
    // out.
    ImGui::Dummy(ImVec2(10.0f, 40.0f));
}
extern "C" void __wrap__Z19draw_input_controlsP13LauncherModelPK13LauncherTheme(LauncherModel *, const LauncherTheme *)
{
    seen(g_input);
    ImGui::Dummy(ImVec2(10.0f, 40.0f));
}
extern "C" void __real__Z16psx_display_cardP13LauncherModelPK13LauncherTheme(LauncherModel *, const LauncherTheme *);
extern "C" void __wrap__Z16psx_display_cardP13LauncherModelPK13LauncherTheme(LauncherModel *model,
                                                                              const LauncherTheme *theme)
{
    // Recorded first, so the position is that of the card's start and not of its end.
    seen(g_display_card);
    __real__Z16psx_display_cardP13LauncherModelPK13LauncherTheme(model, theme);
}
extern "C" void __real__Z22psx_image_quality_cardP13LauncherModelPK13LauncherTheme(LauncherModel *,
                                                                                    const LauncherTheme *);
extern "C" void __wrap__Z22psx_image_quality_cardP13LauncherModelPK13LauncherTheme(LauncherModel *model,
                                                                                    const LauncherTheme *theme)
{
    seen(g_quality_card);
    __real__Z22psx_image_quality_cardP13LauncherModelPK13LauncherTheme(model, theme);
}
extern "C" void __real_launcher_model_set_fullscreen(LauncherModel *, int);
extern "C" void __wrap_launcher_model_set_fullscreen(LauncherModel *model, int mode)
{
    // Counting calls tells a mode that was set again to the same value from one that was not set
    // at all, which the model's field cannot show.
    ++g_set_fullscreen_calls;
    __real_launcher_model_set_fullscreen(model, mode);
}

namespace {

using settings_test::FakeProvider;
// The host window is opened and its items are looked up under this one name.
constexpr const char kHost[] = "host";

class SettingsPage : public ::testing::Test {
protected:
    SettingsPage()
    {
        settings_test::fill_catalog(fake_);
        settings_test::ready_model(model_.get(), fake_);
        launcher_theme_by_name(&theme_, "PS");
        g_th = &theme_;
        // The counters are globals and would otherwise carry over from the previous test in the
        // same process.
        g_audio = g_input = g_display_card = g_quality_card = Seen{};
        g_set_fullscreen_calls = 0;
        draw_ = [this] { draw_settings(model_.get(), &theme_); };
        // width_ and draw_ are read afresh in every frame, so a test changes them and runs a frame
        // without setting the callback again.
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width_, 2000.0f));
            // Without padding the content is exactly width_ wide and starts at x = 0, which the
            // column and width checks count on. ImGui reads the padding in Begin, so it is pushed
            // before and popped right after.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin(kHost, nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::PopStyleVar();
            // Depth 0 keeps logging from opening tree nodes by itself, so closed sections stay out
            // of the captured text.
            ImGui::LogToBuffer(0);
            // An empty draw_ leaves the host window blank, which is how a test leaves the view for
            // a frame.
            if (draw_) draw_();
            // Has to be copied here, because LogFinish empties the buffer.
            log_ = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
        });
    }
    // The draw functions of some tests switch this global on; it must not stay on for the next
    // test.
    ~SettingsPage() override { g_psx_compact_settings = false; }

    // One frame's fixed texts and rendered text, with the pointer at (x, y) (away by default).
    void frame(float x = -100.0f, float y = -100.0f)
    {
        ui_.mouse_move(x, y);
        // Cleared just before the frame, so said() answers for this frame only. Frames run by
        // click() or rect_of() add to the list without clearing it.
        g_texts.clear();
        ui_.frames(1);
    }
    // Matches a whole text as it was passed to the translation lookup, whereas shown() looks for a
    // part of the rendered output.
    bool said(const std::string &text) const
    {
        return std::find(g_texts.begin(), g_texts.end(), text) != g_texts.end();
    }
    bool shown(const std::string &text) const { return log_.find(text) != std::string::npos; }
    // Where the item of that label path is drawn; the first frames of a window settle its layout.
    ImRect rect_of(const char *path)
    {
        ImRect rect;
        bool found = false;
        // Stops at the first frame in which the item is found. After three misses the test is
        // marked as failed and an empty rectangle comes back.
        for (int attempt = 0; attempt < 3 && !found; ++attempt) {
            ui_.frames(1);
            found = ui_.item_rect(kHost, path, &rect);
        }
        EXPECT_TRUE(found) << path;
        return rect;
    }
    static bool popup_open() { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }
    // Moving, pressing and releasing each get a frame of their own, because ImGui has to see the
    // pointer over the item before the press, and a button acts on the release.
    void click_at(ImVec2 at)
    {
        ui_.mouse_move(at.x, at.y);
        ui_.frames(1);
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        ui_.frames(1);
    }
    void click(const char *path) { click_at(rect_of(path).GetCenter()); }

    FakeProvider fake_;
    launcher_test::Model model_;
    LauncherTheme theme_{};
    float width_ = 1000.0f;
    std::function<void()> draw_;
    std::string log_;
    // Declared last and so destroyed first, while the model, the theme and the draw function it
    // uses still exist.
    imgui_headless::Context ui_{1600, 2000};
};

TEST_F(SettingsPage, EnteringTheViewAlwaysOpensGeneral)
{
    ui_.frames(2);
    EXPECT_GT(g_audio.calls, 0);
    click("Settings tabs/Display");
    // Reset after the click, whose own frames also draw the page, so that the count of 2 below
    // means once per frame.
    g_audio.calls = g_display_card.calls = 0;
    ui_.frames(2);
    EXPECT_EQ(g_audio.calls, 0);
    EXPECT_EQ(g_display_card.calls, 2) << "a chosen tab stays chosen while the view is shown";

    auto page = std::move(draw_);
    // One frame without the view counts as leaving it. The explicit null matters, since a
    // moved-from std::function may still hold something.
    draw_ = nullptr;
    ui_.frames(1);
    draw_ = std::move(page);
    g_audio.calls = g_display_card.calls = 0;
    // A single frame is enough: the General tab must be back in the very first one.
    ui_.frames(1);
    EXPECT_EQ(g_audio.calls, 1);
    EXPECT_EQ(g_display_card.calls, 0);
}

TEST_F(SettingsPage, TheGeneralTableHasOneToFourColumnsByWidth)
{
    // The widths sit on both sides of the limits 760 and 1180. At 1180 and above the multitap's
    // input card adds a fourth column; at 1179 it is drawn without one.
    struct Case {
        float width;
        bool multitap;
        int columns;
    } cases[] = {{759, false, 1}, {760, false, 2}, {1179, false, 2}, {1179, true, 2},
                 {1180, false, 3}, {1180, true, 4}, {1500, false, 3}};
    for (const Case &c : cases) {
        width_ = c.width;
        // Four players make the multitap available and two do not; the assertion after it stops
        // the test if that rule changes.
        model_->media.max_players = c.multitap ? 4 : 2;
        ASSERT_EQ(launcher_model_multitap_available(model_.get()), c.multitap);
        ui_.frames(2);
        // The count is worked out from the audio card's width. Gaps make a column a little
        // narrower than its share, so the quotient lies slightly above the whole number and
        // rounding gives the column count.
        const int columns = static_cast<int>(c.width / g_audio.width + 0.5f);
        EXPECT_EQ(columns, c.columns) << c.width;
        if (c.columns == 1) {
            EXPECT_LT(g_audio.at.x, 50.0f) << c.width;
        } else {
            EXPECT_GT(g_audio.at.x, c.width / c.columns) << c.width;
        }
        EXPECT_EQ(g_input.calls > 0, c.multitap) << c.width;
        if (c.columns == 4) {
            EXPECT_GT(g_input.at.x, g_audio.at.x) << "the input card takes the fourth column";
        }
        // The check above only asks for more than zero calls, so a call left over from this case
        // would spoil the next one.
        g_input.calls = 0;
    }
}

TEST_F(SettingsPage, TheDisplayTabsCardsSitSideBySideFrom760AndStackBelow)
{
    ui_.frames(2);
    click("Settings tabs/Display");
    width_ = 760.0f;
    ui_.frames(2);
    EXPECT_EQ(g_display_card.at.y, g_quality_card.at.y);
    EXPECT_GT(g_quality_card.at.x, g_display_card.at.x + 300.0f);
    // The two cards share the width equally after one gap of spacing_md is taken off.
    EXPECT_FLOAT_EQ(g_display_card.width, (760.0f - theme_.spacing_md) / 2.0f);

    width_ = 759.0f;
    ui_.frames(2);
    EXPECT_EQ(g_display_card.at.x, g_quality_card.at.x);
    EXPECT_GT(g_quality_card.at.y, g_display_card.at.y);
}

TEST_F(SettingsPage, CompactRowsAreNeverWiderThan230)
{
    // The label takes 48 percent of a narrow row: 300 - 144 leaves 156, and 395 - 189.6 leaves
    // 205.4. At 420 that rule would leave 218.4, but 230 is expected, so the label's part stops
    // growing before then.
    struct Case {
        float available;
        float expected;
    } cases[] = {{300.0f, 300.0f - 0.48f * 300.0f}, {395.0f, 395.0f - 189.6f}, {420.0f, 230.0f}, {1600.0f, 230.0f}};
    for (const Case &c : cases) {
        float result = 0.0f;
        width_ = c.available;
        draw_ = [&] {
            g_psx_compact_settings = true;
            // A value width of 900 is more than any case offers except the last, so the limits and
            // not the value decide the result.
            result = settings_fit_w("Internal resolution", &theme_, 900.0f, true);
            g_psx_compact_settings = false;
        };
        ui_.frames(1);
        EXPECT_NEAR(result, c.expected, 0.01f) << c.available;
        EXPECT_LE(result, kSettingsCompactMaxWidth);
    }
}

TEST_F(SettingsPage, TheNormalRowWidthFitsTheValueWithinTheRoom)
{
    float result = 0.0f;
    float label = 0.0f;
    float value = 0.0f;
    // value is captured by reference, so assigning it between frames changes what the next frame
    // measures.
    draw_ = [&] {
        label = ImGui::CalcTextSize("Window scale").x;
        result = settings_fit_w("Window scale", &theme_, value, true);
    };
    const ImGuiStyle &style = ImGui::GetStyle();
    ui_.frames(1);
    EXPECT_FLOAT_EQ(result, 150.0f) << "at least 150";
    value = 300.0f;
    ui_.frames(1);
    // Once the value needs more than 150, the width is the value with the padding on both sides
    // and one frame height.
    EXPECT_FLOAT_EQ(result, 2.0f * style.FramePadding.x + 300.0f + ImGui::GetFrameHeight());
    width_ = 320.0f;
    ui_.frames(1);
    EXPECT_FLOAT_EQ(result, 320.0f - label - theme_.spacing_md) << "the room left beside the label";
    // With this little room the minimum of 150 wins over the space left beside the label.
    width_ = 200.0f;
    ui_.frames(1);
    EXPECT_FLOAT_EQ(result, 150.0f);
}

TEST_F(SettingsPage, CycleWidthStepsACopyOfTheModelOnly)
{
    model_->media.window_size_offered = true;
    model_->settings.window_size = 0;
    // Kept for a byte comparison, which catches a change in any field and not just in the window
    // size.
    const auto before = std::make_unique<LauncherModel>(*model_.get());
    float cycled = 0.0f;
    float widest = 0.0f;
    // Steps a copy of its own through four labels to find the widest, and compares that with the
    // width the function returned. No frame height is added here, unlike in the row width test
    // above.
    draw_ = [&] {
        cycled = settings_cycle_w(model_.get(), "Window size", &theme_, launcher_model_cycle_window_size,
                                  launcher_model_window_size_label);
        widest = 0.0f;
        LauncherModel copy = *model_.get();
        for (int i = 0; i < 4; ++i) {
            settings_measure_label(launcher_model_window_size_label(&copy), &widest);
            launcher_model_cycle_window_size(&copy);
        }
    };
    ui_.frames(1);
    EXPECT_EQ(std::memcmp(before.get(), model_.get(), sizeof(LauncherModel)), 0);
    EXPECT_FLOAT_EQ(cycled, std::max(150.0f, 2.0f * ImGui::GetStyle().FramePadding.x + widest));
}

TEST_F(SettingsPage, PresetLineNamesThePresetAndTheBestTooltipIsWrappedAt360)
{
    ui_.frames(2);
    click("Settings tabs/Display");
    // Drops the texts gathered during the click, so the checks below see one frame only.
    frame();
    EXPECT_TRUE(said("Picture preset"));
    EXPECT_TRUE(said("Custom"));
    click("Settings tabs/Display/Best");
    frame();
    // The click has gone through to the provider and model, where preset 1 is Best.
    EXPECT_EQ(psx_current_preset(model_.get()), 1);
    EXPECT_TRUE(shown("Picture preset Best"));
    EXPECT_FALSE(said("Custom"));

    const ImRect best = rect_of("Settings tabs/Display/Best");
    model_->job.job_running = true; // the buttons are disabled; the tooltip still shows
    // The pointer rests on the button for two frames, so that the hover has settled when the
    // tooltip is checked.
    frame(best.GetCenter().x, best.GetCenter().y);
    frame(best.GetCenter().x, best.GetCenter().y);
    const std::string tip =
        "Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\n"
        "Best: 4x resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may "
        "limit resolution.\n"
        "Both use 4:3 and keep original game timing and motion. Audio, bindings, cards and game-specific tuning are "
        "retained. Applies next launch; explicit command-line and environment overrides still win.";
    EXPECT_TRUE(said(tip));
    ImGuiWindow *tooltip = imgui_headless::Context::window("##Tooltip");
    ASSERT_NE(tooltip, nullptr);
    // The upper limit shows that the long text is wrapped, the lower one that it is not squeezed
    // into a narrow column.
    EXPECT_LE(tooltip->ContentSize.x, 360.0f);
    EXPECT_GT(tooltip->ContentSize.x, 300.0f);
    EXPECT_TRUE(said("Custom")) << "a disabled preset reads Custom";
    // Applying Best has filled the log, so it is emptied before checking that the disabled button
    // adds nothing.
    fake_.writes.clear();
    click_at(best.GetCenter());
    EXPECT_TRUE(fake_.writes.empty()) << "disabled buttons apply nothing";
}

TEST_F(SettingsPage, OtherFamiliesUseTwoColumnsWhenHalfTheWidthHoldsTheWidestRow)
{
    LauncherSystemProfile other{};
    other.id = "snes";
    model_->media.system = &other;
    float need = 0.0f;
    draw_ = [&] {
        // Measured inside the frame, where the font that the page uses is current.
        need = ImGui::CalcTextSize("Affine background smoothing").x + 150.0f + 3.0f * theme_.spacing_md;
        draw_settings(model_.get(), &theme_);
    };
    ui_.frames(1);
    // Two of the widest rows and one gap between them. Rounded up, this is the first whole width
    // that gives two columns, and one pixel less must give a single one.
    const float threshold = 2.0f * need + theme_.spacing_md;
    width_ = std::ceil(threshold);
    ui_.frames(1);
    EXPECT_TRUE(g_settings_two_col) << width_;
    width_ = std::ceil(threshold) - 1.0f;
    ui_.frames(1);
    EXPECT_FALSE(g_settings_two_col) << width_;
    EXPECT_EQ(g_audio.calls, 0) << "the PS1 page is not drawn";
}

// Draws the display card alone in a window 500 wide. The compact flag is global, so it is switched
// on just around the card and off again within the same frame.
class DisplayCard : public SettingsPage {
protected:
    DisplayCard()
    {
        width_ = 500.0f;
        draw_ = [this] {
            g_psx_compact_settings = true;
            psx_display_card(model_.get(), &theme_);
            g_psx_compact_settings = false;
        };
    }
};

TEST_F(DisplayCard, AFeatureForcingVsyncOffShowsADisabledOffComboAndItsTitle)
{
    model_->media.vsync_offered = true;
    // The stored setting stays on, so the Off shown below can only come from the feature.
    model_->settings.vsync = 1;
    frame();
    EXPECT_TRUE(said("VSync"));
    EXPECT_FALSE(said("Off while this mod is on:"));
    // The feature is enabled and carries vsync_off; its name is what the row gives as the cause.
    auto unlocked = settings_test::feature("fps.unlock", "unlock", true, {}, "Unlocked frame rate");
    unlocked.feature.vsync_off = 1;
    fake_.features.push_back(unlocked);
    frame();
    EXPECT_TRUE(said("Off while this mod is on:"));
    EXPECT_TRUE(shown("Off while this mod is on: Unlocked frame rate"));
    EXPECT_TRUE(shown("VSync { Off }"));
    click("##vsync_overridden");
    EXPECT_FALSE(popup_open()) << "the combo is disabled";
}

TEST_F(DisplayCard, FullScreenModesDisableTheWindowSizeButtonAndSayWhy)
{
    model_->media.window_size_offered = true;
    frame();
    // The button's label is part of its item path, so it is read from the model rather than
    // written out.
    const std::string size_label = launcher_model_window_size_label(model_.get());
    const ImRect button = rect_of(("Window size/" + size_label).c_str());
    const int size_before = model_->settings.window_size;
    // Both full-screen modes are tried, and the click in each must leave the size as it was.
    for (int mode : {1, 2}) {
        model_->settings.fullscreen = mode;
        frame(button.GetCenter().x, button.GetCenter().y);
        frame(button.GetCenter().x, button.GetCenter().y);
        EXPECT_TRUE(said("Only used in Windowed mode.")) << mode;
        click_at(button.GetCenter());
        EXPECT_EQ(model_->settings.window_size, size_before);
    }
    model_->settings.fullscreen = 0;
    // The same hover in windowed mode shows that the note belongs to full screen and not to the
    // button itself.
    frame(button.GetCenter().x, button.GetCenter().y);
    frame(button.GetCenter().x, button.GetCenter().y);
    EXPECT_FALSE(said("Only used in Windowed mode."));
}

// A combo's open list (a popup: logging ends with it, so its entries are found by label).
ImRect combo_entry(imgui_headless::Context &ui, const char *label)
{
    ImRect entry;
    bool found = false;
    // ImGui names the list of a combo opened at the first popup level ##Combo_00. It may take a
    // frame after the click until its entries can be found.
    for (int attempt = 0; attempt < 3 && !found; ++attempt) found = ui.item_rect("##Combo_00", label, &entry);
    EXPECT_TRUE(found) << label;
    return entry;
}

TEST_F(DisplayCard, ChoosingTheCurrentDisplayModeChangesNothing)
{
    // Mode 1 is listed as Borderless, so picking that entry must close the list without calling
    // the setter.
    model_->settings.fullscreen = 1;
    click("psx_display_mode/##display_mode");
    click_at(combo_entry(ui_, "Borderless").GetCenter());
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(g_set_fullscreen_calls, 0);
    EXPECT_EQ(model_->settings.fullscreen, 1);

    // A different entry does call the setter, which shows that the zero above was not caused by a
    // missed click.
    click("psx_display_mode/##display_mode");
    click_at(combo_entry(ui_, "Windowed").GetCenter());
    EXPECT_EQ(g_set_fullscreen_calls, 1);
    EXPECT_EQ(model_->settings.fullscreen, 0);
}

TEST_F(DisplayCard, AChoiceWithoutALabelIsListedByItsValue)
{
    frame();
    EXPECT_TRUE(shown("Internal resolution { 2x }")) << "the preview of the current value, by its value";
    click("resolution/##choice");
    // ImGui displays only the part before ##, while the whole string forms the identity. The value
    // after it keeps entries apart even if their labels are equal, and "2x" stands on both sides
    // because its label is empty.
    combo_entry(ui_, "1x (native)##1x");
    combo_entry(ui_, "2x##2x");
    click_at(combo_entry(ui_, "4x##4x").GetCenter());
    EXPECT_EQ(fake_.value("psx.enhancement.internal-resolution", "internal-resolution", "resolution"), "4x");

    // The number of writes so far is the index of the next one, so the first choice is accepted
    // and this one refused.
    fake_.refuse_from_write = fake_.set_option_calls + fake_.enable_calls;
    fake_.error = "resolution locked";
    click("resolution/##choice");
    click_at(combo_entry(ui_, "8x##8x").GetCenter());
    EXPECT_STREQ(model_->mods.mod_error, "resolution locked");
    frame();
    EXPECT_TRUE(shown("Internal resolution { 4x }")) << "the combo keeps the provider's value";
}

// A row whose feature is off is greyed out and says why.
TEST_F(DisplayCard, TheInternalResolutionRowSaysWhyItIsOff)
{
    const std::string reason = "Off: the internal-resolution feature is off (the Best picture preset turns it on).";
    frame();
    EXPECT_FALSE(shown(reason));
    for (settings_test::FakeFeature &f : fake_.features)
        if (std::string(f.feature.id) == "internal-resolution") f.feature.enabled = 0;
    frame();
    EXPECT_TRUE(shown(reason)) << log_;
    click("resolution/##choice");
    EXPECT_FALSE(popup_open()) << "the row is disabled";
}

TEST_F(SettingsPage, AWindowScaleOfZeroShows1xAndIsStoredAs1)
{
    draw_ = [this] { row_window_scale(model_.get(), &theme_); };
    // Drawing the row is itself what corrects the stored value; no click is needed.
    for (int scale : {0, -3}) {
        model_->settings.window_scale = scale;
        frame();
        EXPECT_TRUE(shown("Window scale { 1x }")) << scale;
        EXPECT_EQ(model_->settings.window_scale, 1);
    }
    // A valid scale must survive the drawing in full screen too.
    model_->settings.window_scale = 4;
    model_->settings.fullscreen = 2;
    frame();
    EXPECT_EQ(model_->settings.window_scale, 4);
}

// Gives the option rows a window 500 wide; each test sets the rows it wants to see.
class RuntimeRows : public SettingsPage {
protected:
    RuntimeRows() { width_ = 500.0f; }
};

TEST_F(RuntimeRows, AGroupWithoutAdvancedOptionsHasNoAdvancedHeader)
{
    draw_ = [this] {
        // The group's ordinary rows and its advanced section are drawn by separate calls, so both
        // are needed to see whether the header appears.
        psx_runtime_rows(model_.get(), "general", "Audio", false);
        psx_advanced_section(model_.get(), "general", "Audio");
    };
    frame();
    EXPECT_TRUE(shown("Audio buffer"));
    EXPECT_FALSE(said("Advanced"));

    draw_ = [this] {
        psx_runtime_rows(model_.get(), "general", "System", false);
        psx_advanced_section(model_.get(), "general", "System");
    };
    frame();
    EXPECT_TRUE(shown("Skip BIOS")) << "video.fast_boot under its settings name";
    EXPECT_FALSE(shown("Fast boot"));
    EXPECT_TRUE(said("Advanced"));
    EXPECT_FALSE(shown("BIOS HLE")) << "advanced rows stay closed";
}

TEST_F(RuntimeRows, AGroupWithOnlyAdvancedOptionsShowsAnEmptyBodyAndTheHeader)
{
    auto &options = fake_.find("psx.runtime.settings", "display")->options;
    // Dithering is the Image group's only ordinary option. With it gone, just the four advanced
    // ones remain, and the provider reports the smaller count at the next read.
    options.erase(std::remove_if(options.begin(), options.end(),
                                 [](const settings_test::FakeOption &o) {
                                     return std::strcmp(o.option.key, "video.dithering") == 0;
                                 }),
                  options.end());
    draw_ = [this] {
        psx_runtime_rows(model_.get(), "display", "Image", false);
        psx_advanced_section(model_.get(), "display", "Image");
    };
    frame();
    EXPECT_TRUE(said("Advanced"));
    for (const char *label : {"Texture LOD", "Anisotropy", "FMV chroma", "Accurate blending", "Dithering"})
        EXPECT_FALSE(shown(label)) << label;
    // The header is found under its group's name. Before this click none of the rows may be
    // rendered, after it all four must be.
    click("Image/Advanced");
    frame();
    for (const char *label : {"Texture LOD", "Anisotropy", "FMV chroma", "Accurate blending"})
        EXPECT_TRUE(shown(label)) << label;
}

TEST_F(RuntimeRows, WhileModsCannotBeOpenedEveryRowIsShownDisabledAndNeverWrites)
{
    draw_ = [this] {
        g_psx_compact_settings = true;
        psx_runtime_rows(model_.get(), "general", "System", false);
        psx_feature_card(model_.get(), &theme_, "REWIND", "psx.feature.rewind");
        psx_package_switch_row(model_.get(), &theme_);
        psx_crt_card(model_.get(), &theme_);
        g_psx_compact_settings = false;
    };
    frame();
    // The positions are taken while the rows work and are then used for clicks while they are
    // disabled.
    const ImRect skip = rect_of("psx.runtime.settings/general/video.fast_boot/##boolean");
    const ImRect rewind = rect_of("psx.feature.rewind/rewind/##switch");
    const ImRect audio = rect_of("psx.enhancement.enhanced-audio/enhanced-audio/##switch");
    const ImRect crt = rect_of("psx.enhancement.crt-filter/crt-filter/##switch");
    // Each cause is tried alone: a running job with an accepted disc, then a refused disc with no
    // job.
    for (const char *why : {"job", "disc"}) {
        model_->job.job_running = std::strcmp(why, "job") == 0;
        model_->verdict.disc_verdict = std::strcmp(why, "disc") == 0 ? 0 : 1;
        frame();
        // Some of these are fixed texts and others the provider's labels, so being found by either
        // route is enough.
        for (const char *label : {"Skip BIOS", "Card folder", "REWIND", "Depth", "Enhanced Audio", "Curvature"})
            EXPECT_TRUE(shown(label) || said(label)) << label << " while " << why;
        for (const ImRect &r : {skip, rewind, audio, crt}) click_at(r.GetCenter());
        EXPECT_EQ(fake_.set_option_calls, 0) << why;
        EXPECT_EQ(fake_.enable_calls, 0) << why;
    }
    // The same positions now take effect, which proves that the earlier clicks did land on the
    // controls and were ignored because the rows were disabled.
    model_->job.job_running = false;
    model_->verdict.disc_verdict = 1;
    click_at(skip.GetCenter());
    EXPECT_EQ(fake_.value("psx.runtime.settings", "general", "video.fast_boot"), "true");
    click_at(rewind.GetCenter());
    EXPECT_EQ(fake_.find("psx.feature.rewind", "rewind")->feature.enabled, 1u);
}

TEST_F(RuntimeRows, TheJogconOptionNeedsAGamepadNamedJogconAndMouseOptionsThePs1Mouse)
{
    // The JogCon row needs both source 2 and a pad name containing "jogcon" in any letter case.
    // The keyboard as source 1 hides it despite the name, and source 3 brings the mouse rows
    // instead.
    struct Case {
        int source;
        const char *pad;
        bool jogcon;
        bool mouse;
    } cases[] = {{2, "Namco JOGCON (USB)", true, false}, {2, "my jogCon", true, false},
                 {1, "Namco JOGCON (USB)", false, false}, {2, "DualShock 2", false, false},
                 {3, "Namco JOGCON", false, true},         {4, "", false, false}};
    for (const Case &c : cases) {
        // Slot 1 is the second player, matching the index passed to the draw function below.
        model_->settings.input_source[1] = c.source;
        settings_test::copy(model_->seats.seat_pad_name[1], sizeof model_->seats.seat_pad_name[1], c.pad);
        draw_ = [this] { draw_psx_pad_options(model_.get(), &theme_, 1); };
        frame();
        EXPECT_TRUE(shown("Anti-deadzone"));
        EXPECT_TRUE(shown("Select shortcuts"));
        EXPECT_FALSE(shown("Audio buffer")) << "only controller options";
        EXPECT_EQ(shown("Invert JogCon"), c.jogcon) << c.source << " " << c.pad;
        EXPECT_EQ(shown("Mouse sensitivity"), c.mouse) << c.source;
        EXPECT_EQ(shown("Mouse capture"), c.mouse) << c.source;
    }
    // Only slot 1 was filled in, so another player's index must not bring up either special group.
    draw_ = [this] { draw_psx_pad_options(model_.get(), &theme_, 8); };
    frame();
    EXPECT_FALSE(shown("Invert JogCon"));
    EXPECT_FALSE(shown("Mouse capture"));
}

TEST_F(RuntimeRows, TheImageQualityCardSwitchesImageFilteringOnEveryFrameWhileItIsOff)
{
    fake_.find("psx.enhancement.image-filtering", "image-filtering")->feature.enabled = 0;
    // Refuses every write, so the feature stays off and the card tries again in each of the three
    // frames.
    fake_.refuse_from_write = 0;
    draw_ = [this] { psx_image_quality_card(model_.get(), &theme_); };
    frame();
    frame();
    frame();
    EXPECT_EQ(fake_.enable_calls, 3) << "one switch-on per frame while refused";
    EXPECT_STREQ(model_->mods.mod_error, "disk full");
    EXPECT_TRUE(shown("Smoothing")) << "the options are still shown";

    // The fourth attempt succeeds in the first of these two frames; the second must not add a
    // fifth.
    fake_.refuse_from_write = -1;
    frame();
    frame();
    EXPECT_EQ(fake_.enable_calls, 4) << "once on, it is left alone";
    EXPECT_EQ(fake_.find("psx.enhancement.image-filtering", "image-filtering")->feature.enabled, 1u);
}

TEST_F(RuntimeRows, AnOptionChangeIsWrittenAtOnceAndARefusalReported)
{
    draw_ = [this] { psx_feature_card(model_.get(), &theme_, "PGXP CPU / CULLING", "psx.enhancement.pgxp"); };
    frame();
    click("psx.enhancement.pgxp/pgxp/culling/PGXP culling");
    EXPECT_EQ(fake_.value("psx.enhancement.pgxp", "pgxp", "culling"), "true");
    // The option is now true, so the next click tries to write false. The refusal has to leave
    // true in the provider.
    fake_.refuse_from_write = fake_.set_option_calls + fake_.enable_calls;
    fake_.error = "no";
    click("psx.enhancement.pgxp/pgxp/culling/PGXP culling");
    EXPECT_STREQ(model_->mods.mod_error, "no");
    EXPECT_EQ(fake_.value("psx.enhancement.pgxp", "pgxp", "culling"), "true");
}

int g_bios_checks = 0;
// A plain function with a global counter, because the game record takes a function pointer, which
// cannot carry captured state.
int counting_bios_verify(const char *, TalvikLauncherCBiosVerify *out)
{
    ++g_bios_checks;
    out->usable = 1;
    return 1;
}

TEST_F(RuntimeRows, EveryOptionChangeAndSwitchRefreshesTheBiosStatus)
{
    model_->media.bios_applies = true;
    model_->game.bios_verify = counting_bios_verify;
    draw_ = [this] {
        g_psx_compact_settings = true;
        psx_feature_card(model_.get(), &theme_, "REWIND", "psx.feature.rewind");
        psx_display_card(model_.get(), &theme_);
        g_psx_compact_settings = false;
    };
    frame();
    // Checks made during the first frame are not counted. From here on the total grows by exactly
    // one with each action.
    g_bios_checks = 0;
    click("psx.feature.rewind/rewind/##switch");
    EXPECT_EQ(g_bios_checks, 1) << "a feature switched";
    // Refuses the attempt to switch rewind off. It therefore stays on, and its depth row can still
    // be used further down.
    fake_.refuse_from_write = fake_.set_option_calls + fake_.enable_calls;
    click("psx.feature.rewind/rewind/##switch");
    EXPECT_EQ(g_bios_checks, 2) << "also after a refusal";
    fake_.refuse_from_write = -1;
    click("psx.feature.rewind/rewind/depth/##integer/+");
    EXPECT_EQ(g_bios_checks, 3) << "an option changed";
    click("resolution/##choice");
    click_at(combo_entry(ui_, "8x##8x").GetCenter());
    EXPECT_EQ(g_bios_checks, 4) << "the internal resolution chosen";
}

TEST_F(RuntimeRows, IntegerStepsAreClampedAndSnappedToTheOptionsSteps)
{
    // The reference stays valid because no feature or option is added during the test.
    settings_test::FakeOption &depth = *fake_.find_option("psx.feature.rewind", "rewind", "depth");
    depth.option.min = 1;
    depth.option.max = 8;
    depth.option.step = 2;
    fake_.find("psx.feature.rewind", "rewind")->feature.enabled = 1;
    draw_ = [this] { psx_feature_card(model_.get(), &theme_, "REWIND", "psx.feature.rewind"); };
    // From 1 in steps of 2 up to 8, the values allowed are 1, 3, 5 and 7. 7 + 2 = 9 passes the
    // maximum and ends at 7, and 2 - 2 = 0 rises to 1. The stored 40 is brought into range before
    // the step; otherwise 38 would end at 7 and not at 5.
    struct Case {
        const char *stored;
        const char *button;
        const char *written;
    } cases[] = {{"3", "+", "5"}, {"7", "+", "7"}, {"2", "-", "1"}, {"junk", "+", "3"}, {"40", "-", "5"}};
    for (const Case &c : cases) {
        settings_test::copy(depth.option.value, sizeof depth.option.value, c.stored);
        fake_.writes.clear();
        frame();
        click((std::string("psx.feature.rewind/rewind/depth/##integer/") + c.button).c_str());
        // The write is expected even when the result equals the stored value, as with 7 and the
        // plus button.
        ASSERT_EQ(fake_.writes.size(), 1u) << c.stored;
        EXPECT_EQ(fake_.writes[0], std::string("set psx.feature.rewind/rewind/depth=") + c.written) << c.stored;
    }
}

TEST_F(RuntimeRows, AConcealedHiddenFeatureCannotBeSwitched)
{
    // A copy handed to the function directly, since the catalog's own record is not marked hidden.
    TalvikLauncherCModFeature hidden = fake_.find("psx.feature.rewind", "rewind")->feature;
    hidden.hidden = 1;
    hidden.enabled = 1;
    fake_.table.hide_hidden_features = 1;
    change_mod_feature(model_.get(), &hidden, false);
    EXPECT_EQ(fake_.enable_calls, 0);
    // No write was tried, so this is the provider's standing error text, copied to the model when
    // the feature is turned away.
    EXPECT_STREQ(model_->mods.mod_error, "disk full");
    fake_.table.hide_hidden_features = 0;
    change_mod_feature(model_.get(), &hidden, false);
    EXPECT_EQ(fake_.enable_calls, 1) << "an enabled hidden feature is listed while hidden ones are shown";
}

TEST_F(RuntimeRows, ATextOptionIsWrittenWhenItsEditEnds)
{
    draw_ = [this] { psx_runtime_rows(model_.get(), "general", "System", false); };
    frame();
    click("psx.runtime.settings/general/memcard.dir/##text");
    // The click lands beyond the short text "cards", so the caret is at its end and the character
    // is appended.
    ui_.io().AddInputCharactersUTF8("2");
    ui_.frames(1);
    EXPECT_TRUE(fake_.writes.empty()) << "nothing is written while typing";
    // Enter ends the edit, and that moment must cause exactly one write with the full text.
    ui_.key(ImGuiKey_Enter, true);
    ui_.frames(1);
    ui_.key(ImGuiKey_Enter, false);
    ui_.frames(1);
    ASSERT_EQ(fake_.writes.size(), 1u);
    EXPECT_EQ(fake_.writes[0], "set psx.runtime.settings/general/memcard.dir=cards2");
}

} // namespace
