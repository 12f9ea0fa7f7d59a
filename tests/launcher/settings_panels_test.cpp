// The hotkey, audio and input panels drawn headless against a config.ini of each test's own: the
// PS1 hotkey table's chips, conflicts, add and remove buttons and widths, the actions each family
// lists, the volume buttons and the input switches with their tooltips.
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_settings_page.h"
#include "launcher/launcher_settings_panels.h"
#include "launcher/launcher_widgets.h"
#include "settings_panels_support.h"

namespace {

using binding_files::spit;
using panels_test::DrawnButton;
using panels_test::PanelFrame;

// Action numbers: indices into kHotkeyKey and hotkey_labels, and bit positions in the action mask,
// as in 1u << kFullscreen.
constexpr int kFullscreen = 0;
constexpr int kFastForward = 4;
constexpr int kVolumeUp = 7;
constexpr int kRewind = 14;
constexpr int kQuickSave = 18;
// A profile other than kSystemProfilePsx, for the plain list with one button per action. The
// fields are filled by position, so reordering LauncherSystemProfile would change their meaning
// here.
const LauncherSystemProfile kOtherConsole = {"snes", "Other", 2, 12, 2, nullptr, 0,
                                             0, false, true, false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};

// Compares red, green and blue and ignores alpha. The 0.01 margin is wider than two 8-bit steps
// (2/255 is about 0.0078), so rounding in the packed colour does not matter.
bool same_colour(const ImVec4 &a, const DazColor &b)
{
    const ImVec4 want = ImGui::ColorConvertU32ToFloat4(launcher_color(b));
    return std::abs(a.x - want.x) < 0.01f && std::abs(a.y - want.y) < 0.01f && std::abs(a.z - want.z) < 0.01f;
}

// Gives each test a model, a theme and a config file. ui_ is declared last because its callback
// uses model_ and theme_: they are built before it and destroyed after it.
class PanelsTest : public binding_files::FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        config_ = (dir_ / "config.ini").string();
        // The global keeps a pointer into config_, so the string must not be changed until
        // TearDown clears the global.
        g_launcher_config_path = config_.c_str();
        model_->media.system = &kSystemProfilePsx;
        launcher_theme_by_name(&theme_, "PS");
        g_th = &theme_;
    }
    void TearDown() override
    {
        g_launcher_config_path = nullptr;
        FolderTest::TearDown();
    }
    // Writes the lines under [KeyMap] and has the model read them back, so a test sets its keys
    // through the file and not by editing labels. The change shows in the next frame drawn.
    void keymap(const std::string &lines)
    {
        spit(config_, "[KeyMap]\n" + lines);
        reload_hotkey_display(model_.get());
    }
    static std::string line(int action, const char *keys)
    {
        return std::string(kHotkeyKey[action]) + " = " + keys + "\n";
    }
    // The add ("+") or remove ("-") button of the n-th action the table shows.
    static DrawnButton glyph(const char *which, int nth)
    {
        // The && counts only buttons with the wanted label: for nth 1 the first match raises seen
        // to 1 and the second is returned. A miss fails the test without stopping it and returns
        // an empty button at (0, 0).
        int seen = 0;
        for (const DrawnButton &b : panels_test::g_buttons)
            if (b.label == which && seen++ == nth) return b;
        ADD_FAILURE() << which << " #" << nth;
        return {};
    }

    std::string config_;
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    LauncherTheme theme_{};
    PanelFrame ui_{[this] { panel_hotkeys_draw(model_.get(), &theme_); }};
};

// The table of the PS1 mask lists Fullscreen (0), Fast-forward (4), Volume up (7) ... in this order.
constexpr int kPsxRowOfFullscreen = 0;
// Rows count listed actions, not action numbers: 1 to 3 are absent on PS1, so action 4 comes
// second.
constexpr int kPsxRowOfFastForward = 1;

// At four keys plus is disabled, and at one key minus is; each then gives its reason in a tooltip.
// The reasons are checked with said(), as texts that went through the translation call.
TEST_F(PanelsTest, PlusIsDisabledAtFourKeysAndMinusAtOne)
{
    keymap(line(kFullscreen, "F1,F2,F3,F4") + line(kFastForward, "Tab"));
    ui_.frame();
    const DrawnButton full_plus = glyph("+", kPsxRowOfFullscreen);
    const DrawnButton full_minus = glyph("-", kPsxRowOfFullscreen);
    const DrawnButton ff_plus = glyph("+", kPsxRowOfFastForward);
    const DrawnButton ff_minus = glyph("-", kPsxRowOfFastForward);
    EXPECT_TRUE(full_plus.disabled);
    EXPECT_FALSE(full_minus.disabled);
    EXPECT_FALSE(ff_plus.disabled);
    EXPECT_TRUE(ff_minus.disabled);
    EXPECT_EQ(full_plus.rect.GetWidth(), 26.0f);
    EXPECT_EQ(full_plus.rect.GetHeight(), 26.0f);

    // rest_at() redraws and refills g_buttons, but glyph() returned copies, so the rectangles
    // taken above still serve.
    ui_.rest_at(full_plus.rect.GetCenter());
    EXPECT_TRUE(ui_.said("Up to four keys for this action."));
    ui_.rest_at(ff_minus.rect.GetCenter());
    EXPECT_TRUE(ui_.said("The default binding can only be changed, not removed."));
    ui_.rest_at(ff_plus.rect.GetCenter());
    EXPECT_FALSE(ui_.said("Up to four keys for this action.")) << "an enabled + says nothing";
}

TEST_F(PanelsTest, MinusRemovesTheLastKeyAndEndsTheCapture)
{
    keymap(line(kFullscreen, "F1,F2,F3"));
    // Capture is started through the model, so the click on minus is the first one the panel gets.
    launcher_model_begin_hk_capture(model_.get(), kFullscreen);
    ui_.frame();
    ui_.click_at(glyph("-", kPsxRowOfFullscreen).rect.GetCenter());
    EXPECT_STREQ(model_->hotkey_labels[kFullscreen], "F1,F2");
    EXPECT_FALSE(model_->capture.hotkey_capturing);
}

TEST_F(PanelsTest, ChipsAreSizedByTheirCount)
{
    // "None" still draws one chip, at the full 150. Three chips get 232 / 3, about 77.33 each,
    // which is why widths are compared with a margin.
    const struct {
        const char *keys;
        int count;
        float width;
    } cases[] = {{"None", 1, 150.0f}, {"F1", 1, 150.0f}, {"F1,F2", 2, 104.0f}, {"F1,F2,F3", 3, 232.0f / 3.0f},
                 {"F1,F2,F3,F4", 4, 57.0f}};
    for (const auto &c : cases) {
        keymap(line(kFullscreen, c.keys));
        ui_.frame();
        int chips = 0;
        for (const DrawnButton &b : panels_test::g_buttons) {
            // The height of the plus button picks out the row of Fullscreen; with plus and minus
            // left out, the buttons remaining in it are the chips.
            if (b.rect.Min.y != glyph("+", kPsxRowOfFullscreen).rect.Min.y) continue;
            if (b.label == "+" || b.label == "-") continue;
            ++chips;
            EXPECT_NEAR(b.rect.GetWidth(), c.width, 0.01f) << c.keys;
            EXPECT_FLOAT_EQ(b.rect.GetHeight(), 26.0f) << c.keys;
        }
        EXPECT_EQ(chips, c.count) << c.keys;
    }
    // A count of zero is sized like one chip, which fits the single chip drawn for an action
    // without keys.
    EXPECT_FLOAT_EQ(hotkey_chip_width(0), 150.0f);
}

TEST_F(PanelsTest, AnUnboundActionShowsOneUnboundChip)
{
    keymap(line(kFullscreen, "None"));
    ui_.frame();
    const std::vector<DrawnButton> chips = ui_.buttons("(unbound)");
    // A size of 1 also shows that no other listed action is unbound, though the file names
    // Fullscreen alone.
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_FALSE(same_colour(chips[0].text_colour, theme_.warn)) << "an unbound chip is never a conflict";
}

TEST_F(PanelsTest, TwoActionsOnTheSameKeyWarnAndNameEachOther)
{
    // The first and third spellings mean one chord, so modifier order and case must not matter in
    // the comparison, yet a chip shows its text as written in the file. F11 is on a clashing
    // action but is not itself shared, so it must not warn.
    keymap(line(kFullscreen, "alt+ctrl+X,F11") + line(kQuickSave, "Ctrl+Alt+X") + line(kFastForward, "Tab"));
    ui_.frame();
    const std::vector<DrawnButton> first = ui_.buttons("alt+ctrl+X");
    const std::vector<DrawnButton> second = ui_.buttons("Ctrl+Alt+X");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(same_colour(first[0].text_colour, theme_.warn));
    EXPECT_TRUE(same_colour(second[0].text_colour, theme_.warn));
    ASSERT_EQ(ui_.buttons("F11").size(), 1u);
    EXPECT_FALSE(same_colour(ui_.buttons("F11")[0].text_colour, theme_.warn));
    EXPECT_FALSE(same_colour(ui_.buttons("Tab")[0].text_colour, theme_.warn));

    ui_.rest_at(first[0].rect.GetCenter());
    EXPECT_TRUE(ui_.tooltip("Also assigned to Quick save"));
    ui_.rest_at(second[0].rect.GetCenter());
    EXPECT_TRUE(ui_.tooltip("Also assigned to Fullscreen"));
}

TEST_F(PanelsTest, ConflictsNameTheHighestOtherActionOfTheMask)
{
    // Action 1 gets the key too but is not in the PS1 mask. Fullscreen (0) therefore clashes with
    // 7 and 14 and is given 14; Rewind (14) clashes with 0 and 7 and is given 7.
    keymap(line(kFullscreen, "Shift+J") + line(kVolumeUp, "Shift+J") + line(kRewind, "Shift+J") + line(1, "Shift+J"));
    const u32 mask = hotkey_action_mask(model_.get());
    EXPECT_EQ(hotkey_conflicting_action(model_.get(), mask, kFullscreen, "Shift+J"), kRewind);
    EXPECT_EQ(hotkey_conflicting_action(model_.get(), mask, kRewind, "Shift+J"), kVolumeUp);
    // With only its own bit in the mask an action has no rival, and -1 means no conflict.
    EXPECT_EQ(hotkey_conflicting_action(model_.get(), 1u << kFullscreen, kFullscreen, "Shift+J"), -1)
        << "actions outside the mask (Reset here too) do not count";
    EXPECT_EQ(hotkey_conflicting_action(model_.get(), mask, kFullscreen, ""), -1);
}

TEST_F(PanelsTest, PressTextOnlyOnTheSlotBeingReplaced)
{
    keymap(line(kFullscreen, "Shift+J,Shift+K"));
    ui_.frame();
    // Plus captures a key for a new slot, so neither of the two present chips gives way to the
    // prompt.
    ui_.click_at(glyph("+", kPsxRowOfFullscreen).rect.GetCenter());
    ASSERT_TRUE(model_->capture.hotkey_capturing);
    EXPECT_FALSE(ui_.said("[ press... ]")) << "adding a key keeps the existing chips";
    EXPECT_EQ(ui_.buttons("Shift+J").size(), 1u);
    EXPECT_EQ(ui_.buttons("Shift+K").size(), 1u);

    // Clicking a chip turns the capture to that slot: the prompt takes the place of Shift+K while
    // Shift+J keeps its chip.
    ui_.click_at(ui_.buttons("Shift+K")[0].rect.GetCenter());
    EXPECT_TRUE(ui_.said("[ press... ]"));
    EXPECT_EQ(ui_.buttons("Shift+K").size(), 0u) << "the replaced chip waits for the key";
    EXPECT_EQ(ui_.buttons("Shift+J").size(), 1u);

    keymap(line(kFullscreen, "None"));
    ui_.frame();
    ui_.click_at(ui_.buttons("(unbound)")[0].rect.GetCenter());
    EXPECT_TRUE(ui_.said("[ press... ]")) << "the single chip of an action without keys";
}

TEST_F(PanelsTest, PsxTableColumnsAndWidthFollowTheAvailableWidth)
{
    // The widths are 300 per column plus 26: 326, 626 and 926. They hold even where less is
    // available, as with 326 in 250 or 926 in 900. The step from two columns to three lies at 900.
    const struct {
        float available;
        int columns;
        float width;
    } cases[] = {{250.0f, 1, 326.0f}, {599.0f, 1, 326.0f}, {899.0f, 2, 626.0f}, {900.0f, 3, 926.0f},
                 {1500.0f, 3, 926.0f}};
    for (const auto &c : cases) {
        ui_.width = c.available;
        // Drawn twice so that the second frame, the one measured, has a layout settled at the new
        // width.
        ui_.frame();
        ui_.frame();
        // Plus buttons in one column share a left edge, so the number of distinct edges is the
        // number of columns.
        std::set<float> columns;
        for (const DrawnButton &b : panels_test::g_buttons)
            if (b.label == "+") columns.insert(b.rect.Min.x);
        EXPECT_EQ(static_cast<int>(columns.size()), c.columns) << c.available;
        EXPECT_FLOAT_EQ(ui_.body_size.x, c.width) << c.available;
        EXPECT_EQ(hotkey_table_columns(c.available), c.columns);
    }
}

// Finds the listed actions by looking for each name, as an exact match, among the recorded texts.
// It reads the shared list, so the frame of interest must be the last one drawn.
std::set<int> listed_actions(const PanelFrame &ui)
{
    std::set<int> listed;
    for (int action = 0; action < LM_HOTKEYS; ++action)
        if (ui.said(launcher_hotkey_name(action))) listed.insert(action);
    return listed;
}

TEST_F(PanelsTest, EachFamilyListsItsActions)
{
    // PS1 leaves out 1 to 3, 5, 6 and 10 to 13, and lists 16 without the test setting an offer for
    // it.
    const std::set<int> psx = {0, 4, 7, 8, 9, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};
    ui_.frame();
    EXPECT_EQ(listed_actions(ui_), psx);

    // Without a system the list is 0 to 10; the solar offer adds 11 to 13 and the open-launcher
    // offer adds 16. Solar is withdrawn at the end to show that 16 does not depend on it.
    model_->media.system = nullptr;
    ui_.frame();
    EXPECT_EQ(listed_actions(ui_), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    model_->game.solar_offered = true;
    ui_.frame();
    EXPECT_EQ(listed_actions(ui_), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    model_->game.open_launcher_hotkey_offered = true;
    ui_.frame();
    EXPECT_EQ(listed_actions(ui_), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}));
    model_->game.solar_offered = false;
    ui_.frame();
    EXPECT_EQ(listed_actions(ui_), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16}));
}

TEST_F(PanelsTest, OtherFamiliesShowOneKeyButtonPerActionAndWarnOnEqualTexts)
{
    model_->media.system = &kOtherConsole;
    keymap(line(kFullscreen, "Shift+J") + line(1, "Shift+J") + line(2, "None"));
    ui_.frame();
    // Draw order puts Fullscreen at index 0 and action 1 at index 1, so the tooltip of f5[1] must
    // name Fullscreen. These are copies and outlive the frames run by rest_at().
    const std::vector<DrawnButton> f5 = ui_.buttons("Shift+J");
    ASSERT_EQ(f5.size(), 2u) << ui_.log();
    for (const DrawnButton &b : f5) {
        EXPECT_TRUE(same_colour(b.text_colour, theme_.warn));
        EXPECT_FLOAT_EQ(b.rect.GetWidth(), 130.0f);
        EXPECT_FLOAT_EQ(b.rect.GetHeight(), 26.0f);
    }
    EXPECT_TRUE(ui_.button("(unbound)"));
    EXPECT_FALSE(ui_.button("+")) << "no add buttons outside the PS1 table";
    ui_.rest_at(f5[1].rect.GetCenter());
    EXPECT_TRUE(ui_.tooltip("Also assigned to Fullscreen"));
    ui_.click_at(f5[0].rect.GetCenter());
    EXPECT_TRUE(model_->capture.hotkey_capturing);
    EXPECT_TRUE(ui_.said("[ press... ]"));
}

// The button puts back only the actions this page lists: Fullscreen returns to its three default
// keys, while action 1, outside the PS1 mask, keeps F2. "Reset" in the message below is the name
// of that action, not the button.
TEST_F(PanelsTest, ResetPutsTheShownActionsBack)
{
    keymap(line(kFullscreen, "F1") + line(1, "F2"));
    ui_.frame();
    ui_.click_at(ui_.button("Reset hotkeys to defaults")->rect.GetCenter());
    EXPECT_STREQ(model_->hotkey_labels[kFullscreen], "F11,Alt+Return,Ctrl+F");
    EXPECT_STREQ(model_->hotkey_labels[1], "F2") << "Reset is not on the PS1 page and keeps its keys";
}

// ---- audio and input ----

class AudioInput : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        // Two players are too few for the input panel's multitap rows; tests that need them raise
        // the number to 4.
        model_->media.max_players = 2;
    }
    // These frames live beside ui_ and share the recorded lists, so a test must query right after
    // drawing the frame it means.
    PanelFrame audio_{[this] { draw_audio_controls(model_.get(), &theme_); }};
    PanelFrame input_{[this] { draw_input_controls(model_.get(), &theme_); }};
};

TEST_F(AudioInput, VolumeStepsByFiveWithinTheRange)
{
    // A step past either end stops there: 97 + 5 gives 100, not 102, and 3 - 5 gives 0. Starting
    // from 100 with plus or from 0 with minus, the click changes nothing.
    const struct {
        int start;
        const char *glyph;
        int after;
    } cases[] = {{50, "+", 55}, {50, "-", 45}, {100, "+", 100}, {97, "+", 100}, {0, "-", 0}, {3, "-", 0}};
    for (const auto &c : cases) {
        model_->settings.volume = c.start;
        audio_.frame();
        const DrawnButton *b = audio_.button(c.glyph);
        ASSERT_TRUE(b);
        EXPECT_FLOAT_EQ(b->rect.GetWidth(), 32.0f);
        EXPECT_FLOAT_EQ(b->rect.GetHeight(), 30.0f);
        // b points into g_buttons, which the click refills. Its centre is computed before
        // click_at() runs, and b must not be used afterwards.
        audio_.click_at(b->rect.GetCenter());
        EXPECT_EQ(model_->settings.volume, c.after) << c.start << c.glyph;
    }
}

TEST_F(AudioInput, OptionalAudioRowsFollowTheOffers)
{
    // Sample rate needs no offer; the other rows appear once the model has devices, the SPU offer
    // or languages.
    audio_.frame();
    EXPECT_FALSE(audio_.said("Output device"));
    EXPECT_FALSE(audio_.said("High-quality SPU"));
    EXPECT_FALSE(audio_.said("LOCALIZATION"));
    EXPECT_TRUE(audio_.said("Sample rate"));
    // Static storage, because the model is handed the bare arrays with separate counts and reads
    // them while later frames are drawn.
    static const char *const kDevices[] = {"Speakers", "", "Headset"};
    static const char *const kLanguages[] = {"English", "Deutsch"};
    model_->options.audio_devices = kDevices;
    model_->options.audio_device_count = 3;
    model_->media.spu_hq_offered = true;
    model_->media.languages = kLanguages;
    model_->media.language_count = 2;
    audio_.frame();
    EXPECT_TRUE(audio_.said("Output device"));
    EXPECT_TRUE(audio_.said("High-quality SPU"));
    EXPECT_TRUE(audio_.said("LOCALIZATION"));
    EXPECT_TRUE(audio_.said("Language"));
}

TEST_F(AudioInput, MusicFolderRowKeepsBrowseInsideThePanel)
{
    model_->game.msu1_offered = true;
    PanelFrame panel{[this] { panel_audio_draw(model_.get(), &theme_); }};
    panel.frame();
    EXPECT_TRUE(panel.said("Enable MSU-1 music"));
    EXPECT_TRUE(panel.said("(not set)"));
    const DrawnButton *browse = panel.button("Browse");
    ASSERT_TRUE(browse);
    EXPECT_FLOAT_EQ(browse->rect.GetWidth(), 78.0f);
    // The host starts at 0 and is panel.width wide, so a right edge beyond that would put a button
    // where the user cannot reach it.
    for (const DrawnButton &b : panels_test::g_buttons) EXPECT_LE(b.rect.Max.x, panel.width) << b.label;
}

// Of the three cases drawn, the child window exists only with two columns and no optional row. The
// offer is withdrawn before the column flag is cleared, so the last check depends on the flag
// alone. The flag is global and is left false for whatever runs next.
TEST_F(AudioInput, APlainAudioPanelIsAFixedChildInTwoColumns)
{
    PanelFrame panel{[this] { panel_audio_draw(model_.get(), &theme_); }};
    g_settings_two_col = true;
    panel.frame();
    EXPECT_TRUE(imgui_headless::Context::window("host/audio"));
    model_->media.spu_hq_offered = true;
    panel.frame();
    EXPECT_FALSE(imgui_headless::Context::window("host/audio")) << "a rich panel grows with its rows";
    model_->media.spu_hq_offered = false;
    g_settings_two_col = false;
    panel.frame();
    EXPECT_FALSE(imgui_headless::Context::window("host/audio"));
}

TEST_F(AudioInput, MultitapSwitchesOnlyWhenAvailableWithTheirTooltips)
{
    input_.frame();
    EXPECT_TRUE(input_.said("INPUT"));
    EXPECT_FALSE(input_.said("Multitap"));
    EXPECT_FALSE(input_.said("Multitap analog (hack)"));

    model_->media.max_players = 4;
    ASSERT_TRUE(launcher_model_multitap_available(model_.get()));
    input_.frame();
    EXPECT_TRUE(input_.said("Multitap"));
    // The analog row may or may not be offered; it only has to agree with the model's own answer.
    EXPECT_EQ(input_.said("Multitap analog (hack)"), launcher_model_multitap_analog_available(model_.get()));
    ImRect box;
    ASSERT_TRUE(input_.item_rect("Multitap", &box));
    input_.rest_at(box.GetCenter());
    EXPECT_TRUE(input_.said("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
                            "controller ports. Netplay lobbies with 3 or more players always use multitap."));
    // Comparing with the earlier value lets the test hold whichever state the switch starts in.
    const bool before = launcher_model_multitap_enabled(model_.get());
    input_.click_at(box.GetCenter());
    EXPECT_NE(launcher_model_multitap_enabled(model_.get()), before);

    // Asked again here because the click above has changed the multitap state.
    if (launcher_model_multitap_analog_available(model_.get())) {
        ASSERT_TRUE(input_.item_rect("Multitap analog (hack)", &box));
        input_.rest_at(box.GetCenter());
        EXPECT_TRUE(input_.said("Allow DualShock sticks on multitap tap seats (not faithful \xe2\x80\x94 many titles "
                                "expect digital taps). Saved to game.toml / settings. Netplay hosts can enforce this "
                                "for the lobby."));
    }
}

TEST_F(AudioInput, AvailabilityOfTheInputAndSolarPanels)
{
    // The fixture's two players give no input panel, while four do.
    EXPECT_FALSE(avail_input(model_.get()));
    model_->media.max_players = 4;
    EXPECT_TRUE(avail_input(model_.get()));
    EXPECT_FALSE(avail_solar(model_.get()));
    model_->game.solar_offered = true;
    EXPECT_TRUE(avail_solar(model_.get()));
    // Asking without a model is allowed and gives false.
    EXPECT_FALSE(avail_solar(nullptr));
}

// ---- light sensor ----

TEST_F(AudioInput, SolarPanelEditsTheStoredSettingsOnly)
{
    model_->game.solar_offered = true;
    PanelFrame solar{[this] { panel_solar_draw(model_.get(), &theme_); }};
    solar.frame();
    // A second frame lets the layout settle before positions are read.
    solar.frame();
    EXPECT_TRUE(solar.said("(not set \xe2\x80\x94 sensor stays dark)"));
    // The check mark is part of the label and lookups are exact, so plain "Fixed" is found only
    // while it is not the chosen source.
    ASSERT_TRUE(solar.button("Live \xe2\x9c\x93"));
    ASSERT_TRUE(solar.button("Fixed"));
    EXPECT_FLOAT_EQ(solar.button("Fixed")->rect.GetWidth(), 96.0f);
    for (const DrawnButton &b : panels_test::g_buttons) EXPECT_LE(b.rect.Max.x, solar.width) << b.label;
    solar.click_at(solar.button("Edit")->rect.GetCenter());
    ASSERT_TRUE(solar.button("Save")) << "Edit opens the postal code for editing";
    ImRect input;
    // The field is not a button and so is not in g_buttons; it has to be looked up by its item
    // path.
    ASSERT_TRUE(solar.item_rect("##solarzip", &input));
    // Changes the stored code behind the open edit: if Cancel wrote the edit text back, this value
    // would be lost.
    std::snprintf(model_->settings.solar_zip, sizeof model_->settings.solar_zip, "%s", "untouched");
    solar.click_at(solar.button("Cancel")->rect.GetCenter());
    EXPECT_STREQ(model_->settings.solar_zip, "untouched");
    EXPECT_FALSE(solar.item_rect("##solarzip", &input)) << "Cancel ends the edit";
    solar.click_at(solar.button("Fixed")->rect.GetCenter());
    // Source 1 is Fixed, and choosing it also brings up the Level row.
    EXPECT_EQ(model_->settings.solar_source, 1);
    EXPECT_TRUE(solar.said("Level"));
    EXPECT_TRUE(solar.button("Fixed \xe2\x9c\x93"));
}

} // namespace
