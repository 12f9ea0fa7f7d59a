// The controller configuration page drawn headless against a PS1 model whose bindings live in a
// temporary folder: the binding card's tables, duplicates (down to the colour of their pixels),
// clearing, pad captures, Map All and the keyboard profiles; the same card for another console
// family's profile, its grid, key slots, pad inputs and Auto Map; the assist tools view and card;
// the motion, mouse, camera and pak cards. The translation seam is wrapped so that a test sees the
// texts a frame shows, the pad rest query so that a fake pad can be held, and the file pick so that
// a test completes it.
#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "launcher/launcher_assist_tools.h"
#include "launcher/launcher_binding_card.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_config_cards.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_pad_ids.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_launcher_mods.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

// Drives the launcher's pages without a window: a test prepares a LauncherModel, chooses what
// draw_ paints, advances ui_ by frames, sends mouse input or SDL events, and then looks at the
// model, at item rectangles or at the texts a frame asked for. The wrapped functions connect the
// page to the globals here: texts are collected, held pads are looked up, and file picks wait
// until a test calls their done. An item can be found only once it has been drawn, which is why
// frames run before clicks. FamilyCard reuses the ConfigPage fixture with another system profile,
// and Canvas turns a finished frame into pixels for the colour checks.
std::vector<std::string> g_texts;    // every text asked of the seam since the last clear
std::map<int, bool> g_pad_held;      // by launcher pad id: true while a button is down
// A pick that was asked for but not carried out. The texts are copied into strings, so they stay
// readable after the call that passed them, and done can be called as often as a test likes.
struct FilePick {
    std::string title, filter;
    std::vector<std::string> patterns;
    PickDone done;
};
std::vector<FilePick> g_file_picks;

} // namespace

extern "C" const char *__real_launcher_i18n_text(const char *);
// The linker's wrap option sends calls here and keeps the original under the __real_ name. The
// text is recorded before translation and formatting, so tests look for raw formats such as
// "KEYBOARD BINDINGS - PLAYER %d".
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    // A std::string cannot be built from null, so null is passed on without being recorded.
    if (text) g_texts.emplace_back(text);
    return __real_launcher_i18n_text(text);
}
// Looking up an unknown id adds it with false, so a pad is at rest until a test says otherwise.
extern "C" bool __wrap_launcher_input_gamepad_at_rest(int id) { return !g_pad_held[id]; }
// ui_pick_file is a C++ function, so the wrapper has to carry its mangled symbol after the prefix,
// and extern "C" keeps the compiler from mangling it again. A change to the function's parameter
// types changes that symbol, and this name has to follow.
extern "C" void __wrap__Z12ui_pick_fileP13LauncherModelPKcPKS2_iS2_PFvS0_S2_E(LauncherModel *, const char *title,
                                                                                const char *const *patterns, int n,
                                                                                const char *filter, PickDone done)
{
    g_file_picks.push_back({title, filter, std::vector<std::string>(patterns, patterns + n), done});
}

namespace {

constexpr const char *kHost = "host";
constexpr char kGuidA[] = "030000005e0400008e02000010010000";
// The launcher's own number for the pad; pad_button() converts it to SDL's.
constexpr int kPadId = 3;
// Used for the context and the host window alike, so the window's full height lies on the display.
constexpr float kTall = 1400.0f;
constexpr const char *kAssistLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
// Input numbers, which also appear in the cell ids: kLeft is the cell b2.
constexpr int kUp = 0, kDown = 1, kLeft = 2;

// The letter counts from 0 for A to 25 for Z. Scancodes and key codes both run through the
// alphabet without gaps, so 16 gives Q in either.
SDL_Event key_down(int letter)
{
    const SDL_Scancode scancode = (SDL_Scancode)(SDL_SCANCODE_A + letter);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDLK_a + letter;
    return e;
}

SDL_Event pad_button(int pad_id, int button)
{
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    // SDL events name a pad by SDL's instance id, not by the launcher's.
    e.cbutton.which = launcher_pad_id_to_sdl(pad_id);
    e.cbutton.button = (Uint8)button;
    e.cbutton.state = SDL_PRESSED;
    return e;
}

// Compares whole texts; a part of a longer text is not found.
bool shown(const char *text) { return std::find(g_texts.begin(), g_texts.end(), text) != g_texts.end(); }

// Starts with player 1 on the keyboard, player 2 without a source, and bindings kept in the test's
// own folder. Players count from 0 in the model and its labels but from 1 in the launcher_binds
// calls: setting a slot for player 1 changes key_labels[0].
class ConfigPage : public binding_files::FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        // The pads, held states and picks are globals and would otherwise carry over from the test
        // before.
        g_pad_count = 0;
        g_pad_held.clear();
        g_file_picks.clear();
        TalvikLauncherCGameInfo game = launcher_test::ps1_game();
        game.assist_labels = kAssistLabels;
        game.assist_count = 4;
        // Speeds are stored as tenths here: with a scale of 10, the range 10 to 50 means 1.0x to
        // 5.0x.
        game.ff_speed_min = 10;
        game.ff_speed_max = 50;
        game.ff_speed_scale = 10;
        launcher_model_init(m(), nullptr, &game, nullptr);
        keybinds_ = (dir_ / "keybinds.ini").string();
        config_ = (dir_ / "config.ini").string();
        launcher_binds_load(m(), config_.c_str(), keybinds_.c_str());
        launcher_model_set_source(m(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
        launcher_model_set_source(m(), 1, TALVIK_SOURCE_NONE, 0, nullptr, nullptr);
        launcher_theme_by_name(&theme_, "PS");
        theme_.crt_scanlines = 0;
        g_th = &theme_;
        // draw_ and width_ are read anew in each frame, so a test can replace either and see the
        // effect in the next one.
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width_, kTall));
            ImGui::Begin(kHost, nullptr, ImGuiWindowFlags_NoDecoration);
            draw_();
            ImGui::End();
        });
        draw_ = [this] { cfg_card_binds(m(), &theme_, m()->views.config_player); };
        // The card's confirmation timers outlive a context; start well past any earlier test's.
        ui_.frames(1, 1000.0f);
    }
    void TearDown() override
    {
        g_pad_count = 0;
        g_th = nullptr;
        // The path strings belong to this fixture and go away with it, so the global pointers are
        // cleared before that.
        g_launcher_config_path = nullptr;
        g_launcher_keybinds_path = nullptr;
        FolderTest::TearDown();
    }
    LauncherModel *m() { return model_.get(); }
    // The texts of one frame.
    void frame(float seconds = 1.0f / 60.0f)
    {
        // Emptied first, so that shown() speaks of this frame alone. Frames run directly through
        // ui_ keep adding to the list.
        g_texts.clear();
        ui_.frames(1, seconds);
    }
    bool rect(const char *path, ImRect *out) { return ui_.item_rect(kHost, path, out); }
    // Uses EXPECT because an assertion cannot leave a function that returns a value. A missing
    // item is reported by its path, and the test goes on with an empty rectangle.
    ImRect must_rect(const char *path)
    {
        ImRect r;
        EXPECT_TRUE(rect(path, &r)) << path;
        return r;
    }
    // Moving, pressing and releasing each get a frame: ImGui must first see the pointer over the
    // item, and a button acts when the press is released over it.
    void click_at(ImVec2 point, int button = 0)
    {
        ui_.mouse_move(point.x, point.y);
        ui_.frames(1);
        ui_.mouse_button(button, true);
        ui_.frames(1);
        ui_.mouse_button(button, false);
        ui_.frames(1);
    }
    void click(const char *path, int button = 0) { click_at(must_rect(path).GetCenter(), button); }
    void hover(const char *path)
    {
        const ImVec2 at = must_rect(path).GetCenter();
        ui_.mouse_move(at.x, at.y);
        ui_.frames(2);
    }
    // Takes the next entry of g_pads, which is the first one because SetUp resets the count, and
    // gives player 1 a source with the same id and GUID.
    void pad_player()
    {
        LauncherGamepadInfo &pad = g_pads[g_pad_count++];
        pad = LauncherGamepadInfo{};
        pad.id = kPadId;
        std::snprintf(pad.name, sizeof pad.name, "Pad");
        std::snprintf(pad.guid, sizeof pad.guid, "%s", kGuidA);
        launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, kPadId, "Pad", kGuidA);
    }
    // Hands the event straight to the capture code, without SDL's event queue.
    bool feed(const SDL_Event &event) { return try_capture(m(), &event); }
    // A snapshot of player 1's 24 inputs, primary and alternate label in turn, for comparing
    // before and after.
    std::vector<std::string> key_texts()
    {
        std::vector<std::string> out;
        for (int i = 0; i < 24; ++i) {
            out.emplace_back(m()->labels.key_labels[0][i]);
            out.emplace_back(m()->labels.alt_key_labels[0][i]);
        }
        return out;
    }

    std::string keybinds_, config_;
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    LauncherTheme theme_{};
    imgui_headless::Context ui_{1200.0f, kTall};
    float width_ = 1200.0f;
    std::function<void()> draw_;
};

// ---- binding card ----

TEST(BindTable, ColumnMajorOrderAndPs1Names)
{
    const char *const first[] = {"Up",         "Down",         "Left",  "Right",  "L-Stick Up", "L-Stick Down",
                                 "L-Stick Left", "L-Stick Right", "Cross", "Circle", "Square",     "Triangle"};
    const char *const second[] = {"R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right", "L1",  "L2",
                                  "R1",         "R2",           "Start",        "Select",        "L3", "R3"};
    // Two columns split the 24 inputs into 12 rows, and the order runs down a column before it
    // moves to the next.
    for (int row = 0; row < 12; ++row) {
        EXPECT_STREQ(psx_pad_button_name(bind_table_entry(row, 0, 2)), first[row]) << row;
        EXPECT_STREQ(psx_pad_button_name(bind_table_entry(row, 1, 2)), second[row]) << row;
    }
    // Row 12 lies past the last row and gives -1. Three columns have 8 rows each, so row 0 of
    // column 1 is entry 8, and row 7 of column 2 is entry 2 * 8 + 7 = 23.
    EXPECT_EQ(bind_table_entry(12, 0, 2), -1);
    EXPECT_EQ(bind_table_entry(0, 1, 3), kPsxGamepadBindOrder[8]);
    EXPECT_EQ(bind_table_entry(7, 2, 3), kPsxGamepadBindOrder[23]);
    EXPECT_STREQ(psx_pad_button_name(24), "?");

    // A second cell of 350 needs 694 pixels, one pixel less leaves a single column, and even 100
    // pixels, too narrow for one cell, still give one.
    struct Case {
        float width, cell;
        int columns;
    } const cases[] = {{1200.0f, 350.0f, 3}, {693.0f, 350.0f, 1}, {694.0f, 350.0f, 2}, {100.0f, 350.0f, 1}};
    for (const Case &c : cases) EXPECT_EQ(bind_table_columns(c.width, c.cell), c.columns) << c.width;
}

TEST_F(ConfigPage, WideCardHasThreeColumnsNarrowOne)
{
    ui_.frames(2);
    // The number after b is the input's, not its place in the table. Cross is input 6 but entry 8
    // of the order, and L1 is input 8 but entry 16, so with 8 rows to a column they open the
    // second and third.
    const ImRect up = must_rect("psx_key_binds/b0/###s0");
    const ImRect cross = must_rect("psx_key_binds/b6/###s0");  // row 0 of the second column
    const ImRect l1 = must_rect("psx_key_binds/b8/###s0");     // row 0 of the third column
    EXPECT_EQ(cross.Min.y, up.Min.y);
    EXPECT_EQ(l1.Min.y, up.Min.y);
    EXPECT_GT(cross.Min.x, up.Min.x);
    EXPECT_GT(l1.Min.x, cross.Min.x);

    // Too narrow for two cells, so the inputs now stand in a single column.
    width_ = 420.0f;
    ui_.frames(2);
    const ImRect narrow_up = must_rect("psx_key_binds/b0/###s0");
    const ImRect narrow_down = must_rect("psx_key_binds/b1/###s0");
    const ImRect narrow_r3 = must_rect("psx_key_binds/b13/###s0");
    EXPECT_EQ(narrow_down.Min.x, narrow_up.Min.x);
    EXPECT_GT(narrow_down.Min.y, narrow_up.Min.y);
    EXPECT_EQ(narrow_r3.Min.x, narrow_up.Min.x) << "one column holds all 24";
}

TEST_F(ConfigPage, AKeyBoundTwiceIsMarkedAndNamesTheOtherButton)
{
    // Empties both slots of the 24 inputs, so that a duplicate can only come from the keys bound
    // below.
    for (int input = 0; input < 24; ++input)
        for (int slot = 0; slot < 2; ++slot) launcher_binds_set_button_slot(m(), 1, input, slot, 0);
    launcher_binds_set_button_slot(m(), 1, kDown, 0, SDL_SCANCODE_S);
    launcher_binds_set_button_slot(m(), 1, kUp, 0, SDL_SCANCODE_W);
    launcher_binds_set_button_slot(m(), 1, kLeft, 1, SDL_SCANCODE_W);
    // The search covers both slots: W is the primary key of Up and the alternate of Left, and each
    // is marked. S occurs once and is not.
    EXPECT_TRUE(bind_slot_duplicated(m(), 0, kUp, 0));
    EXPECT_TRUE(bind_slot_duplicated(m(), 0, kLeft, 1));
    EXPECT_FALSE(bind_slot_duplicated(m(), 0, kDown, 0));
    char tip[320];
    EXPECT_STREQ(bind_slot_tooltip(m(), 0, kUp, 0, tip, sizeof tip),
                 "Primary bind: W\nAlso bound to: Left\nClick to rebind (key or mouse button), right-click to clear");
    EXPECT_STREQ(bind_slot_tooltip(m(), 0, kLeft, 1, tip, sizeof tip),
                 "Alternate bind: W\nAlso bound to: Up\nClick to rebind (key or mouse button), right-click to clear");
    EXPECT_STREQ(bind_slot_tooltip(m(), 0, kDown, 0, tip, sizeof tip),
                 "Primary bind: S\nClick to rebind (key or mouse button), right-click to clear");

    ui_.frames(2);
    hover("psx_key_binds/b0/###s0");
    frame();
    // The format is recorded before its values go in, so this shows only that the tooltip with the
    // duplicate line was chosen; the names were checked above.
    EXPECT_TRUE(shown("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear"));
}

TEST_F(ConfigPage, RightClickClearsABoundSlotOnlyWhileNoCaptureRuns)
{
    // Down's alternate slot is emptied before the snapshot, so the first right-click meets an
    // unbound slot.
    launcher_binds_set_button_slot(m(), 1, kDown, 1, 0);
    ui_.frames(2);
    const std::vector<std::string> before = key_texts();
    click("psx_key_binds/b1/###s1", 1);
    EXPECT_EQ(key_texts(), before) << "an unbound slot stays as it was";

    // Up must have a key here, or the last check would hold without any clearing.
    ASSERT_STRNE(m()->labels.key_labels[0][kUp], "(unbound)");
    // The capture runs on Down while the click goes to Up: a capture anywhere on the card blocks
    // clearing.
    launcher_model_begin_capture_slot(m(), kDown, 0);
    click("psx_key_binds/b0/###s0", 1);
    EXPECT_EQ(key_texts(), before) << "no clearing during a capture";
    launcher_model_cancel_capture(m());

    click("psx_key_binds/b0/###s0", 1);
    EXPECT_STREQ(m()->labels.key_labels[0][kUp], "(unbound)");
}

TEST_F(ConfigPage, PadCellWaitsForTheHeldPadToBeReleased)
{
    pad_player();
    ui_.frames(2);
    // Held before the click, so the capture starts by waiting. Otherwise the button already down
    // could be taken as the new binding.
    g_pad_held[kPadId] = true;
    click("psx_pad_binds/b6/###pad");
    ASSERT_TRUE(m()->capture.capturing);
    frame();
    EXPECT_TRUE(shown("[ release button... ]"));
    EXPECT_TRUE(shown("Release Button (Esc cancels, Backspace unbinds)%s"));
    EXPECT_FALSE(shown("[ press a button... ]"));

    g_pad_held[kPadId] = false;
    feed(pad_button(kPadId, SDL_CONTROLLER_BUTTON_A)); // the release is heard at the next pad event
    frame();
    // The event that ended the wait was not taken as the answer: the prompt for a press follows
    // and the capture still runs.
    EXPECT_TRUE(shown("[ press a button... ]"));
    EXPECT_TRUE(shown("Map an input to %s (Esc cancels, Backspace unbinds)%s"));
    EXPECT_FALSE(shown("[ release button... ]"));

    // The first capture is ended so that the next click starts a new one, this time with the pad
    // at rest.
    launcher_model_cancel_capture(m());
    click("psx_pad_binds/b5/###pad");
    EXPECT_FALSE(m()->capture.capture_wait_release) << "a pad at rest is not waited for";
}

TEST_F(ConfigPage, GamepadWithoutAPadGuidGetsTheKeyboardLayout)
{
    m()->views.config_player = 1;
    launcher_model_set_source(m(), 1, TALVIK_SOURCE_GAMEPAD, 0, nullptr, nullptr);
    // The seat is set to a gamepad, but without a GUID there is no pad whose bindings could be
    // shown.
    ASSERT_EQ(m()->settings.pad_guid[1][0], '\0');
    frame();
    EXPECT_TRUE(shown("KEYBOARD BINDINGS - PLAYER %d"));
    EXPECT_FALSE(shown("GAMEPAD BINDINGS - PLAYER %d"));
    ImRect r;
    // The alternate key cell belongs to the keyboard table; cells of the pad table end in ###pad.
    EXPECT_TRUE(rect("psx_key_binds/b0/###s1", &r));
}

TEST_F(ConfigPage, KeyboardProfileLoadAndSaveConfirmations)
{
    ui_.frames(2);
    click("Load Profile");
    // This one recorded pick is completed three times below, each time with a different file.
    ASSERT_EQ(g_file_picks.size(), 1u);
    EXPECT_EQ(g_file_picks[0].title, "Load keyboard profile");
    EXPECT_EQ(g_file_picks[0].filter, "Keybinds profile (*.ini)");
    EXPECT_EQ(g_file_picks[0].patterns, std::vector<std::string>{"*.ini"});

    const std::filesystem::path junk = dir_ / "junk.ini";
    binding_files::spit(junk, "not keys at all\n");
    const std::vector<std::string> before = key_texts();
    g_file_picks[0].done(m(), junk.string().c_str());
    EXPECT_EQ(key_texts(), before);
    // The message lasts 3 seconds of frame time: after 2.9 it is still there, and 0.2 more passes
    // the limit.
    frame(2.9f);
    EXPECT_TRUE(shown("Not a keybinds profile; keys unchanged."));
    frame(0.2f);
    EXPECT_FALSE(shown("Not a keybinds profile; keys unchanged.")) << "shown for 3 seconds";

    const std::filesystem::path fifo = dir_ / "fifo.ini"; // nobody writes to it: a blocking open would hang
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    g_file_picks[0].done(m(), fifo.string().c_str());
    EXPECT_EQ(key_texts(), before);
    frame();
    EXPECT_TRUE(shown("Not a keybinds profile; keys unchanged."));

    // T is saved and copied to the profile, then the model is changed to Y, so reading T after the
    // load means it came from the file.
    launcher_binds_set_button_slot(m(), 1, kUp, 0, SDL_SCANCODE_T);
    launcher_binds_save_psx_keyboard(m(), 1);
    const std::filesystem::path profile = dir_ / "profile.ini";
    std::filesystem::copy_file(keybinds_, profile);
    launcher_binds_set_button_slot(m(), 1, kUp, 0, SDL_SCANCODE_Y);
    g_file_picks[0].done(m(), profile.string().c_str());
    EXPECT_STREQ(m()->labels.key_labels[0][kUp], "T");
    frame();
    EXPECT_TRUE(shown("Input Profile Loaded!"));

    click("Save Profile");
    // 2.4 seconds fall just within the 2.5 that this message lasts, and the next 0.2 go past them.
    frame(2.4f);
    EXPECT_TRUE(shown("Input Profile Saved!"));
    frame(0.2f);
    EXPECT_FALSE(shown("Input Profile Saved!")) << "shown for 2.5 seconds";
}

TEST_F(ConfigPage, MapAllWalksTheTwentyFourInputsAndEnds)
{
    ui_.frames(2);
    click("Map All Bindings");
    // One click starts the walk, and each key moves it on to the next input. The keys are A to X,
    // so the last entry of the order ends up with X.
    for (int step = 0; step < 24; ++step) {
        ASSERT_TRUE(m()->capture.capturing) << step;
        ASSERT_EQ(m()->capture.capture_slot, kPsxGamepadBindOrder[step]) << step;
        frame();
        EXPECT_TRUE(shown("Map %s to %s (Esc cancels, Backspace unbinds)%s")) << step;
        EXPECT_TRUE(shown("a key")) << step;
        feed(key_down(step));
    }
    EXPECT_FALSE(m()->capture.capturing);
    EXPECT_FALSE(m()->capture.map_all);
    EXPECT_STREQ(m()->labels.key_labels[0][kPsxGamepadBindOrder[23]], "X");
    frame();
    EXPECT_FALSE(shown("Map %s to %s (Esc cancels, Backspace unbinds)%s"));
}

// ---- the page ----

TEST_F(ConfigPage, TwoColumnsNeedFullScreenAndWidth)
{
    // Outside full screen even 1200 pixels give one column. Both full-screen values, 1 and 2,
    // allow two, and 760 is the smallest width that does.
    struct Case {
        int fullscreen;
        float width;
        bool two;
    } const cases[] = {{0, 1200.0f, false}, {1, 760.0f, true}, {2, 1200.0f, true}, {1, 759.0f, false}};
    for (const Case &c : cases) {
        m()->settings.fullscreen = c.fullscreen;
        EXPECT_EQ(config_page_two_columns(m(), c.width), c.two) << c.fullscreen << " " << c.width;
    }

    draw_ = [this] { panel_controller_config_draw(m(), &theme_); };
    m()->settings.fullscreen = 1;
    ui_.frames(2);
    const ImRect binds = must_rect("psx_key_binds/b0/###s0");
    const ImRect assist = must_rect("controller_assist_binds/a0/###key");
    EXPECT_GT(assist.Min.x, binds.Max.x) << "assist on the right";
    // The assist card begins at the top of its own column, above the first binding cell of the
    // left one.
    EXPECT_LT(assist.Min.y, binds.Min.y);
    EXPECT_FALSE(g_psx_compact_settings);

    m()->settings.fullscreen = 0;
    ui_.frames(2);
    EXPECT_GT(must_rect("controller_assist_binds/a0/###key").Min.y, must_rect("psx_key_binds/b0/###s0").Max.y)
        << "one column ends with the assist card";
}

TEST_F(ConfigPage, PlayerSelectorSwitchesThePage)
{
    draw_ = [this] { panel_controller_config_draw(m(), &theme_); };
    ui_.frames(2);
    click("cfgtabs/tab1/##segment");
    EXPECT_EQ(m()->views.config_player, 1);
    // The sixth segment is drawn, since click() reports an item it cannot find, but choosing it
    // leaves the page on player 2.
    click("cfgtabs/tab5/##segment");
    EXPECT_EQ(m()->views.config_player, 1) << "beyond the visible players";
}

// ---- assist tools ----

TEST_F(ConfigPage, ControllerColumnFollowsPlayerOnesPad)
{
    // Three states follow each other: a keyboard seat, a gamepad seat whose pad is not in g_pads,
    // and one whose pad is. The note names the reason and is null once the column is available.
    EXPECT_FALSE(assist_pad_column_available(m()));
    EXPECT_STREQ(assist_pad_column_note(m()), "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 0, "Pad", kGuidA);
    EXPECT_STREQ(assist_pad_column_note(m()), "Controller shortcuts hidden: Player 1's gamepad is not connected.");
    pad_player();
    EXPECT_TRUE(assist_pad_column_available(m()));
    EXPECT_EQ(assist_pad_column_note(m()), nullptr);

    // Returns to the first state, to check that the drawn card agrees with the functions: the note
    // and the key cell appear, the pad cell does not.
    g_pad_count = 0;
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    draw_ = [this] { cfg_card_assist(m(), &theme_, 0); };
    frame();
    EXPECT_TRUE(shown("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    ImRect r;
    EXPECT_FALSE(rect("controller_assist_binds/a0/###pad", &r));
    EXPECT_TRUE(rect("controller_assist_binds/a0/###key", &r));
}

TEST_F(ConfigPage, SingleButtonsReadWithSelectAndShowTheHint)
{
    char label[kAssistPadLabelSize];
    EXPECT_STREQ(assist_pad_label(m(), 1, label, sizeof label), "select + a");
    // A chord is 1000 plus one bit for each SDL button: A is bit 0 and B is bit 1, which makes
    // 1003. A single button is its SDL number plus one, so 1 reads as a.
    const int chord = 1000 + (1 << 0) + (1 << 1);
    EXPECT_STREQ(assist_pad_label(m(), chord, label, sizeof label), "a + b");
    // With only a chord stored the hint does not apply; one single-button shortcut beside it is
    // enough to bring it up.
    for (int i = 0; i < 4; ++i) m()->settings.shortcut_pads[i] = 0;
    m()->settings.shortcut_pads[2] = chord;
    EXPECT_FALSE(assist_select_hint_applies(m()));
    m()->settings.shortcut_pads[1] = 1;
    EXPECT_TRUE(assist_select_hint_applies(m()));

    pad_player();
    draw_ = [this] { cfg_card_assist(m(), &theme_, 0); };
    frame();
    EXPECT_TRUE(shown("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                      "without Select."));
}

TEST_F(ConfigPage, FastForwardSpeedClampsToTheRange)
{
    // Typed speeds are multiplied by 10, rounded and kept within 10 to 50: 2.46 becomes 24.6 and
    // is stored as 25, 7.0 becomes 70 and is cut to 50, and 0.95 ends at the lowest speed, 10.
    struct Case {
        double typed;
        int stored;
    } const cases[] = {{7.0, 50}, {0.95, 10}, {2.46, 25}, {1.0, 10}};
    for (const Case &c : cases) {
        assist_set_ff_speed(m(), c.typed);
        EXPECT_EQ(m()->settings.ff_speed, c.stored) << c.typed;
    }
    // NaN compares false with any limit, so a plain range check would not catch it; the speed must
    // still lie in the range afterwards.
    assist_set_ff_speed(m(), std::nan(""));
    EXPECT_EQ(m()->settings.ff_speed, 10);

    draw_ = [this] { cfg_card_assist(m(), &theme_, 0); };
    ui_.frames(2);
    struct Typed {
        const char *text;
        int stored;
    } const typed[] = {{"7", 50}, {"0.95", 10}, {"3.2", 32}};
    // The same rules through the text field: the click gives it the focus, and the characters then
    // replace what it held.
    for (const Typed &t : typed) {
        click("Speed/");
        ui_.io().AddInputCharactersUTF8(t.text);
        ui_.frames(2);
        EXPECT_EQ(m()->settings.ff_speed, t.stored) << t.text;
        ui_.mouse_move(1100.0f, 1300.0f); // leaving the field lets the next click select it whole
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        ui_.frames(1);
    }
    // The preset buttons store their number in tenths, so 3x gives 30.
    for (int n : {2, 3, 4, 5}) {
        const std::string id = std::to_string(n) + "x";
        click(id.c_str());
        EXPECT_EQ(m()->settings.ff_speed, n * 10) << id;
    }
}

TEST_F(ConfigPage, OtherPlayersSeeTheShortcutsDisabled)
{
    draw_ = [this] { cfg_card_assist(m(), &theme_, 1); };
    frame();
    EXPECT_TRUE(shown("Host shortcuts fire from Player 1's controller."));
    // The cell is drawn for player 2 but does not react; the same click on player 1's card below
    // starts a capture.
    click("controller_assist_binds/a0/###key");
    EXPECT_FALSE(m()->capture.capturing);

    draw_ = [this] { cfg_card_assist(m(), &theme_, 0); };
    ui_.frames(1);
    click("controller_assist_binds/a0/###key");
    // Shortcut captures have their own flag, apart from the one for button bindings.
    EXPECT_TRUE(m()->capture.assist_capturing);
    frame();
    EXPECT_TRUE(shown("[ key... ]"));
    EXPECT_TRUE(shown("Listening... (Esc cancels, Backspace unbinds)"));
}

TEST_F(ConfigPage, WholeNumberSpeedsUseTheViewsSliderOnly)
{
    // A scale of 1 means whole speeds, here 1 to 4. The scale decides where the speed is offered:
    // whole speeds on the assist view, tenths on the card.
    m()->display.ff_speed_scale = 1;
    m()->display.ff_speed_min = 1;
    m()->display.ff_speed_max = 4;
    draw_ = [this] { cfg_card_assist(m(), &theme_, 0); };
    frame();
    EXPECT_FALSE(shown("FAST FORWARD"));
    draw_ = [this] { draw_assist_tools(m(), &theme_); };
    frame();
    EXPECT_TRUE(shown("FAST-FORWARD SPEED"));
    ImRect r;
    EXPECT_TRUE(rect("##assist_fast_forward_speed", &r));
    // The lowest and highest speed are now equal, which leaves nothing to choose.
    m()->display.ff_speed_max = 1;
    frame();
    EXPECT_FALSE(shown("FAST-FORWARD SPEED")) << "no slider for a single speed";
    EXPECT_FALSE(rect("##assist_fast_forward_speed", &r));

    m()->display.ff_speed_scale = 10;
    m()->display.ff_speed_min = 10;
    m()->display.ff_speed_max = 50;
    frame();
    EXPECT_FALSE(shown("FAST-FORWARD SPEED")) << "the PS1 game's fine speeds live on the card";
    draw_ = [this] { cfg_card_assist(m(), &theme_, 0); };
    frame();
    EXPECT_TRUE(shown("FAST FORWARD"));
}

// ---- small cards ----

TEST(GyroMeter, ReadingsScaleInvertAndClamp)
{
    // The sign is turned and the size is limited to 1536: a reading of -2 at sensitivity 0.5 gives
    // +128, while 20 at 1.0 stops at -1536. The meter position is the output divided by 1536, so
    // 768 stands at 0.5.
    EXPECT_FLOAT_EQ(gyro_output(20.0f, 1.0f), -1536.0f);
    EXPECT_FLOAT_EQ(gyro_meter_position(gyro_output(20.0f, 1.0f)), -1.0f);
    EXPECT_FLOAT_EQ(gyro_output(-2.0f, 0.5f), 128.0f);
    EXPECT_FLOAT_EQ(gyro_meter_position(768.0f), 0.5f);
}

TEST_F(ConfigPage, MotionCardWithoutAPadSaysSo)
{
    // Without this offer the card would not be drawn at all, and its message could not be checked.
    m()->options.gyro_offered = true;
    draw_ = [this] { cfg_card_motion(m(), &theme_, 0); };
    frame();
    EXPECT_TRUE(shown("No gyro controller detected"));

    pad_player();
    // A connected pad alone is not enough for the meter; its reading has to be marked valid.
    g_pads[0].gyro_valid = 1;
    g_pads[0].gyro_z = 20.0f;
    EXPECT_EQ(gyro_pad(m()), &g_pads[0]);
    frame();
    EXPECT_FALSE(shown("No gyro controller detected"));
    EXPECT_TRUE(shown("Output %+.0f / 1536   Sensor %+.2f rad/s"));
}

TEST_F(ConfigPage, CardsThatDoNotApplyDrawNothing)
{
    // False means that the card does not apply. The cards are called between frames here, so each
    // must decide this before it draws anything.
    m()->options.mouse_offered = false;
    EXPECT_FALSE(cfg_card_mouse(m(), &theme_, 0));
    m()->options.mouse_offered = true;
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 0, "Pad", kGuidA);
    EXPECT_FALSE(cfg_card_mouse(m(), &theme_, 0)) << "a seat that is not Keyboard";
    EXPECT_FALSE(cfg_card_motion(m(), &theme_, 0)) << "the game offers no gyro";
    EXPECT_FALSE(cfg_card_zapper(m(), &theme_));
    EXPECT_FALSE(cfg_card_pak(m(), &theme_, 0)) << "the PS1 has no pak ports";
    EXPECT_FALSE(cfg_card_camera(m(), &theme_, 0));
    m()->options.bindings_card_hidden = true;
    EXPECT_FALSE(cfg_card_binds(m(), &theme_, 0));
}

TalvikLauncherCModFeature g_feature;
int feature_count(void *) { return 1; }
int feature_get(void *, int, TalvikLauncherCModFeature *out)
{
    *out = g_feature;
    return 1;
}

TEST_F(ConfigPage, CameraCardNeedsAnEnabledCameraFeature)
{
    EXPECT_FALSE(enabled_camera_controls(m()));
    // All members are zero, so both callbacks are null, and the check has to cope with a provider
    // that has none.
    TalvikLauncherCModProvider provider{};
    m()->options.mod_provider = &provider;
    EXPECT_FALSE(enabled_camera_controls(m())) << "a provider without feature slots";
    provider.feature_count = feature_count;
    provider.feature_get = feature_get;
    g_feature = TalvikLauncherCModFeature{};
    // Enabled without camera controls, then camera controls without enabled: neither is enough
    // alone, only both together.
    g_feature.enabled = 1;
    EXPECT_FALSE(enabled_camera_controls(m()));
    g_feature.camera_controls = 1;
    g_feature.enabled = 0;
    EXPECT_FALSE(enabled_camera_controls(m()));
    g_feature.enabled = 1;
    EXPECT_TRUE(enabled_camera_controls(m()));
    draw_ = [this] { cfg_card_camera(m(), &theme_, 0); };
    frame();
    EXPECT_TRUE(shown("3D CAMERA"));
    click("camera_binds/###cam2");
    EXPECT_TRUE(m()->capture.camera_capturing);
    EXPECT_EQ(m()->capture.camera_slot, 2);
    // The provider lives on this test's stack while the model belongs to the fixture, so the
    // pointer is taken out before the provider goes away.
    m()->options.mod_provider = nullptr;
}

TEST_F(ConfigPage, TransferPakPanelOnlyWithAPakSwitchedOn)
{
    m()->paks.pak_port_count = 2;
    m()->media.controller_panel_hidden = true;
    ASSERT_EQ(launcher_model_pak_ports(m()), 2);
    // Both ports start without a pak, so the toggle of port 1 below is what makes the panel
    // available.
    for (int port = 0; port < 2; ++port) m()->settings.pak_enabled[port] = -1;
    EXPECT_FALSE(avail_tpak(m()));
    launcher_model_toggle_tpak(m(), 1);
    EXPECT_TRUE(avail_tpak(m()));
    // With the controller panel visible, the separate pak panel would show the same thing twice.
    m()->media.controller_panel_hidden = false;
    EXPECT_FALSE(avail_tpak(m())) << "the controller panel shows the pak itself";

    draw_ = [this] { cfg_card_pak(m(), &theme_, 1); };
    frame();
    EXPECT_TRUE(shown("Insert cartridge..."));
    EXPECT_TRUE(shown("No cartridge"));
    click("tpak1/Insert cartridge...");
    ASSERT_EQ(g_file_picks.size(), 1u);
    EXPECT_EQ(g_file_picks[0].title, "Select Game Boy cartridge");
    EXPECT_EQ(g_file_picks[0].patterns, (std::vector<std::string>{"*.gb", "*.gbc"}));
    // A null path stands for a pick closed without a choice. The same recorded pick is then
    // completed with a real path.
    g_file_picks[0].done(m(), nullptr);
    EXPECT_STREQ(m()->settings.pak_rom_paths[1], "") << "a cancelled pick changes nothing";
    const std::string cart = (dir_ / "Pocket Quest.gbc").string();
    g_file_picks[0].done(m(), cart.c_str());
    EXPECT_EQ(m()->settings.pak_rom_paths[1], cart);
    frame();
    EXPECT_TRUE(shown("Change cartridge..."));
    EXPECT_TRUE(shown("Default (runtime chooses)"));
    click("tpak1/Remove");
    EXPECT_STREQ(m()->settings.pak_rom_paths[1], "");
    EXPECT_TRUE(launcher_model_tpak_enabled(m(), 1)) << "the pak stays in the port without its cartridge";
    click("pak/##pakkind");
    ImRect none;
    // An opened combo list is a separate ImGui window named after its depth, so its entry is
    // looked up there and not in the host window.
    ASSERT_TRUE(ui_.item_rect("##Combo_00", "None", &none));
    click_at(none.GetCenter());
    EXPECT_FALSE(launcher_model_tpak_enabled(m(), 1));
}

TEST_F(ConfigPage, ControllerPanelOffersThePakAndShowsItsCard)
{
    // Static, because the model keeps a pointer to it and outlives the test body.
    static const LauncherSystemProfile kFamily = {"n64", "Nintendo 64", 4, 18, 1, nullptr, 0, 0, false, true,
                                                  false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
    m()->media.system = &kFamily;
    m()->paks.pak_port_count = 2;
    m()->settings.pak_enabled[0] = -1;
    draw_ = [this] { panel_controller_draw(m(), &theme_); };
    frame();
    ImRect picker;
    ASSERT_TRUE(rect("pc/player0/pak/##pakkind", &picker));
    EXPECT_FALSE(shown("Insert cartridge...")) << "no card without a pak body";

    launcher_model_toggle_tpak(m(), 0);
    frame();
    EXPECT_TRUE(shown("Insert cartridge..."));
    // The card's ids carry the port number, tpak0 here and tpak1 in the test before.
    const ImRect insert = must_rect("tpak0/Insert cartridge...");
    EXPECT_GT(insert.Min.x, width_ / 2.0f) << "beside the player card on a wide panel";
    // At 500 pixels the two cards no longer fit side by side, so the pak card moves under the
    // player card.
    width_ = 500.0f;
    ui_.frames(2);
    EXPECT_GT(must_rect("tpak0/Insert cartridge...").Min.y, must_rect("pc/player0/pak/##pakkind").Max.y)
        << "below it on a narrow one";
}

// ---- the binding card's colours ----

// The colours of a frame inside an area, painted in software from the frame's draw lists with the
// font atlas as the only texture (solid shapes sample its white pixel), over black.
class Canvas {
public:
    // Paints the frame last rendered, so it has to be built after ui_.frames() and before the next
    // frame replaces the draw lists. Without draw data the area stays black.
    explicit Canvas(const ImRect &area)
        : x0_((int)area.Min.x), y0_((int)area.Min.y), w_((int)area.GetWidth()), h_((int)area.GetHeight()),
          px_((size_t)std::max(0, w_ * h_), ImVec4(0, 0, 0, 1))
    {
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&atlas_, &atlas_w_, &atlas_h_);
        const ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; data && l < data->CmdListsCount; ++l) paint_list(*data->CmdLists[l]);
    }
    // The pixels whose colour is within a small distance of c.
    int count(const DazColor &c) const
    {
        // The tolerance of 0.02 is about 5 steps of 255. Smoothed glyph edges blend with the
        // background and fall outside it, so tests ask for more than a few pixels and not for an
        // exact number.
        int n = 0;
        for (const ImVec4 &p : px_)
            if (std::fabs(p.x - c.r) < 0.02f && std::fabs(p.y - c.g) < 0.02f && std::fabs(p.z - c.b) < 0.02f) ++n;
        return n;
    }

private:
    void paint_list(const ImDrawList &list)
    {
        for (const ImDrawCmd &cmd : list.CmdBuffer) {
            // A callback command has no triangles of its own to paint.
            if (cmd.UserCallback) continue;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                // Indices count from the command's own VtxOffset, so both offsets must be applied
                // to reach the right vertices.
                const ImDrawIdx *idx = &list.IdxBuffer[(int)(cmd.IdxOffset + i)];
                const ImDrawVert *vtx = &list.VtxBuffer[(int)cmd.VtxOffset];
                paint_triangle(vtx[idx[0]], vtx[idx[1]], vtx[idx[2]], cmd.ClipRect);
            }
        }
    }
    // Twice the signed area of the triangle a, b and the point; the sign tells on which side of
    // the line the point lies. For a = (0,0), b = (2,0) and the point (0,2) it is 4.
    static float edge(const ImVec2 &a, const ImVec2 &b, float x, float y)
    {
        return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    }
    void paint_triangle(const ImDrawVert &a, const ImDrawVert &b, const ImDrawVert &c, const ImVec4 &clip)
    {
        const float area = edge(a.pos, b.pos, c.pos.x, c.pos.y);
        // A triangle without area covers no pixel and would make the weights below divide by zero.
        if (area == 0.0f) return;
        // The loop runs over the triangle's bounding box, cut to the clip rectangle and to the
        // canvas. That also keeps the index into px_ within range.
        const int left = std::max(x0_, (int)std::floor(std::max(clip.x, std::min({a.pos.x, b.pos.x, c.pos.x}))));
        const int right = std::min(x0_ + w_, (int)std::ceil(std::min(clip.z, std::max({a.pos.x, b.pos.x, c.pos.x}))));
        const int top = std::max(y0_, (int)std::floor(std::max(clip.y, std::min({a.pos.y, b.pos.y, c.pos.y}))));
        const int bottom = std::min(y0_ + h_, (int)std::ceil(std::min(clip.w, std::max({a.pos.y, b.pos.y, c.pos.y}))));
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                // Coverage is decided at the middle of the pixel.
                const float cx = (float)x + 0.5f, cy = (float)y + 0.5f;
                // Dividing by the signed area makes the weights positive inside the triangle
                // whichever way its corners run. They add up to 1, and a negative one means the
                // pixel lies outside.
                const float wa = edge(b.pos, c.pos, cx, cy) / area, wb = edge(c.pos, a.pos, cx, cy) / area;
                const float wc = 1.0f - wa - wb;
                if (wa < 0.0f || wb < 0.0f || wc < 0.0f) continue;
                const float u = wa * a.uv.x + wb * b.uv.x + wc * c.uv.x, v = wa * a.uv.y + wb * b.uv.y + wc * c.uv.y;
                // Takes the nearest texel without smoothing. A coordinate of exactly 1.0 would
                // land one past the last column, hence the clamp.
                const int tx = std::clamp((int)(u * (float)atlas_w_), 0, atlas_w_ - 1);
                const int ty = std::clamp((int)(v * (float)atlas_h_), 0, atlas_h_ - 1);
                const ImVec4 col = ImGui::ColorConvertU32ToFloat4(a.col); // ImGui's shapes are one colour each
                // The atlas holds coverage from 0 to 255, which scales the opacity of the vertex
                // colour.
                const float alpha = col.w * (float)atlas_[ty * atlas_w_ + tx] / 255.0f;
                ImVec4 &dst = px_[(size_t)((y - y0_) * w_ + (x - x0_))];
                // Blends over what is already there, so the triangles must be painted in the order
                // of the draw lists.
                dst = ImVec4(col.x * alpha + dst.x * (1 - alpha), col.y * alpha + dst.y * (1 - alpha),
                             col.z * alpha + dst.z * (1 - alpha), 1.0f);
            }
    }

    // px_ takes its size from w_ and h_ in the constructor's initialiser list, so they have to be
    // declared before it.
    int x0_, y0_, w_, h_;
    std::vector<ImVec4> px_;
    unsigned char *atlas_ = nullptr;
    int atlas_w_ = 0, atlas_h_ = 0;
};

TEST_F(ConfigPage, AKeyBoundTwiceIsDrawnInTheWarningYellow)
{
    // With the slots empty, W is the only key that occurs twice and S the only other key on the
    // card.
    for (int input = 0; input < 24; ++input)
        for (int slot = 0; slot < 2; ++slot) launcher_binds_set_button_slot(m(), 1, input, slot, 0);
    launcher_binds_set_button_slot(m(), 1, kUp, 0, SDL_SCANCODE_W);
    launcher_binds_set_button_slot(m(), 1, kLeft, 1, SDL_SCANCODE_W);
    launcher_binds_set_button_slot(m(), 1, kDown, 0, SDL_SCANCODE_S);
    ui_.frames(2);
    const ImRect up = must_rect("psx_key_binds/b0/###s0");
    const ImRect left = must_rect("psx_key_binds/b2/###s1");
    const ImRect down = must_rect("psx_key_binds/b1/###s0");
    ui_.mouse_move(-100.0f, -100.0f); // nothing hovered, no tooltip over the cells
    ui_.frames(1);
    EXPECT_GT(Canvas(up).count(theme_.warn), 8) << "the primary slot of Up";
    EXPECT_GT(Canvas(left).count(theme_.warn), 8) << "the alternate slot of Left";
    const Canvas single(down);
    // Counting the text colour as well shows that the cell was really painted; an empty canvas
    // would also contain no yellow.
    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    EXPECT_EQ(single.count(theme_.warn), 0) << "a key bound once keeps the text colour";
    EXPECT_GT(single.count(DazColor{text.x, text.y, text.z, text.w}), 8);
}

// ---- other console families ----

constexpr LauncherPadButton kFamilyButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                                {"A", 4},  {"B", 5},    {"C", 6},     {"X", 7},
                                                {"Y", 8},  {"Z", 9},    {"Start", 10}, {"Mode", 11}};
// Three rows of four: the face buttons beside the d-pad.
constexpr s32 kFamilyGrid[] = {0, 4, 5, 6, 1, 7, 8, 9, 2, 3, 10, 11};
// The values are given by position and must follow the member order of LauncherSystemProfile.
// FamilyCard works on a copy, so its tests can change single fields.
constexpr LauncherSystemProfile kGenesisFixture = {
    "genesis", "Sega Genesis", 4, 12, 1, nullptr, 0, 0, false, true, false, 0, 0, nullptr,
    kFamilyButtons, true, 3, 4, kFamilyGrid};

TEST(FamilyNames, BuiltInFamiliesNameTheirInputsInTheirStoresOrder)
{
    struct Case {
        const char *system;
        int input;
        const char *name;
    } const cases[] = {
        {"SEGA GENESIS", 6, "C"},    {"SEGA GENESIS", 7, "Start"},    {"SEGA GENESIS", 11, "Mode"},
        {"NINTENDO 64", 2, "Z"},     {"NINTENDO 64", 10, "C-Up"},     {"NINTENDO 64", 17, "Stick Right"},
        {"NINTENDO", 6, "Start"},    {"GAME BOY", 7, "Select"},       {"GAME BOY ADVANCE", 6, "L"},
        {"GAME BOY ADVANCE", 9, "Select"}, {"SUPER NINTENDO", 6, "X"}, {"SUPER NINTENDO", 12, "?"},
    };
    // One model is initialised afresh for each case. Input 7 is Start for the built-in Genesis
    // family but X in the fixture's own table, so the names really come from the family. Number 12
    // lies past the Super Nintendo's inputs and gives "?".
    auto model = std::make_unique<LauncherModel>();
    for (const Case &c : cases) {
        TalvikLauncherCGameInfo game = launcher_test::cart_game();
        game.system_name = c.system;
        launcher_model_init(model.get(), nullptr, &game, nullptr);
        EXPECT_STREQ(family_button_name(model.get(), c.input), c.name) << c.system << " " << c.input;
    }
}

SDL_Event escape_down()
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    e.key.keysym.sym = SDLK_ESCAPE;
    return e;
}

// A Genesis-like family whose keys and pad inputs live in the Genesis store (settings.ini in the
// test's folder), with one key per input and a 3 x 4 grid.
class FamilyCard : public ConfigPage {
protected:
    void SetUp() override
    {
        ConfigPage::SetUp();
        // The base class has set the model up for the PS1; the profile then replaces that system,
        // and the bindings are loaded again from the other store.
        profile_ = kGenesisFixture;
        use_profile();
        m()->display.assist_count = 0; // the store, not the model, holds the bindings
    }
    // The model points at profile_ itself, so a changed field counts from the next frame on. After
    // a change of id the store has to be loaded again, as KeySlotsFollowTheProfile does.
    void use_profile()
    {
        m()->media.system = &profile_;
        const std::string store = (dir_ / "settings.ini").string();
        launcher_binds_load(m(), config_.c_str(), store.c_str());
    }
    // Draws before it looks, because Auto Map begins the next capture while a frame is drawn. Each
    // input gets the next letter from A on, and the list ends early if no capture is running.
    std::vector<int> captured_order(int steps)
    {
        std::vector<int> order;
        for (int step = 0; step < steps; ++step) {
            frame();
            if (!m()->capture.capturing) break;
            order.push_back(m()->capture.capture_slot);
            EXPECT_TRUE(shown("Auto Map %d/%d - press %s%s")) << step;
            feed(key_down(step));
        }
        return order;
    }

    LauncherSystemProfile profile_{};
};

TEST_F(FamilyCard, HeaderSaysInputWhenPadsOrTheModelHoldTheBindings)
{
    struct Case {
        bool gamepad_store;
        int assist_count;
        const char *header;
    } const cases[] = {{true, 0, "INPUT BINDINGS - PLAYER %d"},
                       {false, 0, "KEYBOARD BINDINGS - PLAYER %d"},
                       {false, 4, "INPUT BINDINGS - PLAYER %d"}};
    // Either condition alone is enough for the INPUT header; only a family with neither keeps the
    // KEYBOARD one. The other header of the two must be absent each time.
    for (const Case &c : cases) {
        profile_.gamepad_store = c.gamepad_store;
        m()->display.assist_count = c.assist_count;
        frame();
        EXPECT_TRUE(shown(c.header)) << c.gamepad_store << " " << c.assist_count;
        EXPECT_FALSE(shown(std::strcmp(c.header, "INPUT BINDINGS - PLAYER %d") == 0 ? "KEYBOARD BINDINGS - PLAYER %d"
                                                                                     : "INPUT BINDINGS - PLAYER %d"));
        EXPECT_FALSE(shown("GAMEPAD BINDINGS - PLAYER %d")) << "the PS1's own headers stay away";
        EXPECT_FALSE(shown("Map All Bindings"));
        EXPECT_TRUE(shown("Auto Map All"));
    }
}

TEST_F(FamilyCard, InputsFollowTheProfileGridOrFillRowsOfAtMostFour)
{
    // The grid is read row by row: row 1, column 1 is place 5 and holds input 7.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(family_bind_entry(m(), 0, row, column, 4), kFamilyGrid[row * 4 + column]) << row << column;
    EXPECT_EQ(family_bind_columns(m(), 0, 200.0f, 230.0f), 4) << "the grid's columns whatever the width";
    EXPECT_STREQ(family_button_name(m(), 11), "Mode");

    ui_.frames(2);
    const ImRect up = must_rect("family_binds/b0/###k0");
    EXPECT_EQ(must_rect("family_binds/b4/###k0").Min.y, up.Min.y) << "A beside Up";
    EXPECT_GT(must_rect("family_binds/b4/###k0").Min.x, up.Max.x);
    EXPECT_GT(must_rect("family_binds/b1/###k0").Min.y, up.Max.y) << "Down below Up";
    EXPECT_EQ(must_rect("family_binds/b1/###k0").Min.x, up.Min.x);
    EXPECT_FLOAT_EQ(up.GetWidth(), 160.0f) << "one 160-pixel key button";
    ImRect none;
    EXPECT_FALSE(rect("family_binds/b0/###k1", &none)) << "one slot";

    struct Case {
        s32 rows, columns;
        float width;
        int want_columns;
    } const cases[] = {
        {0, 0, 2000.0f, 4}, // no grid: as many as fit, at most four
        {0, 0, 700.0f, 2},
        {0, 0, 200.0f, 1},
        {5, 3, 2000.0f, 4}, // a grid of 15 for 12 inputs is not used
        {2, 6, 200.0f, 6},
    };
    // 700 pixels hold three bare cells of 230, yet two columns are expected, so the count is not
    // simply the width divided by the cell. A grid is used only if its places match the number of
    // inputs: 2 x 6 does for 12 inputs, even at 200 pixels, while 5 x 3 does not.
    for (const Case &c : cases) {
        profile_.grid_rows = c.rows;
        profile_.grid_columns = c.columns;
        EXPECT_EQ(family_bind_columns(m(), 0, c.width, 230.0f), c.want_columns) << c.rows << "x" << c.columns;
    }
    // Without a grid the entry is row * columns + column: row 2, column 3 of four is 11, and row 3
    // would begin at 12, past the last input.
    profile_.grid_rows = 0;
    EXPECT_EQ(family_bind_entry(m(), 0, 1, 0, 4), 4) << "without a grid, index order row by row";
    EXPECT_EQ(family_bind_entry(m(), 0, 2, 3, 4), 11);
    EXPECT_EQ(family_bind_entry(m(), 0, 3, 0, 4), -1);
    // grid_columns is still 6 from the last case above, so this makes a 2 x 6 grid, and row 1,
    // column 0 is place 6.
    profile_.grid_rows = 2;
    profile_.grid_order = nullptr;
    EXPECT_EQ(family_bind_entry(m(), 0, 1, 0, 6), 6) << "a grid without an order runs in index order";
    EXPECT_EQ(family_bind_entry(m(), 0, 0, 0, 4), -1) << "asked with other columns than the grid's";
}

TEST_F(FamilyCard, KeySlotsFollowTheProfile)
{
    struct Case {
        const char *id;
        s32 key_slots;
        int buttons;
        float width;
    } const cases[] = {{"genesis", 1, 1, 160.0f}, {"gb", 2, 2, 118.0f}};
    // The second case gives each input two narrower buttons with a 6-pixel gap. With 8 inputs and
    // no grid, the cell b8 must not exist.
    for (const Case &c : cases) {
        profile_.id = c.id;
        profile_.key_slots = c.key_slots;
        profile_.button_count = 8;
        profile_.grid_rows = 0;
        use_profile();
        ui_.frames(2);
        const ImRect primary = must_rect("family_binds/b0/###k0");
        EXPECT_FLOAT_EQ(primary.GetWidth(), c.width) << c.id;
        ImRect alternate;
        EXPECT_EQ(rect("family_binds/b0/###k1", &alternate), c.buttons == 2) << c.id;
        if (c.buttons == 2) {
            EXPECT_FLOAT_EQ(alternate.Min.x - primary.Max.x, 6.0f);
        }
        ImRect ninth;
        EXPECT_FALSE(rect("family_binds/b8/###k0", &ninth)) << "only the profile's inputs";

        click(c.buttons == 2 ? "family_binds/b5/###k1" : "family_binds/b5/###k0");
        ASSERT_TRUE(m()->capture.capturing) << c.id;
        // The stage tells which slot the key will go to: 0 for the primary, 1 for the alternate.
        EXPECT_EQ(m()->capture.capture_stage, c.buttons == 2 ? 1 : 0);
        frame();
        EXPECT_TRUE(shown("[ press a key... ]"));
        EXPECT_TRUE(shown("Listening... (Esc cancels, Backspace unbinds)"));
        feed(key_down(16)); // Q
        // The key must appear in the label table of the slot that was clicked.
        EXPECT_STREQ((c.buttons == 2 ? m()->labels.alt_key_labels : m()->labels.key_labels)[0][5], "Q") << c.id;
        frame();
        EXPECT_FALSE(shown("Listening... (Esc cancels, Backspace unbinds)"));
    }
}

TEST_F(FamilyCard, AGamepadSeatShowsAndCapturesPadInputs)
{
    pad_player();
    ui_.frames(2);
    ImRect key;
    // A pad seat replaces the key cells by pad cells and does not show both.
    EXPECT_FALSE(rect("family_binds/b4/###k0", &key));
    click("family_binds/b4/###pad");
    ASSERT_TRUE(m()->capture.capturing);
    EXPECT_TRUE(m()->capture.capture_pad);
    frame();
    EXPECT_TRUE(shown("[ press a button... ]"));
    feed(pad_button(kPadId, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_FALSE(m()->capture.capturing);
    EXPECT_STREQ(m()->labels.pad_labels[0][4], "y");

    // The seat still uses the pad; only the profile's claim to store pad inputs is withdrawn.
    profile_.gamepad_store = false;
    frame();
    EXPECT_TRUE(rect("family_binds/b4/###k0", &key)) << "a family without stored pads shows its keys";
}

TEST_F(FamilyCard, ModelHeldBindingsCaptureIntoTheModelAndResetToTheGamesDefaults)
{
    // A nonzero assist_count makes the model hold the bindings, so keys are read from and written
    // to settings.key_binds, where 0 is an unbound input.
    m()->display.assist_count = 4;
    // Two slots in the profile change nothing here, as the missing ###k1 cell shows.
    profile_.key_slots = 2; // the model keeps one key per input
    m()->settings.key_binds[0][4] = SDL_SCANCODE_J;
    m()->settings.key_binds[0][5] = 0;
    ui_.frames(2);
    ImRect r;
    ASSERT_TRUE(rect("family_binds/b4/###k0", &r));
    EXPECT_FALSE(rect("family_binds/b4/###k1", &r));
    frame();
    EXPECT_TRUE(shown("(unbound)"));

    click("family_binds/b5/###k0");
    feed(key_down(10)); // K
    EXPECT_EQ(m()->settings.key_binds[0][5], SDL_SCANCODE_K) << "captured into the model";

    // The reset button needs the offer and the available defaults. The default L differs from the
    // captured K, so the result shows where the key came from.
    m()->display.bindings_reset_offered = true;
    m()->views.defaults_available = true;
    m()->defaults.key_binds[0][5] = SDL_SCANCODE_L;
    click("Reset to Defaults");
    EXPECT_EQ(m()->settings.key_binds[0][5], SDL_SCANCODE_L);

    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 0, nullptr, nullptr);
    // Stored as the SDL button number plus one, so B is 2.
    m()->settings.pad_binds[0][4] = 1 + SDL_CONTROLLER_BUTTON_B;
    ui_.frames(2);
    EXPECT_TRUE(rect("family_binds/b4/###pad", &r)) << "no pad GUID needed for model-held bindings";
}

TEST_F(FamilyCard, AutoMapWalksTheGridOrderAndEndsByItself)
{
    ui_.frames(2);
    click("Auto Map All");
    EXPECT_TRUE(family_automap_running());
    // Twelve steps use the keys A to L, and the inputs come in the order in which the grid shows
    // them, not by number.
    const std::vector<int> order = captured_order(12);
    EXPECT_EQ(order, std::vector<int>(std::begin(kFamilyGrid), std::end(kFamilyGrid)));
    // The walk moves on while a frame is drawn, so its end is checked after one more.
    frame();
    EXPECT_FALSE(family_automap_running());
    EXPECT_FALSE(m()->capture.capturing);
    EXPECT_STREQ(m()->labels.key_labels[0][kFamilyGrid[11]], "L") << "the twelfth key went to the last input";
    EXPECT_TRUE(shown("Auto Map All"));
}

TEST_F(FamilyCard, AutoMapStopsOnEscapeOrCancel)
{
    ui_.frames(2);
    click("Auto Map All");
    frame();
    ASSERT_TRUE(m()->capture.capturing);
    // Escape ends the whole walk and not just the current input; the next frame must not open
    // another capture.
    feed(escape_down());
    frame();
    EXPECT_FALSE(family_automap_running()) << "Escape";
    EXPECT_FALSE(m()->capture.capturing);

    click("Auto Map All");
    frame();
    // The first input is answered, so the button is pressed in the middle of the walk, at the
    // second place of the grid.
    feed(key_down(0));
    frame();
    ASSERT_EQ(m()->capture.capture_slot, kFamilyGrid[1]);
    click("Cancel Auto Map");
    EXPECT_FALSE(family_automap_running());
    EXPECT_FALSE(m()->capture.capturing);
}

TEST_F(FamilyCard, AutoMapOnAPadWaitsForItsRelease)
{
    pad_player();
    ui_.frames(2);
    g_pad_held[kPadId] = true;
    click("Auto Map All");
    frame();
    // The walk runs, but no capture is opened while a button is down, so the press still being
    // held cannot be bound to the first input.
    EXPECT_FALSE(m()->capture.capturing);
    EXPECT_TRUE(shown("Auto Map - release the controller to continue"));
    g_pad_held[kPadId] = false;
    // One frame with the pad at rest is enough here; no pad event is needed, unlike for the single
    // pad cell of the PS1 card.
    frame();
    ASSERT_TRUE(m()->capture.capturing);
    EXPECT_TRUE(m()->capture.capture_pad);
    EXPECT_EQ(m()->capture.capture_slot, kFamilyGrid[0]);
    // The capture began during the frame before, so its prompt is looked for in the next one.
    frame();
    EXPECT_TRUE(shown("Auto Map %d/%d - press %s%s"));
    EXPECT_TRUE(shown(" on the controller"));
    click("Cancel Auto Map");
    EXPECT_FALSE(family_automap_running());
}

} // namespace
