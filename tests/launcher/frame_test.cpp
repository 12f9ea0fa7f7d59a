// The frame loop's per-frame decisions: the style made from the theme, when fonts are built again,
// the gamepad navigation gate, the PS1 d-pad capture read from a fake pad's button state (the pad
// queries and the binding store's setter are wrapped at link time), and the "Preparing game" modal
// (its texts seen through the wrapped translation seam).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_frame.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_launcher_mods.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

// One recorded call of the binding setter. The wrapper below fills it by position, so the field
// order must stay that of the setter's arguments after the model.
struct PadButtonCall {
    int player, button, kind, id, sign;
};

// State shared by the link-time wrappers and the tests: a test sets `mask` and `at_rest` as the
// pad's answers and reads the lists back as evidence. The object outlives each test, so a fixture
// has to clear what it relies on.
struct FakePad {
    unsigned mask = 0;
    bool at_rest = true;
    // Ids from both pad queries, mixed in call order.
    std::vector<int> queried;
    std::vector<PadButtonCall> binds;
    std::vector<std::string> texts; // asked of the translation seam
} g_pad;

} // namespace

extern "C" {
// With the linker's wrap option, calls to the unprefixed name land here. That matches by symbol
// name, hence the C linkage. The answer is the same for each id, so only `queried` tells which pad
// was asked.
u32 __wrap_launcher_input_gamepad_button_mask(int id)
{
    g_pad.queried.push_back(id);
    return g_pad.mask;
}
bool __wrap_launcher_input_gamepad_at_rest(int id)
{
    g_pad.queried.push_back(id);
    return g_pad.at_rest;
}
// The linker binds this name to the original function, so wrapped texts still come out as the
// launcher would draw them.
const char *__real_launcher_i18n_text(const char *text);
const char *__wrap_launcher_i18n_text(const char *text)
{
    // A null text goes on to the real function but is not recorded, as a std::string cannot be
    // built from a null pointer.
    if (text) g_pad.texts.push_back(text);
    return __real_launcher_i18n_text(text);
}
// Records the request and leaves the model alone, so the tests judge what the poll asked for and
// not how a binding is stored.
void __wrap_launcher_binds_set_pad_button(LauncherModel *, int player, int button, int kind, int id, int sign)
{
    g_pad.binds.push_back({player, button, kind, id, sign});
}
}

namespace {

using launcher_test::init_model;
using launcher_test::Model;

TEST(FrameStyle, SizesAndColoursComeFromTheTheme)
{
    // The context has to exist before any ImGui::GetStyle call, which reads the current context.
    imgui_headless::Context ui(800, 600);
    LauncherTheme th;
    launcher_theme_by_name(&th, "PS");
    // The sizes all differ, so a mixed-up field shows: frame padding and item spacing must give 16
    // by 8, while window padding takes 24 on both axes.
    th.spacing_lg = 24;
    th.spacing_md = 16;
    th.spacing_sm = 8;
    th.rounding_lg = 14;
    th.rounding_sm = 6;
    th.focus = DazColor{0.9f, 0.1f, 0.2f, 1.0f};
    // A leftover value unlike the theme's 24, so the check below passes only if the call
    // overwrites it.
    ImGui::GetStyle().WindowPadding = ImVec2(3, 3);
    launcher_frame_apply_style(&th);
    const ImGuiStyle &s = ImGui::GetStyle();
    EXPECT_EQ(s.WindowPadding.x, 24.0f);
    EXPECT_EQ(s.WindowPadding.y, 24.0f);
    EXPECT_EQ(s.FramePadding.x, 16.0f);
    EXPECT_EQ(s.FramePadding.y, 8.0f);
    EXPECT_EQ(s.ItemSpacing.x, 16.0f);
    EXPECT_EQ(s.ItemSpacing.y, 8.0f);
    EXPECT_EQ(s.WindowRounding, 14.0f);
    EXPECT_EQ(s.ChildRounding, 14.0f);
    EXPECT_EQ(s.FrameRounding, 6.0f);
    EXPECT_EQ(s.GrabRounding, 6.0f);
    EXPECT_EQ(s.ChildBorderSize, 1.0f);
    EXPECT_EQ(s.FrameBorderSize, 1.0f);

    struct Row {
        ImGuiCol col;
        DazColor theme_colour;
    };
    const Row rows[] = {
        {ImGuiCol_Text, th.text},           {ImGuiCol_TextDisabled, th.text_muted},
        {ImGuiCol_WindowBg, th.bg},         {ImGuiCol_ChildBg, th.panel},
        {ImGuiCol_PopupBg, th.panel},       {ImGuiCol_ScrollbarBg, th.panel},
        {ImGuiCol_Border, th.border},       {ImGuiCol_ScrollbarGrab, th.border},
        {ImGuiCol_Separator, th.border},    {ImGuiCol_FrameBg, th.control},
        {ImGuiCol_Button, th.control},      {ImGuiCol_FrameBgHovered, th.control_hover},
        {ImGuiCol_FrameBgActive, th.control_hover}, {ImGuiCol_ScrollbarGrabHovered, th.control_hover},
        {ImGuiCol_ButtonHovered, th.control_hover}, {ImGuiCol_Header, th.control_hover},
        {ImGuiCol_HeaderHovered, th.control_hover}, {ImGuiCol_CheckMark, th.accent},
        {ImGuiCol_ButtonActive, th.accent}, {ImGuiCol_HeaderActive, th.accent},
        {imgui_compat::kColNavCursor, th.focus},
    };
    for (const Row &row : rows) {
        // Puts the colour's ImGui name in a failure, since the row's line is the same for the
        // whole table.
        SCOPED_TRACE(ImGui::GetStyleColorName(row.col));
        const ImVec4 &c = s.Colors[row.col];
        EXPECT_EQ(c.x, row.theme_colour.r);
        EXPECT_EQ(c.y, row.theme_colour.g);
        EXPECT_EQ(c.z, row.theme_colour.b);
        EXPECT_EQ(c.w, row.theme_colour.a);
    }
    // Colours the theme does not name keep the dark defaults.
    ImGuiStyle dark;
    // Filling a separate style leaves the context's own style, the one under test, untouched.
    ImGui::StyleColorsDark(&dark);
    EXPECT_EQ(s.Colors[ImGuiCol_TitleBgActive].x, dark.Colors[ImGuiCol_TitleBgActive].x);
    EXPECT_EQ(s.Colors[ImGuiCol_PlotLines].y, dark.Colors[ImGuiCol_PlotLines].y);
}

// A rebuild is due when the effective scale differs from the built one, or when the sprite is
// dirty. A scale of 0 or below counts as 1: 0 against a built 1 is not due, but -1 against a built
// 0 is, because 1 differs from 0.
TEST(FrameFonts, RebuiltOnlyOnAScaleChangeOrADirtySprite)
{
    struct Case {
        float display_scale, built_scale;
        bool dirty, due;
    };
    const Case cases[] = {
        {1.0f, 0.0f, false, true},  // the first frame
        {1.0f, 1.0f, false, false}, {2.0f, 1.0f, false, true}, {2.0f, 2.0f, false, false},
        {2.0f, 2.0f, true, true},   {0.0f, 1.0f, false, false}, // no scale counts as 1
        {-1.0f, 0.0f, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.display_scale << " built " << c.built_scale << " dirty " << c.dirty);
        EXPECT_EQ(launcher_frame_fonts_due(c.display_scale, c.built_scale, c.dirty), c.due);
    }
}

// The second argument says that a commit job runs, the third that the pad has been armed by a
// press. Navigation needs the third without the second, and no capture in progress.
TEST(FrameNav, GamepadNavigatesOnlyOnceArmedAndWithNothingCapturing)
{
    TalvikLauncherCGameInfo g = launcher_test::ps1_game();
    Model m = init_model(nullptr, &g);
    EXPECT_FALSE(launcher_frame_pad_nav_on(m.get(), false, false)) << "connected but never pressed";
    EXPECT_TRUE(launcher_frame_pad_nav_on(m.get(), false, true));
    EXPECT_FALSE(launcher_frame_pad_nav_on(m.get(), true, true)) << "a commit job runs";
    // Member pointers let the loop raise one flag at a time. Each is lowered again before the
    // next, so a refusal can only come from the flag being tested.
    bool LauncherCaptureState::*flags[] = {&LauncherCaptureState::capturing, &LauncherCaptureState::hotkey_capturing,
                                           &LauncherCaptureState::camera_capturing, &LauncherCaptureState::map_all};
    for (bool LauncherCaptureState::*flag : flags) {
        m->capture.*flag = true;
        EXPECT_FALSE(launcher_frame_pad_nav_on(m.get(), false, true));
        m->capture.*flag = false;
    }
}

// A model in the middle of a pad capture for direction slot 0, with the second seat being
// configured and pad id 3 sitting there.
class DpadCapture : public ::testing::Test {
protected:
    DpadCapture()
    {
        // The fake is global, so masks and recorded calls from an earlier test would otherwise
        // leak into this one.
        g_pad = FakePad{};
        TalvikLauncherCGameInfo g = launcher_test::ps1_game();
        model = init_model(nullptr, &g);
        // This index counts from 0 and also picks the seat, while the setter is given a player
        // counted from 1: index 1 is reported as player 2.
        model->views.config_player = 1;
        model->seats.seat_pad_id[1] = 3;
        LauncherCaptureState &c = model->capture;
        c.capturing = c.capture_pad = c.capture_wait_release = true;
        c.capture_slot = 0;
    }
    Model model;
};

TEST_F(DpadCapture, UpHeldBindsButtonElevenWithoutAnEvent)
{
    // The fake's two answers are independent: the pad still reports being at rest while bit 11 is
    // set. One poll can therefore end the wait for release and bind.
    g_pad.mask = 1u << 11;
    launcher_frame_poll_dpad_capture(model.get());
    ASSERT_EQ(g_pad.binds.size(), 1u);
    const PadButtonCall &b = g_pad.binds[0];
    EXPECT_EQ(b.player, 2);
    EXPECT_EQ(b.button, 0);
    EXPECT_EQ(b.kind, 1);
    EXPECT_EQ(b.id, 11);
    EXPECT_EQ(b.sign, 0);
    EXPECT_FALSE(model->capture.capturing) << "the capture ended";
    for (int id : g_pad.queried) EXPECT_EQ(id, 3) << "the configured player's pad";
}

// Slots 0 to 3 expect buttons 11 to 14. For slot 2, the first mask is 0x7800 without bit 13, which
// is 0x5800, and must bind nothing; the second is 0x2000 alone and must bind button 13.
TEST_F(DpadCapture, EachDirectionExpectsItsOwnButton)
{
    for (int slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        g_pad.binds.clear();
        // A successful bind ends the capture, so it has to be started again for each slot.
        model->capture.capturing = model->capture.capture_pad = true;
        model->capture.capture_slot = slot;
        // Every other direction held: nothing binds.
        g_pad.mask = (0xFu << 11) & ~(1u << (11 + slot));
        launcher_frame_poll_dpad_capture(model.get());
        EXPECT_TRUE(g_pad.binds.empty());
        g_pad.mask = 1u << (11 + slot);
        launcher_frame_poll_dpad_capture(model.get());
        ASSERT_EQ(g_pad.binds.size(), 1u);
        EXPECT_EQ(g_pad.binds[0].id, 11 + slot);
    }
}

// The same button is held throughout and only the rest state changes. The first poll must keep the
// wait flag and bind nothing; the second, with the pad at rest, binds once.
TEST_F(DpadCapture, WaitsForThePadToRestFirst)
{
    g_pad.mask = 1u << 11;
    g_pad.at_rest = false;
    launcher_frame_poll_dpad_capture(model.get());
    EXPECT_TRUE(g_pad.binds.empty());
    EXPECT_TRUE(model->capture.capture_wait_release);
    g_pad.at_rest = true;
    launcher_frame_poll_dpad_capture(model.get());
    EXPECT_EQ(g_pad.binds.size(), 1u);
}

TEST_F(DpadCapture, TakesNothingOutsideAPs1DpadPadCapture)
{
    // With every button bit set, any direction the poll looked for would be found, so an empty
    // list means that the poll refused to look.
    g_pad.mask = 0xFFFFFFFFu;
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(LauncherModel *);
    };
    // Each row breaks one condition of a capture that would otherwise bind. Slot 4 is the first
    // one past the four directions, and a pad id of 0 means that the seat has no pad.
    const Case cases[] = {
        {"no capture", [](LauncherModel *m) { m->capture.capturing = false; }},
        {"a key capture", [](LauncherModel *m) { m->capture.capture_pad = false; }},
        {"a face button", [](LauncherModel *m) { m->capture.capture_slot = 4; }},
        {"no pad", [](LauncherModel *m) { m->seats.seat_pad_id[1] = 0; }},
        {"another console", [](LauncherModel *m) { m->media.system = nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TalvikLauncherCGameInfo g = launcher_test::ps1_game();
        // A fresh model for each case keeps one row's change from hiding the next. The wait for
        // release is not requested here, so it cannot be the reason that nothing binds.
        Model m = init_model(nullptr, &g);
        m->views.config_player = 1;
        m->seats.seat_pad_id[1] = 3;
        m->capture.capturing = m->capture.capture_pad = true;
        m->capture.capture_slot = 0;
        c.change(m.get());
        g_pad.binds.clear();
        launcher_frame_poll_dpad_capture(m.get());
        EXPECT_TRUE(g_pad.binds.empty());
    }
}

} // namespace

namespace {

// The modal's texts of the last frame (every one passes through the translation seam) and the
// Cancel clicks.
class Preparing : public ::testing::Test {
protected:
    Preparing() : ui(1100, 880)
    {
        launcher_theme_by_name(&theme, "PS");
        // Drawing reads the theme through this global, so it must be set before the first frame.
        // The destructor resets it because the theme dies with the fixture.
        g_th = &theme;
        // Runs once per frame. The texts are cleared first and the log is rebuilt afterwards, so
        // `shows` sees the last frame only. Clicks are OR-ed together instead, because the report
        // lasts a single frame and would be lost if another followed.
        ui.set_draw([this] {
            g_pad.texts.clear();
            cancel_clicked |= launcher_frame_draw_preparing(view);
            log.clear();
            // The line break keeps a search from matching across the end of one text and the start
            // of the next.
            for (const std::string &text : g_pad.texts) log += text + "\n";
        });
    }
    ~Preparing() override { g_th = nullptr; }

    bool shows(const char *text) const { return log.find(text) != std::string::npos; }
    // ImGui displays only the part before "##", but the window is found by its full name.
    ImGuiWindow *modal() const { return imgui_headless::Context::window("Preparing game##launch_commit"); }

    imgui_headless::Context ui;
    LauncherTheme theme;
    // Starts without progress text and with each flag false. The draw callback reads it anew every
    // frame, so a test changes fields and then draws.
    LauncherPreparingView view{-1.0f, nullptr, false, false, false};
    std::string log;
    bool cancel_clicked = false;
};

TEST_F(Preparing, CentredFourHundredTwentyWideWithTheWaitText)
{
    // ImGui fits a window to the content measured in an earlier frame, so size and centring are
    // settled only after a second one. The expected centre is half of 1100 by 880, which is 550 by
    // 440.
    ui.frames(2);
    ImGuiWindow *w = modal();
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 420.0f);
    EXPECT_NEAR(w->Pos.x + w->Size.x * 0.5f, 550.0f, 0.5f);
    EXPECT_NEAR(w->Pos.y + w->Size.y * 0.5f, 440.0f, 0.5f);
    EXPECT_LT(w->Size.y, 300.0f) << "as tall as its content";
    EXPECT_TRUE(shows("Preparing your game..."));
    EXPECT_TRUE(shows("Checking and preparing your selected content. Please wait."));
    EXPECT_FALSE(shows("Closing when preparation finishes."));
    EXPECT_FALSE(shows("Cancel"));
}

TEST_F(Preparing, AClosingWindowSaysSoAndTheProgressTextShows)
{
    view.close_when_done = true;
    view.progress_fraction = 0.5f;
    view.progress_text = "Patching 3 of 7 (50%)";
    ui.frames(2);
    EXPECT_TRUE(shows("Closing when preparation finishes."));
    EXPECT_FALSE(shows("Please wait."));
    EXPECT_TRUE(shows("Patching 3 of 7 (50%)"));
}

// Three states: no offer shows neither button nor notice, an offer shows the button, and an offer
// already taken up replaces the button with the canceling text.
TEST_F(Preparing, CancelIsOfferedOnlyToAProgressJobNotYetCanceled)
{
    struct Case {
        bool offered, requested, button, canceling;
    };
    for (const Case c : {Case{false, false, false, false}, Case{true, false, true, false}, Case{true, true, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.offered << c.requested);
        view.cancel_offered = c.offered;
        view.cancel_requested = c.requested;
        ui.frames(2);
        ImRect rect;
        EXPECT_EQ(ui.item_rect("Preparing game##launch_commit", "Cancel", &rect), c.button);
        EXPECT_EQ(shows("Canceling preparation..."), c.canceling);
    }
}

// An ImGui button fires on release over it, so the move, the press and the release each get a
// frame of their own. The check before the move shows that drawing alone reports nothing.
TEST_F(Preparing, ClickingCancelReportsIt)
{
    view.cancel_offered = true;
    ui.frames(2);
    ImRect rect;
    ASSERT_TRUE(ui.item_rect("Preparing game##launch_commit", "Cancel", &rect));
    EXPECT_FALSE(cancel_clicked);
    ui.mouse_move(rect.GetCenter().x, rect.GetCenter().y);
    ui.frames(1);
    ui.mouse_button(0, true);
    ui.frames(1);
    ui.mouse_button(0, false);
    ui.frames(1);
    EXPECT_TRUE(cancel_clicked);
}

} // namespace

namespace {

// These make the provider complete; the permission tests depend on the pointers being set, as
// clearing any one of them must refuse the preparation.
int fake_commit(void *, const char *) { return 1; }
int fake_prepare(void *, const char *, const char *, int) { return 1; }
u64 fake_generation(void *) { return 7; }

// A launcher at rest on the dashboard with a disc and a provider that prepares in the background.
class IdlePreparation : public ::testing::Test {
protected:
    // Sets up every condition for idle preparation, so that a test can break just one and
    // attribute the refusal to it.
    IdlePreparation() : ui(1100, 880)
    {
        TalvikLauncherCGameInfo g = launcher_test::ps1_game();
        model = init_model(nullptr, &g);
        provider.async_commit = 1;
        provider.commit = fake_commit;
        provider.prepare = fake_prepare;
        provider.generation = fake_generation;
        model->options.mod_provider = &provider;
        model->rom.rom_loaded = true;
        std::strcpy(model->rom.rom_path, "/games/cobalt.cue");
        model->views.view = 0;
        model->views.exit_request = 0;
        model->game.in_game = false;
        model->job.job_running = false;
        ui.set_draw([this] {
            ImGui::Begin("dash");
            // The focus request applies to the next widget, so it must come directly before the
            // input field.
            if (typing) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("name", field, sizeof field);
            // Opened from inside the same window as BeginPopup, since popup ids depend on the
            // window's id stack, and only while it is closed, so it is not reopened each frame.
            if (popup && !ImGui::IsPopupOpen("menu")) ImGui::OpenPopup("menu");
            if (ImGui::BeginPopup("menu")) {
                ImGui::TextUnformatted("item");
                ImGui::EndPopup();
            }
            ImGui::End();
        });
    }

    bool allowed(bool job = false, bool quit = false)
    {
        // Keyboard focus and popups take effect through drawn frames, so two are drawn before the
        // launcher is asked.
        ui.frames(2);
        return launcher_frame_idle_preparation_allowed(model.get(), job, quit);
    }

    imgui_headless::Context ui;
    Model model;
    TalvikLauncherCModProvider provider{};
    char field[32] = "";
    bool typing = false, popup = false;
};

TEST_F(IdlePreparation, StartsForAnIdleLauncher) { EXPECT_TRUE(allowed()); }

TEST_F(IdlePreparation, NotInTheNetplayViews)
{
    for (int view = 0; view <= 9; ++view) {
        SCOPED_TRACE(view);
        model->views.view = view;
        const bool netplay = view == 3 || view == 7 || view == 8 || view == 9;
        EXPECT_EQ(allowed(), !netplay);
    }
}

TEST_F(IdlePreparation, NotWhileAFieldIsTypedInto)
{
    typing = true;
    EXPECT_FALSE(allowed());
}

TEST_F(IdlePreparation, NotWithAPopupOpen)
{
    popup = true;
    EXPECT_FALSE(allowed());
}

// The job and closing arguments are tried first, then each condition held in the model or the
// provider, one at a time.
TEST_F(IdlePreparation, NotWhileAnythingEndsOrRuns)
{
    EXPECT_FALSE(allowed(true, false)) << "a commit job runs";
    EXPECT_FALSE(allowed(false, true)) << "the window is closing";
    struct Case {
        const char *what;
        void (*change)(LauncherModel *, TalvikLauncherCModProvider *);
    };
    const Case cases[] = {
        {"an end action", [](LauncherModel *m, TalvikLauncherCModProvider *) { m->views.exit_request = 1; }},
        {"no medium", [](LauncherModel *m, TalvikLauncherCModProvider *) { m->rom.rom_loaded = false; }},
        {"no path", [](LauncherModel *m, TalvikLauncherCModProvider *) { m->rom.rom_path[0] = '\0'; }},
        {"a setup job", [](LauncherModel *m, TalvikLauncherCModProvider *) { m->job.job_running = true; }},
        {"over a running game", [](LauncherModel *m, TalvikLauncherCModProvider *) { m->game.in_game = true; }},
        {"no provider", [](LauncherModel *m, TalvikLauncherCModProvider *) { m->options.mod_provider = nullptr; }},
        {"a synchronous provider", [](LauncherModel *, TalvikLauncherCModProvider *p) { p->async_commit = 0; }},
        {"no commit", [](LauncherModel *, TalvikLauncherCModProvider *p) { p->commit = nullptr; }},
        {"no prepare", [](LauncherModel *, TalvikLauncherCModProvider *p) { p->prepare = nullptr; }},
        {"no generation", [](LauncherModel *, TalvikLauncherCModProvider *p) { p->generation = nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Everything a row may change is copied here and put back after the check. The options
        // pointer is set again as well, because one row clears it.
        TalvikLauncherCModProvider saved = provider;
        LauncherModel *m = model.get();
        const LauncherViewState views = m->views;
        const LauncherRomReport rom = m->rom;
        const bool setup = m->job.job_running, in_game = m->game.in_game;
        c.change(m, &provider);
        EXPECT_FALSE(allowed());
        provider = saved;
        m->views = views;
        m->rom = rom;
        m->job.job_running = setup;
        m->game.in_game = in_game;
        m->options.mod_provider = &provider;
        // Confirms that the state is whole again, so the next row's refusal comes from its own
        // change.
        EXPECT_TRUE(allowed());
    }
}

// The medium still counts as loaded; only its own path is empty, and the patched path alone is
// enough.
TEST_F(IdlePreparation, APatchedImageCountsAsTheMediumsPath)
{
    model->rom.rom_path[0] = '\0';
    std::strcpy(model->patch.patched_rom_path, "/games/patched.bin");
    EXPECT_TRUE(allowed());
}

} // namespace

namespace {

// A path meant not to exist, so the builds below must succeed without reading a font file.
constexpr const char kNoFile[] = "/nonexistent/launcher-font.ttf";

TEST(FrameFontBuild, BuildsForTheScaleAndKeepsTheStyleLogical)
{
    imgui_headless::Context ui(800, 600);
    LauncherTheme th;
    launcher_theme_by_name(&th, "PS");
    float built = 0.0f;
    const imgui_compat::FontFiles files = {kNoFile, kNoFile, kNoFile};
    // The order matters: -1 follows a build at 2, so the built scale has to come back down to 1
    // and not merely stay there.
    for (float scale : {1.0f, 2.0f, -1.0f}) {
        SCOPED_TRACE(scale);
        ASSERT_TRUE(launcher_frame_build_fonts(&th, scale, files, &built));
        EXPECT_EQ(built, scale > 0.0f ? scale : 1.0f);
        // The build and the check must treat a scale of 0 or below alike, or the frame loop would
        // rebuild the fonts every frame.
        EXPECT_FALSE(launcher_frame_fonts_due(scale, built, false));
        const ImGuiIO &io = ImGui::GetIO();
        // A font baked larger for the display must be shrunk by the global scale: at scale 2,
        // twice the size times 0.5 gives the theme's size again.
        EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize * io.FontGlobalScale, th.font_size) << "text keeps its size";
        EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, th.spacing_lg) << "the style is not scaled";
        EXPECT_EQ(ImGui::GetStyle().ItemSpacing.y, th.spacing_sm);
    }
}

// Two font builds, then a closing line; the process ends.
[[noreturn]] void build_twice_and_exit()
{
    imgui_headless::Context ui(800, 600);
    LauncherTheme th;
    launcher_theme_by_name(&th, "PS");
    const imgui_compat::FontFiles files = {kNoFile, kNoFile, kNoFile};
    float built = 0.0f;
    launcher_frame_build_fonts(&th, 1.0f, files, &built);
    // A different scale makes this a real second build, which would print the backend line again
    // if it were tied to builds and not to the process.
    launcher_frame_build_fonts(&th, 2.0f, files, &built);
    std::fputs("end\n", stderr);
    std::exit(0);
}

// The line is written once per process: the run below is a process of its own.
TEST(FrameFontBuildDeathTest, NamesTheEmojiBackendOncePerProcess)
{
    // This style runs the test binary afresh for the child. A plain fork would inherit the memory
    // of this process, where an earlier font build may already have used up the one line.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so stderr must hold exactly one backend line followed
    // by the closing line. Any backend name is accepted.
    EXPECT_EXIT(build_twice_and_exit(), testing::ExitedWithCode(0),
                "^\\[tvui\\] color emoji backend: [^;\n]+; flags: provider\nend\n$");
}

} // namespace
