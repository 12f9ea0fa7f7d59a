// The launcher's modal dialogs drawn by draw_modals inside the launcher's window in a headless Dear
// ImGui context of the launcher window's size. The translation seam is wrapped so that a test sees
// every fixed text a frame shows and where the cursor stood when it was asked for (a button's label
// is asked for just before the button is drawn there); the dialogs of other screens, the built-in
// browser's contents, the network helpers and the guest port search are wrapped so that a test sees
// where they were called and can make the port search fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_pages.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_lobby_records.h"
#include "launcher/talvik_moderation.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

// One text or call together with the number of the frame that produced it. For a text, the
// position is the top left corner where the next item goes, which click and hover use to find a
// button.
struct Shown {
    std::string text;
    ImVec2 at;
    int frame;
};
// Grows through a whole test and is searched by frame number, so records of earlier frames stay
// available until SetUp clears them.
std::vector<Shown> g_shown;
// Raised at the end of each drawn frame: while a frame draws this is its own number, and between
// frames the last one drawn is g_frame - 1.
int g_frame = 0;
std::vector<std::string> g_calls; // the other screens' dialogs and the helpers, in call order
bool g_no_free_port = false;
int g_confirm_accepts = 0, g_play_generates = 0;

// A call is also shown, so that a frame's texts and calls keep their order.
void called(const char *name)
{
    g_calls.emplace_back(name);
    g_shown.push_back({name, ImVec2(0.0f, 0.0f), g_frame});
}

} // namespace

extern "C" const char *__real_launcher_i18n_text(const char *);
// The linker's wrap option sends calls of launcher_i18n_text from other object files here, and the
// __real_ name reaches the original function. Calls inside the object file that defines a wrapped
// function are not redirected.
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    // GetCursorScreenPos reads the current window, so a text asked for without an ImGui context or
    // outside a window is passed on without a record.
    if (text && ImGui::GetCurrentContext() && ImGui::GetCurrentWindowRead())
        g_shown.push_back({text, ImGui::GetCursorScreenPos(), g_frame});
    return __real_launcher_i18n_text(text);
}
// A C++ function is wrapped under its mangled name, and extern "C" keeps that name from being
// mangled once more. The name encodes the parameter types, so a changed signature of the dialog
// needs a changed name here. The real dialog is not called: only the fact and order of the call
// are kept.
extern "C" void __wrap__Z23draw_setup_wizard_modalP13LauncherModelPK13LauncherTheme(LauncherModel *,
                                                                                    const LauncherTheme *)
{
    called("wizard");
}
extern "C" void __wrap__Z25draw_netplay_player_modalP13LauncherModelPK13LauncherTheme(LauncherModel *,
                                                                                      const LauncherTheme *)
{
    called("player");
}
extern "C" void __wrap__Z23draw_netplay_host_modalP13LauncherModelPK13LauncherTheme(LauncherModel *,
                                                                                    const LauncherTheme *)
{
    called("host");
}
extern "C" void __wrap__Z25draw_netplay_direct_modalP13LauncherModelPK13LauncherTheme(LauncherModel *,
                                                                                      const LauncherTheme *)
{
    called("direct");
}
extern "C" void __wrap__Z28draw_netplay_automatch_modalP13LauncherModelPK13LauncherTheme(LauncherModel *,
                                                                                         const LauncherTheme *)
{
    called("automatch");
}
extern "C" void __wrap__Z25draw_netplay_report_modalP13LauncherModelPK13LauncherTheme(LauncherModel *,
                                                                                      const LauncherTheme *)
{
    called("report");
}
// The trailing b in the mangled name is the bool parameter, which tells the browser's own window
// from the wizard's inline use.
extern "C" void __wrap__Z32draw_builtin_rom_picker_contentsP13LauncherModelPK13LauncherThemeb(LauncherModel *,
                                                                                               const LauncherTheme *,
                                                                                               bool in_modal)
{
    called(in_modal ? "picker in modal" : "picker inline");
}
// This helper and the next one only note the call, so no test writes network settings or opens a
// connection through them.
extern "C" void __wrap__Z24np_save_network_settingsPK13LauncherModel(const LauncherModel *) { called("save"); }
extern "C" void __wrap__Z19np_connect_and_listP13LauncherModel(LauncherModel *) { called("connect"); }
extern "C" int __real_launcher_udp_prepare_guest_bind(char *, int);
// When not made to fail, the real search runs, so the joins that are to succeed depend on a free
// UDP port on the machine running the test.
extern "C" int __wrap_launcher_udp_prepare_guest_bind(char *buffer, int size)
{
    if (g_no_free_port) return -1;
    return __real_launcher_udp_prepare_guest_bind(buffer, size);
}
extern "C" void __real_launcher_model_bios_confirm_accept(LauncherModel *);
// Counts and then runs the real function, so a click also has its effect on the model, which later
// steps of the same test must allow for.
extern "C" void __wrap_launcher_model_bios_confirm_accept(LauncherModel *model)
{
    ++g_confirm_accepts;
    __real_launcher_model_bios_confirm_accept(model);
}
extern "C" void __real_launcher_model_bios_play_generate(LauncherModel *);
extern "C" void __wrap_launcher_model_bios_play_generate(LauncherModel *model)
{
    ++g_play_generates;
    __real_launcher_model_bios_play_generate(model);
}

namespace {

using namespace launcher_test;

// The lobby client as the join tests script it.
struct FakeLobby {
    LobbyListRow row{};
    bool row_found = true;
    // 0 lets the join succeed; the negative values in the join test each lead to a status text.
    int join_answer = 0;
    std::vector<std::string> joins; // "id|password|bind"
    std::string server_label = "lobby.example.net";
    std::vector<std::string> urls;
};
FakeLobby g_lobby;

// Only index 3 has a row, the same number the join test selects. A dialog asking for another index
// gets no row.
int fake_lobby_get(void *, int index, LobbyListRow *row)
{
    if (index != 3 || !g_lobby.row_found) return 0;
    *row = g_lobby.row;
    return 1;
}
int fake_join(void *, const char *id, const char *password, const char *bind)
{
    // One string for the three arguments lets a test check them with a single comparison of its
    // beginning.
    g_lobby.joins.push_back(std::string(id) + "|" + password + "|" + bind);
    return g_lobby.join_answer;
}
// The pointer refers to the global's own string and holds only until server_label is changed or
// g_lobby is replaced.
const char *fake_server_label(void *) { return g_lobby.server_label.c_str(); }
void fake_set_server_url(void *, const char *url) { g_lobby.urls.emplace_back(url); }

// The tests need its address: a non-null prepare_generate is part of what enables the Generate
// button. It reports 1 and leaves its buffers alone.
int fake_generate(const char *, char *, int, char *, int, void (*)(void *, float, const char *), void *) { return 1; }

// Joins a model, a theme, a scripted lobby and a headless ImGui context. SetUp installs a draw
// function that runs draw_modals once per frame; a test then sets the model's flags, advances
// frames through ctx_, and reads the result from g_shown, g_calls and the model. Clicks rely on a
// label recorded in the last frame, so a frame must be drawn before the first click.
class Modals : public ModelFiles {
protected:
    void SetUp() override
    {
        ModelFiles::SetUp();
        // The records, counters and the lobby are globals that outlive a fixture, so each is put
        // back before the next test uses it.
        g_shown.clear();
        g_calls.clear();
        g_frame = 0;
        g_no_free_port = false;
        g_confirm_accepts = g_play_generates = 0;
        g_lobby = FakeLobby{};
        g_picker = BuiltinPickerState{};
        TalvikLauncherCGameInfo game = ps1_game();
        model_ = init_model(nullptr, &game);
        launcher_theme_by_name(&theme_, "PS");
        // Points into this fixture object, which is why TearDown sets it to null before the object
        // goes away.
        g_th = &theme_;
        // Only these four callbacks are set; the others stay null from the member's initializer.
        lobby_.lobby_get = fake_lobby_get;
        lobby_.join_lobby = fake_join;
        lobby_.server_label = fake_server_label;
        lobby_.set_server_url = fake_set_server_url;
        // The moderation functions take no model, so their list is shared by the whole process. It
        // is loaded from this test's directory here and let go again in TearDown with a null path.
        talvik_moderation_load(work_.c_str());
        ctx_.set_draw([this] {
            const ImGuiViewport *viewport = ImGui::GetMainViewport();
            ImGui::SetNextWindowPos(viewport->Pos);
            ImGui::SetNextWindowSize(viewport->Size);
            // popup_open looks this window up by the same name and uses its ID as the seed of the
            // popup IDs, so the two names must stay equal.
            ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoDecoration);
            draw_modals(model_.get(), &theme_);
            ImGui::End();
            // Comes after draw_modals so that the texts and calls of one frame all carry the same
            // number.
            ++g_frame;
        });
    }
    void TearDown() override
    {
        g_th = nullptr;
        g_picker = BuiltinPickerState{};
        talvik_moderation_load(nullptr);
        ModelFiles::TearDown();
    }
    // Kept out of SetUp, so only the tests that call it have a lobby client.
    void offer_netplay()
    {
        model_->options.netplay_available = true;
        model_->options.netplay = &lobby_;
    }
    // The texts of one frame, in order.
    std::vector<std::string> texts_of(int frame) const
    {
        std::vector<std::string> texts;
        for (const Shown &s : g_shown)
            if (s.frame == frame) texts.push_back(s.text);
        return texts;
    }
    bool shown_in(int frame, const std::string &text) const
    {
        // Compares the whole text: "Selected:" is not found in a frame that showed only "Selected:
        // OpenBIOS".
        for (const Shown &s : g_shown)
            if (s.frame == frame && s.text == text) return true;
        return false;
    }
    bool shown_in_last(const std::string &text) const { return shown_in(g_frame - 1, text); }
    // Where the last frame asked for a label; false when it did not.
    bool position_of(const std::string &label, ImVec2 *at) const
    {
        // Takes the first match, so of several equal labels, such as one Remove per table row, the
        // topmost is meant.
        for (const Shown &s : g_shown)
            if (s.frame == g_frame - 1 && s.text == label) {
                *at = s.at;
                return true;
            }
        return false;
    }
    // A click on the button the last frame labelled so (w x h; 0 height: the frame height).
    ::testing::AssertionResult click(const std::string &label, float w, float h = 0.0f)
    {
        ImVec2 at;
        if (!position_of(label, &at)) return ::testing::AssertionFailure() << label << " was not shown";
        if (h <= 0.0f) h = ImGui::GetFrameHeight();
        // The recorded position is the button's top left corner, so half its size leads to the
        // middle. For a 120 x 32 button at (100, 200) this is (160, 216).
        ctx_.mouse_move(at.x + w * 0.5f, at.y + h * 0.5f);
        // Hover, press and release each need a frame of their own, because ImGui reports a click
        // when the mouse is released over the item that was pressed. The button's action therefore
        // runs in the last of the three frames, which is g_frame - 1 afterwards.
        ctx_.frames(1);
        ctx_.mouse_button(0, true);
        ctx_.frames(1);
        ctx_.mouse_button(0, false);
        ctx_.frames(1);
        return ::testing::AssertionSuccess();
    }
    // The cursor over a (disabled) button the last frame labelled so, for two frames.
    ::testing::AssertionResult hover(const std::string &label, float w, float h)
    {
        ImVec2 at;
        if (!position_of(label, &at)) return ::testing::AssertionFailure() << label << " was not shown";
        ctx_.mouse_move(at.x + w * 0.5f, at.y + h * 0.5f);
        // The tooltip is then among the texts of the last frame, where the test looks for it.
        ctx_.frames(2);
        return ::testing::AssertionSuccess();
    }
    // Between frames: whether the launcher window's popup of that title is open.
    static bool popup_open(const char *title)
    {
        ImGuiWindow *window = ImGui::FindWindowByName("##launcher");
        // Builds the ID as ImGui does for a popup opened directly in that window with no other ID
        // pushed. Between frames no popup is being drawn, so IsPopupOpen looks at the lowest open
        // popup only; one stacked on another is not found.
        return window && ImGui::IsPopupOpen(ImHashStr(title, 0, window->ID), ImGuiPopupFlags_None);
    }
    static void close_popups()
    {
        // ClosePopupToLevel asserts that there is a popup above the given level, so an empty stack
        // is left alone. The false leaves the focus as it is.
        if (!GImGui->OpenPopupStack.empty()) ImGui::ClosePopupToLevel(0, false);
    }

    imgui_headless::Context ctx_{1100.0f, 880.0f};
    Model model_;
    LauncherTheme theme_{};
    TalvikLauncherCNetplayCallbacks lobby_{};
};

// The first text of each dialog's body, with the other screens' dialogs and the browser, in the
// sequence's order.
const std::vector<std::string> kSequence = {"wizard",
                                            "Selected: OpenBIOS",
                                            "Current selection: OpenBIOS",
                                            "Start training",
                                            "Generate & rebuild",
                                            "picker in modal",
                                            "Skip on Boot",
                                            "player",
                                            "Lobby server URL",
                                            "host",
                                            "Password",
                                            "direct",
                                            "automatch",
                                            "Nobody is ignored or blocked.",
                                            "report",
                                            "Restore Defaults"};

TEST_F(Modals, EveryFrameDrawsTheDialogsInTheSequencesOrder)
{
    // All the dialogs that depend on a flag are asked for at once, so each frame has to go through
    // the whole sequence.
    model_->bios.bios_confirm_open = true;
    model_->bios.bios_play_prompt = true;
    model_->prompts.pgo_prompt = true;
    model_->prompts.fmv_timing_prompt = true;
    g_picker.open = true;
    model_->prompts.skip_launcher_prompt = true;
    model_->np.network_settings_open = true;
    model_->np.join_lobby_open = true;
    model_->np.blocklist_open = true;
    model_->restore_defaults_prompt = true;
    ctx_.frames(3);
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<std::string> seen;
        // Other texts are passed over, but each occurrence of a listed one is kept, so a dialog
        // that is missing, drawn twice or out of order makes the lists differ.
        for (const std::string &text : texts_of(frame))
            if (std::find(kSequence.begin(), kSequence.end(), text) != kSequence.end()) seen.push_back(text);
        EXPECT_EQ(seen, kSequence) << "frame " << frame;
    }
}

TEST_F(Modals, ADialogStaysOpenWhileItsFlagStaysSetAndTheFirstFourCloseWhenItIsCleared)
{
    struct Case {
        const char *title;
        // Points into the model, so the loop can set and clear the flag without knowing which
        // dialog it serves.
        bool *flag;
        bool closes_itself;
    } cases[] = {{"Switch BIOS?", &model_->bios.bios_confirm_open, true},
                 {"BIOS not ready to Play", &model_->bios.bios_play_prompt, true},
                 {"Optimize FMV Playback?", &model_->prompts.pgo_prompt, true},
                 {"Apply FMV Timing Opt?", &model_->prompts.fmv_timing_prompt, true},
                 {"Skip the launcher on boot?", &model_->prompts.skip_launcher_prompt, false},
                 {"Restore default settings?", &model_->restore_defaults_prompt, false}};
    for (const Case &c : cases) {
        *c.flag = true;
        ctx_.frames(4);
        EXPECT_TRUE(popup_open(c.title)) << c.title;
        *c.flag = false;
        ctx_.frames(2);
        // Clearing the flag closes the popup only where closes_itself is true; the skip and
        // restore popups are expected to be still open here.
        EXPECT_EQ(popup_open(c.title), !c.closes_itself) << c.title;
        // Needed for the two that stay open: popup_open sees only the lowest popup, so a leftover
        // would hide the next case's dialog.
        close_popups();
        ctx_.frames(1);
    }
}

// The skip dialog names the file where the game keeps the choice: settings.toml for the PS1 game,
// config.ini for the other families' games.
TEST_F(Modals, TheSkipDialogNamesTheFileThatKeepsTheChoice)
{
    // A copy with nothing but the id changed, so the different text can only come from the id.
    LauncherSystemProfile other = *model_->media.system;
    other.id = "snes";
    const struct {
        const LauncherSystemProfile *system;
        const char *text;
    } cases[] = {
        {model_->media.system,
         "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
         "\"skip_launcher = false\" in the [launcher] table of settings.toml to bring it back."},
        {&other, "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
                 "\"SkipLauncher = 0\" in config.ini to bring it back."},
    };
    for (const auto &c : cases) {
        model_->media.system = c.system;
        model_->prompts.skip_launcher_prompt = true;
        ctx_.frames(2);
        EXPECT_TRUE(shown_in_last(c.text)) << c.system->id;
        model_->prompts.skip_launcher_prompt = false;
        close_popups();
        ctx_.frames(1);
    }
}

TEST_F(Modals, WithoutARetailBiosPathTheBiosDialogsNameOpenBios)
{
    model_->bios.bios_confirm_open = true;
    ctx_.frames(1);
    EXPECT_TRUE(shown_in_last("Selected: OpenBIOS"));
    // The two texts exclude each other: with no pending path one text names OpenBIOS, and with a
    // path the short label is shown instead.
    EXPECT_FALSE(shown_in_last("Selected:"));
    // The dialog stays open across this change, so the next frame shows that the path is read anew
    // each time it is drawn.
    std::strcpy(model_->bios.bios_pending_path, "/bios/SCPH1001.BIN");
    ctx_.frames(1);
    EXPECT_TRUE(shown_in_last("Selected:"));
    EXPECT_FALSE(shown_in_last("Selected: OpenBIOS"));

    model_->bios.bios_confirm_open = false;
    model_->bios.bios_play_prompt = true;
    // The pending path still holds a file at this point, so naming OpenBIOS shows that the Play
    // dialog goes by settings.bios_path and not by the pending one.
    model_->settings.bios_path[0] = '\0';
    ctx_.frames(2);
    EXPECT_TRUE(shown_in_last("Current selection: OpenBIOS"));
    std::strcpy(model_->settings.bios_path, "/bios/SCPH1001.BIN");
    ctx_.frames(1);
    EXPECT_TRUE(shown_in_last("Current selection:"));
    EXPECT_FALSE(shown_in_last("Current selection: OpenBIOS"));
}

TEST_F(Modals, TheDisabledGenerateButtonSaysWhatIsMissing)
{
    // The three bytes are the UTF-8 form of the ellipsis character; the label has to match byte
    // for byte to be found.
    const std::string generate = "Generate & rebuild\xE2\x80\xA6";
    const std::string sdk_missing = "Generate is unavailable (project/SDK not found).";
    const std::string advice = "Start the game from its setup launcher, or run it from its source tree (src/current).";
    const std::string no_disc = "Select a disc image first";
    struct Case {
        bool disc, generation;
        std::vector<std::string> tooltip;
    } cases[] = {{true, false, {sdk_missing, advice}}, {false, true, {no_disc}}};
    // Both BIOS dialogs have this button, so each missing condition is tried in the switch dialog
    // and then in the Play dialog.
    for (bool play_dialog : {false, true}) {
        for (const Case &c : cases) {
            model_->bios.bios_confirm_open = !play_dialog;
            model_->bios.bios_play_prompt = play_dialog;
            model_->rom.rom_loaded = c.disc;
            std::strcpy(model_->rom.rom_path, c.disc ? "/discs/cobalt.cue" : "");
            // The first case has a disc but no way to generate, the second the callback but no
            // disc, so each tooltip has a single cause.
            model_->game.prepare_generate = c.generation ? fake_generate : nullptr;
            model_->game.prepare_disc = nullptr;
            ctx_.frames(2);
            ASSERT_TRUE(hover(generate, 200.0f, 32.0f));
            std::vector<std::string> tooltip;
            // Keeps the order and any repeats, so the first case needs both lines, reason before
            // advice, and the second needs its one line alone.
            for (const std::string &text : texts_of(g_frame - 1))
                if (text == sdk_missing || text == advice || text == no_disc) tooltip.push_back(text);
            EXPECT_EQ(tooltip, c.tooltip) << play_dialog << c.disc;
            // Success here means only that the label was found and the mouse pressed there. That
            // the press had no effect is proved by the counters at the end.
            EXPECT_TRUE(click(generate, 200.0f, 32.0f));
            // Takes the cursor off the button so that the next case does not start with a tooltip
            // up.
            ctx_.mouse_move(0.0f, 0.0f);
        }
    }
    // Both counters only go up, so a sum of 0 means that neither function ran.
    EXPECT_EQ(g_confirm_accepts + g_play_generates, 0) << "a disabled button does nothing";
}

TEST_F(Modals, TheEnabledPrimaryButtonAcceptsTheSwitchOrGeneratesForPlay)
{
    model_->rom.rom_loaded = true;
    std::strcpy(model_->rom.rom_path, "/discs/cobalt.cue");
    model_->game.prepare_generate = fake_generate;
    model_->bios.bios_confirm_open = true;
    ctx_.frames(2);
    ASSERT_TRUE(click("Generate & rebuild\xE2\x80\xA6", 200.0f, 32.0f));
    EXPECT_EQ(g_confirm_accepts, 1);
    EXPECT_EQ(g_play_generates, 0);
    model_->bios.bios_confirm_open = false;
    // The first click ran the real accept function, so the job flag is put back before the Play
    // dialog opens with no job running.
    model_->job.job_running = false;
    model_->bios.bios_play_prompt = true;
    ctx_.frames(2);
    ASSERT_TRUE(click("Generate & rebuild\xE2\x80\xA6", 200.0f, 32.0f));
    EXPECT_EQ(g_play_generates, 1);
}

TEST_F(Modals, UseOpenBiosCancelsTheSwitchAndRequestsTheEmptyPath)
{
    // Two different paths, so the checks below can tell that the settings and the pending path
    // were both emptied and neither was copied to the other.
    std::strcpy(model_->settings.bios_path, "/bios/SCPH1001.BIN");
    std::strcpy(model_->bios.bios_pending_path, "/bios/SCPH5501.BIN");
    model_->bios.bundled_bios_offered = true;
    model_->bios.bios_confirm_open = true;
    ctx_.frames(2);
    ImRect rect;
    // Confirms the 130 x 32 size that the click below uses to aim.
    ASSERT_TRUE(ctx_.item_rect("Switch BIOS?", "Use OpenBIOS", &rect));
    EXPECT_FLOAT_EQ(rect.GetWidth(), 130.0f);
    EXPECT_FLOAT_EQ(rect.GetHeight(), 32.0f);
    ASSERT_TRUE(click("Use OpenBIOS", 130.0f, 32.0f));
    EXPECT_FALSE(model_->bios.bios_confirm_open);
    EXPECT_STREQ(model_->bios.bios_pending_path, "");
    EXPECT_STREQ(model_->settings.bios_path, "") << "the empty path stands for OpenBIOS";
    // The click's last frame is the one that handled the button; the popup is checked after one
    // more.
    ctx_.frames(1);
    EXPECT_FALSE(popup_open("Switch BIOS?"));
}

TEST_F(Modals, JoiningALockedLobbyMakesTheRoomFromTheRowOrSaysWhyNot)
{
    offer_netplay();
    // The one index for which fake_lobby_get has a row.
    model_->np.np_selected_lobby = 3;
    // Set once for all cases. A case that follows a successful join still expects hunter2 in its
    // join, so success must leave the password alone just as failure does.
    std::strcpy(model_->np.join_password, "hunter2");
    struct Case {
        const char *id;
        int limit, answer;
        bool free_port;
        bool joined;
        const char *status;
        bool lan;
        const char *address;
        int max_players;
    } cases[] = {
        {"lan:192.168.1.5:7777", 4, 0, true, true, "", true, "192.168.1.5:7777", 4},
        {"lan:10.0.0.2:7000", 0, 0, true, true, "", true, "10.0.0.2:7000", launcher_model_netplay_room_max_players(model_.get(), true)},
        {"a1b2c3", 3, 0, true, true, "", false, "", 3},
        {"a1b2c3", 3, -2, true, false, "Incorrect password.", false, "", -1},
        {"a1b2c3", 3, -3, true, false, "No LAN/Direct IP lobby at that address.", false, "", -1},
        {"a1b2c3", 3, -9, true, false, "Could not join lobby.", false, "", -1},
        {"a1b2c3", 3, 0, false, false, "No free UDP port near 7778. Try again.", false, "", -1},
    };
    for (const Case &c : cases) {
        g_lobby.joins.clear();
        std::snprintf(g_lobby.row.id, sizeof g_lobby.row.id, "%s", c.id);
        g_lobby.row.player_limit = c.limit;
        g_lobby.join_answer = c.answer;
        g_no_free_port = !c.free_port;
        // Starts at the opposite of the expected value, as the address starts as "stale" and the
        // maximum as -1, so a field the join does not write fails the check.
        model_->np.np_lan_room = !c.lan;
        std::strcpy(model_->np.np_lan_address, "stale");
        model_->np.np_room_max_players = -1;
        // A success must clear an old status and a failure must write one, so each starts from the
        // state that would show the step was left out.
        std::strcpy(model_->np.netplay_status, c.joined ? "stale" : "");
        model_->np.join_lobby_open = true;
        ctx_.frames(2);
        ASSERT_TRUE(click("Join", 120.0f)) << c.id;
        EXPECT_EQ(model_->np.join_lobby_open, !c.joined) << c.id << " " << c.answer;
        EXPECT_STREQ(model_->np.netplay_status, c.status);
        // The bind address is found before the lobby is asked, so a failed port search leads to no
        // join call.
        EXPECT_EQ(g_lobby.joins.size(), c.free_port ? 1u : 0u);
        if (c.free_port) {
            const std::string &join = g_lobby.joins[0];
            EXPECT_EQ(join.rfind(std::string(c.id) + "|hunter2|0.0.0.0:", 0), 0u) << join;
        }
        if (c.joined) {
            EXPECT_EQ(model_->np.np_lan_room, c.lan) << c.id;
            EXPECT_STREQ(model_->np.np_lan_address, c.address);
            EXPECT_EQ(model_->np.np_room_max_players, c.max_players);
            ctx_.frames(1);
            EXPECT_FALSE(popup_open("Join Lobby"));
        } else {
            EXPECT_STREQ(model_->np.join_password, "hunter2") << "the password stays";
            ctx_.frames(1);
            EXPECT_TRUE(shown_in_last("Password"));
            // A failed join leaves the dialog open, so the flag and the popup are both reset
            // before the next case opens it again.
            model_->np.join_lobby_open = false;
            close_popups();
        }
        ctx_.frames(1);
    }
}

TEST_F(Modals, EnterInTheLobbyUrlFieldSavesLikeSaveOnlyWhenTheFieldIsNotEmpty)
{
    offer_netplay();
    // The empty field goes first. It leaves the dialog open, so that round cleans up after itself,
    // while the second is closed by the save.
    for (bool empty : {true, false}) {
        std::strcpy(model_->np.np_lobby_url, empty ? "" : "wss://lobby.example.org");
        g_calls.clear();
        g_lobby.urls.clear();
        model_->np.network_settings_open = true;
        ctx_.frames(2);
        ImRect field;
        ASSERT_TRUE(ctx_.item_rect("Network Settings", "##lobby_server_url", &field));
        // Clicking the field makes it active, which it must be to receive the Enter key.
        ctx_.mouse_move(field.GetCenter().x, field.GetCenter().y);
        ctx_.mouse_button(0, true);
        ctx_.frames(1);
        ctx_.mouse_button(0, false);
        ctx_.frames(1);
        ctx_.key(ImGuiKey_Enter, true);
        ctx_.frames(1);
        ctx_.key(ImGuiKey_Enter, false);
        ctx_.frames(1);
        std::vector<std::string> helpers;
        // g_calls also holds the names of the other screens' dialogs from each frame, so only the
        // two network helpers are picked out.
        for (const std::string &call : g_calls)
            if (call == "save" || call == "connect") helpers.push_back(call);
        if (empty) {
            EXPECT_TRUE(helpers.empty());
            EXPECT_TRUE(g_lobby.urls.empty());
            EXPECT_TRUE(model_->np.network_settings_open);
            // An active ImGui text field works on its own copy of the text, so it is released
            // before the next round puts a new URL into the model's buffer.
            ImGui::ClearActiveID();
            model_->np.network_settings_open = false;
            close_popups();
            ctx_.frames(1);
        } else {
            // The settings are saved before the connection is made, and each happens once.
            EXPECT_EQ(helpers, (std::vector<std::string>{"save", "connect"}));
            EXPECT_EQ(g_lobby.urls, (std::vector<std::string>{"wss://lobby.example.org"}));
            EXPECT_FALSE(model_->np.network_settings_open);
        }
    }
}

TEST_F(Modals, CancelingTheNetworkSettingsPutsTheServersLabelBack)
{
    offer_netplay();
    std::strcpy(model_->np.np_lobby_url, "typed but not saved");
    model_->np.network_settings_open = true;
    ctx_.frames(2);
    ASSERT_TRUE(click("Cancel", 120.0f));
    EXPECT_STREQ(model_->np.np_lobby_url, "lobby.example.net");
    EXPECT_FALSE(model_->np.network_settings_open);
    // Cancel changes only the text in the model; the lobby client is given no new address.
    EXPECT_TRUE(g_lobby.urls.empty());
}

TEST_F(Modals, RemovingAnEntryEndsThatFramesTableAndTheNextFrameListsTheRest)
{
    talvik_moderation_set("acct-1", "Mika", TALVIK_MODERATION_BLOCKED);
    // The empty name is what makes the table show "(unknown)" for this row.
    talvik_moderation_set("acct-2", "", TALVIK_MODERATION_IGNORED);
    talvik_moderation_set("acct-3", "Ren", TALVIK_MODERATION_IGNORED);
    model_->np.blocklist_open = true;
    ctx_.frames(2);
    // Each drawn row asks for one Remove label, so this count is the number of rows the frame
    // drew.
    auto removes_in = [&](int frame) {
        int n = 0;
        for (const std::string &text : texts_of(frame)) n += text == "Remove";
        return n;
    };
    EXPECT_EQ(removes_in(g_frame - 1), 3);
    EXPECT_TRUE(shown_in_last("Blocked"));
    EXPECT_TRUE(shown_in_last("(unknown)"));
    // All rows carry the same label, and click takes the first, which is acct-1's.
    ASSERT_TRUE(click("Remove", 84.0f));
    EXPECT_EQ(talvik_moderation_count(), 2);
    EXPECT_EQ(talvik_moderation_level("acct-1"), 0) << "the first row's button was clicked";
    // The row's label was asked for before its button reported the click, so it still counts. The
    // two rows after it were not drawn in that frame, hence 1 and not 3.
    EXPECT_EQ(removes_in(g_frame - 1), 1) << "the removal ended the table";
    ctx_.frames(1);
    EXPECT_EQ(removes_in(g_frame - 1), 2) << "the next frame lists the rest";

    // Setting the level to none takes the entry off the list, so these two calls empty it.
    talvik_moderation_set("acct-2", "", TALVIK_MODERATION_NONE);
    talvik_moderation_set("acct-3", "", TALVIK_MODERATION_NONE);
    ctx_.frames(1);
    EXPECT_TRUE(shown_in_last("Nobody is ignored or blocked."));
    EXPECT_TRUE(shown_in_last("Right-click a player's name to add one."));
    ASSERT_TRUE(click("Close", 120.0f));
    EXPECT_FALSE(model_->np.blocklist_open);
}

TEST_F(Modals, TheSkipAndRestoreQuestionsActThroughTheModel)
{
    model_->prompts.skip_launcher_prompt = true;
    ctx_.frames(2);
    ASSERT_TRUE(click("Skip on Boot", 140.0f));
    EXPECT_FALSE(model_->prompts.skip_launcher_prompt);
    EXPECT_NE(model_->settings.skip_launcher, 0);
    // The button clears the flag during the click; the popup's own state is read one frame later.
    ctx_.frames(1);
    EXPECT_FALSE(popup_open("Skip the launcher on boot?"));

    // A value to recognise: it must still be there after Cancel, as a reset of the settings could
    // change it.
    model_->settings.volume = 3;
    model_->restore_defaults_prompt = true;
    ctx_.frames(2);
    ASSERT_TRUE(click("Cancel", 120.0f));
    EXPECT_FALSE(model_->restore_defaults_prompt);
    EXPECT_EQ(model_->settings.volume, 3);
}

TEST_F(Modals, TheBuiltInBrowserHasItsOwnWindowUnlessTheWizardHostsIt)
{
    g_picker.open = true;
    // With this set, draw_modals has to leave the browser to the wizard, even though the browser
    // is open.
    g_picker.inline_in_setup = true;
    ctx_.frames(1);
    // g_calls is not cleared between the two halves, so the inline half has to come first: a call
    // recorded by the other half would stay in the list.
    EXPECT_TRUE(std::find(g_calls.begin(), g_calls.end(), "picker in modal") == g_calls.end());
    g_picker.inline_in_setup = false;
    ctx_.frames(2);
    EXPECT_TRUE(std::find(g_calls.begin(), g_calls.end(), "picker in modal") != g_calls.end());
    // Only the browser's contents are wrapped; the window around them is the launcher's own, so
    // its width can be measured.
    ImGuiWindow *window = imgui_headless::Context::window("##builtin_picker_modal");
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(window->Size.x, 720.0f);
}

} // namespace
