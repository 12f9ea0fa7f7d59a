// The netplay entry pages drawn headless in a window of the page's width: the mode page, the Player
// Name dialog, the lobby browser with joining and Join Direct, Host Lobby, the automatch dialogs, the
// lobby client's errors and the Report Message dialog. The lobby client is a scriptable fake; the
// guest port search is wrapped (no socket), and ImGui's plain text is wrapped so that a test sees
// every text a frame shows with its colour.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_lobby_client.h"
#include "core/psx_text.h"
#include "host/launcher_handoff.h"
#include "launcher/launcher_footer.h"
#include "launcher/launcher_widgets.h"
#include "launcher/launcher_netplay_chat.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/launcher_netplay_lobby.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_udp_ports.h"
#include "launcher/launcher_views.h"
#include "launcher/talvik_moderation.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

// One piece of text as a frame drew it, with the text colour in force at that moment.
struct Shown {
    std::string text;
    ImVec4 colour;
    // The value of g_frame when the text was drawn; shown() uses it to leave out texts of earlier
    // frames, which stay in g_shown until a test clears it.
    int frame;
};
std::vector<Shown> g_shown;
// Counts the frames drawn by the fixture's callback. The text wrapper is a free function without
// access to the fixture, so this and the list above are globals.
int g_frame = 0;
int g_guest_binds = 0;

} // namespace

// The linker's wrap option sends calls of ImGui::TextUnformatted, here under its mangled name, to
// the __wrap_ function and keeps the real one reachable under the __real_ name. The mangled name
// covers the two const char pointers, so it must change if that signature does.
extern "C" void __real__ZN5ImGui15TextUnformattedEPKcS1_(const char *, const char *);
extern "C" void __wrap__ZN5ImGui15TextUnformattedEPKcS1_(const char *text, const char *end)
{
    if (text) {
        // ImGui allows a text without a terminator when an end is given, so the copy has to
        // respect it; without an end the text runs to its zero byte.
        const std::string shown = end ? std::string(text, end) : std::string(text);
        // The colour is read now because the caller may pop it right after the call; at the end of
        // the frame it would be lost.
        g_shown.push_back({shown, ImGui::GetStyleColorVec4(ImGuiCol_Text), g_frame});
    }
    __real__ZN5ImGui15TextUnformattedEPKcS1_(text, end);
}
// Replaces the search for a free guest port by a fixed answer and success. The address turns up
// again in the expected join_lobby calls, and the counter shows whether a join got as far as
// asking for a port.
extern "C" int __wrap_launcher_udp_prepare_guest_bind(char *buffer, int size)
{
    ++g_guest_binds;
    std::snprintf(buffer, size, "0.0.0.0:47778");
    return 0;
}

namespace {

using namespace launcher_test;

const char *const kGuestText = "Find players on the lobby server. This server does not offer sign-in, so you will "
                               "play as a guest.";
const char *const kChecking = "Checking your saved sign-in\xe2\x80\xa6";
const char *const kStillChecking = "Still checking your saved sign-in \xe2\x80\x94 you can continue as a guest.";
const char *const kConnecting = "Connecting to lobby server\xe2\x80\xa6";

// Exact comparison is right here, as the colours are passed on and not calculated; a tolerance
// could mix up two close theme colours.
bool same(const ImVec4 &a, const DazColor &b) { return a.x == b.r && a.y == b.g && a.z == b.b && a.w == b.a; }

// A UDP port bound on all addresses for the test's life.
struct HeldPort {
    // Stays -1 when the socket could not be made or the port was already taken, so a test checks
    // it before relying on the port being busy.
    int fd = -1;
    explicit HeldPort(int port)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        // Bound on all addresses, so a later bind of the same port conflicts whichever local
        // address it asks for.
        at.sin_addr.s_addr = htonl(INADDR_ANY);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~HeldPort()
    {
        if (fd >= 0) close(fd);
    }
    // Two copies would close the same descriptor twice, and the second close could hit one opened
    // in between.
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
};

// A high port p with p and p + 1 free now.
int free_port_pair()
{
    // Steps by two, so the pairs do not overlap: 47000 with 47001, then 47002 with 47003, up to
    // 47999. The tests hold the first port and expect the launcher to move to the second. The
    // answer is -1 when no pair is free.
    for (int port = 47000; port < 48000; port += 2)
        if (launcher_udp_port_available(port) && launcher_udp_port_available(port + 1)) return port;
    return -1;
}

// Holds a PS1 game with netplay whose lobby client is the fake, a model made from it and a
// headless ImGui context. A test sets up the fake and the model's netplay state, draws a page or
// just the dialogs, clicks by window and label, then looks at the texts shown, the model and the
// fake's recorded calls.
class NetplayPages : public ModelFiles {
protected:
    void SetUp() override
    {
        // The base class goes first because it prepares the folder the model is created in. The
        // globals are reset as well, since they outlive the previous test.
        ModelFiles::SetUp();
        g_shown.clear();
        g_frame = 0;
        g_guest_binds = 0;
        launcher_theme_by_name(&theme_, "PS");
        game_ = ps1_game();
        game_.netplay_offered = 1;
        game_.netplay = &fake_.table;
        model_ = init_model(nullptr, &game_);
        // Creating the model may already call the client. Clearing the record here lets a test
        // count just the calls that its own steps cause.
        fake_.calls.clear();
    }

    void TearDown() override
    {
        // Some tests point g_th at theme_, which goes away with the fixture; leaving the pointer
        // set would hand the next test a dead theme.
        g_th = nullptr;
        ModelFiles::TearDown();
    }

    void use_game(const TalvikLauncherCGameInfo &game)
    {
        // The model is built anew because changing game_ alone does not redo what init_model
        // derives from it. As in SetUp, the calls made meanwhile are forgotten.
        game_ = game;
        model_ = init_model(nullptr, &game_);
        fake_.calls.clear();
    }

    void disc_ok()
    {
        // Writes the results of a disc check straight into the model: loaded, accepted, fit for
        // netplay and with a fingerprint. No disc image is needed, and the tests can concentrate
        // on the other conditions.
        model_->rom.rom_loaded = true;
        model_->verdict.disc_verdict = 1;
        model_->verdict.netplay_disc_ok = 1;
        std::snprintf(model_->verdict.netplay_fp, sizeof model_->verdict.netplay_fp, "%s", "f00d");
    }

    // Frames of a page width wide, the modal dialogs drawn after it.
    void draw(void (*page)(LauncherModel *, const LauncherTheme *), int frames = 1, float width = 1000.0f,
              float seconds = 1.0f / 60.0f)
    {
        // The callback stays installed after draw returns. The frames run by click() and type()
        // therefore show the same page and dialogs at the same width; that is why both values are
        // captured by copy.
        ui_.set_draw([this, page, width] {
            ++g_frame;
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(width, 700.0f));
            // Without padding the page's first item sits at the window's corner and the whole
            // width is available, so the tests can use exact positions and widths. It is popped
            // right after Begin, which has read it by then, so windows opened inside keep the
            // normal padding.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImGui::PopStyleVar();
            if (page) page(model_.get(), &theme_);
            // The dialogs come after the page and are drawn even with a null page, which is how a
            // test shows a dialog by itself.
            draw_netplay_player_modal(model_.get(), &theme_);
            draw_netplay_host_modal(model_.get(), &theme_);
            draw_netplay_direct_modal(model_.get(), &theme_);
            draw_netplay_automatch_modal(model_.get(), &theme_);
            draw_netplay_report_modal(model_.get(), &theme_);
            ImGui::End();
        });
        ui_.frames(frames, seconds);
    }

    bool click(const char *window, const char *label)
    {
        ImRect r;
        // False means that the item was not drawn. A disabled item is still found, so true does
        // not say that the click had an effect; tests of disabled buttons look at the state
        // afterwards.
        if (!ui_.item_rect(window, label, &r)) return false;
        // The pointer moves in one frame, presses in the next and releases in a third. ImGui
        // compares input between frames, so doing all of it in one would not give a hovered item
        // that is pressed and let go.
        ui_.mouse_move(r.GetCenter().x, r.GetCenter().y);
        ui_.frames(1);
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        ui_.frames(1);
        return true;
    }

    void type(const char *window, const char *field, const char *text)
    {
        // Clicking first gives the field the keyboard focus. The characters are then queued and
        // taken in by the one frame that follows. A field that is missing ends just this helper,
        // with a failure recorded.
        ASSERT_TRUE(click(window, field));
        for (const char *c = text; *c; ++c) ui_.io().AddInputCharacter(static_cast<unsigned>(*c));
        ui_.frames(1);
    }

    // Whether the text was shown in the last frame drawn (with that colour, when given).
    bool shown(const std::string &text, const DazColor *colour = nullptr) const
    {
        // The whole text must match, not a part of it, and a line which a page draws in several
        // pieces is found by its pieces.
        for (const Shown &s : g_shown)
            if (s.frame == g_frame && s.text == text && (!colour || same(s.colour, *colour))) return true;
        return false;
    }
    NpDialogs &dialogs() { return np_dialogs(model_.get()); }
    LauncherNetplayState &np() { return model_->np; }

    imgui_headless::Context ui_{1280.0f, 800.0f};
    // Declared before model_, so it is destroyed after it: the model's game refers to the table
    // inside this object.
    FakeLobbyClient fake_;
    TalvikLauncherCGameInfo game_{};
    Model model_;
    LauncherTheme theme_{};
};

// ---- the build without a lobby client ----

TEST_F(NetplayPages, WithoutLobbyClientPagesShowTheirNoNetplayForms)
{
    // A description without a client table, as opposed to the fixture's own game; the model then
    // reports netplay as not available.
    TalvikLauncherCGameInfo game{};
    launcher_describe_ps1(game);
    game.title = "Cobalt Rails";
    use_game(game);
    ASSERT_FALSE(model_->options.netplay_available);

    draw(draw_netplay_mode_page, 2);
    EXPECT_TRUE(shown("This build of the game has no netplay: no lobby server, LAN or Direct IP play. Every other "
                      "page works as usual.",
                      &theme_.text_muted));
    // None of the choices that need a client may be offered beside the message.
    for (const char *promise : {"LAN / Direct IP", "Online Netplay", kGuestText}) EXPECT_FALSE(shown(promise)) << promise;

    // Texts of the mode page are still in the list, so it is emptied before checking that the
    // browser draws nothing at all.
    g_shown.clear();
    draw(draw_netplay, 2);
    EXPECT_TRUE(g_shown.empty()) << g_shown.front().text;

    // A row is marked as selected although there is no client. The join has to stop before it sets
    // a status or asks for a guest port.
    np().np_selected_lobby = 0;
    np_join_selected(model_.get());
    EXPECT_EQ(np().netplay_status[0], '\0');
    EXPECT_EQ(g_guest_binds, 0);

    dialogs().report_open = true;
    psx_copy_text(dialogs().report_message_id, sizeof dialogs().report_message_id, "m1");
    draw(nullptr, 2);
    // The click finds the button, as a disabled one is still drawn, but the dialog must stay open.
    EXPECT_TRUE(click("Report Message", "Send Report"));
    EXPECT_TRUE(dialogs().report_open) << "Send Report stays disabled without a lobby client";
}

// Gives draw_footer the plain two-argument form that draw() takes as a page.
void footer(LauncherModel *model, const LauncherTheme *theme) { draw_footer(model, theme); }

TEST_F(NetplayPages, WithoutLobbyClientTheBrowsersAutomatchSaysTheBuildHasNone)
{
    TalvikLauncherCGameInfo game{};
    launcher_describe_ps1(game);
    use_game(game);
    np().lobby_scope = kNpScopeOnline;
    model_->views.view = LM_VIEW_LOBBY_LIST;
    g_th = &theme_; // the frame loop's theme, which the footer's buttons draw with
    draw(footer, 2);
    // The button is located first and then hovered for some frames, because its explanation is a
    // tooltip and not part of the page.
    ImRect automatch;
    ASSERT_TRUE(ui_.item_rect("page", "##np_automatch", &automatch));
    ui_.mouse_move(automatch.GetCenter().x, automatch.GetCenter().y);
    draw(footer, 3);
    EXPECT_TRUE(shown("This build has no automatch support yet"));
}

// ---- missing slots ----

void open_every_dialog(LauncherModel *model)
{
    LauncherNetplayState &n = model->np;
    NpDialogs &d = np_dialogs(model);
    n.player_name_modal_open = n.host_modal_open = n.direct_join_open = n.automatch_pick_open = true;
    d.report_open = true;
    psx_copy_text(d.report_message_id, sizeof d.report_message_id, "m1");
}

// Runs the pages and the calls behind their buttons in one frame, so that each path that reads a
// slot of the client is tried whether or not a click would reach it.
void every_page(LauncherModel *model, const LauncherTheme *theme)
{
    draw_netplay_mode_page(model, theme);
    draw_netplay(model, theme);
    panel_identity_draw(model, theme);
    np_join_selected(model);
    np_refresh_host_ip(model);
    np_connect_and_list(model);
    np_automatch_queue(model, "q");
    np_ingest_last_error(model, model->options.netplay);
}

void script_everything(FakeLobbyClient &fake)
{
    // Fills the fake with something for each page to show: a signed-in account, lobbies, players,
    // two addresses, queues and an open match offer. With an empty fake, many slots would not be
    // asked for and a missing one would go unnoticed.
    fake.sign_in_available = 1;
    fake.sign_in_state = 2;
    fake.account_name = "Acct";
    fake.lobbies.resize(2);
    psx_copy_text(fake.lobbies[0].id, sizeof fake.lobbies[0].id, "lan:10.0.0.2:7777");
    fake.online.resize(2);
    fake.online[0].is_self = 1;
    fake.addresses.resize(2);
    psx_copy_text(fake.addresses[0].address, 64, "10.0.0.5");
    psx_copy_text(fake.addresses[1].address, 64, "10.0.0.6");
    fake.queues.resize(2);
    fake.automatch_state = 2;
    fake.last_error = "need_players";
    // The error stays after it is cleared, so the error path runs again in each frame instead of
    // just the first.
    fake.error_clears = false;
    fake.connected = 1;
}

// There is nothing to compare here; the test passes if no null slot is called. First the whole
// table is empty, then one slot after another is missing while the rest answer, which catches code
// that checks one slot and calls another.
TEST_F(NetplayPages, EverySlotNullAndEachSlotNullInTurnNeverCrash)
{
    script_everything(fake_);
    fake_.drop_all();
    open_every_dialog(model_.get());
    draw(every_page, 3);
    for (int slot = 1; slot <= kLobbySlotCount; ++slot) {
        FakeLobbyClient fake;
        script_everything(fake);
        // Slots are numbered from 1. The fake is fresh in each turn, so the slot dropped before is
        // back.
        fake.drop_slot(slot);
        game_.netplay = &fake.table;
        model_ = init_model(nullptr, &game_);
        disc_ok();
        open_every_dialog(model_.get());
        draw(every_page, 2);
        np().np_selected_lobby = 0;
        np_join_selected(model_.get());
        // The fake of this turn ends with the loop body. The model is rebuilt on the fixture's own
        // fake first, so it is not left with a pointer into the dead one.
        game_.netplay = &fake_.table;
        model_ = init_model(nullptr, &game_);
    }
}

// ---- the mode page ----

TEST_F(NetplayPages, QuietSignInCheckHoldsTheOnlineCardForFiveSeconds)
{
    // State 1 means that the saved sign-in is still being checked. The frames below last one
    // second each, so a few of them stand for the five-second wait.
    fake_.sign_in_available = 1;
    fake_.sign_in_state = 1;
    draw(draw_netplay_mode_page, 1, 1000.0f, 1.0f);
    EXPECT_TRUE(shown(kChecking));
    draw(draw_netplay_mode_page, 3, 1000.0f, 1.0f);
    EXPECT_TRUE(shown(kChecking));
    // Four seconds have passed. The card is there but disabled, so the click must leave the view
    // on the dashboard.
    click("page", "online/##card");
    EXPECT_EQ(model_->views.view, LM_VIEW_DASHBOARD) << "disabled while the saved sign-in is checked";

    // Three more seconds go past the limit: the note changes to say that playing as a guest is
    // possible, and the same card now opens the sign-in view.
    draw(draw_netplay_mode_page, 3, 1000.0f, 1.0f);
    EXPECT_TRUE(shown(kStillChecking, &theme_.text_muted));
    ASSERT_TRUE(click("page", "online/##card"));
    EXPECT_EQ(model_->views.view, LM_VIEW_SIGN_IN);
}

// ---- the view-size choice on the mode page, the browser and the room ----

const char *const kViewSizes[] = {"Full", "Half", "Quarter"};
const char *const kViewTip = "Only changes your view. Other players can use a different size.";
// ImGui does not draw the part after ##, but it belongs to the item's identity, so the full string
// is needed to find the combo.
const char *const kViewChoice = "Your display##netplay_view";

struct NetplayPage {
    const char *name;
    void (*draw)(LauncherModel *, const LauncherTheme *);
};
// The same choice appears on these three pages. Each is drawn by a function of the same form, so
// one loop covers them.
const NetplayPage kViewPages[] = {
    {"mode page", draw_netplay_mode_page}, {"browser", draw_netplay}, {"room", draw_lobby}};

// A game with three view sizes, its player named and able to play, in a room: no dialog of the
// pages covers the choice.
class NetplayViewSizes : public NetplayPages {
protected:
    void SetUp() override
    {
        NetplayPages::SetUp();
        // The names and the count are set on the description and the model is then rebuilt from
        // it; SetUp of the base has already made one without them.
        game_.netplay_view_names = kViewSizes;
        game_.netplay_view_count = 3;
        use_game(game_);
        // With a name set, the Player Name dialog does not open by itself over the browser. Being
        // in a room does the same for the room page, which otherwise shows just that it is
        // leaving.
        np_set_player_name(model_.get(), "Wren");
        disc_ok();
        std::snprintf(model_->rom.rom_size_text, sizeof model_->rom.rom_size_text, "%s", "640 MB");
        model_->bios.bios_usable = true;
        fake_.in_room = 1;
    }
};

TEST_F(NetplayViewSizes, ChoiceHeadsEachPageWithItsTooltip)
{
    for (const NetplayPage &page : kViewPages) {
        draw(page.draw, 2);
        ImRect combo;
        ASSERT_TRUE(ui_.item_rect("page", kViewChoice, &combo)) << page.name;
        // The page window starts at 0 and has no padding, so a top edge at 0 means that nothing is
        // drawn above the choice.
        EXPECT_FLOAT_EQ(combo.Min.y, 0.0f) << page.name << ": the first thing on the page";
        EXPECT_FLOAT_EQ(combo.GetWidth(), 200.0f) << page.name;
        EXPECT_FALSE(shown(kViewTip)) << page.name;
        // The tooltip has to be absent before the pointer comes and present after it. Moving the
        // pointer far away at the end keeps the next page from starting with the choice already
        // hovered.
        ui_.mouse_move(combo.GetCenter().x, combo.GetCenter().y);
        draw(page.draw, 2);
        EXPECT_TRUE(shown(kViewTip)) << page.name;
        ui_.mouse_move(-100.0f, -100.0f);
    }
}

TEST_F(NetplayPages, ViewSizeChoiceIsLeftOutWithOneSizeOrNoNames)
{
    struct Case {
        const char *what;
        const char *const *names;
        s32 count;
    };
    // The choice needs names and at least two of them. The middle row has a count of 3 but no
    // list, where reading the names would follow a null pointer.
    const Case cases[] = {{"one size", kViewSizes, 1}, {"no names", nullptr, 3}, {"no sizes", kViewSizes, 0}};
    for (const Case &c : cases) {
        game_.netplay_view_names = c.names;
        game_.netplay_view_count = c.count;
        use_game(game_);
        fake_.in_room = 1;
        for (const NetplayPage &page : kViewPages) {
            draw(page.draw, 2);
            ImRect combo;
            EXPECT_FALSE(ui_.item_rect("page", kViewChoice, &combo)) << c.what << ", " << page.name;
        }
    }
}

TEST_F(NetplayViewSizes, ChoosingASizeStoresItInTheSettings)
{
    int want = 0;
    for (const NetplayPage &page : kViewPages) {
        // Over the three pages this asks for 1, 2 and 0. Each value differs from the one stored
        // just before, so a page that stores nothing cannot pass by luck.
        want = (want + 1) % 3;
        char entry_path[32];
        // An entry is addressed by its name and index, for example Half##1.
        std::snprintf(entry_path, sizeof entry_path, "%s##%d", kViewSizes[want], want);
        draw(page.draw, 2);
        ASSERT_TRUE(click("page", kViewChoice)) << page.name;
        // ImGui draws an open combo's list in a window of its own whose name begins with ##Combo_,
        // so the entry is looked up there and not on the page.
        ImGuiWindow *popup = imgui_headless::Context::window("##Combo_");
        ASSERT_TRUE(popup) << page.name;
        // The list's entries are navigable from its second frame on.
        ImRect entry;
        bool found = false;
        for (int attempt = 0; attempt < 3 && !found; ++attempt) found = ui_.item_rect(popup->Name, entry_path, &entry);
        ASSERT_TRUE(found) << page.name;
        ui_.mouse_move(entry.GetCenter().x, entry.GetCenter().y);
        ui_.frames(1);
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        ui_.frames(1);
        EXPECT_EQ(model_->settings.netplay_view, want) << page.name;
    }
}

TEST_F(NetplayPages, SignedInOnlineCardGoesStraightToTheBrowser)
{
    // State 2 is signed in. The card then skips the sign-in view, sets the online scope and shows
    // that it is connecting.
    fake_.sign_in_available = 1;
    fake_.sign_in_state = 2;
    fake_.account_name = "Wren";
    draw(draw_netplay_mode_page, 2);
    EXPECT_TRUE(shown("Signed in as", &theme_.text_muted));
    EXPECT_TRUE(shown("Wren", &theme_.good));
    ASSERT_TRUE(click("page", "online/##card"));
    EXPECT_EQ(model_->views.view, LM_VIEW_LOBBY_LIST);
    EXPECT_EQ(np().lobby_scope, kNpScopeOnline);
    EXPECT_STREQ(np().netplay_status, kConnecting);
}

TEST_F(NetplayPages, LanCardOpensTheBrowserInLanScope)
{
    // Starts as if a list had been asked for earlier. Opening the browser must reset this, so that
    // the new scope gets a list of its own and not the rows of the last one.
    np().np_list_requested = true;
    draw(draw_netplay_mode_page, 2);
    ASSERT_TRUE(click("page", "lan/##card"));
    EXPECT_EQ(model_->views.view, LM_VIEW_LOBBY_LIST);
    EXPECT_EQ(np().lobby_scope, kNpScopeLan);
    EXPECT_FALSE(np().np_list_requested);
}

TEST_F(NetplayPages, CardWidthFollowsTheAvailableWidth)
{
    // Above 900 the cards have a fixed width of 420. From 900 down they share the page, and the
    // numbers fit (width - 30) / 2: 900 gives 435 and 700 gives 335. The pair 901 and 900 marks
    // the switch, where a card becomes 15 wider on a narrower page. The gap is 24 in all cases.
    const struct {
        float width, card;
    } cases[] = {{1000.0f, 420.0f}, {901.0f, 420.0f}, {900.0f, 435.0f}, {700.0f, 335.0f}};
    for (const auto &c : cases) {
        draw(draw_netplay_mode_page, 2, c.width);
        ImRect lan, online;
        ASSERT_TRUE(ui_.item_rect("page", "lan/##card", &lan));
        ASSERT_TRUE(ui_.item_rect("page", "online/##card", &online));
        EXPECT_FLOAT_EQ(lan.GetWidth(), c.card) << c.width;
        EXPECT_FLOAT_EQ(online.Min.x - lan.Max.x, 24.0f) << c.width;
    }
}

// ---- the identity panel ----

void identity_panel(LauncherModel *model, const LauncherTheme *theme) { panel_identity_draw(model, theme); }

TEST_F(NetplayPages, IdentityPanelEditsTheConsoleNicknameWithTheGamesNote)
{
    model_->media.identity_note = "Shown to players of the console's own online games.";
    model_->settings.identity[0] = '\0';
    draw(identity_panel, 2);
    EXPECT_TRUE(shown("Player name"));
    EXPECT_TRUE(shown("Shown to players of the console's own online games.", &theme_.text_muted));
    // The text goes into the settings as it is typed; this panel has no Save step.
    type("page", "##identity_name", "Kit");
    EXPECT_STREQ(model_->settings.identity, "Kit");

    // Without a note no text item may be drawn at all, not even an empty one, which would still
    // take up a line.
    model_->media.identity_note = "";
    draw(identity_panel, 1);
    EXPECT_FALSE(shown(""));
}

// ---- the Player Name dialog ----

TEST_F(NetplayPages, GuestRenameRebuildsOnlyADefaultLobbyName)
{
    const struct {
        const char *lobby_before, *lobby_after;
    } cases[] = {{"", "Finch's Lobby"}, {"Wren's Lobby", "Finch's Lobby"}, {"Night Owls", "Night Owls"}};
    // The lobby name is rebuilt when it is empty or is exactly what the old name gives: Wren's
    // Lobby becomes Finch's Lobby. Night Owls was chosen by the player and stays. Each round
    // starts again from Wren so that the old default is recognised.
    for (const auto &c : cases) {
        np_set_player_name(model_.get(), "Wren");
        psx_copy_text(np().np_room_title, sizeof np().np_room_title, c.lobby_before);
        psx_copy_text(np().player_name_edit, sizeof np().player_name_edit, "Finch");
        np().player_name_modal_open = true;
        fake_.calls.clear();
        draw(nullptr, 2);
        ASSERT_TRUE(click("Player Name", "Save"));
        EXPECT_FALSE(np().player_name_modal_open);
        EXPECT_STREQ(np().np_name, "Finch");
        EXPECT_STREQ(model_->settings.netplay_name, "Finch");
        EXPECT_STREQ(np().np_room_title, c.lobby_after) << c.lobby_before;
        // The client must be told as well, or other players would go on seeing the old name.
        EXPECT_TRUE(fake_.called("set_player_name(Finch)"));
    }
}

TEST_F(NetplayPages, RefusedNameKeepsTheDialogOpenUntilTyped)
{
    // The fake refuses this one name. The dialog has to stay open with the reason, and the name in
    // use must still be Wren, not the refused one.
    fake_.rejected_names = {"Bad"};
    np_set_player_name(model_.get(), "Wren");
    psx_copy_text(np().player_name_edit, sizeof np().player_name_edit, "Bad");
    np().player_name_modal_open = true;
    draw(nullptr, 2);
    ASSERT_TRUE(click("Player Name", "Save"));
    EXPECT_TRUE(np().player_name_modal_open);
    EXPECT_STREQ(np().player_name_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(np().np_name, "Wren");
    draw(nullptr, 1);
    EXPECT_TRUE(shown("That name can't be used. Please pick another one.", &theme_.warn));
    // Any typing drops the message, as it speaks of a text that is no longer in the field.
    type("Player Name", "##player_name", "x");
    EXPECT_EQ(np().player_name_error[0], '\0');
}

TEST_F(NetplayPages, CancelWithoutAnyNameReturnsToTheDashboard)
{
    // Without a name the lobby pages cannot be used, so Cancel leaves them for the dashboard. It
    // also resets the prompted flag, so the question can come up again on the next visit.
    launcher_model_set_view(model_.get(), LM_VIEW_LOBBY_LIST);
    np_set_player_name(model_.get(), "");
    dialogs().player_name_prompted = true;
    np().player_name_modal_open = true;
    draw(nullptr, 2);
    ASSERT_TRUE(click("Player Name", "Cancel"));
    EXPECT_FALSE(np().player_name_modal_open);
    EXPECT_FALSE(dialogs().player_name_prompted);
    EXPECT_EQ(model_->views.view, LM_VIEW_DASHBOARD);

    // The other half: a player who already has a name stays in the browser, and the half-typed
    // text is replaced by the name in use.
    launcher_model_set_view(model_.get(), LM_VIEW_LOBBY_LIST);
    np_set_player_name(model_.get(), "Wren");
    psx_copy_text(np().player_name_edit, sizeof np().player_name_edit, "typed");
    np().player_name_modal_open = true;
    draw(nullptr, 2);
    ASSERT_TRUE(click("Player Name", "Cancel"));
    EXPECT_STREQ(np().player_name_edit, "Wren");
    EXPECT_EQ(model_->views.view, LM_VIEW_LOBBY_LIST);
}

// ---- host addresses ----

HostAddress address(const char *at, const char *label = "")
{
    HostAddress a{};
    psx_copy_text(a.address, sizeof a.address, at);
    psx_copy_text(a.label, sizeof a.label, label);
    return a;
}

TEST_F(NetplayPages, HostAddressesAreDedupedAndFollowThePreferredOne)
{
    // Four addresses go in and two come out: the repeated one keeps its first label and the empty
    // one is dropped. The preferred address is in the list, so it becomes the host address even
    // though it is not the first.
    fake_.addresses = {address("10.0.0.5", "Wired"), address("10.0.0.5", "Again"), address(""),
                       address("192.168.1.9", "Wi-Fi")};
    psx_copy_text(np().np_preferred_address, sizeof np().np_preferred_address, "192.168.1.9");
    np_refresh_host_ip(model_.get());
    ASSERT_EQ(np().np_address_count, 2);
    EXPECT_STREQ(np_address_of(model_.get(), 0), "10.0.0.5");
    EXPECT_STREQ(np_address_label(model_.get(), 0), "Wired");
    EXPECT_STREQ(np_address_of(model_.get(), 1), "192.168.1.9");
    EXPECT_STREQ(np().np_host_address, "192.168.1.9");

    // Now the preferred address belongs to no adapter. The first one in the list takes over, and
    // the preference itself is replaced by it.
    psx_copy_text(np().np_preferred_address, sizeof np().np_preferred_address, "172.16.0.1");
    np_refresh_host_ip(model_.get());
    EXPECT_STREQ(np().np_host_address, "10.0.0.5");
    EXPECT_STREQ(np().np_preferred_address, "10.0.0.5");
}

TEST_F(NetplayPages, AClientAddressWithALineEndCannotAddLinesToTheSettingsFile)
{
    // The address is cut at the line end. Written whole, its second part would stand in the file
    // as a line of its own and set a port nobody chose.
    fake_.addresses = {address("10.0.0.5\npreferred_port=1", "Wired")};
    np_refresh_host_ip(model_.get());
    EXPECT_STREQ(np().np_host_address, "10.0.0.5");
    psx_copy_text(np().np_port, sizeof np().np_port, "7777");
    np_save_network_settings(model_.get());
    // The file is compared as a whole, so an extra line would show; the port is the one from the
    // model.
    EXPECT_EQ(read_file(work_ / "saves/netplay/network settings"),
              "lobby_url=" + std::string(np().np_lobby_url) + "\npreferred_ip=10.0.0.5\npreferred_port=7777\n");
}

TEST_F(NetplayPages, HostAddressFallsBackToTheLocalOneThenUnavailable)
{
    // With an empty list the client's single local address is used, under a label of the
    // launcher's own.
    fake_.local_address = "10.1.1.1";
    np_refresh_host_ip(model_.get());
    ASSERT_EQ(np().np_address_count, 1);
    EXPECT_STREQ(np_address_label(model_.get(), 0), "Local network");
    EXPECT_STREQ(np().np_host_address, "10.1.1.1");

    // With neither a list nor a local address, the field shows a word in place of an address.
    // CreateLobbyNeedsAPortAndAnAddress checks that a lobby cannot be created on that word.
    fake_.local_address.clear();
    np().np_preferred_address[0] = '\0';
    np_refresh_host_ip(model_.get());
    EXPECT_EQ(np().np_address_count, 0);
    EXPECT_STREQ(np().np_host_address, "Unavailable");
}

// ---- the network settings file ----

TEST_F(NetplayPages, NetworkSettingsAreWrittenAsThreeLines)
{
    psx_copy_text(np().np_lobby_url, sizeof np().np_lobby_url, "");
    psx_copy_text(np().np_host_address, sizeof np().np_host_address, "10.0.0.5");
    // Without a preferred address the current host address is written in its place. An empty
    // server address still gets its line, so the file has the same three lines in all cases.
    np().np_preferred_address[0] = '\0';
    psx_copy_text(np().np_port, sizeof np().np_port, "7790");
    np_save_network_settings(model_.get());
    EXPECT_EQ(read_file(work_ / "saves/netplay/network settings"), "lobby_url=\npreferred_ip=10.0.0.5\npreferred_port=7790\n");

    psx_copy_text(np().np_lobby_url, sizeof np().np_lobby_url, "lobby.example.net:9000");
    psx_copy_text(np().np_preferred_address, sizeof np().np_preferred_address, "192.168.1.9");
    np_save_network_settings(model_.get());
    EXPECT_EQ(read_file(work_ / "saves/netplay/network settings"),
              "lobby_url=lobby.example.net:9000\npreferred_ip=192.168.1.9\npreferred_port=7790\n");
    // A null model must simply do nothing.
    np_save_network_settings(nullptr);
}

TEST_F(NetplayPages, NetworkSettingsReaderKeepsWhatALineDoesNotSet)
{
    psx_copy_text(np().np_lobby_url, sizeof np().np_lobby_url, "kept.example.net");
    // The empty lobby_url must not wipe the address in use, and the line without an equals sign
    // and the unknown key are passed over. Line ends of both kinds are accepted.
    const std::string text = "lobby_url=\r\nno equals here\r\npreferred_ip=10.0.0.7\r\npreferred_port=70000\r\n"
                             "unknown=1\n";
    np_apply_network_settings(model_.get(), text.data(), text.size());
    EXPECT_STREQ(np().np_lobby_url, "kept.example.net");
    EXPECT_STREQ(np().np_host_address, "10.0.0.7");
    EXPECT_STREQ(np().np_preferred_address, "10.0.0.7");
    // The port is stored as written, even beyond 65535. Its range is checked where it is used, as
    // in the Join Direct and Host Lobby dialogs.
    EXPECT_STREQ(np().np_port, "70000");
}

TEST_F(NetplayPages, BrowserReadsTheSettingsAndStartsTheClientOncePerRun)
{
    fs::create_directories(work_ / "saves/netplay");
    write_file(work_ / "saves/netplay/network settings", "lobby_url=lobby.example.net\npreferred_port=7801\n");
    np_set_player_name(model_.get(), "Wren");
    // Three frames are drawn, yet the server address and the two startup switches must be sent
    // once. The name is set beforehand so that the name dialog stays away.
    draw(draw_netplay, 3);
    EXPECT_EQ(fake_.count("set_server_url(lobby.example.net)"), 1);
    EXPECT_EQ(fake_.count("startup_switch_a(1)"), 1);
    EXPECT_EQ(fake_.count("startup_switch_b(1)"), 1);
    EXPECT_STREQ(np().np_port, "7801");
}

// ---- joining ----

TEST_F(NetplayPages, JoinDirectNeedsAPortInRange)
{
    disc_ok();
    const struct {
        const char *port;
        bool joins;
    } cases[] = {{"0", false}, {"65536", false}, {"77a7", false}, {"", false}, {"65535", true}};
    // A port is valid from 1 to 65535 and made of digits alone. The click's result is not checked,
    // because the button may be disabled when the port is wrong.
    for (const auto &c : cases) {
        fake_.calls.clear();
        psx_copy_text(np().np_direct_port, sizeof np().np_direct_port, c.port);
        np().direct_join_open = true;
        draw(nullptr, 2);
        click("Join Direct", "Join Direct");
        const std::string expected = std::string("join_lobby(lan:127.0.0.1:") + c.port + ",,0.0.0.0:47778)";
        // The whole record is compared: a good port gives exactly one call, a bad one none of any
        // kind. The last part of the call is the guest address from the wrapped port search.
        EXPECT_EQ(fake_.calls, c.joins ? std::vector<std::string>{expected} : std::vector<std::string>{}) << c.port;
        // The dialog is closed and drawn closed, so the next port starts from a newly opened one.
        np().direct_join_open = false;
        draw(nullptr, 2);
    }
    EXPECT_TRUE(np().np_lan_room);
    EXPECT_STREQ(np().np_lan_address, "127.0.0.1:65535");
}

TEST_F(NetplayPages, JoiningALanRowGivesTheRoomEndpoint)
{
    LobbyListRow row{};
    psx_copy_text(row.id, sizeof row.id, "lan:10.0.0.2:7777");
    row.player_limit = 1;
    fake_.lobbies = {row};
    np().np_selected_lobby = 0;
    np_join_selected(model_.get());
    // The part of the id after lan: is the host's address and port; it is kept as the room's
    // address, while the client is given the id as it stands.
    EXPECT_TRUE(fake_.called("join_lobby(lan:10.0.0.2:7777,,0.0.0.0:47778)"));
    EXPECT_TRUE(np().np_lan_room);
    EXPECT_STREQ(np().np_lan_address, "10.0.0.2:7777");
    // The row itself gives a limit of 1; the size expected here is the one the model works out for
    // the room.
    EXPECT_EQ(np().np_room_max_players, launcher_model_netplay_room_max_players(model_.get(), true));

    // The answer -3 has a text of its own, which points to the server list; another failure, here
    // -1, gives the general one.
    fake_.join_answer = -3;
    np_join_selected(model_.get());
    EXPECT_STREQ(np().netplay_status,
                 "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    fake_.join_answer = -1;
    np_join_selected(model_.get());
    EXPECT_STREQ(np().netplay_status, "Could not join lobby.");
    // No selection and a row that is gone are told apart. The list has one row, so index 4 stands
    // for a selection that outlived a shorter list.
    np().np_selected_lobby = -1;
    np_join_selected(model_.get());
    EXPECT_STREQ(np().netplay_status, "Select a lobby from the server list.");
    np().np_selected_lobby = 4;
    np_join_selected(model_.get());
    EXPECT_STREQ(np().netplay_status, "Selected lobby is no longer available.");
}

// ---- the players online ----

OnlinePlayerRow player(const char *name, const char *account, bool self)
{
    OnlinePlayerRow row{};
    psx_copy_text(row.name, sizeof row.name, name);
    psx_copy_text(row.account_id, sizeof row.account_id, account);
    row.is_self = self ? 1 : 0;
    return row;
}

TEST_F(NetplayPages, PlayersOnlinePanelNeedsTheWidthAndHidesBlockedAccounts)
{
    // The folder has no moderation file, so the list starts empty. It is shared by the whole
    // process and needs this call before entries are added.
    talvik_moderation_load(work_.c_str());
    talvik_moderation_set("acct-b", "Blocked", 2);
    // The player's own account is put on the list too. Their row must still be shown, marked as
    // theirs: the filter is for others.
    talvik_moderation_set("acct-me", "Me", 2);
    ASSERT_TRUE(talvik_moderation_is_blocked("acct-b"));
    fake_.online = {player("Me", "acct-me", true), player("Other", "acct-o", false), player("Troll", "acct-b", false)};
    np_set_player_name(model_.get(), "Me");
    np().lobby_scope = kNpScopeOnline;
    fake_.connected = 1;

    // The panel beside the lobbies needs a page of at least 880; one unit less leaves it out,
    // while the list of lobbies gets the room.
    draw(draw_netplay, 2, 879.0f);
    EXPECT_FALSE(shown("PLAYERS ONLINE"));
    draw(draw_netplay, 2, 880.0f);
    EXPECT_TRUE(shown("PLAYERS ONLINE"));
    EXPECT_TRUE(shown("Me", &theme_.link));
    EXPECT_TRUE(shown("(you)"));
    EXPECT_TRUE(shown("Other"));
    EXPECT_FALSE(shown("Troll"));
    // Both entries are taken out again, since the list would otherwise carry over into the tests
    // that follow.
    talvik_moderation_set("acct-b", "", 0);
    talvik_moderation_set("acct-me", "", 0);
}

TEST_F(NetplayPages, BrowserRowsCarryFlagsAndTheServerChatShowsWhileConnected)
{
    LobbyListRow row{};
    psx_copy_text(row.name, sizeof row.name, "Friday race");
    // A country code is two letters and is shown in capitals, so se gives [SE]. The player's 4x is
    // no such code and must not produce a mark.
    psx_copy_text(row.country, sizeof row.country, "se");
    fake_.lobbies = {row};
    OnlinePlayerRow other = player("Other", "acct-o", false);
    psx_copy_text(other.country, sizeof other.country, "4x");
    fake_.online = {other};
    np_set_player_name(model_.get(), "Me");
    np().lobby_scope = kNpScopeOnline;
    const std::string empty_chat =
        "Everyone online for this game sees this \xe2\x80\x94 no history, only what is said while you are here.";
    // The same page is drawn in three states: not connected, connected, and connected but in LAN
    // scope. The server chat belongs to the second alone.
    draw(draw_netplay, 2, 1000.0f);
    EXPECT_FALSE(shown(empty_chat)) << "not connected: no server chat";
    fake_.connected = 1;
    draw(draw_netplay, 2, 1000.0f);
    EXPECT_TRUE(shown("[SE]", &theme_.text_muted));
    EXPECT_TRUE(shown("Friday race"));
    EXPECT_FALSE(shown("[4X]")) << "a digit is no country";
    EXPECT_TRUE(shown("SERVER CHAT", &theme_.link));
    EXPECT_TRUE(shown(empty_chat, &theme_.text_muted));
    np().lobby_scope = kNpScopeLan;
    draw(draw_netplay, 2, 1000.0f);
    EXPECT_FALSE(shown("SERVER CHAT")) << "LAN mode has no server chat";
}

TEST_F(NetplayPages, BrowserTakesASettledLaunchAndRefusesItWithoutAGame)
{
    // The client reports a match ready to start while no disc is chosen. The browser still
    // consumes the launch, says why it cannot start and does not ask the launcher to exit.
    fake_.launch_ready = 1;
    fake_.record.launch = 1;
    np_set_player_name(model_.get(), "Me");
    draw(draw_netplay);
    EXPECT_TRUE(fake_.called("launch_consumed"));
    EXPECT_STREQ(np().netplay_status, "Cannot start: select your Disc first.");
    EXPECT_EQ(model_->views.exit_request, 0);
}

// ---- Host Lobby ----

void open_host(LauncherModel *model, const char *address, const char *port)
{
    psx_copy_text(model->np.np_host_address, sizeof model->np.np_host_address, address);
    psx_copy_text(model->np.np_port, sizeof model->np.np_port, port);
    model->np.host_modal_open = true;
}

TEST_F(NetplayPages, CreateLobbyNeedsAPortAndAnAddress)
{
    disc_ok();
    const struct {
        // Four bad ports, then the two words that the address field shows while there is no
        // address. The dialog must not hand either to the client as if it were a place to connect
        // to.
        const char *address, *port;
    } refused[] = {{"10.0.0.5", "0"},           {"10.0.0.5", "65536"},  {"10.0.0.5", "80a"},
                   {"10.0.0.5", ""},            {"Detecting...", "7777"}, {"Unavailable", "7777"}};
    np().host_on_lan = true;
    for (const auto &c : refused) {
        fake_.calls.clear();
        open_host(model_.get(), c.address, c.port);
        draw(nullptr, 2);
        click("Host Lobby", "Create Lobby");
        for (const std::string &call : fake_.calls) EXPECT_EQ(call.find("create_lobby"), std::string::npos) << c.port;
        np().host_modal_open = false;
        draw(nullptr, 2);
    }
}

TEST_F(NetplayPages, OnlineRoomMovesToTheNextFreePort)
{
    disc_ok();
    // The first port of the pair is taken by the socket below, and the second is the one the
    // launcher should find. The socket lives until the test ends, so the port stays busy while the
    // lobby is created.
    const int port = free_port_pair();
    ASSERT_GT(port, 0);
    HeldPort held(port);
    ASSERT_GE(held.fd, 0);
    const std::string typed = std::to_string(port), moved = std::to_string(port + 1);
    np().np_room_title[0] = '\0';
    open_host(model_.get(), "10.0.0.5", typed.c_str());
    draw(nullptr, 2);
    ASSERT_TRUE(click("Host Lobby", "Create Lobby"));
    // The empty title is replaced by Netplay Lobby, and the room is announced with the next port.
    // The new port also replaces the typed one in the field and goes into the settings file, so
    // the three agree.
    EXPECT_TRUE(fake_.called("create_lobby(Netplay Lobby,10.0.0.5:" + moved + ",,0,2)"));
    EXPECT_STREQ(np().np_port, moved.c_str());
    EXPECT_FALSE(np().host_modal_open);
    EXPECT_NE(read_file(work_ / "saves/netplay/network settings").find("preferred_port=" + moved), std::string::npos);
}

TEST_F(NetplayPages, LanRoomOnABusyPortSaysSo)
{
    disc_ok();
    const int port = free_port_pair();
    ASSERT_GT(port, 0);
    HeldPort held(port);
    ASSERT_GE(held.fd, 0);
    const std::string typed = std::to_string(port);
    // The same busy port as in the online case, but a LAN room is not moved to another port: the
    // dialog stays open with the reason and no lobby is created.
    np().host_on_lan = true;
    open_host(model_.get(), "10.0.0.5", typed.c_str());
    draw(nullptr, 2);
    ASSERT_TRUE(click("Host Lobby", "Create Lobby"));
    EXPECT_TRUE(np().host_modal_open);
    draw(nullptr, 1);
    EXPECT_TRUE(shown("Port " + typed + " is already in use. Choose a different port for this LAN lobby.", &theme_.warn));
    for (const std::string &call : fake_.calls) EXPECT_EQ(call.find("create_lobby"), std::string::npos);
}

TEST_F(NetplayPages, TwoPlayerGameShowsAFixedMaxPlayers)
{
    open_host(model_.get(), "10.0.0.5", "47123");
    draw(nullptr, 2);
    EXPECT_TRUE(shown("(this game is 2-player)", &theme_.text_muted));
    // The size comes from the game. The combo is drawn disabled, and the click on it must not open
    // a list.
    EXPECT_EQ(np().np_room_size, 2);
    ASSERT_TRUE(click("Host Lobby", "##host_max_players"));
    EXPECT_EQ(imgui_headless::Context::window("##Combo_"), nullptr) << "the disabled combo does not open";
}

// ---- Automatch ----

TEST_F(NetplayPages, AutomatchWithoutQueuesSaysSo)
{
    np().automatch_pick_open = true;
    draw(nullptr, 2);
    EXPECT_TRUE(shown("This server has no automatch queues.", &theme_.warn));
}

TEST_F(NetplayPages, MatchOfferCountsDownAndTurnsWarnAtFive)
{
    fake_.automatch_state = 2;
    psx_copy_text(fake_.offer.opponent, sizeof fake_.offer.opponent, "Finch");
    // A latency below zero means not measured and is shown in words, not as a number.
    fake_.offer.latency_ms = -1;
    fake_.offer.decline_seconds = 6;
    draw(nullptr, 2);
    EXPECT_TRUE(shown("Auto-declines in 6s", &theme_.text));
    EXPECT_TRUE(shown("Estimated latency: unknown", &theme_.text_muted));
    // Six seconds are shown in the normal colour and five in the warning one; this is the step
    // where it changes.
    fake_.offer.decline_seconds = 5;
    draw(nullptr, 1);
    EXPECT_TRUE(shown("Auto-declines in 5s", &theme_.warn));
    ASSERT_TRUE(click("Match found", "Accept"));
    EXPECT_TRUE(fake_.called("automatch_answer(1)"));

    // The client has taken back the offer. The dialog has to close by itself, as there is nothing
    // left to answer.
    fake_.automatch_state = 0;
    draw(nullptr, 2);
    EXPECT_FALSE(dialogs().match_found_open);
    EXPECT_EQ(imgui_headless::Context::window("Match found"), nullptr);
}

// ---- errors ----

struct KeyCase {
    const char *key, *status;
};
// The keys are matched with their case: Need_Players is unknown although need_players is in the
// table, and unknown keys are shown after Lobby error. The last row has no server message, so the
// text comes from the key's own default.
const KeyCase kStatusKeys[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xe2\x80\x94 have guests rejoin, then retry Play."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy talvik-net-server main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    {"Need_Players", "Lobby error: Need_Players"},
    {"cooldown", "Matchmaking: Cooldown For Declining"},
};

TEST_F(NetplayPages, EachErrorKeyGivesItsStatusAndIsCleared)
{
    for (const KeyCase &c : kStatusKeys) {
        // Status and call record are reset in each round, so a text left from the key before
        // cannot pass. An error must be cleared exactly once, or it would come back in the next
        // frame.
        fake_.last_error = c.key;
        fake_.calls.clear();
        np().netplay_status[0] = '\0';
        np_ingest_last_error(model_.get(), &fake_.table);
        EXPECT_STREQ(np().netplay_status, c.status) << c.key;
        EXPECT_EQ(fake_.count("clear_error"), 1) << c.key;
    }
    // With no error waiting, the client is not asked to clear anything.
    fake_.last_error = "";
    fake_.calls.clear();
    np_ingest_last_error(model_.get(), &fake_.table);
    EXPECT_FALSE(fake_.called("clear_error"));
}

TEST_F(NetplayPages, RelayAndCooldownKeysUseTheirSources)
{
    for (const char *key : {"ice_not_connected", "host_relay_unproven", "host_relay_spectators"}) {
        fake_.last_error = key;
        fake_.calls.clear();
        np_ingest_last_error(model_.get(), &fake_.table);
        ASSERT_NE(launcher_model_relay_error_text(key, false), nullptr) << key;
        const std::string text = launcher_model_relay_error_text(key, false);
        // The status line holds 159 characters and these texts may be longer. The comparison cuts
        // the source text in the same way.
        EXPECT_EQ(np().netplay_status, text.substr(0, 159)) << key << ": the text, cut to the status line";
        EXPECT_EQ(fake_.count("clear_error"), 1) << key;
    }

    // When the server sends a message of its own, it takes the place of the default cooldown text.
    fake_.last_error = "cooldown";
    fake_.server_message = "2 minutes left";
    np_ingest_last_error(model_.get(), &fake_.table);
    EXPECT_STREQ(np().netplay_status, "Matchmaking: 2 minutes left");

    fake_.last_error = "relay_unavailable";
    fake_.relay_connected = 1;
    np_ingest_last_error(model_.get(), &fake_.table);
    EXPECT_STREQ(np().netplay_status, launcher_model_relay_error_text("relay_unavailable", true));
    fake_.last_error = "relay_unavailable";
    // The fake would still answer that the relay is connected, but the slot is gone. A missing
    // slot counts as not connected, so the other text appears. The error is set again first
    // because the call before cleared it.
    fake_.drop_slot(123); // relay_connected
    np_ingest_last_error(model_.get(), &fake_.table);
    EXPECT_STREQ(np().netplay_status, launcher_model_relay_error_text("relay_unavailable", false));
    EXPECT_NE(std::string(np().netplay_status).find("forwarding"), std::string::npos);
}

TEST_F(NetplayPages, RefusedNamesReopenTheirDialogs)
{
    np_set_player_name(model_.get(), "Wren");
    fake_.last_error = "name_rejected";
    // A name refused by the server is removed from the session and from the settings, so it is not
    // sent again at the next start. The dialog opens with the reason; a refused lobby name does
    // the same with the Host Lobby dialog.
    np_ingest_last_error(model_.get(), &fake_.table);
    EXPECT_EQ(np().np_name[0], '\0');
    EXPECT_EQ(model_->settings.netplay_name[0], '\0');
    EXPECT_TRUE(np().player_name_modal_open);
    EXPECT_TRUE(dialogs().player_name_prompted);
    EXPECT_STREQ(np().player_name_error, "That name can't be used. Please pick another one.");

    fake_.last_error = "lobby_name_rejected";
    np_ingest_last_error(model_.get(), &fake_.table);
    EXPECT_TRUE(np().host_modal_open);
    EXPECT_STREQ(dialogs().host_lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
}

TEST_F(NetplayPages, StatusFromALongKeyIsCutToTheLine)
{
    const std::string key(300, 'k');
    fake_.last_error = key;
    np_ingest_last_error(model_.get(), &fake_.table);
    // The prefix takes 13 characters, so 146 of the 300 are left from the key: 13 + 146 = 159.
    EXPECT_EQ(std::strlen(np().netplay_status), 159u);
    EXPECT_EQ(std::string(np().netplay_status).rfind("Lobby error: kkk", 0), 0u);
}

// ---- Report Message ----

TEST_F(NetplayPages, StaleReportReasonShowsAndSendsTheFirstOne)
{
    dialogs().report_open = true;
    // The reason 9 lies beyond the list. Drawing the dialog puts it back to 0, so what the player
    // sees and what is sent are the same reason.
    dialogs().report_reason = 9;
    psx_copy_text(dialogs().report_message_id, sizeof dialogs().report_message_id, "m-42");
    psx_copy_text(dialogs().report_name, sizeof dialogs().report_name, "Finch");
    psx_copy_text(dialogs().report_note, sizeof dialogs().report_note, "rude");
    draw(nullptr, 2);
    EXPECT_EQ(dialogs().report_reason, 0) << "the combo shows Harassment";
    ASSERT_TRUE(click("Report Message", "Send Report"));
    EXPECT_TRUE(fake_.called("report_message(m-42,1,harassment,rude)"));
    EXPECT_FALSE(dialogs().report_open);
    EXPECT_STREQ(np().netplay_status, "Report sent to the moderation queue.");
}

TEST_F(NetplayPages, FailedReportKeepsTheDialogWithItsError)
{
    // In this fake an answer other than 0 is a failure. The dialog stays open, so the player's
    // text is not lost and they can try again.
    fake_.report_answer = 1;
    dialogs().report_open = true;
    psx_copy_text(dialogs().report_message_id, sizeof dialogs().report_message_id, "m-42");
    draw(nullptr, 2);
    ASSERT_TRUE(click("Report Message", "Send Report"));
    EXPECT_TRUE(dialogs().report_open);
    draw(nullptr, 1);
    EXPECT_TRUE(shown("Could not send the report. Are you still connected?", &theme_.warn));
}

// ---- the room ----

LobbyMember room_member(int slot, const char *name, bool local, bool host)
{
    // Starts from an all-zero member and fills in a ready player with a latency of 42 ms; the
    // tests then change just the fields they are about.
    LobbyMember m{};
    m.slot = slot;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    m.is_local = local;
    m.is_room_host = host;
    m.ready = 1;
    m.latency_ms = 42;
    return m;
}

const char *const kBiosNote = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";

TEST_F(NetplayPages, OutOfTheRoomThePageOnlySaysLeaving)
{
    // The client has left the room but the view has not changed yet. The page then draws one line
    // and none of the room, whose data would be out of date.
    fake_.in_room = 0;
    draw(draw_lobby);
    EXPECT_TRUE(shown("Leaving lobby\xe2\x80\xa6", &theme_.text_muted));
    EXPECT_FALSE(shown("PLAYERS"));
    fake_.in_room = 1;
    draw(draw_lobby);
    EXPECT_TRUE(shown("PLAYERS", &theme_.link));
    EXPECT_TRUE(fake_.called("poll"));
}

TEST_F(NetplayPages, RoomRowsShowSeatsLatencyAndOpenSlots)
{
    fake_.in_room = 1;
    fake_.seat_limit = 3;
    // Seats 0 and 2 are taken and seat 1 is free, so the rows must follow the seat numbers and not
    // the order of the members; the gap is drawn as an open slot.
    fake_.members = {room_member(0, "Ada", true, true), room_member(2, "Cy", false, false)};
    draw(draw_lobby);
    EXPECT_TRUE(shown("  2 / 3 seated", &theme_.text_muted));
    EXPECT_TRUE(shown("Ada"));
    EXPECT_TRUE(shown("Cy"));
    EXPECT_TRUE(shown("Open slot", &theme_.text_muted));
    EXPECT_TRUE(shown("42 ms"));
    EXPECT_TRUE(shown("Host", &theme_.good));
    EXPECT_TRUE(shown("Connected", &theme_.good));
    EXPECT_TRUE(shown("Waiting", &theme_.text_muted));
}

TEST_F(NetplayPages, RoomChatNeedsAllThreeSlots)
{
    fake_.in_room = 1;
    draw(draw_lobby);
    EXPECT_TRUE(shown("Say hello \xe2\x80\x94 everyone in the room sees this.", &theme_.text_muted));
    // The room chat is built on three slots of the client. Each is dropped in turn, and one
    // missing is enough for the notice to replace the whole chat.
    for (int position : {80, 81, 82}) {
        FakeLobbyClient partial;
        partial.in_room = 1;
        partial.drop_slot(position);
        game_.netplay = &partial.table;
        use_game(game_);
        draw(draw_lobby);
        EXPECT_TRUE(shown("This build does not have lobby chat.", &theme_.text_muted)) << position;
    }
    // The partial clients ended with their rounds, so the game is pointed back at the fixture's
    // fake and the model is rebuilt on it.
    game_.netplay = &fake_.table;
    use_game(game_);
}

// The page is a bare function and cannot capture anything, so the account for the menu is passed
// through this global.
const char *g_menu_account = "";
void name_with_menu(LauncherModel *model, const LauncherTheme *theme)
{
    // The menu attaches to the item drawn just before it, so the button has to come first.
    ImGui::Button("Bo##name");
    np_player_menu(model, theme, g_menu_account, "Bo", nullptr);
}

TEST_F(NetplayPages, PlayerMenuOnlyOnlineAndSignedOutPlayersGetTheExplanation)
{
    // Like click(), but with the right button, and with the position and the press spread over
    // frames. The label's item is looked up anew at each use.
    const auto right_click = [this] {
        ImRect r;
        ASSERT_TRUE(ui_.item_rect("page", "Bo##name", &r));
        ui_.mouse_move(r.GetCenter().x, r.GetCenter().y);
        ui_.frames(1);
        ui_.mouse_button(1, true);
        ui_.frames(1);
        ui_.mouse_button(1, false);
        ui_.frames(1);
    };
    g_menu_account = "";
    np().lobby_scope = kNpScopeLan;
    draw(name_with_menu);
    right_click();
    draw(name_with_menu);
    EXPECT_FALSE(shown("Signed-out players cannot be ignored:")) << "LAN: no menu";
    // The same right click now opens the menu. An empty account means a signed-out player, who
    // cannot be remembered, so the menu explains this in place of the ignore entry.
    np().lobby_scope = kNpScopeOnline;
    right_click();
    draw(name_with_menu);
    EXPECT_TRUE(shown("Signed-out players cannot be ignored:", &theme_.text_muted));
    EXPECT_TRUE(shown("there is no account to remember.", &theme_.text_muted));
}

TEST_F(NetplayPages, RoomChatShowsLinesHidesIgnoredOnesAndFollowsTheNewest)
{
    talvik_moderation_load(work_.c_str());
    fake_.in_room = 1;
    ChatLine mine{}, theirs{}, hidden{};
    std::snprintf(mine.name, sizeof mine.name, "%s", "Ada");
    std::snprintf(mine.text, sizeof mine.text, "%s", "ready?");
    mine.own = 1;
    mine.serial = 4;
    std::snprintf(theirs.name, sizeof theirs.name, "%s", "Bo");
    std::snprintf(theirs.text, sizeof theirs.text, "%s", "yes");
    theirs.serial = 5;
    std::snprintf(hidden.name, sizeof hidden.name, "%s", "Cy");
    std::snprintf(hidden.account_id, sizeof hidden.account_id, "%s", "acc-cy");
    std::snprintf(hidden.text, sizeof hidden.text, "%s", "spam");
    hidden.serial = 6;
    // Only the third line's account is on the list. The line is matched by its account id, not by
    // the name shown beside it.
    talvik_moderation_set("acc-cy", "Cy", TALVIK_MODERATION_IGNORED);
    fake_.chat = {mine, theirs, hidden};
    draw(draw_lobby);
    EXPECT_TRUE(shown("Ada", &theme_.good));
    EXPECT_TRUE(shown("Bo", &theme_.accent));
    EXPECT_TRUE(shown("yes"));
    EXPECT_FALSE(shown("spam"));
    // The hidden line has the highest serial, 6, and still counts as seen. Otherwise the chat
    // would wait for a line that is not going to be drawn.
    EXPECT_EQ(dialogs().lobby_chat_seen, 6);
    talvik_moderation_load(nullptr);
}

TEST_F(NetplayPages, LinkedRoomWithConsoleBEmptySaysSo)
{
    fake_.in_room = 1;
    fake_.seat_limit = 4;
    // This kind is a linked room for two consoles, with four seats. Seats 0 and 1 are filled, so
    // console B has nobody; a player in seat 3 is enough to remove the notice.
    fake_.kind = 1;
    fake_.members = {room_member(0, "Ada", true, true), room_member(1, "Bo", false, false)};
    const std::string empty = "Console B is empty \xe2\x80\x94 the match will start as a standard 2-player race.";
    draw(draw_lobby);
    EXPECT_TRUE(shown("PSX-Link lobby", &theme_.accent));
    EXPECT_TRUE(shown(empty, &theme_.text_muted));
    fake_.members.push_back(room_member(3, "Di", false, false));
    draw(draw_lobby);
    EXPECT_FALSE(shown(empty)) << "seat 3 is taken";
}

TEST_F(NetplayPages, BiosLineNeedsASeatOtherThanALoneGuestInSeatOne)
{
    fake_.in_room = 1;
    fake_.seat_limit = 2;
    const std::string retail =
        std::string("All users agree on proprietary BIOS SCPH1001.bin for this session.") + kBiosNote;
    const std::string lacks =
        std::string("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.") + kBiosNote;
    const std::string openbios = std::string("Host has selected OpenBIOS for this session.") + kBiosNote;
    draw(draw_lobby);
    EXPECT_FALSE(shown(retail) || shown(lacks) || shown(openbios)) << "no seat present";

    // A member in seat 0 who is not the host. On their own they give no basis for a shared BIOS,
    // so none of the three lines may appear.
    LobbyMember guest = room_member(0, "Bo", true, false);
    guest.bios_known = guest.has_retail_bios = 1;
    fake_.members = {guest};
    draw(draw_lobby);
    EXPECT_FALSE(shown(retail) || shown(lacks) || shown(openbios)) << "only seat 0, a guest";

    LobbyMember host = room_member(0, "Ada", true, true);
    host.bios_known = host.has_retail_bios = 1;
    guest.slot = 1;
    fake_.members = {host, guest};
    draw(draw_lobby);
    EXPECT_TRUE(shown(retail, &theme_.good));
    // One player without the retail BIOS is enough to change it for the whole session.
    fake_.members[1].has_retail_bios = 0;
    draw(draw_lobby);
    EXPECT_TRUE(shown(lacks, &theme_.warn));
    // The guest still lacks the retail BIOS here, so both reasons apply. The host's own choice of
    // OpenBIOS comes first and is no warning.
    fake_.members[0].uses_openbios = 1;
    draw(draw_lobby);
    EXPECT_TRUE(shown(openbios, &theme_.good));
}

TEST_F(NetplayPages, BroughtP2CardIsAnnouncedUnlessTheHostRefusesGuestCards)
{
    fake_.in_room = 1;
    LobbyMember p2 = room_member(1, "Bo", false, false);
    // All three flags are needed for the announcement: the player can share a card, has it enabled
    // and brings one.
    p2.memcard_capable = p2.memcard_enabled = p2.brings_memcard = 1;
    fake_.members = {room_member(0, "Ada", true, true), p2};
    const std::string line = "P2 (Bo) brings their memory card \xe2\x80\x94 it is slot 2 for everyone this match.";
    draw(draw_lobby);
    EXPECT_TRUE(shown(line, &theme_.text_muted));
    // The player still brings the card, but the host's refusal takes precedence.
    fake_.guest_cards = 0;
    draw(draw_lobby);
    EXPECT_FALSE(shown(line));
}

TEST_F(NetplayPages, AGuestWhoCanLaunchWaitsForTheHost)
{
    fake_.in_room = 1;
    disc_ok();
    // Disc, size text and BIOS together make the game ready to start, so the line about waiting
    // comes from being a guest and not from something missing on this side.
    std::snprintf(model_->rom.rom_size_text, sizeof model_->rom.rom_size_text, "%s", "640 MB");
    model_->bios.bios_usable = true;
    fake_.members = {room_member(0, "Ada", false, true), room_member(1, "Bo", true, false)};
    draw([](LauncherModel *m, const LauncherTheme *t) { draw_lobby_footer(m, t, 0.0f, 600.0f, 1000.0f); });
    EXPECT_TRUE(shown("Waiting for the host to start\xe2\x80\xa6", &theme_.text_muted));
}

TEST_F(NetplayPages, HostsPlayNeedsTwoSeatedAndAGameThenStartsTheMatch)
{
    fake_.in_room = 1;
    fake_.is_host = 1;
    disc_ok();
    std::snprintf(model_->rom.rom_size_text, sizeof model_->rom.rom_size_text, "%s", "640 MB");
    model_->bios.bios_usable = true;
    // Makes sure the game itself could start. The refusals below can then come only from the state
    // of the room.
    ASSERT_TRUE(launcher_model_can_launch(model_.get()));
    g_th = &theme_; // PLAY is the theme's call to action
    auto footer = [](LauncherModel *m, const LauncherTheme *t) { draw_lobby_footer(m, t, 0.0f, 600.0f, 1000.0f); };
    fake_.members = {room_member(0, "Ada", true, true)};
    draw(footer, 2);
    click("page", "##lobby_play");
    EXPECT_FALSE(fake_.called("start_match")) << "one seated player";
    LobbyMember idle = room_member(1, "Bo", false, false);
    // There are two players now, but the guest is not ready, which must hold the start back as
    // well. Once ready is set below, the same button goes through.
    idle.ready = 0;
    fake_.members.push_back(idle);
    draw(footer, 2);
    click("page", "##lobby_play");
    EXPECT_FALSE(fake_.called("start_match")) << "a guest is not ready";
    fake_.members[1].ready = 1;
    draw(footer, 2);
    ASSERT_TRUE(click("page", "##lobby_play"));
    EXPECT_TRUE(fake_.called("start_match"));
    EXPECT_STREQ(np().netplay_status, "Starting match\xe2\x80\xa6");
}

TEST_F(NetplayPages, FooterOpensRoomInfoForAGuest)
{
    fake_.in_room = 1;
    auto footer = [](LauncherModel *m, const LauncherTheme *t) { draw_lobby_footer(m, t, 0.0f, 600.0f, 1000.0f); };
    draw(footer, 2);
    // Set as if the dialog had already taken over the room's values once. Opening it has to reset
    // the flag, so that it reads them again and does not show old ones.
    g_lobby_settings_synced = true;
    ASSERT_TRUE(click("page", "Room Info"));
    EXPECT_TRUE(np().lobby_settings_open);
    EXPECT_FALSE(g_lobby_settings_synced);
}

TEST_F(NetplayPages, LeaveLobbyGoesBackToTheBrowser)
{
    fake_.in_room = 1;
    // The room's state is filled in first, so the test can see it being reset: a later room must
    // not inherit the LAN mark or the size of this one.
    np().np_lan_room = true;
    np().np_room_max_players = 4;
    launcher_model_set_view(model_.get(), 7);
    auto footer = [](LauncherModel *m, const LauncherTheme *t) { draw_lobby_footer(m, t, 0.0f, 600.0f, 1000.0f); };
    draw(footer);
    ASSERT_TRUE(click("page", "Leave Lobby"));
    EXPECT_TRUE(fake_.called("leave_lobby"));
    EXPECT_FALSE(np().np_lan_room);
    EXPECT_EQ(np().np_room_max_players, 0);
    EXPECT_EQ(model_->views.view, 3);
    EXPECT_FALSE(np().np_list_requested);
}

TEST_F(NetplayPages, GuestsLobbySettingsAreReadOnlyAndFollowTheHost)
{
    fake_.in_room = 1;
    fake_.is_host = 0;
    np().lobby_settings_open = true;
    // The first value comes with opening the dialog and the second arrives while it is open; a
    // guest's field must change along with it.
    fake_.delay_answer = 6;
    draw(draw_lobby, 2);
    EXPECT_TRUE(shown(" (set by the host)", &theme_.text_muted));
    EXPECT_EQ(np().np_input_delay, 6);
    fake_.delay_answer = 9;
    draw(draw_lobby);
    EXPECT_EQ(np().np_input_delay, 9) << "a guest follows the room every frame";
    // The box is drawn but disabled for a guest, so the click leaves the setting off.
    ASSERT_TRUE(click("Lobby Settings", "##manual_input_delay"));
    EXPECT_FALSE(np().np_manual_delay);
}

TEST_F(NetplayPages, HostsPredictionIsLockedWithoutRollback)
{
    fake_.in_room = 1;
    fake_.is_host = 1;
    // Without rollback there is no prediction to set, so that box is locked even for the host. The
    // delay box is tried next to show that the dialog as a whole can be edited.
    fake_.rollback_answer = 0;
    np().lobby_settings_open = true;
    g_lobby_settings_synced = false; // as the footer's Settings button opens it
    draw(draw_lobby, 2);
    EXPECT_FALSE(shown(" (set by the host)"));
    ASSERT_TRUE(click("Lobby Settings", "##manual_input_prediction"));
    EXPECT_FALSE(np().np_manual_prediction);
    ASSERT_TRUE(click("Lobby Settings", "##manual_input_delay"));
    EXPECT_TRUE(np().np_manual_delay) << "the host edits the delay";
}

TEST_F(NetplayPages, LanRoomShowsItsAddressAndAsksForThePublicOneOnce)
{
    fake_.in_room = 1;
    np().np_lan_room = true;
    std::snprintf(np().np_lan_address, sizeof np().np_lan_address, "%s", "192.168.0.9");
    np().lobby_settings_open = true;
    draw(draw_lobby, 3);
    // Three frames with the dialog open, but one request. The answer is empty here, so an empty
    // address must not be taken as a reason to ask again.
    EXPECT_EQ(fake_.count("public_address"), 1);
    EXPECT_STREQ(np().np_public_address, "");
    EXPECT_TRUE(shown("LAN IP Address", &theme_.text_muted));
}

} // namespace
