// The system panel drawn headless with the translation seam wrapped so that the test sees every
// fixed text a frame shows (tooltips only while shown), and the BIOS pick it opens, served by the
// built-in browser.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "launcher/launcher_builtin_picker.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_system_panel.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

std::vector<std::string> g_texts;

// Only its address matters: a non-null pgo_optimize hook is one of the things the optimize button
// needs. No test here clicks that button.
int noop_build(const char *, char *, int, char *, int, void (*)(void *, float, const char *), void *) { return 1; }

} // namespace

extern "C" const char *__real_launcher_i18n_text(const char *);
// Reached through the linker's --wrap naming, as __real_ reaches the genuine function. It records
// the source text before translation, so the expectations do not depend on the language; null is
// forwarded but not recorded.
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    if (text) g_texts.emplace_back(text);
    return __real_launcher_i18n_text(text);
}

namespace {

class SystemPanel : public ::testing::Test {
protected:
    SystemPanel()
    {
        model_->media.system = &kSystemProfilePsx;
        model_->media.bios_applies = true;
        model_->bios.bundled_bios_offered = true;
        // An empty path means the bundled OpenBIOS is in use, which is the state each test starts
        // from.
        model_->settings.bios_path[0] = '\0';
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(700, 500));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            panel_system_draw(model_.get(), &theme_);
            ImGui::End();
        });
        // Makes a BIOS pick open in g_picker, where the tests can inspect it, instead of a native
        // dialog. forced_ is a member, so it is constructed before this line and destroyed after
        // the destructor's body.
        setenv("TALVIK_UI_BUILTIN_FILE_PICKER", "1", 1);
    }
    ~SystemPanel() override
    {
        // g_picker is global and would carry an open pick into the next test. The callback is
        // dropped first, so that finishing has nothing to call back into this fixture.
        g_picker.done = nullptr;
        builtin_picker_finish(nullptr);
    }

    // Where an enabled item of that label is drawn (a disabled one cannot be found by label).
    ImRect rect_of(const char *label)
    {
        ImRect rect;
        EXPECT_TRUE(ui_.item_rect("host", label, &rect)) << label;
        return rect;
    }
    // The texts of one frame, with the pointer over the rectangle (none: away).
    std::vector<std::string> frame(const ImRect *hover = nullptr)
    {
        ui_.mouse_move(-100, -100);
        if (hover) ui_.mouse_move(hover->GetCenter().x, hover->GetCenter().y);
        ui_.frames(1);
        g_texts.clear();
        ui_.frames(1);
        return g_texts;
    }
    static bool has(const std::vector<std::string> &texts, const std::string &text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // Hover, press and release take one frame each, as a button normally fires on release over the
    // item that was pressed. A failed lookup ends only this helper, not the test.
    void click(const char *label)
    {
        ImRect rect;
        ASSERT_TRUE(ui_.item_rect("host", label, &rect)) << label;
        ui_.mouse_move(rect.GetCenter().x, rect.GetCenter().y);
        ui_.frames(1);
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        ui_.frames(1);
    }

    launcher_test::Model model_;
    LauncherTheme theme_{};
    imgui_headless::Context ui_{700, 500};
    host_test::ScopedEnv forced_{"TALVIK_UI_BUILTIN_FILE_PICKER", std::nullopt};
};

TEST_F(SystemPanel, OpenBiosInUseReadsOpenBiosAndItsButtonIsDisabledWithItsOwnTooltip)
{
    // A chosen BIOS file enables the button, which is what lets rect_of find it by label.
    snprintf(model_->settings.bios_path, sizeof model_->settings.bios_path, "/bios/scph1001.bin");
    ui_.frames(3);
    const ImRect button = rect_of("Use OpenBIOS");
    const std::vector<std::string> chosen = frame(&button);
    EXPECT_FALSE(has(chosen, "OpenBIOS"));
    EXPECT_TRUE(has(chosen, "Switch to bundled OpenBIOS (no rebuild)."));

    // Emptying the path disables the button but leaves it in place, so the saved rectangle still
    // serves for the hover. has() compares whole strings, so "OpenBIOS" is not satisfied by "Use
    // OpenBIOS".
    model_->settings.bios_path[0] = '\0';
    const std::vector<std::string> texts = frame(&button);
    EXPECT_TRUE(has(texts, "OpenBIOS"));
    EXPECT_TRUE(has(texts, "Browse"));
    EXPECT_TRUE(has(texts, "Use OpenBIOS"));
    EXPECT_TRUE(has(texts, "OpenBIOS is already selected."));
    EXPECT_FALSE(has(texts, "Switch to bundled OpenBIOS (no rebuild)."));
}

TEST_F(SystemPanel, OptimizeFmvPlaybackStaysDisabledWhileABuildJobRuns)
{
    // The hook, a loaded ROM and an identified disc together enable the button. The test then
    // spoils one condition at a time and reads the reason from the tooltip.
    model_->game.pgo_optimize = noop_build;
    model_->rom.rom_loaded = true;
    snprintf(model_->rom.rom_path, sizeof model_->rom.rom_path, "/discs/game.cue");
    model_->verdict.disc_identified = true;
    snprintf(model_->verdict.disc_serial, sizeof model_->verdict.disc_serial, "SLUS-00001");
    ui_.frames(3);
    const ImRect button = rect_of("Optimize FMV Playback");
    EXPECT_TRUE(has(frame(&button),
                    "Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup wizard)."));
    model_->job.job_running = true;
    EXPECT_TRUE(has(frame(&button), "A build job is already running."));
    // Reset before the disc check, so that the next tooltip can only come from the unidentified
    // disc.
    model_->job.job_running = false;
    model_->verdict.disc_identified = false;
    EXPECT_TRUE(has(frame(&button), "Select a disc image first."));
}

TEST_F(SystemPanel, AGameNamingItsBiosShowsSelectBiosAndFoundAutomatically)
{
    // The expected label swaps Browse for the select button and hides Use OpenBIOS, even though
    // the fixture still offers the bundled BIOS. The same label ends the picker's title.
    model_->media.bios_expected_label = "SCPH1001.BIN";
    model_->bios.bios_usable = true;
    model_->bios.bios_status[0] = '\0';
    ui_.frames(1);
    const std::vector<std::string> texts = frame();
    EXPECT_TRUE(has(texts, "Select BIOS..."));
    EXPECT_TRUE(has(texts, "Found automatically"));
    EXPECT_FALSE(has(texts, "Browse"));
    EXPECT_FALSE(has(texts, "Use OpenBIOS"));
    click("Select BIOS...");
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select SCPH1001.BIN");
}

TEST_F(SystemPanel, TheBiosPickUsesTheDefaultPatternsOrTheGamesAndItsPathGoesToTheModel)
{
    // A null title falls back to the default, as the empty one does further down. The last
    // argument arrives as inline_in_setup.
    request_bios_picker(model_.get(), nullptr, true);
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select BIOS file");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
    EXPECT_EQ(g_picker.filter_label, "BIOS image (.bin .rom)");
    EXPECT_TRUE(g_picker.inline_in_setup);

    const char *const own[] = {"*.BIN", nullptr, "*.img"};
    model_->media.bios_pick_patterns = own;
    // The count covers "*.BIN" and the null, which is skipped; "*.img" lies beyond it. That leaves
    // one pattern, and without a label of the game's own the filter reads plain "BIOS image".
    model_->media.bios_pick_count = 2;
    request_bios_picker(model_.get(), "", false);
    EXPECT_STREQ(g_picker.title, "Select BIOS file");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.BIN"}));
    EXPECT_EQ(g_picker.filter_label, "BIOS image");
    model_->media.bios_pick_label = "PS1 BIOS";
    request_bios_picker(model_.get(), "Pick", false);
    EXPECT_EQ(g_picker.filter_label, "PS1 BIOS");
    EXPECT_STREQ(g_picker.title, "Pick");

    // Finishing with null is a cancelled pick and must leave the path in the model empty.
    builtin_picker_finish(nullptr);
    EXPECT_STREQ(model_->settings.bios_path, "");
}

TEST_F(SystemPanel, BrowseOpensThePickTitledSelectBiosFile)
{
    ui_.frames(1);
    click("Browse");
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select BIOS file");
}

} // namespace
