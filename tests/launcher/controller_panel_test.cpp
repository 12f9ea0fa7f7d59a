// The controller panel, its player tabs and the input-source choices, drawn headless against a PS1
// model whose bindings live in a temporary folder (remembered pads come from the real input.ini)
// and fake connected pads. The translation seam is wrapped so that a test can make the tab label
// long; the pad queries are wrapped for the capture tests of the same binary.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "fake_lobby_client.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_controller_panel.h"
#include "launcher/launcher_netplay_lobby.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_source_card.h"
#include "launcher/launcher_widgets.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

// Borrowed, not owned: the wrapping test points it at a string local to that test, so the fixture
// clears it again in both SetUp and TearDown, before a later test could read it.
const char *g_player_word = nullptr; // what "Player" translates to; null: itself
// Grows across tests because the fixture does not empty it. A test that looks for a text must
// clear it right before the frame it wants to inspect, or it may find a text from an earlier
// frame.
std::vector<std::string> g_texts;     // every text asked of the seam

} // namespace

// These names follow the linker's wrap option: calls to launcher_i18n_text land in the __wrap_
// function, and __real_ reaches the real translation. The source text is recorded before any
// substitution, so searches in g_texts use the untranslated words. A null is not recorded and goes
// straight on to the real function.
extern "C" const char *__real_launcher_i18n_text(const char *);
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    if (text) g_texts.emplace_back(text);
    if (g_player_word && text && std::strcmp(text, "Player") == 0) return g_player_word;
    return __real_launcher_i18n_text(text);
}

namespace {

constexpr char kGuidA[] = "030000005e0400008e02000010010000";
constexpr char kGuidB[] = "03000000ffff00000000000000000b0b";
constexpr char kGuidC[] = "050000004c050000cc09000000810000";
constexpr const char *kHost = "host";
constexpr float kWide = 1000.0f, kTall = 900.0f;

// ---- pure helpers ----

TEST(PadLabels, ButtonsInThePs1sWordsAndModelCodes)
{
    // The numbers are SDL's game controller buttons, so SDL's Back (4) reads "select". Numbers
    // outside the known set, above or below it, fall back to "button".
    struct ButtonCase {
        int button;
        const char *label;
    } const buttons[] = {{0, "a"},   {4, "select"}, {7, "l3"},      {8, "r3"},       {9, "l1"},
                         {10, "r1"}, {11, "dpup"},  {6, "start"},   {99, "button"},  {-1, "button"}};
    for (const ButtonCase &c : buttons) EXPECT_STREQ(settings_pad_button_label(c.button), c.label) << c.button;

    // Three ranges share one integer. A single button is stored as its number plus 1, so 5 is
    // button 4. An axis half is 100 plus twice the axis plus 1 for the positive side, so 103 is
    // axis 1 upwards, "lefty+". From 1000 on the rest is a bit mask of buttons listed in bit
    // order: 1017 holds bits 0 and 4, "a + select". An empty mask, zero and negatives are unbound.
    struct CodeCase {
        int code;
        const char *label;
    } const codes[] = {{1, "a"},
                       {5, "select"},
                       {100, "leftx-"},
                       {101, "leftx+"},
                       {103, "lefty+"},
                       {111, "righttrigger+"},
                       {1000, "(unbound)"},
                       {1000 + (1 << 4) + (1 << 0), "a + select"},
                       {1000 + (1 << 0) + (1 << 2) + (1 << 9), "a + x + l1"},
                       {0, "(unbound)"},
                       {-7, "(unbound)"}};
    char text[96];
    for (const CodeCase &c : codes) EXPECT_STREQ(settings_pad_label(c.code, text, sizeof text), c.label) << c.code;
    // The full label "a + x" needs six bytes with its terminator. Five leave room for four
    // characters, so the text is cut but still terminated.
    char cut[5];
    EXPECT_STREQ(settings_pad_label(1000 + (1 << 0) + (1 << 2), cut, sizeof cut), "a + ");
}

// Gives each test a fresh model with every seat empty and no connected pads. Tests then build
// their situation with init, connect and remember_pad, and read the offered choices through items
// and find.
class ControllerModel : public binding_files::FolderTest {
protected:
    void SetUp() override
    {
        // The base comes first because init builds the ini paths from dir_, which belongs to it.
        FolderTest::SetUp();
        g_pad_count = 0;
        g_player_word = nullptr;
        init(2);
    }
    void TearDown() override
    {
        g_pad_count = 0;
        g_player_word = nullptr;
        // These globals must not outlive the fixture's path strings, which are destroyed with it.
        g_launcher_config_path = nullptr;
        g_launcher_keybinds_path = nullptr;
        FolderTest::TearDown();
    }
    // SetUp already calls this for two players; a test calls it again to start over with another
    // player count. Saved settings are handed to the model only when the multitap is wanted,
    // otherwise it gets null and starts without any.
    void init(int players, bool multitap = false)
    {
        TalvikLauncherCGameInfo game = launcher_test::ps1_game();
        game.max_players = players;
        game.mouse_offered = 1;
        game.deadzone_offered = 1;
        TalvikLauncherCSettings settings{};
        settings.multitap = multitap ? 1 : 0;
        launcher_model_init(m(), multitap ? &settings : nullptr, &game, nullptr);
        keybinds_ = (dir_ / "keybinds.ini").string();
        config_ = (dir_ / "config.ini").string();
        launcher_binds_load(m(), config_.c_str(), keybinds_.c_str());
        // Runs after the binds are loaded, so whatever source the model or the files gave a seat
        // is dropped and tests start from "None" everywhere.
        for (int seat = 0; seat < TALVIK_LAUNCHER_MAX_PLAYERS; ++seat)
            launcher_model_set_source(m(), seat, TALVIK_SOURCE_NONE, 0, nullptr, nullptr);
    }
    void connect(int id, const char *name, const char *guid)
    {
        // Pads are listed in the order of these calls, and the count goes back to zero only in
        // SetUp and TearDown. Names and guids that are too long are cut by snprintf.
        LauncherGamepadInfo &pad = g_pads[g_pad_count++];
        pad = LauncherGamepadInfo{};
        pad.id = id;
        std::snprintf(pad.name, sizeof pad.name, "%s", name);
        std::snprintf(pad.guid, sizeof pad.guid, "%s", guid);
    }
    // A pad input.ini remembers under that name: a seat used it and bound a button.
    void remember_pad(const char *guid, const char *name)
    {
        // Seat 7 is borrowed for this and released at the end, so the pad stays remembered without
        // being in use by any seat. Tests that call this must not need seat 7 themselves.
        launcher_model_set_source(m(), 7, TALVIK_SOURCE_GAMEPAD, 0, name, guid);
        // The binds functions count players from 1 while the model counts seats from 0, so player
        // 8 here is the seat 7 set one line above.
        launcher_binds_set_pad_button(m(), 8, 6, 1, 0, 0);
        launcher_model_set_source(m(), 7, TALVIK_SOURCE_NONE, 0, nullptr, nullptr);
    }
    std::vector<SourceItem> items(int seat, int mode = kSourceItemsOwn)
    {
        // The buffer is first made as large as a list can get, then shrunk to the count that
        // source_items returns, so no blank entries remain.
        std::vector<SourceItem> out(kSourceItemMax);
        out.resize(source_items(m(), seat, mode, out.data()));
        return out;
    }
    // Compares the whole label and returns the first match, or null. The pointer goes into the
    // caller's list, so the list must outlive it; a temporary list is good only until the end of
    // the same full expression. Labels may repeat, and then counting needs another way.
    static const SourceItem *find(const std::vector<SourceItem> &list, const char *label)
    {
        for (const SourceItem &item : list)
            if (std::strcmp(item.label, label) == 0) return &item;
        return nullptr;
    }
    LauncherModel *m() { return model_.get(); }

    std::string keybinds_, config_; // the binding stores keep pointers to them
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

TEST_F(ControllerModel, PadModeOptionsFollowTheGame)
{
    PadModeOpt options[kPadModeOptMax];
    ASSERT_EQ(pad_mode_options(m(), options), 3);
    EXPECT_EQ(options[0].id, 1);
    EXPECT_STREQ(options[0].label, "Analog");
    EXPECT_EQ(options[1].id, 2);
    EXPECT_STREQ(options[1].label, "D-Pad");
    EXPECT_EQ(options[2].id, 3);
    EXPECT_STREQ(options[2].label, "NeGcon");

    m()->media.analog_offered = false; // the player may not choose
    // With the choice locked, one option is left, taken from default_pad_mode. Modes 1, 2 and 3
    // keep their number, while a stored 0 comes out as 3, "NeGcon".
    struct Fixed {
        int stored, id;
        const char *label;
    } const fixed[] = {{2, 2, "D-Pad"}, {1, 1, "Analog"}, {0, 3, "NeGcon"}, {3, 3, "NeGcon"}};
    for (const Fixed &f : fixed) {
        m()->media.default_pad_mode = f.stored;
        ASSERT_EQ(pad_mode_options(m(), options), 1) << f.stored;
        EXPECT_EQ(options[0].id, f.id) << f.stored;
        EXPECT_STREQ(options[0].label, f.label) << f.stored;
    }

    // A family with its own mode table is offered that table in the table's order, here 2 then 1.
    // analog_offered is still false at this point, so the lock above does not cut such a table
    // down to one entry.
    static const LauncherPadModeEntry kModes[] = {{2, 12}, {1, 16}};
    static const LauncherSystemProfile kFamily = {"snes", "Super Nintendo", 2, 12, 2, kModes, 2, 0, false, true,
                                                  false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
    m()->media.system = &kFamily;
    ASSERT_EQ(pad_mode_options(m(), options), 2);
    EXPECT_EQ(options[0].id, 2);
    EXPECT_EQ(options[1].id, 1);
}

TEST_F(ControllerModel, InputPanelOnlyForMultitapOrStylusGames)
{
    EXPECT_FALSE(avail_input(m()));
    // Four players are enough for the panel to appear; no saved settings switch the multitap on
    // here.
    init(4);
    EXPECT_TRUE(avail_input(m()));
}

TEST_F(ControllerModel, DeadzoneSliderReachesAHundredOnlyAboveFifty)
{
    // The stored value picks the end of the scale, so a value above 50 stays within reach of the
    // slider. The limit itself still belongs to the short range: 50 gives 50, 51 gives 100.
    EXPECT_EQ(deadzone_slider_max(70), 100);
    EXPECT_EQ(deadzone_slider_max(40), 50);
    EXPECT_EQ(deadzone_slider_max(50), 50);
    EXPECT_EQ(deadzone_slider_max(51), 100);
}

TEST_F(ControllerModel, APointerDeviceServesOneSeat)
{
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_MOUSE, 0, nullptr, nullptr);
    // Seat 0 holds the mouse, yet the GunCon is greyed for seat 1 as well: the rule covers pointer
    // devices as a group, not each device by itself.
    const std::vector<SourceItem> second = items(1);
    for (const char *label : {"PS1 Mouse", "GunCon"}) {
        const SourceItem *item = find(second, label);
        ASSERT_NE(item, nullptr) << label;
        EXPECT_FALSE(item->enabled) << label;
        EXPECT_FALSE(item->selected) << label;
    }
    EXPECT_NE(find(second, "GunCon")->tooltip, nullptr);
    const std::vector<SourceItem> first = items(0);
    EXPECT_TRUE(find(first, "PS1 Mouse")->enabled);
    EXPECT_TRUE(find(first, "PS1 Mouse")->selected);
    // Passes a greyed item on purpose. The refusal has to sit in source_item_choose itself, as
    // this call goes past the combo that would normally block the click.
    source_item_choose(m(), 1, kSourceItemsOwn, *find(second, "GunCon"));
    EXPECT_EQ(m()->settings.input_source[1], TALVIK_SOURCE_NONE) << "a greyed item chooses nothing";
    EXPECT_EQ(find(items(1, kSourceItemsPadOnly), "PS1 Mouse"), nullptr) << "the paired pad's combo lists no pointers";
}

TEST_F(ControllerModel, RememberedUnpluggedPadsAndPadsOfOtherSeats)
{
    // Two different pads: the stick is known only from the bindings and not plugged in, while the
    // other is plugged in and taken by seat 1.
    remember_pad(kGuidB, "Arcade Stick");
    connect(3, "Gamepad", kGuidA);
    launcher_model_set_source(m(), 1, TALVIK_SOURCE_GAMEPAD, 3, "Gamepad", kGuidA);

    const std::vector<SourceItem> list = items(0);
    const SourceItem *stick = find(list, "Arcade Stick (disconnected)");
    ASSERT_NE(stick, nullptr);
    EXPECT_TRUE(stick->enabled);
    const SourceItem *taken = find(list, "Controller");
    ASSERT_NE(taken, nullptr) << "a pad named \"Gamepad\" lists as Controller";
    EXPECT_FALSE(taken->enabled) << "player 2 uses it";
    connect(6, "", kGuidC);
    // The list is built again because the earlier one was filled before the third pad was
    // connected. Two lines now carry the same label, which is why they are counted and not looked
    // up with find.
    const std::vector<SourceItem> with_unnamed = items(0);
    EXPECT_EQ(std::count_if(with_unnamed.begin(), with_unnamed.end(),
                            [](const SourceItem &i) { return std::strcmp(i.label, "Controller") == 0; }),
              2)
        << "an empty name lists as Controller too";
    // Of the two lines named "Controller", find returns the first, which is seat 1's own pad. A
    // seat's own pad stays enabled, though the same pad is greyed for seat 0.
    EXPECT_TRUE(find(items(1), "Controller")->enabled) << "player 2's own pad";
    EXPECT_TRUE(find(items(1), "Controller")->selected);

    // Choosing an unplugged pad stores its guid but leaves the pad id at 0, as no connected device
    // stands behind it. The seat gets the plain name; "(disconnected)" belongs to the list label
    // only.
    source_item_choose(m(), 0, kSourceItemsOwn, *stick);
    EXPECT_EQ(m()->settings.input_source[0], TALVIK_SOURCE_GAMEPAD);
    EXPECT_STREQ(m()->settings.pad_guid[0], kGuidB);
    EXPECT_EQ(m()->seats.seat_pad_id[0], 0);
    EXPECT_STREQ(m()->seats.seat_pad_name[0], "Arcade Stick");
}

TEST_F(ControllerModel, ATypedNameSurvivesTheConnectedPadsOwn)
{
    remember_pad(kGuidB, "Arcade Stick");
    connect(4, "Fresh Name", kGuidB);
    EXPECT_NE(find(items(0), "Fresh Name"), nullptr) << "a remembered name nobody typed follows the pad";
    // The rename works through a player, so the pad first needs a seat: player 1 is seat 0. The
    // seat is released afterwards, so the name checked below has to come from what is remembered
    // about the pad, not from the seat.
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 4, "Fresh Name", kGuidB);
    launcher_binds_rename_psx_gamepad(m(), 1, "My Stick");
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_NONE, 0, nullptr, nullptr);
    const std::vector<SourceItem> list = items(0);
    EXPECT_NE(find(list, "My Stick"), nullptr);
    EXPECT_EQ(find(list, "Fresh Name"), nullptr);
}

TEST_F(ControllerModel, NoPadGivesOneGreyedLine)
{
    // Without connected or remembered pads the list still explains itself with a line that cannot
    // be chosen, and the empty seat shows "None" as its selection.
    const std::vector<SourceItem> list = items(0);
    const SourceItem *none = find(list, "(no gamepad connected)");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->enabled);
    EXPECT_TRUE(find(list, "None")->selected);
}

// ---- drawn headless ----

ImGuiID tab_id(int i)
{
    // Repeats the id stack of the panel's tabs. ImGui seeds ids with the current window, so this
    // gives the right value only between Begin and End of the host window. The visible label is no
    // part of the id, so tabs are still found after the label changes.
    ImGui::PushID("player_tabs");
    ImGui::PushID(i);
    const ImGuiID id = ImGui::GetID("##tab");
    ImGui::PopID();
    ImGui::PopID();
    return id;
}

// Draws the real panel, or one source card, into a single host window on every ui_.frames call.
// Tests change the model or send input, run frames, then look at item rectangles, popups, drawn
// textures or the model itself.
class ControllerPanel : public ControllerModel {
protected:
    void SetUp() override
    {
        ControllerModel::SetUp();
        launcher_theme_by_name(&theme_, "PS");
        theme_.crt_scanlines = 0;
        g_th = &theme_;
        // No real textures exist headless; the first number is a made-up id that tests search for
        // in the draw data. 11 means the analog picture was drawn and 12 the digital one.
        g_pad = {13, 64, 64};
        g_pad_analog = {11, 64, 64};
        g_pad_digital = {12, 64, 64};
        // The navigation state is global, so it is reset here and in TearDown to keep held buttons
        // from leaking between tests.
        imgui_compat::gamepad_nav_reset();
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width_, kTall));
            ImGui::Begin(kHost, nullptr, ImGuiWindowFlags_NoDecoration);
            for (int i = 0; i < 8; ++i) tabs_[i] = tab_id(i);
            if (card_) cfg_card_source(m(), &theme_, card_seat_);
            else panel_controller_draw(m(), &theme_);
            ImGui::End();
        });
    }
    void TearDown() override
    {
        g_pad = g_pad_analog = g_pad_digital = LauncherTexture{};
        // g_th points into this fixture, so it must be cleared before the fixture goes away.
        g_th = nullptr;
        imgui_compat::gamepad_nav_reset();
        ControllerModel::TearDown();
    }
    // Finds an item by id alone: it makes the id the navigation target and runs one frame. ImGui
    // marks the target alive only if an item with that id was submitted in that frame. This moves
    // the navigation focus and costs a frame; rect is left untouched when the item is not found.
    bool item(ImGuiID id, ImRect *rect)
    {
        ImGuiContext &g = *ImGui::GetCurrentContext();
        ImGuiWindow *w = imgui_headless::Context::window(kHost);
        g.NavWindow = w;
        g.NavId = id;
        g.NavLayer = ImGuiNavLayer_Main;
        w->NavRectRel[ImGuiNavLayer_Main] = ImRect();
        ui_.frames(1);
        const bool found = g.NavIdIsAlive && g.NavId == id;
        if (found) {
            // ImGui keeps this rectangle relative to the window's content start, so that position
            // is added back to get screen coordinates for clicks and comparisons.
            const ImRect rel = w->NavRectRel[ImGuiNavLayer_Main];
            const ImVec2 pos = w->DC.CursorStartPos;
            *rect = ImRect(rel.Min.x + pos.x, rel.Min.y + pos.y, rel.Max.x + pos.x, rel.Max.y + pos.y);
        }
        return found;
    }
    // Counts up from tab 0 and stops at the first one missing. The ids come from the draw
    // callback, so at least one frame must have run before, and each lookup runs another.
    int tabs_drawn(std::vector<ImRect> *rects = nullptr)
    {
        int n = 0;
        for (int i = 0; i < 8; ++i) {
            ImRect r;
            if (!item(tabs_[i], &r)) break;
            if (rects) rects->push_back(r);
            ++n;
        }
        return n;
    }
    // Moving, pressing and releasing each get their own frame: ImGui must see the pointer over the
    // item before the press, and a normal button acts on the release.
    void click_at(ImVec2 point)
    {
        ui_.mouse_move(point.x, point.y);
        ui_.frames(1);
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        ui_.frames(1);
    }
    bool click(const char *path)
    {
        ImRect rect;
        if (!ui_.item_rect(kHost, path, &rect)) return false;
        click_at(rect.GetCenter());
        return true;
    }
    void press_enter()
    {
        ui_.key(ImGuiKey_Enter, true);
        ui_.frames(1);
        ui_.key(ImGuiKey_Enter, false);
        ui_.frames(1);
    }
    bool click_cancel(const char *dialog = "Rename Gamepad")
    {
        ImRect rect;
        if (!ui_.item_rect(dialog, "Cancel", &rect)) return false;
        click_at(rect.GetCenter());
        return true;
    }
    // One frame with the pad's buttons held (after a frame that arms navigation).
    void pad_frame(unsigned buttons)
    {
        // Bit n of buttons stands for SDL controller button n. The empty frame at the end lets go,
        // so the next call counts as a new press and not as a button still held.
        imgui_compat::gamepad_nav_frame({0, {}}, true);
        ui_.frames(1);
        imgui_compat::gamepad_nav_frame({buttons, {}}, true);
        ui_.frames(1);
        imgui_compat::gamepad_nav_frame({0, {}}, true);
        ui_.frames(1);
    }
    // The textures the last frame drew.
    std::vector<ImTextureID> textures()
    {
        // One entry per draw command, so an id may repeat. Without draw data the list is empty.
        std::vector<ImTextureID> out;
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; data && l < data->CmdListsCount; ++l)
            for (const ImDrawCmd &cmd : data->CmdLists[l]->CmdBuffer) out.push_back(cmd.TextureId);
        return out;
    }
    static bool has(const std::vector<ImTextureID> &list, unsigned texture)
    {
        return std::find(list.begin(), list.end(), (ImTextureID)(intptr_t)texture) != list.end();
    }

    LauncherTheme theme_{};
    imgui_headless::Context ui_{kWide, kTall};
    float width_ = kWide;
    // Set before the first frame to draw only the source card of card_seat_, counted from 0, in
    // place of the whole panel.
    bool card_ = false;
    int card_seat_ = 0;
    ImGuiID tabs_[8] = {};
};

TEST_F(ControllerPanel, OnePlayerDrawsPlayerOnesBodyWithoutTabs)
{
    init(1);
    ui_.frames(2);
    // A lone player gets no tabs, but the body still uses the tabbed id path, with players counted
    // from 0.
    EXPECT_EQ(tabs_drawn(), 0);
    ImRect rect;
    EXPECT_TRUE(ui_.item_rect(kHost, "pc_tab/player0/Configure", &rect));
}

TEST_F(ControllerPanel, FivePlayersWrapIntoRowsOfFourThenFewerForLongLabels)
{
    // Init refills the same model object, so the draw callback set up earlier keeps working on it.
    init(5, true);
    ui_.frames(2);
    std::vector<ImRect> tabs;
    ASSERT_EQ(tabs_drawn(&tabs), 5);
    // Tabs in one row are laid out from the same line, so exact equality of the floats is
    // expected.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(tabs[i].Min.y, tabs[0].Min.y) << i;
    EXPECT_GT(tabs[4].Min.y, tabs[0].Min.y);
    EXPECT_EQ(tabs[4].Min.x, tabs[0].Min.x);

    // The label is made wide, not the window narrow: at 40 letters two tabs fit side by side and
    // the third wraps, at 80 letters each tab takes a row.
    const std::string two_columns(40, 'W');
    g_player_word = two_columns.c_str();
    ui_.frames(1);
    tabs.clear();
    ASSERT_EQ(tabs_drawn(&tabs), 5);
    EXPECT_EQ(tabs[1].Min.y, tabs[0].Min.y);
    EXPECT_GT(tabs[2].Min.y, tabs[1].Min.y);

    const std::string one_column(80, 'W');
    g_player_word = one_column.c_str();
    ui_.frames(1);
    tabs.clear();
    ASSERT_EQ(tabs_drawn(&tabs), 5);
    EXPECT_GT(tabs[1].Min.y, tabs[0].Min.y);
    EXPECT_EQ(tabs[1].Min.x, tabs[0].Min.x);
}

TEST_F(ControllerPanel, R1WrapsFromTheLastTabButNotWhileAComboIsOpen)
{
    init(5, true);
    // Starts on the last of five tabs, so one press to the right must wrap to 0 and one to the
    // left must wrap back to 4.
    launcher_model_set_player_tab(m(), 4);
    ui_.frames(2);
    pad_frame(1u << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    EXPECT_EQ(launcher_model_player_tab(m()), 0);
    pad_frame(1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_EQ(launcher_model_player_tab(m()), 4);

    ASSERT_TRUE(click("pc_tab/player4/##src"));
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    // The same press that changed the tab before must do nothing now, as the open popup owns the
    // pad's input.
    pad_frame(1u << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    EXPECT_EQ(launcher_model_player_tab(m()), 4);
}

TEST_F(ControllerPanel, MouseOnTabZeroPairsAndMovesToPortTwo)
{
    init(1);
    constexpr int kCross = 6;
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 3, "Pad", kGuidA);
    // The pad gets a binding that can be recognised, button B on kCross. Where its label "b" shows
    // up later tells which port the pad is in.
    launcher_binds_set_pad_button(m(), 1, kCross, 1, SDL_CONTROLLER_BUTTON_B, 0);
    ui_.frames(2);
    ImRect rect;
    EXPECT_FALSE(ui_.item_rect(kHost, "pc_tab/player0/##pairpad", &rect));
    SourceItem list[kSourceItemMax];
    const int n = source_items(m(), 0, kSourceItemsPrimary, list);
    const SourceItem *mouse = std::find_if(list, list + n, [](const SourceItem &i) {
        return std::strcmp(i.label, "PS1 Mouse") == 0;
    });
    ASSERT_NE(mouse, list + n);
    // Port numbers count from 1 and seats from 0. Choosing the mouse puts it in port 1 and moves
    // the pad with its binding to seat 1, which is port 2.
    source_item_choose(m(), 0, kSourceItemsPrimary, *mouse);
    ASSERT_EQ(launcher_model_mouse_pair_port(m()), 1);
    EXPECT_STREQ(m()->labels.pad_labels[1][kCross], "b") << "the pad moved to port 2";
    ui_.frames(2);
    ASSERT_TRUE(ui_.item_rect(kHost, "pc_tab/player0/##pairpad", &rect)) << "the paired pad's own combo";
    // The two port buttons stand above the "Controller in port" caption, the second on the right.
    const float line = ImGui::GetTextLineHeightWithSpacing();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // Worked back from the paired pad's combo: 20 pixels in from its right edge, up over the
    // caption line and its spacing, then 14 more to land inside the button. A change to that
    // layout moves the target.
    const ImVec2 second(rect.Max.x - 20.0f, rect.Min.y - line - spacing - 14.0f);
    click_at(second);
    EXPECT_EQ(launcher_model_mouse_pair_port(m()), 2);
    EXPECT_EQ(m()->settings.input_source[1], TALVIK_SOURCE_MOUSE);
    EXPECT_STREQ(m()->labels.pad_labels[0][kCross], "b") << "the labels follow the pad back to port 1";
}

TEST_F(ControllerPanel, KeyboardSeatShowsTheDigitalPadAndCannotPickAnalog)
{
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    // Written straight into the settings, past the setter used further down, to build a stored
    // state that a keyboard seat does not play in.
    m()->settings.pad_mode[0] = TALVIK_PAD_ANALOG; // stored before; a keyboard still plays digital
    ui_.frames(2);
    EXPECT_TRUE(has(textures(), 12));
    EXPECT_FALSE(has(textures(), 11));
    ASSERT_TRUE(click("pc_tab/player0/##padtype"));
    ImRect dpad, rect;
    ASSERT_TRUE(ui_.item_rect("##Combo", "D-Pad", &dpad));
    ASSERT_TRUE(ui_.item_rect("##Combo", "NeGcon", &rect));
    // Analog is the line above D-Pad.
    const float step = rect.Min.y - dpad.Min.y;
    // The distance from D-Pad to the line below it is one line height, so going up by the same
    // amount lands on Analog.
    click_at(ImVec2(dpad.GetCenter().x, dpad.GetCenter().y - step));
    EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "a greyed line takes no click";
    click_at(dpad.GetCenter());
    EXPECT_EQ(m()->settings.pad_mode[0], TALVIK_PAD_DPAD);
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));

    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 3, "Pad", kGuidA);
    launcher_model_set_pad_mode(m(), 0, TALVIK_PAD_ANALOG);
    ui_.frames(2);
    EXPECT_TRUE(has(textures(), 11));
}

TEST_F(ControllerPanel, AGameFixingTheTypeShowsItInADisabledCombo)
{
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 3, "Pad", kGuidA);
    ui_.frames(2);
    ImRect rect;
    EXPECT_TRUE(ui_.item_rect(kHost, "pc_tab/player0/##padtype", &rect));
    m()->media.analog_offered = false;
    m()->media.default_pad_mode = TALVIK_PAD_DPAD;
    ui_.frames(2);
    // The rectangle was measured while the combo still worked and is used again here, which holds
    // because fixing the type leaves the combo in its place.
    click_at(rect.GetCenter());
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the type combo is disabled";
    PadModeOpt options[kPadModeOptMax];
    ASSERT_EQ(pad_mode_options(m(), options), 1);
    EXPECT_EQ(options[0].id, TALVIK_PAD_DPAD);
}

TEST_F(ControllerPanel, RenameRefusesAnEmptyName)
{
    card_ = true;
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 3, "", kGuidA);
    // Empties the seat's name directly, so the dialog opens with an empty field whatever the
    // source call stored.
    m()->seats.seat_pad_name[0][0] = '\0';
    ui_.frames(2);
    ASSERT_TRUE(click("Rename Gamepad"));
    // The dialog is looked up one frame after the click that asks for it.
    ui_.frames(1);
    ImRect rect;
    ASSERT_TRUE(ui_.item_rect("Rename Gamepad", "OK", &rect)) << "the dialog is open";
    click_at(rect.GetCenter());
    EXPECT_NE(imgui_headless::Context::window("Rename Gamepad"), nullptr) << "OK is disabled for an empty name";
    ImRect field;
    ASSERT_TRUE(ui_.item_rect("Rename Gamepad", "##rename_pad", &field));
    click_at(field.GetCenter());
    press_enter();
    EXPECT_NE(imgui_headless::Context::window("Rename Gamepad"), nullptr) << "Enter with no name closes nothing";
    EXPECT_STREQ(m()->seats.seat_pad_name[0], "");

    click_at(field.GetCenter()); // Enter left the field
    // Typed characters wait in ImGui's input queue until the next frame, so a frame has to run
    // before Enter is pressed.
    ui_.io().AddInputCharactersUTF8("Desk Pad");
    ui_.frames(1);
    press_enter();
    ui_.frames(1);
    EXPECT_EQ(imgui_headless::Context::window("Rename Gamepad"), nullptr) << "Enter with a name renames";
    EXPECT_STREQ(m()->seats.seat_pad_name[0], "Desk Pad");

    ASSERT_TRUE(click("Rename Gamepad"));
    ui_.frames(1);
    ASSERT_TRUE(click_cancel());
    ui_.frames(1);
    EXPECT_EQ(imgui_headless::Context::window("Rename Gamepad"), nullptr);
}

TEST_F(ControllerPanel, DeadzoneSliderRangeFollowsTheStoredValue)
{
    card_ = true;
    m()->settings.deadzone[0] = 70;
    ui_.frames(2);
    ImRect rect;
    ASSERT_TRUE(ui_.item_rect(kHost, "##dz", &rect));
    // The click lands 2 pixels inside the right end, so the value is close to the maximum but not
    // certain to equal it; the checks use bounds for that reason. The second click, at the same
    // spot with 40 stored, must stay within 50.
    click_at(ImVec2(rect.Max.x - 2.0f, rect.GetCenter().y));
    EXPECT_GT(m()->settings.deadzone[0], 90) << "the slider reaches 100";
    m()->settings.deadzone[0] = 40;
    ui_.frames(1);
    click_at(ImVec2(rect.Max.x - 2.0f, rect.GetCenter().y));
    EXPECT_LE(m()->settings.deadzone[0], 50);
    EXPECT_GT(m()->settings.deadzone[0], 45);
}

TEST_F(ControllerPanel, OtherFamiliesKeepTheirOwnProfileActions)
{
    // Static because the model keeps the address of the profile, and the model lives until after
    // the test body has returned.
    static const LauncherSystemProfile kSnes = {"snes", "Super Nintendo", 2, 12, 2, nullptr, 0, 0, false, true,
                                                false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
    static const LauncherSystemProfile kN64 = {"n64", "Nintendo 64", 4, 18, 2, nullptr, 0, 0, false, true,
                                               false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
    card_ = true;
    m()->media.system = &kSnes;
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 3, "Pad", kGuidA);
    ui_.frames(2);
    ImRect rect;
    EXPECT_FALSE(ui_.item_rect(kHost, "Rename Gamepad", &rect)) << "the PS1's buttons are its own";
    ASSERT_TRUE(click("Rename"));
    ui_.frames(1);
    EXPECT_TRUE(ui_.item_rect("Rename Controller", "##snes_rename_pad", &rect));
    ASSERT_TRUE(click_cancel("Rename Controller"));
    ui_.frames(1);
    EXPECT_EQ(imgui_headless::Context::window("Rename Controller"), nullptr);

    m()->media.system = &kN64;
    ui_.frames(2);
    ASSERT_TRUE(click("Save Profile"));
    // Cleared after the click has finished, so the message must be asked for in a later frame: the
    // notice stays up for longer than the click itself.
    g_texts.clear();
    ui_.frames(1);
    EXPECT_NE(std::find(g_texts.begin(), g_texts.end(), "Input Profile Saved!"), g_texts.end());
    EXPECT_TRUE(ui_.item_rect(kHost, "Delete Gamepad", &rect));
}

TEST_F(ControllerPanel, OtherFamiliesPickThePlayerWithButtons)
{
    static const LauncherSystemProfile kSnes = {"snes", "Super Nintendo", 2, 12, 2, nullptr, 0, 0, false, true,
                                                false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
    m()->media.system = &kSnes;
    ui_.frames(2);
    ImRect rect;
    EXPECT_EQ(tabs_drawn(), 0);
    // The path begins with "pc" here and not "pc_tab", as this family's panel is drawn without the
    // tab ids.
    ASSERT_TRUE(ui_.item_rect(kHost, "pc/player0/Configure", &rect));
    // The player buttons lead the panel, at most 120 wide with 4 between.
    const ImVec2 origin = imgui_headless::Context::window(kHost)->DC.CursorStartPos;
    // The second button starts at 120 + 4 = 124, and 60 more is its middle; 15 down lies within
    // its height. The first button's middle is at 60.
    click_at(ImVec2(origin.x + 124.0f + 60.0f, origin.y + 15.0f));
    EXPECT_TRUE(ui_.item_rect(kHost, "pc/player1/Configure", &rect));
    EXPECT_FALSE(ui_.item_rect(kHost, "pc/player0/Configure", &rect));
    click_at(ImVec2(origin.x + 60.0f, origin.y + 15.0f));
    EXPECT_TRUE(ui_.item_rect(kHost, "pc/player0/Configure", &rect));
}

} // namespace

namespace {

TEST_F(ControllerPanel, NetplayGamesNameTheFirstTabAfterTheSeatInTheRoom)
{
    init(2);
    ui_.frames(1);
    // The first frame lets the panel settle; then the record is emptied so that it holds the texts
    // of exactly one frame.
    g_texts.clear();
    ui_.frames(1);
    EXPECT_EQ(std::find(g_texts.begin(), g_texts.end(), "NETPLAY"), g_texts.end());

    launcher_test::FakeLobbyClient lobby;
    // The local seat is guessed by matching the player's own netplay name with the members of the
    // room. Both are "Ada" and the member sits in slot 1, so the guess must be 1.
    LobbyMember own{};
    own.slot = 1;
    std::snprintf(own.name, sizeof own.name, "%s", "Ada");
    lobby.members = {own};
    std::snprintf(m()->settings.netplay_name, sizeof m()->settings.netplay_name, "%s", "Ada");
    m()->options.netplay_available = true;
    m()->options.netplay = &lobby.table;
    ASSERT_EQ(np_guess_local_seat(m()), 1);
    g_texts.clear();
    ui_.frames(1);
    EXPECT_NE(std::find(g_texts.begin(), g_texts.end(), "NETPLAY"), g_texts.end());
    // The options point into the lobby object, which is local to this test, so they are detached
    // before it is destroyed and TearDown runs.
    m()->options.netplay_available = false;
    m()->options.netplay = nullptr;
}

} // namespace
