// The launcher's views, dashboard and footer drawn by draw_ui in a headless Dear ImGui context of
// the launcher window's size. The translation seam is wrapped so that a test sees every fixed text a
// frame shows; the panels, START FROM, the modal sequence and the PLAY action are wrapped so that a
// test sees where and whether they were drawn or called.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_footer.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_views.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_launcher_mods.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

// Holds the texts as they were before translation, in drawing order. Format strings appear
// unfilled, so tests look for "%d waiting" and not for a number.
std::vector<std::string> g_texts;
int g_play_now_calls = 0;
// The wrapped game panel draws a button, an item of the dashboard the keyboard can stand on, and
// keeps where it was drawn.
bool g_game_panel_button = false;
ImRect g_game_panel_button_rect;
int g_modal_passes = 0;
// What a wrapped panel noted when it was last called. A frame that does not draw the panel leaves
// the old record standing, so it has to be reset before drawn can prove anything.
struct PanelSeen {
    bool drawn = false;
    ImVec2 at{0, 0};
    float window_height = 0.0f;
    bool save_fill = false;
};
PanelSeen g_game, g_controller, g_save, g_start_from;

// Must run before the stub adds an item, because each item moves the cursor whose position is kept
// here.
void seen(PanelSeen &panel)
{
    panel.drawn = true;
    panel.at = ImGui::GetCursorScreenPos();
    panel.window_height = ImGui::GetWindowHeight();
    // Read during the call, since the dashboard clears the flag again once the save panel is done.
    panel.save_fill = g_save_fill_h;
}

} // namespace

// The names follow the linker's --wrap option: calls to the symbol arrive at the __wrap_ function,
// and __real_ reaches the wrapped one.
extern "C" const char *__real_launcher_i18n_text(const char *);
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    // A null text is passed on but not kept, as a std::string cannot be built from null.
    if (text) g_texts.emplace_back(text);
    return __real_launcher_i18n_text(text);
}
// The name holds the mangled C++ symbol, parameter types included. If the signature of
// launch_play_now changes, this name has to change with it, or the calls are no longer caught. The
// stub acts as a launch that succeeded and asks the launcher to exit.
extern "C" bool __wrap__Z15launch_play_nowP13LauncherModel(LauncherModel *model)
{
    ++g_play_now_calls;
    model->views.exit_request = 1;
    return true;
}
// Only counts the calls and draws nothing, so no modal can cover the widgets the tests click.
extern "C" void __wrap__Z11draw_modalsP13LauncherModelPK13LauncherTheme(LauncherModel *, const LauncherTheme *)
{
    ++g_modal_passes;
}
extern "C" void __wrap__Z15panel_game_drawP13LauncherModelPK13LauncherTheme(LauncherModel *, const LauncherTheme *)
{
    seen(g_game);
    if (g_game_panel_button) {
        ImGui::Button("Panel button");
        g_game_panel_button_rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    // The dashboard tests calculate positions from these stub heights: 200 here, 150 for the
    // controller and 60 for the save panel.
    ImGui::Dummy(ImVec2(300.0f, 200.0f));
}
extern "C" void __wrap__Z21panel_controller_drawP13LauncherModelPK13LauncherTheme(LauncherModel *,
                                                                                   const LauncherTheme *)
{
    seen(g_controller);
    ImGui::Dummy(ImVec2(300.0f, 150.0f));
}
extern "C" void __wrap__Z15panel_save_drawP13LauncherModelPK13LauncherTheme(LauncherModel *, const LauncherTheme *)
{
    seen(g_save);
    ImGui::Dummy(ImVec2(300.0f, 60.0f));
}
extern "C" void __wrap__Z15draw_start_fromP13LauncherModelPK13LauncherTheme(LauncherModel *, const LauncherTheme *)
{
    // Adds no item, so START FROM takes up no room and only its position is known.
    seen(g_start_from);
}

namespace {

using launcher_test::Model;
using launcher_test::init_model;

constexpr float kWidth = 1100.0f, kHeight = 880.0f;
constexpr const char *kLauncher = "##launcher";

// Compares whole strings with the untranslated source text. After frame() the answer covers that
// one frame; after several ui.frames() calls it covers all of them since the last clear.
bool shown(const char *text)
{
    for (const std::string &t : g_texts)
        if (t == text) return true;
    return false;
}

// A mod provider whose features are a list of the tests' own, and whose load failures are counted.
struct FakeMods {
    std::vector<TalvikLauncherCModFeature> features;
    int load_errors = 0;
};
// Shared by the provider callbacks below, which ignore their context argument. They read it anew
// on every call, so a test can change the list between two frames without a new model.
FakeMods g_mods;

int mods_feature_count(void *) { return (int)g_mods.features.size(); }
int mods_feature_get(void *, int index, TalvikLauncherCModFeature *out)
{
    // An index outside the list answers 0 and leaves the output untouched.
    if (index < 0 || index >= (int)g_mods.features.size()) return 0;
    *out = g_mods.features[(size_t)index];
    return 1;
}
int mods_load_error_count(void *) { return g_mods.load_errors; }
int mods_load_error_get(void *, int index, TalvikLauncherCModDiagnostic *out)
{
    // Only the package name is filled in, and the index is not checked against load_errors.
    std::snprintf(out->package, sizeof out->package, "broken.pkg%d", index);
    return 1;
}

TalvikLauncherCModFeature feature(const char *name, bool enabled)
{
    // The feature starts zeroed, so whatever is not set here is 0 or empty. A name too long for
    // its field is cut.
    TalvikLauncherCModFeature f{};
    std::snprintf(f.name, sizeof f.name, "%s", name);
    f.enabled = enabled;
    return f;
}

// A lobby client whose answers the tests set.
struct FakeClient {
    int in_room = 0;
    int sign_in_state = 0;
    int automatch_state = 0;
    int automatch_seconds = 0;
    int sign_ins = 0;
};
FakeClient g_client;

int client_sign_in_state(void *) { return g_client.sign_in_state; }
int client_sign_in(void *)
{
    ++g_client.sign_ins;
    return 0;
}
int client_automatch_available(void *) { return 1; }
int client_in_room(void *) { return g_client.in_room; }
// A fixed answer for the tests that need an account from the start; the other callback follows
// g_client.
int client_signed_in(void *) { return 2; }
const char *client_account_name(void *) { return "mika#0042"; }
int client_automatch_state(void *) { return g_client.automatch_state; }
int client_automatch_seconds(void *) { return g_client.automatch_seconds; }

// The usual order in a test is to edit game, call make(), change the model, set the drawing with
// draw_launcher() and then run frames. The constructor has already reset the globals the stubs
// write to.
class Views : public ::testing::Test {
protected:
    Views() : ui(kWidth, kHeight)
    {
        launcher_theme_by_name(&theme, "PS");
        // The global points into this fixture, so the destructor has to clear it before the theme
        // is gone.
        g_th = &theme;
        // These globals outlive a test; without the reset, calls and texts of an earlier test
        // would count in this one.
        g_texts.clear();
        g_play_now_calls = g_modal_passes = 0;
        g_game_panel_button = false;
        g_game = g_controller = g_save = g_start_from = PanelSeen{};
        g_mods = FakeMods{};
        g_client = FakeClient{};
        provider.feature_count = mods_feature_count;
        provider.feature_get = mods_feature_get;
        provider.load_error_count = mods_load_error_count;
        provider.load_error_get = mods_load_error_get;
        // in_room and account_name are left null here. The tests that need them set them, and one
        // sets in_room back to null to see what decides without it.
        client.sign_in_state = client_sign_in_state;
        client.sign_in = client_sign_in;
        client.automatch_available = client_automatch_available;
        client.automatch_state = client_automatch_state;
        client.automatch_seconds = client_automatch_seconds;
        game = launcher_test::ps1_game();
    }
    ~Views() override
    {
        g_th = nullptr;
        // A test may have pointed this at a local of its own, which no longer exists when the
        // fixture is destroyed.
        s_launch_commit = nullptr;
    }

    // The model is built from game, so what a test wants to offer must be set in game, or by
    // adjust, before this call.
    void make(void (*adjust)(TalvikLauncherCGameInfo &) = nullptr)
    {
        if (adjust) adjust(game);
        model = init_model(nullptr, &game);
    }
    // A model whose disc is chosen, identified, verified and needs no BIOS: PLAY is enabled.
    void playable()
    {
        LauncherModel *m = model.get();
        m->rom.rom_loaded = true;
        std::snprintf(m->rom.rom_path, sizeof m->rom.rom_path, "/discs/cobalt.cue");
        // The size text takes part in the decision: with "--" here the launch is refused even when
        // all else is in order.
        std::snprintf(m->rom.rom_size_text, sizeof m->rom.rom_size_text, "700 MB");
        m->verdict.disc_identified = true;
        std::snprintf(m->verdict.disc_serial, sizeof m->verdict.disc_serial, "SCUS-94001");
        // Verdict 1 is accepted; the table of blocked reasons below shows 0 and 3 being refused.
        m->verdict.disc_verdict = 1;
        m->media.bios_applies = false;
        m->bios.bios_usable = true;
    }
    // Each frame: the frame loop's due launch, then the launcher's frame.
    void draw_launcher(float width = kWidth)
    {
        // The model is looked up in each frame and not captured, so a test may replace it and go
        // on with the same drawing.
        ui.set_draw([this, width] {
            // Checked before drawing, so a launch that one frame makes due is carried out at the
            // head of the next.
            if (launcher_model_launch_due(model.get()))
                launcher_model_launch_finish(model.get(), launch_play_now(model.get()));
            draw_ui(model.get(), &theme, (int)width);
        });
    }
    void frame()
    {
        // Cleared first, so that shown() afterwards speaks of this frame alone.
        g_texts.clear();
        ui.frames(1);
    }
    // The first time the launcher window takes navigation, PLAY takes it as the default focus: the
    // lookup is tried again then.
    bool rect(const char *label, ImRect *out)
    {
        return ui.item_rect(kLauncher, label, out) || ui.item_rect(kLauncher, label, out);
    }
    bool drawn(const char *label)
    {
        ImRect r;
        return rect(label, &r);
    }
    // Move, press and release each get a frame, because Dear ImGui must see the pointer over the
    // item before the press, and a button acts on the release. The ASSERT leaves only this helper;
    // the calling test goes on.
    void click(const char *label)
    {
        ImRect r;
        ASSERT_TRUE(rect(label, &r)) << label;
        ui.mouse_move(r.GetCenter().x, r.GetCenter().y);
        frame();
        ui.mouse_button(0, true);
        frame();
        ui.mouse_button(0, false);
        frame();
    }
    void hover(const char *label)
    {
        ImRect r;
        ASSERT_TRUE(rect(label, &r)) << label;
        ui.mouse_move(r.GetCenter().x, r.GetCenter().y);
        // The extra frames let the hover settle. The frame() after them clears the texts, so that
        // only what shows at the end is kept.
        ui.frames(3);
        frame();
    }
    float content_right()
    {
        ImGuiWindow *w = imgui_headless::Context::window(kLauncher);
        return w->Pos.x + w->Size.x - w->WindowPadding.x;
    }

    // Members are destroyed in reverse order: the model goes first, while the callbacks, the game
    // info and the ImGui context it may refer to still exist.
    imgui_headless::Context ui;
    LauncherTheme theme{};
    TalvikLauncherCGameInfo game{};
    TalvikLauncherCModProvider provider{};
    TalvikLauncherCNetplayCallbacks client{};
    Model model;
};

// ---- the top bar ----

TEST_F(Views, TheDashboardsFourButtonsEndAtTheRightEdgeAndTheDisabledModsButtonExplainsItself)
{
    // The provider, the assist flag and the credits text each bring one button beside Settings. No
    // disc is chosen, which is what keeps Mods disabled.
    game.mod_provider = &provider;
    game.assist_tools_offered = 1;
    game.credits_text = "Made by the Cobalt team.";
    make();
    draw_launcher();
    ui.frames(2);
    ImRect settings, mods, assist, credits;
    ASSERT_TRUE(rect("Settings", &settings));
    ASSERT_TRUE(rect("Mods", &mods));
    ASSERT_TRUE(rect("Assist Tools", &assist));
    ASSERT_TRUE(rect("Credits", &credits));
    const float right = content_right();
    EXPECT_FLOAT_EQ(credits.Max.x, right);
    // The 458 units span all four buttons and their gaps: Settings takes 110 and the gap after it
    // 6, which leaves 342 for the rest.
    EXPECT_FLOAT_EQ(settings.Min.x, right - 458.0f);
    EXPECT_FLOAT_EQ(settings.GetWidth(), 110.0f);
    EXPECT_FLOAT_EQ(settings.GetHeight(), 34.0f);
    EXPECT_FLOAT_EQ(mods.Min.x, settings.Max.x + 6.0f);
    // The tooltip's text reaches the translation seam only when it is drawn, so its absence here
    // shows that the hover below brings it up.
    EXPECT_FALSE(shown("Please select a valid game disc first."));
    hover("Mods");
    EXPECT_TRUE(shown("Please select a valid game disc first."));
    click("Mods");
    EXPECT_EQ(model->views.view, LM_VIEW_DASHBOARD) << "disabled until a verified disc is chosen";
}

TEST_F(Views, BackLeadsToTheNetplayModePageFromSignInAndTheLobbyBrowserElseHome)
{
    make();
    draw_launcher();
    // The expected views are plain numbers, 0 for home and 8 for the netplay mode page, so
    // renumbering the views fails here.
    const struct {
        int view, back;
    } cases[] = {{LM_VIEW_SETTINGS, 0}, {LM_VIEW_CONTROLLER, 0}, {LM_VIEW_LOBBY_LIST, 8}, {LM_VIEW_MODS, 0},
                 {LM_VIEW_ASSIST, 0},   {LM_VIEW_CREDITS, 0},    {LM_VIEW_NETPLAY_MODE, 0}, {LM_VIEW_SIGN_IN, 8}};
    for (const auto &c : cases) {
        model->views.view = c.view;
        frame();
        click("< Back");
        EXPECT_EQ(model->views.view, c.back) << "from view " << c.view;
        // The button and the function are compared with the same number, so the two cannot drift
        // apart.
        EXPECT_EQ(launcher_back_view(c.view), c.back);
    }
}

TEST(ViewsBrand, APictureOfItsOwnFitsUpTo130By32ElseTheMarkBoxIs44By33)
{
    // The height is fixed at 32 and the width follows the picture's ratio up to 130: 100x40 gives
    // 32 * 100 / 40 = 80, while 200x40 would give 160 and is capped. A height of 0 has no ratio
    // and falls back to the mark's box.
    const struct {
        int w, h;
        bool named;
        float box_w, box_h;
    } cases[] = {{200, 40, true, 130.0f, 32.0f}, {100, 40, true, 80.0f, 32.0f}, {200, 40, false, 44.0f, 33.0f},
                 {200, 0, true, 44.0f, 33.0f}};
    for (const auto &c : cases) {
        const ImVec2 box = launcher_brand_box(c.w, c.h, c.named);
        EXPECT_FLOAT_EQ(box.x, c.box_w) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(box.y, c.box_h) << c.w << "x" << c.h;
    }
}

TEST_F(Views, TheTitleIsDrawnAtOnePointFiftyFiveAndTheBodyLeavesNinetyTwoForTheFooter)
{
    make();
    ui.set_draw([&] { draw_ui(model.get(), &theme, (int)kWidth); });
    ui.frames(2);
    ImGuiWindow *body = imgui_headless::Context::window("##launcher/body");
    ImGuiWindow *window = imgui_headless::Context::window(kLauncher);
    ASSERT_NE(body, nullptr);
    // The room from the body's top edge down to the window's lower padding; the body takes all of
    // it except the footer's share.
    const float available = window->Pos.y + window->Size.y - window->WindowPadding.y - body->Pos.y;
    EXPECT_FLOAT_EQ(body->Size.y, available - 92.0f);
    EXPECT_FLOAT_EQ(body->Size.x, window->Size.x - 2.0f * window->WindowPadding.x);
    const float line = ImGui::GetTextLineHeight();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // Title group (1.55 lines, spacing, one line), spacing, the 8 spacer, spacing, the rule's 12.
    const float title_height = body->Pos.y - window->Pos.y - window->WindowPadding.y - 8.0f - 12.0f - 4.0f * spacing - line;
    EXPECT_NEAR(title_height, 1.55f * ImGui::GetFontSize(), 0.5f) << "the glyphs' height is whole pixels";

    // In a window 200 high, taking off 92 for the footer leaves 108, and the title, the rule and
    // the padding take more than 28 of that. The minimum height therefore applies.
    imgui_headless::Context small(kWidth, 200.0f);
    launcher_theme_by_name(&theme, "PS");
    small.set_draw([&] { draw_ui(model.get(), &theme, (int)kWidth); });
    small.frames(2);
    body = imgui_headless::Context::window("##launcher/body");
    ASSERT_NE(body, nullptr);
    EXPECT_FLOAT_EQ(body->Size.y, 80.0f) << "never lower than 80";
}

// A plain TEST without the fixture, so nothing resets g_mods for it; each case sets the feature
// list itself.
TEST(ViewsRoom, TheRoomsModsLabelNamesTheEnabledListedFeatures)
{
    TalvikLauncherCModProvider provider{};
    provider.feature_count = mods_feature_count;
    provider.feature_get = mods_feature_get;
    TalvikLauncherCGameInfo game = launcher_test::ps1_game();
    game.mod_provider = &provider;
    Model model = init_model(nullptr, &game);
    char label[192];
    // The first enabled feature is named and the other enabled ones are counted. In the last case
    // Off is skipped, Alpha is named, and Beta and Gamma make the "+2 more".
    const struct {
        std::vector<TalvikLauncherCModFeature> features;
        const char *expected;
    } cases[] = {
        {{}, "Mods: vanilla match"},
        {{feature("Alpha", false), feature("Beta", false)}, "Mods: vanilla match"},
        {{feature("Alpha", true)}, "Mods: Alpha"},
        {{feature("Off", false), feature("Alpha", true), feature("Beta", true), feature("Gamma", true)},
         "Mods: Alpha +2 more"},
    };
    for (const auto &c : cases) {
        g_mods.features = c.features;
        EXPECT_STREQ(launcher_room_mods_label(model.get(), label, sizeof label), c.expected);
    }
    // Without a provider there are no mods to speak of, and the plain word stands in for the
    // label.
    model->options.mod_provider = nullptr;
    EXPECT_STREQ(launcher_room_mods_label(model.get(), label, sizeof label), "LOBBY");
}

TEST_F(Views, TheRoomViewFollowsTheLobbyClientOnlyWithNetplayOffered)
{
    client.in_room = client_in_room;
    game.netplay_offered = 1;
    game.netplay = &client;
    make();
    draw_launcher();
    frame();
    EXPECT_EQ(model->views.view, LM_VIEW_DASHBOARD);
    // No event is sent: the launcher asks the client in every frame and reacts to the change of
    // its answer.
    g_client.in_room = 1;
    frame();
    EXPECT_EQ(model->views.view, LM_VIEW_LOBBY_ROOM) << "entering a room from anywhere opens the room";
    // Everything that belongs to a room is switched on, so that the checks after leaving show each
    // flag being cleared.
    model->np.np_lan_room = model->np.lobby_settings_open = model->np.lobby_mods_open = true;
    // A list already requested would not be asked for again. Leaving the room must clear this
    // flag; the selection falling from 3 to -1 shows that the browser then made a new request.
    model->np.np_list_requested = true;
    model->np.np_selected_lobby = 3;
    g_client.in_room = 0;
    frame();
    EXPECT_EQ(model->views.view, LM_VIEW_LOBBY_LIST) << "losing the room returns to the lobby browser";
    EXPECT_FALSE(model->np.np_lan_room);
    EXPECT_FALSE(model->np.lobby_settings_open);
    EXPECT_FALSE(model->np.lobby_mods_open);
    EXPECT_EQ(model->np.np_selected_lobby, -1) << "the browser asked for the list again in the same frame";

    // Without a client's answer the LAN room flag decides; without netplay nothing follows.
    client.in_room = nullptr;
    // The model refers to the test's own client struct, so removing the callback after make()
    // takes effect in the next frame.
    model->np.np_lan_room = true;
    frame();
    EXPECT_EQ(model->views.view, LM_VIEW_LOBBY_ROOM);
    model->options.netplay_available = false;
    // With netplay offered, dropping the flag would lead back to the lobby browser. The view
    // staying on the room shows that the check is off altogether.
    model->np.np_lan_room = false;
    frame();
    EXPECT_EQ(model->views.view, LM_VIEW_LOBBY_ROOM);
}

TEST_F(Views, TheNetplayPagesPlayerNameButtonOpensTheNameDialogWithTheAccountsName)
{
    client.sign_in_state = client_signed_in;
    client.account_name = client_account_name;
    game.netplay_offered = 1;
    game.netplay = &client;
    make();
    // The saved name differs from the account's, and the session's name is empty, so the dialog's
    // text tells which source was preferred.
    std::snprintf(model->settings.netplay_name, sizeof model->settings.netplay_name, "Mika");
    model->np.np_name[0] = '\0';
    model->views.view = LM_VIEW_NETPLAY_MODE;
    draw_launcher();
    frame();
    // The label contains the account name, so the click also fails if the button shows "Mika".
    click("player_name/mika#0042"); // the button shows the signed-in account's name
    EXPECT_TRUE(model->np.player_name_modal_open);
    EXPECT_STREQ(model->np.player_name_edit, "mika#0042") << "the signed-in account's name first";

    model->views.view = LM_VIEW_SETTINGS;
    frame();
    EXPECT_FALSE(shown("Set player name")) << "only on the netplay pages";
}

// ---- the mods, credits and sign-in views ----

TEST_F(Views, TheLoadFailureHeaderIsOpenOnFirstSightAndSingularForOnePackage)
{
    game.mod_provider = &provider;
    make();
    model->views.view = LM_VIEW_MODS;
    draw_launcher();
    // Set before the first frame, so the view meets the failure on first sight. The explanation
    // sits under the header and can show without a click only if the header starts open.
    g_mods.load_errors = 1;
    frame();
    // The seam sees the format before the number is put in; the finished titles are checked
    // through launcher_load_failure_title below.
    EXPECT_TRUE(shown("%d mod package could not be loaded"));
    EXPECT_TRUE(shown("These are not installed. Fix the manifest and restart; the game started with --audit-mod-plugins checks every package."));
    g_mods.load_errors = 2;
    frame();
    EXPECT_TRUE(shown("%d mod packages could not be loaded"));
    char title[96];
    EXPECT_STREQ(launcher_load_failure_title(1, title, sizeof title), "1 mod package could not be loaded");
    EXPECT_STREQ(launcher_load_failure_title(3, title, sizeof title), "3 mod packages could not be loaded");
    g_mods.load_errors = 0;
    frame();
    EXPECT_FALSE(shown("These are not installed. Fix the manifest and restart; the game started with --audit-mod-plugins checks every package."));
}

TEST_F(Views, TheCreditsViewShowsTheGamesTextOrSaysThereIsNone)
{
    make();
    model->views.view = LM_VIEW_CREDITS;
    draw_launcher();
    frame();
    EXPECT_TRUE(shown("CREDITS"));
    EXPECT_TRUE(shown("Credits have not been supplied for this title."));
}

TEST_F(Views, SignInOffersToRetryOnlyAfterTenSecondsOfWaiting)
{
    game.netplay_offered = 1;
    game.netplay = &client;
    make();
    model->views.view = LM_VIEW_SIGN_IN;
    g_client.sign_in_state = 1;
    draw_launcher();
    // Replaces the drawing set just above by the launcher's frame alone, without the step for a
    // due launch.
    ui.set_draw([this] { draw_ui(model.get(), &theme, (int)kWidth); });
    // The texts are cleared by hand and gather over all eleven frames, so the missing retry button
    // is proved for each of them.
    g_texts.clear();
    ui.frames(11, 1.0f); // the first frame at 1 s begins the wait; the last at 11 s: 10 s waited
    EXPECT_TRUE(shown("Waiting for Discord…"));
    EXPECT_FALSE(shown("Retry Discord Sign In")) << "10 s is not yet more than 10 s";
    g_texts.clear();
    // A quarter of a second more makes 10.25 s, the first frame past the limit.
    ui.frames(1, 0.25f);
    EXPECT_TRUE(shown("Retry Discord Sign In"));
    EXPECT_TRUE(shown("Still waiting. If the browser never opened, or you closed the page, start again:"));

    // The view polls the state while it is shown and moves on by itself; no click is needed.
    g_client.sign_in_state = 2;
    frame();
    EXPECT_EQ(model->views.view, LM_VIEW_LOBBY_LIST) << "signed in: on to the lobby browser";
    EXPECT_EQ(model->np.lobby_scope, 2);
    EXPECT_STREQ(model->np.netplay_status, "Connecting to lobby server…");
}

// ---- the panel registry and the dashboard ----

TEST(PanelRegistry, LookupsFindListedAvailablePanelsOnly)
{
    EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
    EXPECT_STREQ(launcher_panels_all()->name, "game");
    std::vector<std::string> names;
    // The table ends with a row whose name is null. The comparison covers the order of the rows as
    // well as their names.
    for (const LauncherPanel *row = launcher_panels_all(); row->name; ++row) names.emplace_back(row->name);
    EXPECT_EQ(names, (std::vector<std::string>{"game", "controller", "identity", "save", "tpak", "video", "audio",
                                               "input", "system", "solar", "hotkeys", "controller_config"}));
    EXPECT_EQ(launcher_panel_find("nope"), nullptr);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_find("Game"), nullptr) << "names compare exactly";
    EXPECT_FALSE(launcher_panel_available(nullptr, nullptr));

    TalvikLauncherCGameInfo game = launcher_test::ps1_game();
    Model model = init_model(nullptr, &game);
    // A composed list ends with a null pointer. To be found, a panel must be in the list, in the
    // registry and available for this model; the checks below take away one of these at a time.
    const char *const list[] = {"game", "save", "identity", "nope", nullptr};
    EXPECT_EQ(find_composed(list, "game", model.get()), launcher_panel_find("game"));
    EXPECT_EQ(find_composed(list, "controller", model.get()), nullptr) << "not in the list";
    EXPECT_EQ(find_composed(list, "nope", model.get()), nullptr) << "listed but no such panel";
    EXPECT_EQ(find_composed(list, "identity", model.get()), nullptr) << "listed but not offered";
    // The same list and the same name now succeed, so the availability flag alone made the
    // difference.
    model->media.identity_offered = true;
    EXPECT_EQ(find_composed(list, "identity", model.get()), launcher_panel_find("identity"));
    EXPECT_EQ(find_composed(list, "save", model.get()), launcher_panel_find("save")) << "PS1: memory cards";

    const LauncherProfilePanels *psx = launcher_profile_panels(&kSystemProfilePsx);
    ASSERT_NE(psx, nullptr);
    EXPECT_STREQ(psx->dashboard_panels[0], "game");
    EXPECT_STREQ(psx->controller_panels[0], "controller_config");
    EXPECT_EQ(psx->brand_image, nullptr);
}

TEST(PanelRegistry, TheDashboardsLayoutRules)
{
    EXPECT_FALSE(dashboard_is_wide(819));
    EXPECT_TRUE(dashboard_is_wide(820));
    // The 924 are made up of 608 for the panels, the gap of 16 and 300 for START FROM.
    EXPECT_TRUE(dashboard_start_from_beside(924.0f, 16.0f));
    EXPECT_FALSE(dashboard_start_from_beside(923.0f, 16.0f));
    // The controller gets the height less 300 and the gap, but at least 100: 380 - 316 = 64 is
    // raised to 100, and 800 - 316 gives 484.
    EXPECT_FLOAT_EQ(dashboard_controller_height(380.0f, 16.0f), 100.0f);
    EXPECT_FLOAT_EQ(dashboard_controller_height(800.0f, 16.0f), 484.0f);
}

// Drawing the dashboard without the title and the footer gives it exactly the size a test names,
// so the layout limits can be hit to the unit.
class Dashboard : public Views {
protected:
    // The dashboard alone in a window of that width without padding, width also being the
    // logical width.
    void draw_dashboard_in(float width, float height)
    {
        ui.set_draw([this, width, height] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, height));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("dash", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            ImGui::PopStyleVar();
            draw_dashboard(model.get(), &theme, (int)width);
            ImGui::End();
        });
        // A test draws at several sizes in turn; without this reset, drawn could still be true
        // from the size before.
        g_game = g_controller = g_save = g_start_from = PanelSeen{};
        ui.frames(2);
    }
};

TEST_F(Dashboard, From820UnitsTheControllerStandsBesideTheGameBelowItNarrower)
{
    make();
    draw_dashboard_in(819.0f, 700.0f);
    ASSERT_TRUE(g_game.drawn && g_controller.drawn && g_save.drawn);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    EXPECT_FLOAT_EQ(g_controller.at.x, g_game.at.x) << "one column";
    // The 200 is the height of the game panel's stub.
    EXPECT_FLOAT_EQ(g_controller.at.y, g_game.at.y + 200.0f + 2.0f * spacing) << "a spacing between panels";
    EXPECT_FLOAT_EQ(g_save.at.y, g_controller.at.y + 150.0f + 2.0f * spacing);
    draw_dashboard_in(820.0f, 700.0f);
    // The left column is 400 wide and the gap between the columns is 16.
    EXPECT_FLOAT_EQ(g_controller.at.x, g_game.at.x + 400.0f + 16.0f) << "two columns";
    EXPECT_FLOAT_EQ(g_controller.at.y, g_game.at.y);
}

TEST_F(Dashboard, StartFromStandsBesideTheRightColumnOnlyWith924Left)
{
    make();
    // Both are conditions for START FROM to be drawn at all, so a change in the PS1 defaults shows
    // up here and not as a wrong position.
    ASSERT_TRUE(launcher_model_dashboard_tabbed(model.get()));
    ASSERT_TRUE(launcher_model_start_from_available(model.get()));
    // The left column and the gap are taken off first, which leaves the right column exactly the
    // 924 it needs; the second drawing leaves one unit less.
    draw_dashboard_in(400.0f + 16.0f + 924.0f, 700.0f);
    ASSERT_TRUE(g_start_from.drawn);
    EXPECT_FLOAT_EQ(g_save.at.y, g_controller.at.y + 150.0f + 16.0f + 2.0f * ImGui::GetStyle().ItemSpacing.y)
        << "a spacer of the gap between panels";
    EXPECT_GE(g_start_from.at.x, g_controller.at.x + 608.0f + 16.0f) << "beside";
    EXPECT_LT(g_start_from.at.y, g_save.at.y);
    draw_dashboard_in(400.0f + 16.0f + 923.0f, 700.0f);
    ASSERT_TRUE(g_start_from.drawn);
    EXPECT_LT(g_start_from.at.x, g_controller.at.x + 608.0f) << "below, inside the right column";
    EXPECT_GT(g_start_from.at.y, g_save.at.y);
}

TEST_F(Dashboard, WithFourPlayersTheControllerKeepsAHundredAndTheSaveFillsTheRest)
{
    // Static because the model, a member of the fixture, keeps a pointer to it after the test body
    // has ended. It is a copy, so the shared PS1 profile stays as it is, and it is assigned afresh
    // on each run.
    static LauncherSystemProfile flat;
    flat = kSystemProfilePsx;
    flat.tabbed_dashboard = false;
    game.max_players = 4;
    make();
    model->media.system = &flat;
    // Four players in the game info are not enough by themselves; the multitap setting is switched
    // on as well, and the assertion confirms that four are visible.
    model->settings.multitap = 1;
    ASSERT_EQ(launcher_model_visible_player_count(model.get()), 4);
    draw_dashboard_in(1300.0f, 380.0f);
    ASSERT_TRUE(g_controller.drawn && g_save.drawn);
    // The stub reads the height of the window it is drawn in, so this is the height the dashboard
    // gave to the controller's own area.
    EXPECT_FLOAT_EQ(g_controller.window_height, 100.0f);
    EXPECT_TRUE(g_save.save_fill);
    EXPECT_FALSE(g_save_fill_h) << "cleared after the save panel";
    draw_dashboard_in(1300.0f, 800.0f);
    EXPECT_FLOAT_EQ(g_controller.window_height, 800.0f - 300.0f - 16.0f);
}

// ---- the footer and PLAY ----

// The keyboard on an item of the dashboard: Down goes on from the page into the footer, to PLAY.
TEST_F(Views, DownFromTheDashboardReachesPlay)
{
    make();
    playable();
    g_game_panel_button = true;
    ui.io().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    draw_launcher();
    frame();
    // Copied, because the stub writes the rectangle again in every frame that follows.
    const ImRect button = g_game_panel_button_rect;
    ASSERT_GT(button.GetWidth(), 0.0f);
    // The click is made by hand from the recorded rectangle, as click() looks for labels only in
    // the launcher window itself.
    ui.mouse_move(button.GetCenter().x, button.GetCenter().y);
    frame();
    ui.mouse_button(0, true);
    frame();
    ui.mouse_button(0, false);
    frame();
    const ImGuiWindow *launcher = ImGui::FindWindowByName(kLauncher);
    ASSERT_NE(launcher, nullptr);
    // Hashing the label with the window's ID as the seed gives the ID that the button has at the
    // window's root.
    const ImGuiID play = ImHashStr("##play", 0, launcher->ID);
    ASSERT_NE(GImGui->NavId, play) << "the click put the keyboard on the panel's button";
    // The number of presses is bounded, so a focus that never reaches the footer fails the test
    // and does not hang it. Each press is released in a frame of its own, so that the next one
    // counts as new.
    for (int press = 0; press < 6 && GImGui->NavId != play; ++press) {
        ui.key(ImGuiKey_DownArrow, true);
        frame();
        ui.key(ImGuiKey_DownArrow, false);
        frame();
    }
    EXPECT_EQ(GImGui->NavId, play);
}

TEST_F(Views, OverARunningGameResumeLaunchesAtOnceAndQuitGameEndsWithTwo)
{
    game.in_game = 1;
    make();
    playable();
    draw_launcher();
    frame();
    EXPECT_TRUE(shown("RESUME"));
    // PLAY and RESUME are one button: the caption changes, while the ID "##play" stays.
    click("##play");
    EXPECT_EQ(g_play_now_calls, 1);
    EXPECT_EQ(model->job.launch_state, 0) << "no launch states over a running game";

    // The launch stub has set this to 1; clearing it makes sure that the 2 comes from QUIT GAME.
    model->views.exit_request = 0;
    click("QUIT GAME");
    EXPECT_EQ(model->views.exit_request, 2);
}

TEST_F(Views, NetplayShowsOnTheFirstThreeViewsAndTheNetplayModePageHasNoPlay)
{
    game.netplay_offered = 1;
    game.netplay = &client;
    make();
    draw_launcher();
    // The netplay mode page is missing from this list because it is the one checked without PLAY
    // below.
    for (int view : {0, 1, 2, 4, 5, 6, 9}) {
        model->views.view = view;
        frame();
        EXPECT_EQ(drawn("NETPLAY"), view <= 2) << "view " << view;
        EXPECT_TRUE(drawn("##play")) << "view " << view;
    }
    model->views.view = LM_VIEW_NETPLAY_MODE;
    frame();
    EXPECT_FALSE(drawn("##play"));
    model->views.view = LM_VIEW_DASHBOARD;
    click("NETPLAY");
    EXPECT_EQ(model->views.view, LM_VIEW_NETPLAY_MODE);
}

TEST_F(Views, PlayAnnouncesTheLaunchThenTheLoopLaunchesWhenDue)
{
    make();
    playable();
    draw_launcher();
    frame();
    ImRect play;
    ASSERT_TRUE(rect("##play", &play));
    ui.mouse_move(play.GetCenter().x, play.GetCenter().y);
    frame();
    ui.mouse_button(0, true);
    frame();
    ui.mouse_button(0, false);
    frame();
    EXPECT_EQ(model->job.launch_state, 1) << "requested by the click";
    EXPECT_EQ(g_play_now_calls, 0);
    // The launch does not start yet. This frame draws the caption and moves the state from 1 to 2,
    // so the announcement is on screen before the launch begins.
    frame();
    EXPECT_TRUE(shown("Launching...")) << "the frame after the click";
    EXPECT_EQ(model->job.launch_state, 2);
    // The next frame launches at its head, before the launcher is drawn, and the state goes to 3.
    // The press falls into that same frame and its release into the one after, which makes up the
    // second click.
    ui.mouse_button(0, true);
    frame();
    ui.mouse_button(0, false);
    EXPECT_EQ(g_play_now_calls, 1) << "due: the loop launches";
    EXPECT_EQ(model->job.launch_state, 3);
    frame();
    EXPECT_EQ(g_play_now_calls, 1) << "a second click while announced does nothing";
    EXPECT_EQ(model->job.launch_state, 3);
}

// Each case starts from a model that could launch and spoils it in one respect. The case with a
// setup job running as well sets two obstacles, to show that the disc is named before the job.
TEST_F(Views, DisabledPlayExplainsWhatIsMissingInOrder)
{
    make();
    const struct {
        const char *name;
        void (*set)(LauncherModel *);
        const char *tooltip;
    } cases[] = {
        {"named BIOS missing",
         [](LauncherModel *m) {
             // With a label for the expected BIOS the tooltip names it; the next two cases leave
             // the label alone and get the general text, with or without the mention of OpenBIOS.
             m->media.bios_applies = true;
             m->media.bios_expected_label = "SCPH-1001 BIOS";
             m->bios.bios_usable = false;
             m->bios.bios_builtin = false;
         },
         "Select the SCPH-1001 BIOS first"},
        {"BIOS not valid",
         [](LauncherModel *m) {
             m->media.bios_applies = true;
             m->bios.bios_usable = false;
             m->bios.bundled_bios_offered = true;
         },
         "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {"BIOS not valid, no OpenBIOS",
         [](LauncherModel *m) {
             m->media.bios_applies = true;
             m->bios.bios_usable = false;
             m->bios.bundled_bios_offered = false;
         },
         "Select a valid BIOS first."},
        {"no disc", [](LauncherModel *m) { m->rom.rom_loaded = false; }, "Select a valid Disc first"},
        {"unidentified disc before a setup job",
         [](LauncherModel *m) {
             // An unidentified disc and a running job together: the disc has to win.
             m->verdict.disc_identified = false;
             m->job.job_running = true;
         },
         "Select a valid Disc first"},
        {"verdict 0", [](LauncherModel *m) { m->verdict.disc_verdict = 0; }, "Select a verified Disc first"},
        {"verdict 3", [](LauncherModel *m) { m->verdict.disc_verdict = 3; }, "Select a verified Disc first"},
        {"setup job", [](LauncherModel *m) { m->job.job_running = true; }, "Wait for the current setup job to finish"},
        {"otherwise", [](LauncherModel *m) { std::snprintf(m->rom.rom_size_text, 8, "--"); },
         "Select a valid Disc first"},
    };
    draw_launcher();
    for (const auto &c : cases) {
        // A new model for each case, so nothing set by the one before remains. The drawing reads
        // the member and follows along.
        model = init_model(nullptr, &game);
        playable();
        c.set(model.get());
        frame();
        ASSERT_FALSE(launcher_model_can_launch(model.get())) << c.name;
        char reason[256];
        const char *report = nullptr;
        EXPECT_STREQ(launcher_play_blocked_reason(model.get(), reason, sizeof reason, &report), c.tooltip) << c.name;
        // No case sets a detail text for the disc, so there is nothing to report beyond the reason
        // itself.
        EXPECT_EQ(report, nullptr) << c.name;
        hover("##play");
        EXPECT_STREQ(reason, c.tooltip);
    }
}

TEST_F(Views, ADisabledPlayShowsTheReportAndItsClickOpensTheSetupWizard)
{
    game.setup_host = 1;
    make();
    playable();
    // The size text alone blocks the launch here. Together with a detail text, the reason becomes
    // the disc's headline and the detail is handed out as the report.
    std::snprintf(model->rom.rom_size_text, 8, "--");
    std::snprintf(model->rom.rom_detail, sizeof model->rom.rom_detail, "The track file is missing.");
    char reason[256];
    const char *report = nullptr;
    launcher_play_blocked_reason(model.get(), reason, sizeof reason, &report);
    ASSERT_NE(report, nullptr);
    EXPECT_STREQ(report, "The track file is missing.");
    char headline[64];
    launcher_model_rom_headline(model.get(), headline, sizeof headline);
    EXPECT_STREQ(reason, headline);
    draw_launcher();
    // Cleared before the first frame, so that an open wizard can only come from the click.
    model->prompts.setup_open = false;
    frame();
    click("##play");
    EXPECT_TRUE(model->prompts.setup_open);
    EXPECT_EQ(model->job.launch_state, 0);
}

TEST(Footer, TheRecordReplayTooltipIsTheOneText)
{
    // The text is compared whole, line breaks included, so a change of wording has to be made here
    // too.
    EXPECT_STREQ(kRecordReplayTooltip,
                 "Record this session from power-on until you quit, or stop\nwith the replay hotkey (F12 by default). "
                 "Files go to\nsaves/replays in the\ngame folder. Only for this launch: it is not remembered.\n\n"
                 "Recorded: Player 1's pad, the memory cards at boot and the\nsettings that change game timing.\n"
                 "Not recorded: Player 2 (port 2 gets no input while\nrecording).\nNeeds a pad or the keyboard in port "
                 "1: with a mouse, neGcon\nor GunCon in either port, nothing is recorded.\n\nThe replay plays on this "
                 "build for Windows, Linux and\nmacOS, with the same disc file and BIOS. A later build may\nnot stay "
                 "in sync with it: record again on that build.\n\nWhile it records, save states and rewind are off, "
                 "and\noverlays run interpreted, so some games run slower.");
}

TEST(Footer, AutomatchLabelCountsMinutesAndSeconds)
{
    char label[80];
    // 125 s are 2 minutes and 5 seconds; the seconds keep two digits and the minutes are not
    // padded. When not queued, the seconds are ignored.
    EXPECT_STREQ(launcher_automatch_label(true, 125, label, sizeof label), "\xE2\x9A\xA1 Queued 2:05");
    EXPECT_STREQ(launcher_automatch_label(true, 59, label, sizeof label), "\xE2\x9A\xA1 Queued 0:59");
    EXPECT_STREQ(launcher_automatch_label(false, 125, label, sizeof label), "\xE2\x9A\xA1 Automatch");
}

class NetplayFooter : public Views {
protected:
    // Runs after the constructor of Views, so the netplay client can still be put into game before
    // the model is built.
    void SetUp() override
    {
        game.netplay_offered = 1;
        game.netplay = &client;
        make();
        model->views.view = LM_VIEW_LOBBY_LIST;
    }
    void draw_footer_in(float width)
    {
        ui.set_draw([this, width] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            // Without padding, the window's width is the footer's width, so the limit of 708 can
            // be tested to the unit.
            ImGui::SetNextWindowSize(ImVec2(width, 200.0f));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("footer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            ImGui::PopStyleVar();
            draw_footer(model.get(), &theme);
            ImGui::End();
        });
        frame();
    }
    bool in_footer(const char *label)
    {
        ImRect r;
        // The second attempt serves the same purpose as in rect(), but the lookup is in the
        // footer's own window.
        return ui.item_rect("footer", label, &r) || ui.item_rect("footer", label, &r);
    }
    // The disc suits netplay.
    void netplay_disc()
    {
        playable();
        // A disc that can be played is not enough for hosting: the netplay flag and a fingerprint
        // are set on top of it.
        model->verdict.netplay_disc_ok = 1;
        std::snprintf(model->verdict.netplay_fp, sizeof model->verdict.netplay_fp, "ab12");
    }
};

TEST_F(NetplayFooter, From708WideTheButtonsShowElseAnActionsMenu)
{
    draw_footer_in(707.0f);
    EXPECT_TRUE(in_footer("Actions##np_footer"));
    EXPECT_FALSE(in_footer("Network Settings"));
    EXPECT_FALSE(in_footer("##play"));
    draw_footer_in(708.0f);
    EXPECT_FALSE(in_footer("Actions##np_footer"));
    EXPECT_TRUE(in_footer("##np_host"));
    EXPECT_TRUE(in_footer("Network Settings"));
    EXPECT_TRUE(in_footer("Refresh"));
    EXPECT_TRUE(in_footer("##np_automatch"));
    // The queue state is read while drawing, so the footer follows in the next frame without being
    // set up again.
    g_client.automatch_state = 1;
    g_client.automatch_seconds = 125;
    frame();
    EXPECT_TRUE(shown("Queued"));
    EXPECT_TRUE(shown("%d waiting"));
}

TEST_F(NetplayFooter, HostingAsksForANameFirstThenNamesTheLobbyAfterThePlayer)
{
    // The checks come in a fixed order, disc first and then the name; the first one that fails
    // decides, and the host dialog stays closed.
    launcher_host_lobby(model.get());
    EXPECT_STREQ(model->np.netplay_status, "Mount the supported .cue dump before hosting.");
    EXPECT_FALSE(model->np.host_modal_open);

    netplay_disc();
    model->np.np_name[0] = '\0';
    launcher_host_lobby(model.get());
    EXPECT_TRUE(model->np.player_name_modal_open);
    EXPECT_FALSE(model->np.host_modal_open);

    // Closed by hand, so that the later check shows the second call did not open it again.
    model->np.player_name_modal_open = false;
    std::snprintf(model->np.np_name, sizeof model->np.np_name, "Mika");
    model->np.np_room_title[0] = '\0';
    // The scope chosen in the browser carries over to the dialog: 1 presets a lobby on the LAN.
    model->np.lobby_scope = 1;
    // A password left from an earlier lobby must not slip into the new one; opening the dialog
    // empties it.
    std::snprintf(model->np.host_lobby_password, sizeof model->np.host_lobby_password, "old");
    launcher_host_lobby(model.get());
    EXPECT_FALSE(model->np.player_name_modal_open);
    EXPECT_TRUE(model->np.host_modal_open);
    EXPECT_TRUE(model->np.host_on_lan);
    EXPECT_STREQ(model->np.np_room_title, "Mika's Lobby");
    EXPECT_STREQ(model->np.host_lobby_password, "");
}

TEST_F(Views, NoModalIsDrawnInTheFrameTheCommitJobWasArmed)
{
    make();
    draw_launcher();
    LauncherModPreparation prep;
    // Points at a local, which is fine until the test body ends; the fixture's destructor clears
    // the pointer and no frame is drawn in between.
    s_launch_commit = &prep;
    frame();
    EXPECT_EQ(g_modal_passes, 1);
    // While the job runs, the modal pass is left out of the frame, so the count stands still; it
    // goes on as soon as the job has ended.
    prep.job.running = true;
    frame();
    EXPECT_EQ(g_modal_passes, 1);
    prep.job.running = false;
    frame();
    EXPECT_EQ(g_modal_passes, 2);
}

TEST_F(Views, RecordReplayExplainsItselfAfterTheHoverDelay)
{
    game.record_replay_offered = 1;
    make();
    draw_launcher();
    frame();
    // hover() runs only a few frames, which is shorter than the delay, so the tooltip must still
    // be missing.
    hover("Record replay");
    EXPECT_FALSE(shown(kRecordReplayTooltip));
    ui.frames(30);
    frame();
    EXPECT_TRUE(shown(kRecordReplayTooltip));
}

TEST_F(Views, OverARunningGameBackspaceReHomesTheFocusOnQuitGame)
{
    game.in_game = 1;
    make();
    playable();
    draw_launcher();
    frame();
    // Press and release get a frame each. Over a running game the focus goes to QUIT GAME, whereas
    // the next test finds it on PLAY when no game is running.
    ui.key(ImGuiKey_Backspace, true);
    frame();
    ui.key(ImGuiKey_Backspace, false);
    frame();
    EXPECT_EQ(GImGui->NavId, imgui_headless::Context::window(kLauncher)->GetID("QUIT GAME"));
}

TEST_F(Views, StartEastOrBackspaceReHomesTheFocusOnPlay)
{
    make();
    playable();
    draw_launcher();
    frame();
    ImGuiWindow *window = imgui_headless::Context::window(kLauncher);
    // The pad buttons are bits of a mask, 6 for Start and 1 for East. The last row presses no pad
    // button and uses the keyboard.
    const struct {
        const char *name;
        unsigned pad_buttons;
        bool backspace;
    } presses[] = {{"Start", 1u << 6, false}, {"East", 1u << 1, false}, {"Backspace", 0, true}};
    for (const auto &press : presses) {
        // Each round begins with everything released, so that the button of this round arrives as
        // a new press.
        imgui_compat::gamepad_nav_reset();
        imgui_compat::gamepad_nav_frame(imgui_compat::PadInput{}, true);
        frame();
        // The focus is placed on Settings by hand with its highlight hidden. The frame and the
        // assertion after it show that it stays there by itself, so the later move is due to the
        // press.
        GImGui->NavWindow = window;
        GImGui->NavId = window->GetID("Settings");
        GImGui->NavDisableHighlight = true;
        frame();
        ASSERT_EQ(GImGui->NavId, window->GetID("Settings")) << press.name;
        imgui_compat::PadInput pad{};
        pad.buttons = press.pad_buttons;
        // The pad's state has to be handed over before the frame that is to react to it.
        imgui_compat::gamepad_nav_frame(pad, true);
        ui.key(ImGuiKey_Backspace, press.backspace);
        frame();
        imgui_compat::gamepad_nav_frame(imgui_compat::PadInput{}, true);
        ui.key(ImGuiKey_Backspace, false);
        frame();
        EXPECT_EQ(GImGui->NavId, window->GetID("##play")) << press.name;
        EXPECT_FALSE(GImGui->NavDisableHighlight) << press.name << ": the navigation cursor shows";
    }
    // The pad state is global and would otherwise be carried into later tests.
    imgui_compat::gamepad_nav_reset();
}

TEST_F(Views, TheBrandMarkWithoutAPictureOfTheFamilysOwnIsFittedInto44By33)
{
    make();
    draw_launcher();
    // The texture number 7 serves only as a mark by which the picture's draw commands are found
    // again. The global is emptied right after the frame, and the window's draw list still holds
    // what was drawn.
    g_brand = LauncherTexture{7, 200, 40};
    frame();
    g_brand = LauncherTexture{};
    // Starts inside out, so that the first point added sets all four edges.
    ImRect image(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    const ImDrawList *list = imgui_headless::Context::window(kLauncher)->DrawList;
    for (const ImDrawCmd &cmd : list->CmdBuffer) {
        if (cmd.TextureId != (ImTextureID)(intptr_t)7) continue;
        // Indices count from the command's own vertex offset, so both offsets must be added to
        // reach the right vertex.
        for (unsigned i = 0; i < cmd.ElemCount; ++i)
            image.Add(list->VtxBuffer[(int)(cmd.VtxOffset + list->IdxBuffer[(int)(cmd.IdxOffset + i)])].pos);
    }
    ASSERT_LT(image.Min.x, image.Max.x) << "the mark was drawn";
    EXPECT_FLOAT_EQ(image.GetWidth(), 44.0f);
    // The width is the tighter limit: 44 / 200 = 0.22 against 33 / 40 = 0.825. The height
    // therefore becomes 40 * 0.22 = 8.8 and does not fill the 33.
    EXPECT_NEAR(image.GetHeight(), 44.0f * 40.0f / 200.0f, 0.01f);
}

} // namespace
