// The first-run setup wizard and its progress modal drawn headless over a model made from a setup
// host's game description, with the setup jobs' fake callbacks (a job runs while the test holds it).
// The translation seam is wrapped so that a test sees every fixed text a frame shows (tooltips only
// while shown); the job poll is wrapped so that a test sees when it ran among them.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_builtin_picker.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_setup_wizard.h"
#include "tests/launcher/launcher_model_support.h"
#include "tests/launcher/setup_job_support.h"
#include "tests/ui/imgui_headless.h"

using namespace launcher_test;

namespace {

// Draws the setup wizard and its progress popup frame by frame and compares the texts, rectangles
// and popup state with what the model holds. Texts passed to the wrapped translation call go into
// one global log together with a marker for each job poll, so a test can check what was shown and
// in which order. frame() and click() empty that log just before the frame they report on. Tests
// change model fields directly between frames; a rectangle holds only for the layout it was read
// from.
std::vector<std::string> g_texts;

// Accepts whatever path it is given without opening it, so tests can name BIOS files that do not
// exist.
int bios_check(const char *, TalvikLauncherCBiosVerify *out)
{
    out->usable = 1;
    return 1;
}

} // namespace

extern "C" const char *__real_launcher_i18n_text(const char *);
// The linker's wrap option sends calls of launcher_i18n_text here and binds the __real_ name to
// the true function; C linkage keeps the names unmangled so that they match. What is logged is the
// text before translation and formatting, so "%s" stays in it. A null is passed on but not logged,
// since a string cannot be built from it.
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    if (text) g_texts.emplace_back(text);
    return __real_launcher_i18n_text(text);
}
extern "C" void __real_launcher_model_poll_prepare_disc(LauncherModel *);
// The marker is stored before the real poll runs, so a text looked up during the poll would come
// after it in the log.
extern "C" void __wrap_launcher_model_poll_prepare_disc(LauncherModel *model)
{
    g_texts.emplace_back("<poll>");
    __real_launcher_model_poll_prepare_disc(model);
}

namespace {

// Shared by the headless display and the host window, so the window fills the display and centring
// can be checked against these numbers.
constexpr float kWidth = 1280.0f, kHeight = 1000.0f;

class SetupWizard : public SetupJobFiles {
protected:
    // The disc verdict is made an identified one and both job callbacks are present, so a plain
    // make() gives a wizard that still has to generate. Tests that need less take callbacks away
    // before making their model.
    void SetUp() override
    {
        SetupJobFiles::SetUp();
        disc_ = (work_ / "game.cue").string();
        write_file(disc_, "disc");
        reset_disc_verifier(1);
        g_disc_verifier.verdict.identified = 1;
        std::strcpy(g_disc_verifier.verdict.serial, "SLUS-01234");
        game_ = ps1_game();
        game_.setup_host = 1;
        game_.disc_verify = fake_disc_verify;
        game_.bios_verify = bios_check;
        game_.prepare_generate = fake_build<0>;
        game_.rebuild = fake_build<1>;
        game_.rebuild_offered = 1;
        game_.generate_required = 1;
        game_.generate_title = "Build the game";
        // Runs once for every frame until a test installs another drawing function. The host
        // window gives the modal a parent that covers the display.
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            // The model is empty until make() has run, and a frame may be drawn before that.
            if (model_.get()) draw_setup_wizard_modal(model_.get(), &theme_);
            ImGui::End();
        });
    }
    // The picker's state is global and outlives the test. Its callback is dropped before the
    // picker is finished, so that finishing cannot call back into this test's objects.
    void TearDown() override
    {
        g_picker.done = nullptr;
        builtin_picker_finish(nullptr);
        SetupJobFiles::TearDown();
    }

    // A model with the sources missing and nothing chosen yet.
    void make(const char *image = nullptr)
    {
        TalvikLauncherCSettings settings{};
        model_ = init_model(&settings, &game_, image);
        // Set by hand, so the wizard is open whatever the model decided when it was made.
        model_->prompts.setup_open = true;
    }

    // The texts of one frame, with the pointer over the rectangle (none: away).
    std::vector<std::string> frame(const ImRect *hover = nullptr)
    {
        // The pointer is parked outside the display first, so a position left by an earlier click
        // cannot raise a tooltip.
        ui_.mouse_move(-100, -100);
        if (hover) ui_.mouse_move(hover->GetCenter().x, hover->GetCenter().y);
        // ImGui works out hovering from the windows of the frame before, so this first frame
        // settles layout and hover; only the second one is logged.
        ui_.frames(1);
        g_texts.clear();
        ui_.frames(1);
        return g_texts;
    }
    static bool has(const std::vector<std::string> &texts, const std::string &text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // A missing item is reported with its label but does not stop the test; the caller then goes
    // on with an empty rectangle.
    ImRect rect_of(const char *window, const char *label)
    {
        ImRect rect;
        EXPECT_TRUE(ui_.item_rect(window, label, &rect)) << label;
        return rect;
    }
    // Presses the item and lets go; the texts of the frame of the release.
    std::vector<std::string> click(const ImRect &rect)
    {
        // Hovering, pressing and releasing each get a frame of their own, because an ImGui button
        // normally fires on release over the item that was pressed. The log is emptied just before
        // the release, so it holds what the click itself brought up.
        ui_.mouse_move(rect.GetCenter().x, rect.GetCenter().y);
        ui_.frames(1);
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        g_texts.clear();
        ui_.frames(1);
        return g_texts;
    }
    // Whether the popup of that name is open after the last frame.
    static bool popup_open(const char *name)
    {
        // An open popup that has not been begun yet has no window, hence the null test before its
        // name is read.
        for (const ImGuiPopupData &popup : ImGui::GetCurrentContext()->OpenPopupStack)
            if (popup.Window && std::strcmp(popup.Window->Name, name) == 0) return true;
        return false;
    }
    static ImGuiWindow *shown(const char *name)
    {
        // ImGui keeps a window's record after it is no longer submitted, so finding it by name is
        // not enough; Active tells whether it is in use now.
        ImGuiWindow *window = imgui_headless::Context::window(name);
        return window && window->Active ? window : nullptr;
    }

    TalvikLauncherCGameInfo game_{};
    std::string disc_;
    Model model_;
    LauncherTheme theme_{};
    // Declared last and so destroyed first, while the model and the theme used by its drawing
    // function still exist.
    imgui_headless::Context ui_{kWidth, kHeight};
};

TEST_F(SetupWizard, NothingIsDrawnWithoutASetupHostEvenWhileAJobRuns)
{
    make();
    model_->options.setup_host = false;
    script_job(0, JobScript().held());
    launcher_model_start_prepare_disc(model_.get(), disc_.c_str());
    ASSERT_TRUE(model_->job.job_running);
    const std::vector<std::string> texts = frame();
    // An empty log also means no poll marker: without a setup host the wizard does not poll
    // either, and the job is brought to its end below by poll_until_idle.
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(shown("Setup progress"), nullptr);
    EXPECT_EQ(shown("First-run setup"), nullptr);
    release_all_calls();
    ASSERT_TRUE(poll_until_idle(model_.get()));
}

TEST_F(SetupWizard, ThePollRunsOncePerFrameBeforeAnythingIsDrawn)
{
    make();
    const std::vector<std::string> texts = frame();
    ASSERT_FALSE(texts.empty());
    // A poll can end a job and change what has to be drawn, so it must come before the first text.
    // A count of one shows that wizard and progress popup do not both poll in the same frame.
    EXPECT_EQ(texts.front(), "<poll>");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "<poll>"), 1);
}

TEST_F(SetupWizard, TheModalIsSixHundredFortyWideAndHeldWithinTheWorkArea)
{
    make();
    frame();
    ImGuiWindow *wizard = shown("First-run setup");
    ASSERT_NE(wizard, nullptr);
    EXPECT_FLOAT_EQ(wizard->Size.x, 640.0f);
    // The height limit is 92 percent of the display, here 920 of 1000. With a width of 640 on a
    // display of 1280 the left edge belongs at 320, give or take a pixel.
    EXPECT_LE(wizard->Size.y, 0.92f * kHeight);
    EXPECT_NEAR(wizard->Pos.x + wizard->Size.x * 0.5f, kWidth * 0.5f, 1.0f);
}

TEST_F(SetupWizard, TheBuiltInBrowserInsideWidensTheModalAndIsAllItShows)
{
    make();
    // The picker is put into its open state directly, without a click on a browse button; TearDown
    // closes it again.
    g_picker.open = true;
    g_picker.inline_in_setup = true;
    const std::vector<std::string> texts = frame();
    ImGuiWindow *wizard = shown("First-run setup");
    ASSERT_NE(wizard, nullptr);
    EXPECT_FLOAT_EQ(wizard->Size.x, 720.0f);
    EXPECT_FALSE(has(texts, "Setup required"));
    EXPECT_FALSE(has(texts, "Quit"));
}

TEST_F(SetupWizard, ATallPageIsCutToTheWorkAreaHeight)
{
    make();
    // Only the display shrinks; the host window keeps its 1000. The limit becomes 0.92 * 400 =
    // 368, and half a pixel is allowed for rounding.
    ui_.io().DisplaySize = ImVec2(kWidth, 400.0f);
    frame();
    ImGuiWindow *wizard = shown("First-run setup");
    ASSERT_NE(wizard, nullptr);
    EXPECT_LE(wizard->Size.y, 0.92f * 400.0f + 0.5f);
}

TEST_F(SetupWizard, SourcesMissingWithOpenBiosOffered)
{
    make();
    // The texts expected below belong to a model that offers the bundled BIOS, so the test stops
    // here if it does not.
    ASSERT_TRUE(model_->bios.bundled_bios_offered);
    const std::vector<std::string> texts = frame();
    // These are the texts as handed to the translation, before any value is filled in, which is
    // why the placeholders are compared literally.
    for (const char *text : {"Setup required", "%s needs a %s to launch. You must legally own the dumps.",
                             "1. PlayStation BIOS (optional)", "OpenBIOS", "Browse BIOS", "Use OpenBIOS", "Browse %s",
                             "%s. %s image", "Needed", "Generate & rebuild…", "Quit"})
        EXPECT_TRUE(has(texts, text)) << text;
    EXPECT_TRUE(has(texts, "OK")) << "the BIOS row";
    EXPECT_FALSE(has(texts, "Continue to launcher"));
    EXPECT_FALSE(has(texts, "Confirm %s"));
    EXPECT_FALSE(has(texts, "Confirm BIOS and %s"));
    EXPECT_FALSE(has(texts, "Generate from disc")) << "the host's own title replaces it";

    const ImRect browse_bios = rect_of("First-run setup", "Browse BIOS##setup");
    EXPECT_FLOAT_EQ(browse_bios.GetWidth(), 120.0f);
    EXPECT_FLOAT_EQ(browse_bios.GetHeight(), 32.0f);
    // Items are found by their full ImGui label, including the part after ## that is not
    // displayed. The same button is logged as "Browse %s" but has the filled-in label "Browse
    // Disc##setup".
    const ImRect browse_disc = rect_of("First-run setup", "Browse Disc##setup");
    EXPECT_FLOAT_EQ(browse_disc.GetWidth(), 128.0f);
    EXPECT_FLOAT_EQ(browse_disc.GetHeight(), 32.0f);

    // A stored BIOS path makes the switch to the bundled one meaningful, which enables the button
    // and selects its first tooltip.
    std::snprintf(model_->settings.bios_path, sizeof model_->settings.bios_path, "/bios/scph1001.bin");
    frame();
    const ImRect openbios = rect_of("First-run setup", "Use OpenBIOS##setup");
    EXPECT_FLOAT_EQ(openbios.GetWidth(), 128.0f);
    EXPECT_FLOAT_EQ(openbios.GetHeight(), 32.0f);
    EXPECT_TRUE(has(frame(&openbios), "Switch to bundled OpenBIOS (no rebuild)."));
    // The row moves with the shorter label; the disabled button is found where it is now.
    model_->settings.bios_path[0] = '\0';
    frame();
    const ImRect disabled_button = rect_of("First-run setup", "Use OpenBIOS##setup");
    const std::vector<std::string> disabled = frame(&disabled_button);
    EXPECT_TRUE(has(disabled, "OpenBIOS is already selected."));
    EXPECT_FALSE(has(disabled, "Switch to bundled OpenBIOS (no rebuild)."));
}

TEST_F(SetupWizard, TheGenerateStepCarriesTheHostsTitleAndItsButtonSize)
{
    // With an image given the generate button has a disc to work on; its size is checked in this
    // state.
    make(disc_.c_str());
    const std::vector<std::string> texts = frame();
    EXPECT_TRUE(has(texts, "Generate & rebuild…"));
    const ImRect generate = rect_of("First-run setup", "Generate & rebuild…");
    EXPECT_FLOAT_EQ(generate.GetWidth(), 240.0f);
    EXPECT_FLOAT_EQ(generate.GetHeight(), 32.0f);
}

TEST_F(SetupWizard, AJobStartedByAButtonShowsTheProgressModalInTheSameFrame)
{
    make(disc_.c_str());
    // Held, so that the job cannot end before the frame of the release has been drawn and
    // examined.
    script_job(0, JobScript().held());
    frame();
    const ImRect generate = rect_of("First-run setup", "Generate & rebuild…");
    // The log covers only the frame of the release, so the progress text in it proves that the
    // wizard's popup gave way to the progress popup within that one frame, with no empty frame
    // between them.
    const std::vector<std::string> texts = click(generate);
    ASSERT_TRUE(model_->job.job_running);
    EXPECT_NE(shown("Setup progress"), nullptr);
    EXPECT_TRUE(popup_open("Setup progress"));
    EXPECT_FALSE(popup_open("First-run setup"));
    EXPECT_TRUE(has(texts, "Please wait — %s is working. Do not close this window."));
    ImGuiWindow *progress = shown("Setup progress");
    ASSERT_NE(progress, nullptr);
    EXPECT_FLOAT_EQ(progress->Size.x, 480.0f);
    EXPECT_TRUE(model_->prompts.setup_open) << "the wizard comes back when the job ends";
    release_all_calls();
    ASSERT_TRUE(poll_until_idle(model_.get()));
}

TEST_F(SetupWizard, TheBuildToolsPageChecksToolsAndBackReturnsToIt)
{
    game_.toolchain_flow = 1;
    game_.toolchain_ensure = fake_toolchain;
    make(disc_.c_str());
    // Cleared after the model is made, because this field decides whether the tools page or the
    // media page is drawn.
    model_->prompts.toolchain_done = 0;
    const std::vector<std::string> tools = frame();
    EXPECT_TRUE(has(tools, "Build tools"));
    EXPECT_TRUE(has(tools, "1. Native build tools"));
    EXPECT_FALSE(has(tools, "Setup required"));
    const ImRect check = rect_of("First-run setup", "Check tools##tc_next");
    EXPECT_FLOAT_EQ(check.GetWidth(), 140.0f);
    EXPECT_FLOAT_EQ(check.GetHeight(), 34.0f);

    // Scripted only now, before the click that starts the tools job, and held so that the progress
    // popup can be looked at.
    script_job(2, JobScript().held());
    click(check);
    ASSERT_TRUE(model_->job.job_running);
    EXPECT_NE(shown("Setup progress"), nullptr);
    EXPECT_TRUE(popup_open("Setup progress"));
    EXPECT_FALSE(popup_open("First-run setup"));
    release_all_calls();
    ASSERT_TRUE(poll_until_idle(model_.get()));

    // Set by hand, so the move to the media page does not depend on what the finished job left
    // behind.
    model_->prompts.toolchain_done = 1;
    const std::vector<std::string> media = frame();
    EXPECT_TRUE(has(media, "Setup required"));
    // Gives Back something to clear. The frame after it is needed because a status line can shift
    // the buttons before the rectangle is read.
    std::snprintf(model_->job.job_status, sizeof model_->job.job_status, "Tools ready.");
    frame();
    click(rect_of("First-run setup", "Back"));
    EXPECT_EQ(model_->prompts.toolchain_done, 0);
    EXPECT_STREQ(model_->job.job_status, "");
    EXPECT_TRUE(has(frame(), "Build tools"));
}

TEST_F(SetupWizard, TheProgressHeadingIsTheJobTitleElseTheButtonLabelElseSetup)
{
    make();
    // No real job stands behind this flag. The drawing function below therefore shows the progress
    // popup alone, without the wizard around it.
    model_->job.job_running = true;
    ui_.set_draw([this] {
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_setup_progress_modal(model_.get(), &theme_);
        ImGui::End();
    });
    const std::vector<std::string> plain = frame();
    EXPECT_TRUE(has(plain, "Setup"));
    EXPECT_TRUE(has(plain, "Working…"));
    // The job's title and the host's button label are the host's own words, shown untranslated.
    model_->game.generate_button_text = "Forge the disc";
    // Host words do not pass through the translation and so never reach the log; the missing
    // "Setup" is the sign that another heading was used.
    EXPECT_FALSE(has(frame(), "Setup"));
    model_->game.generate_button_text = nullptr;
    std::snprintf(model_->job.job_title, sizeof model_->job.job_title, "Generating");
    std::snprintf(model_->job.job_status, sizeof model_->job.job_status, "Step 2 of 9");
    const std::vector<std::string> titled = frame();
    EXPECT_FALSE(has(titled, "Setup"));
    EXPECT_FALSE(has(titled, "Working…"));
    // Nothing else would clear the flag that was set by hand, as there is no job to end.
    model_->job.job_running = false;
}

TEST_F(SetupWizard, AStatusOfManyLinesIsCutToTwoLinesEndingInAnEllipsis)
{
    make();
    ui_.set_draw([] {
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
    });
    ui_.frames(1);
    // Measuring text needs a current font, which ImGui has only within a frame. The test therefore
    // begins and ends this frame itself, and the next one too.
    ImGui::NewFrame();
    const float width = 300.0f;
    // Two lines of text and one pixel to spare, so that rounding does not count as a third line.
    const float limit = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    std::string status;
    // Each round adds 6 bytes, since é and ü take two each in UTF-8, making 1200 in all. That is
    // far more than two lines, and a cut at a random byte could land inside a letter.
    for (int i = 0; i < 200; ++i) status += "é ü ";
    const std::string line = setup_progress_line(status.c_str(), width, limit);
    ImGui::EndFrame();
    ASSERT_GT(line.size(), std::strlen("…"));
    EXPECT_EQ(line.substr(line.size() - std::strlen("…")), "…");
    const std::string kept = line.substr(0, line.size() - std::strlen("…"));
    EXPECT_EQ(status.compare(0, kept.size(), kept), 0);
    ASSERT_FALSE(kept.empty());
    // Bytes after the first of a UTF-8 character have the form 10xxxxxx. With é stored as C3 A9, a
    // cut between the two would leave A9 next, and A9 & C0 is 80.
    const unsigned char next = static_cast<unsigned char>(status[kept.size()]);
    EXPECT_NE(next & 0xC0, 0x80) << "the cut splits a character";
    ImGui::NewFrame();
    EXPECT_LE(ImGui::CalcTextSize(line.c_str(), nullptr, false, width).y, limit);
    // Two further bytes, one é or ü when the cut stands before a letter, must push the text past
    // the limit; otherwise the cut came too early.
    const std::string longer = status.substr(0, kept.size() + 2) + "…";
    EXPECT_GT(ImGui::CalcTextSize(longer.c_str(), nullptr, false, width).y, limit) << "not the longest prefix";
    // A text that fits comes back unchanged without an ellipsis, and an empty one is replaced by
    // the general working text.
    EXPECT_EQ(setup_progress_line("Copying", width, limit), "Copying");
    EXPECT_EQ(setup_progress_line("", width, limit), "Working…");
    ImGui::EndFrame();
}

TEST_F(SetupWizard, WarningStatusesAreToldApart)
{
    // WARNING counts only in capitals and at the beginning, as the fifth and sixth rows show. "Do
    // not" also counts further inside the text, and its all-capitals form is recognised too.
    const struct {
        const char *status;
        bool warns;
    } cases[] = {{"WARNING: low disk space", true},   {"Copying. Do not close the launcher", true},
                 {"DO NOT unplug", true},             {"Copying tracks", false},
                 {"warning: lower case", false},      {"Stop. WARNING later", false},
                 {"", false}};
    for (const auto &c : cases) EXPECT_EQ(setup_progress_warns(c.status), c.warns) << c.status;
}

TEST_F(SetupWizard, PickingAnUpperCaseTrackImageWarnsAndTheCueClearsIt)
{
    // The capital .BIN is deliberate: the extension has to be recognised whatever its case.
    const std::string track = (work_ / "game (Track 1).BIN").string();
    write_file(track, "track");
    make(track.c_str());
    const char *warning = "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                          "discs are handled correctly.";
    EXPECT_TRUE(has(frame(), warning));
    // Choosing the cue replaces the track image, and the warning must be gone from the next frame
    // without any further step.
    launcher_model_set_rom(model_.get(), disc_.c_str());
    EXPECT_FALSE(has(frame(), warning));
}

TEST_F(SetupWizard, MultiDiscStepLocatesTheRestOfTheSet)
{
    const std::string one = (work_ / "Game (Disc 1).cue").string();
    const std::string two = (work_ / "Game (Disc 2).cue").string();
    // These paths lead nowhere, so the set starts with no disc located. The array is local and the
    // game description only points at it, so it must live as long as the model is being drawn.
    const TalvikLauncherCDisc discs[2] = {{1, nullptr, "/nowhere/Game (Disc 1).cue"},
                                          {2, nullptr, "/nowhere/Game (Disc 2).cue"}};
    game_.discs = discs;
    game_.disc_count = 2;
    make();
    const std::vector<std::string> none = frame();
    EXPECT_TRUE(has(none, "%s. Disc images (%d)"));
    EXPECT_TRUE(has(none, "%d of %d located"));
    EXPECT_TRUE(has(none, "Find other discs"));
    EXPECT_FALSE(has(none, "Pick one disc first, then this looks for the rest."));

    // The modal is centred, so it moves as it grows: the button is found again before each use.
    write_file(one, "one");
    // Discs are addressed from 0, so index 0 is disc 1. Only its file exists so far, and the
    // search started by the click finds no sibling.
    launcher_model_set_disc_path(model_.get(), 0, one.c_str());
    frame();
    const ImRect find = rect_of("First-run setup", "Find other discs");
    EXPECT_FLOAT_EQ(find.GetWidth(), 150.0f);
    EXPECT_FLOAT_EQ(find.GetHeight(), 28.0f);
    click(find);
    EXPECT_STREQ(model_->job.job_status, "No sibling disc images found next to the one you picked -- browse for them.");
    // Now the second image lies beside the first, and the same click finds it: one more located,
    // two ready.
    write_file(two, "two");
    frame();
    click(rect_of("First-run setup", "Find other discs"));
    EXPECT_STREQ(model_->job.job_status, "Located 1 more disc image(s).");
    EXPECT_EQ(launcher_model_discs_ready_count(model_.get()), 2);
    // Emptied so that a search would leave a trace: if the status is still empty after the click,
    // the button did nothing.
    model_->job.job_status[0] = '\0';
    frame();
    const ImRect all = rect_of("First-run setup", "Find other discs");
    click(all);
    EXPECT_STREQ(model_->job.job_status, "") << "disabled with every disc located";
    EXPECT_FALSE(has(frame(&all), "Pick one disc first, then this looks for the rest."));

    // Both entries are pointed at files that do not exist, which takes the count back to 0 and
    // disables the button for the other reason, the one the tooltip explains.
    launcher_model_set_disc_path(model_.get(), 0, "/nowhere/a.cue");
    launcher_model_set_disc_path(model_.get(), 1, "/nowhere/b.cue");
    ASSERT_EQ(launcher_model_discs_ready_count(model_.get()), 0);
    frame();
    const ImRect none_located = rect_of("First-run setup", "Find other discs");
    click(none_located);
    EXPECT_STREQ(model_->job.job_status, "") << "disabled with none located";
    EXPECT_TRUE(has(frame(&none_located), "Pick one disc first, then this looks for the rest."));
}

TEST_F(SetupWizard, WithSourcesMissingTheWizardClosesItselfOnceSetupCanFinish)
{
    make(disc_.c_str());
    frame();
    ASSERT_NE(shown("First-run setup"), nullptr);
    // Takes the place of a real generation, so that setup counts as finishable without running a
    // job.
    model_->game.setup_generated = true;
    ASSERT_TRUE(launcher_model_can_finish_setup(model_.get()));
    // A pending exit request must hold the wizard open even though setup could finish.
    model_->views.exit_request = 3;
    frame();
    EXPECT_TRUE(model_->prompts.setup_open) << "a relaunch is pending";
    model_->views.exit_request = 0;
    // The wizard notices during this frame that it can close; only the next frame is drawn without
    // its window.
    ui_.frames(1);
    EXPECT_FALSE(model_->prompts.setup_open);
    ui_.frames(1);
    EXPECT_EQ(shown("First-run setup"), nullptr);
}

TEST_F(SetupWizard, TheFinishButtonReadsContinueUnlessOnlyTheMediaAreConfirmed)
{
    // With neither generation nor rebuild, the wizard has nothing left to run and its last button
    // just continues.
    game_.generate_required = 0;
    game_.prepare_generate = nullptr;
    game_.rebuild = nullptr;
    make(disc_.c_str());
    ASSERT_FALSE(launcher_model_setup_media_confirm_only(model_.get()));
    EXPECT_TRUE(has(frame(), "Continue to launcher"));
    const ImRect finish = rect_of("First-run setup", "Continue to launcher");
    EXPECT_FLOAT_EQ(finish.GetWidth(), 220.0f);
    EXPECT_FLOAT_EQ(finish.GetHeight(), 34.0f);

    // Changed in the model's own game data, so the same model switches to the case where only the
    // media are confirmed and the button takes the other text.
    model_->game.prepare_generate = fake_build<0>;
    ASSERT_TRUE(launcher_model_setup_media_confirm_only(model_.get()));
    const std::vector<std::string> confirm = frame();
    EXPECT_FALSE(has(confirm, "Continue to launcher"));
    EXPECT_TRUE(has(confirm, "Confirm BIOS and %s"));

    // Undone so that the button is again the one whose rectangle was read above; that rectangle is
    // then clicked.
    model_->game.prepare_generate = nullptr;
    click(finish);
    EXPECT_FALSE(model_->prompts.setup_open);
}

TEST_F(SetupWizard, TheDisabledFinishButtonExplainsTheFirstReasonThatApplies)
{
    game_.generate_required = 0;
    game_.prepare_generate = nullptr;
    make(disc_.c_str());
    frame();
    // Accepted here as in the rows below, so the button is measured once in a comparable layout
    // and each row can hover the same place.
    model_->verdict.netplay_disc_ok = 1;
    frame();
    const ImRect finish = rect_of("First-run setup", "Continue to launcher");
    // The reasons have an order. The second row makes the BIOS unusable as well as in need of a
    // rebuild and expects the rebuild text, so that reason must win over the BIOS check, which the
    // third row meets alone.
    const struct {
        const char *why;
        void (*arrange)(LauncherModel *);
    } cases[] = {
        {"Select a %s first", [](LauncherModel *m) { m->rom.rom_loaded = false; }},
        {"Generate & rebuild with this BIOS first, or switch to OpenBIOS",
         [](LauncherModel *m) { m->bios.bios_needs_prepare = true; m->bios.bios_usable = false; }},
        {"BIOS check required", [](LauncherModel *m) { m->bios.bios_usable = false; }},
        {"Disc mount / track layout not accepted", [](LauncherModel *m) { m->verdict.netplay_disc_ok = 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh model for each row, so one row's fault cannot explain another row's tooltip.
        make(disc_.c_str());
        // Every row starts with netplay on and the disc accepted, which leaves only the last row
        // to fail on the disc.
        model_->options.netplay_available = true;
        model_->verdict.netplay_disc_ok = 1;
        c.arrange(model_.get());
        ASSERT_FALSE(launcher_model_can_finish_setup(model_.get()));
        EXPECT_TRUE(has(frame(&finish), c.why));
    }
}

TEST_F(SetupWizard, AClosedPopupOpensAgainWhileSetupStaysOpen)
{
    make();
    bool close_first = false;
    // The function keeps a reference to a local flag, so no frame may be drawn with it after the
    // test body has ended.
    ui_.set_draw([this, &close_first] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        // The exchange clears the flag as it reads it, so the popups are closed in one frame only.
        // This happens before the wizard is drawn, which therefore has to open its popup again
        // within the same frame.
        if (std::exchange(close_first, false)) ImGui::ClosePopupToLevel(0, false);
        draw_setup_wizard_modal(model_.get(), &theme_);
        ImGui::End();
    });
    frame();
    ASSERT_TRUE(popup_open("First-run setup"));
    close_first = true;
    ui_.frames(1);
    EXPECT_TRUE(popup_open("First-run setup"));
    EXPECT_NE(shown("First-run setup"), nullptr);
    model_->prompts.setup_open = false;
    ui_.frames(2);
    EXPECT_EQ(shown("First-run setup"), nullptr);
}

} // namespace
