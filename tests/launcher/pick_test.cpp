// The file pickers' front end: the choice between the desktop dialog (a fake zenity on a PATH of the
// test's own) and the built-in browser, the completions, the game-file request's start path and the
// case-insensitive helpers.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "launcher/launcher_builtin_picker.h"
#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_pick.h"
#include "launcher_model_support.h"

namespace fs = std::filesystem;

namespace {

// Swallows the picker's warnings, so a failing fake dialog cannot put a real message box on the
// screen of whoever runs the tests.
void ignore_box(const char *, const char *) {}

// What a completion was told. The count matters as much as the path, since a request has to be
// answered once and not twice.
struct Calls {
    int count = 0;
    std::optional<std::string> last; // nullopt: called without a path
};

// Builds a completion that writes into `calls` by reference, so `calls` must outlive the request
// that holds it. A null path becomes nullopt, which keeps a cancel apart from an empty string.
PickCompletion recorder(Calls &calls)
{
    return [&calls](const char *path) {
        ++calls.count;
        calls.last = path ? std::optional<std::string>(path) : std::nullopt;
    };
}

class Pick : public ::testing::Test {
protected:
    // The fixture's members exist before this runs, so the environment guards are in place before
    // PATH is changed. Each test starts with no dialog on PATH, a closed browser, the failure flag
    // cleared and no game file selected.
    void SetUp() override
    {
        fs::create_directories(bin());
        // PATH holds only the test's own folder, so a zenity installed on the machine is not found
        // and one exists only after fake_zenity().
        setenv("PATH", bin().c_str(), 1);
        launcher_file_picker_set_warning_box(ignore_box);
        builtin_picker_finish(nullptr);
        g_native_picker_failed = false;
        model_->rom.rom_path[0] = '\0';
    }
    // The browser may still hold a completion over this test's locals: dropped uncalled.
    void TearDown() override
    {
        // The completion is cleared before the browser is closed. In the other order finish would
        // call it with references to locals of a test body that has already returned.
        g_picker.done = nullptr;
        builtin_picker_finish(nullptr);
        launcher_file_picker_set_warning_box(nullptr);
    }

    fs::path bin() const { return dir_ / "bin"; }

    // A zenity that records its arguments, prints `out` and exits with `status`.
    void fake_zenity(const std::string &out, int status)
    {
        // Doubles as proof that the dialog ran: the script creates it, zenity_ran() looks for it
        // and zenity_args() reads it.
        const fs::path args = dir_ / "zenity.args";
        host_test::write_file(dir_ / "zenity.out", out);
        // One argument goes on each line, and the `>` replaces what an earlier run recorded. cat
        // needs its full path because PATH has no system folders. The output comes from a file, so
        // `out` needs no shell quoting.
        const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + "'\n/bin/cat '" +
                                   (dir_ / "zenity.out").string() + "'\nexit " + std::to_string(status) + "\n";
        host_test::write_file(bin() / "zenity", script);
        // Without the execute bit the script could not be started. A failed ASSERT here leaves
        // only this helper, not the calling test.
        ASSERT_EQ(chmod((bin() / "zenity").c_str(), 0755), 0);
    }
    bool zenity_ran() const { return fs::exists(dir_ / "zenity.args"); }
    std::vector<std::string> zenity_args() const
    {
        std::vector<std::string> lines;
        std::istringstream in(host_test::read_file(dir_ / "zenity.args"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Makes a real file, with its parent folders, for tests in which the path has to exist.
    fs::path file(const std::string &name)
    {
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        host_test::write_file(path, "x");
        return path;
    }

    // Declared first because `dir_` is built from it, and destroyed last, after the guards and the
    // model.
    host_test::TempDir temp_;
    const fs::path dir_ = temp_.path();
    host_test::ScopedEnv path_{"PATH", std::nullopt};
    host_test::ScopedEnv forced_{"TALVIK_UI_BUILTIN_FILE_PICKER", std::nullopt};
    host_test::ScopedEnv hint_{"TALVIK_DISC_HINT", std::nullopt};
    host_test::ScopedEnv session_{"XDG_CURRENT_DESKTOP", std::nullopt};
    launcher_test::Model model_;
};

// The switch is compared by exact spelling: "false" and "FALSE" turn it off, yet "False" counts as
// on, like any other text in the list.
TEST_F(Pick, TheSwitchForcesTheBuiltInBrowserUnlessEmptyZeroOrFalse)
{
    const struct {
        const char *value;
        bool builtin;
    } cases[] = {{"0", false}, {"false", false}, {"FALSE", false}, {"", false},
                 {"1", true},  {"yes", true},    {"False", true}};
    const fs::path chosen = file("games/a.cue");
    for (const auto &c : cases) {
        // The record of the previous round would otherwise make zenity_ran() true for a round that
        // went to the browser.
        fs::remove(dir_ / "zenity.args");
        fake_zenity(chosen.string() + "\n", 0);
        setenv("TALVIK_UI_BUILTIN_FILE_PICKER", c.value, 1);
        Calls calls;
        PickRequest request;
        request.patterns = {"*.cue"};
        request.done = recorder(calls);
        ui_pick(model_.get(), std::move(request));
        EXPECT_EQ(g_picker.open, c.builtin) << c.value;
        EXPECT_EQ(zenity_ran(), !c.builtin) << c.value;
        // The dialog answers before ui_pick() returns, while the browser stays open with its
        // answer still due, hence 1 against 0.
        EXPECT_EQ(calls.count, c.builtin ? 0 : 1) << c.value;
        if (!c.builtin) {
            // The fake prints the path with a newline after it; the completion must get it
            // without.
            EXPECT_EQ(calls.last, chosen.string()) << c.value;
        }
        // `calls` ends with this round, so the browser has to give up its completion here. After a
        // dialog round there is none to call.
        builtin_picker_finish(nullptr);
    }
}

TEST_F(Pick, WithoutADesktopDialogTheBuiltInBrowserTakesTheRequest)
{
    Calls calls;
    PickRequest request;
    request.title = "Select memory card";
    request.done = recorder(calls);
    ui_pick(model_.get(), std::move(request));
    EXPECT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select memory card");
    // A dialog that is not installed is not counted as one that failed; the next test has the flag
    // set by a dialog that ran and exited with 5.
    EXPECT_FALSE(g_native_picker_failed);
    EXPECT_EQ(calls.count, 0);
}

// Exit status 5 stands for a dialog that broke, unlike status 1, which is a cancel. The browser
// must inherit title, patterns, label and completion, and the completion must not have been called
// on the way.
TEST_F(Pick, ADialogThatCannotRunHandsTheSameRequestToTheBrowserWhichAnswersOnce)
{
    fake_zenity("", 5);
    Calls calls;
    PickRequest request;
    request.title = "Select disc";
    request.patterns = {"*.cue", "*.bin"};
    request.filter_label = "PlayStation disc";
    request.done = recorder(calls);
    ui_pick(model_.get(), std::move(request));
    EXPECT_TRUE(g_native_picker_failed);
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select disc");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.cue", "*.bin"}));
    EXPECT_EQ(g_picker.filter_label, "PlayStation disc");
    EXPECT_EQ(calls.count, 0);
    builtin_picker_finish(nullptr);
    // The second finish finds no completion left, so the count stays at 1.
    builtin_picker_finish(nullptr);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.last, std::nullopt);
}

// Exit status 1 is an answer, not a failure: the completion gets null at once. The same cancel is
// then tried through both wrappers, which must not pass it on as a choice.
TEST_F(Pick, ACancelledDialogAnswersWithoutAPathAndLeavesTheGameFileAlone)
{
    fake_zenity("", 1);
    const fs::path kept = file("kept.cue");
    snprintf(model_->rom.rom_path, sizeof model_->rom.rom_path, "%s", kept.c_str());
    Calls calls;
    PickRequest request;
    request.done = recorder(calls);
    ui_pick(model_.get(), std::move(request));
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.last, std::nullopt);

    const char *const patterns[] = {"*.cue"};
    request_rom_picker(model_.get(), "Select Disc", patterns, 1, "Disc", false);
    EXPECT_STREQ(launcher_model_rom_path(model_.get()), kept.c_str());

    bool picked = false;
    // The last argument of ui_pick_file() is given a lambda without captures, which can still
    // reach a static. The pointer is set anew on each run because `picked` is a local.
    static bool *s_picked;
    s_picked = &picked;
    ui_pick_file(model_.get(), "Select ROM patch", patterns, 1, nullptr,
                 [](LauncherModel *, const char *) { *s_picked = true; });
    EXPECT_FALSE(picked);
}

TEST_F(Pick, ACancelledBrowserLeavesTheGameFileAloneAConfirmedOneSelectsTheFile)
{
    const fs::path kept = file("kept.cue");
    const fs::path other = file("other.cue");
    snprintf(model_->rom.rom_path, sizeof model_->rom.rom_path, "%s", kept.c_str());
    const char *const patterns[] = {"*.cue"};
    request_rom_picker(model_.get(), "Select Disc", patterns, 1, "Disc", false);
    ASSERT_TRUE(g_picker.open);
    snprintf(g_picker.name, sizeof g_picker.name, "%s", other.c_str());
    // A path already typed into the name field counts for nothing until it is confirmed.
    builtin_picker_finish(nullptr);
    EXPECT_STREQ(launcher_model_rom_path(model_.get()), kept.c_str());

    request_rom_picker(model_.get(), "Select Disc", patterns, 1, "Disc", false);
    snprintf(g_picker.name, sizeof g_picker.name, "%s", other.c_str());
    // Confirm takes the full path from the name field, closes the browser and selects the file, so
    // the same text that was dropped above now replaces kept.cue.
    builtin_picker_confirm();
    EXPECT_FALSE(g_picker.open);
    EXPECT_STREQ(launcher_model_rom_path(model_.get()), other.c_str());
}

// Mode 2 asks for a folder, and its start path reaches the dialog with a slash added: "start"
// becomes "--filename=.../start/". For modes 0 and 1 the path must not appear in any argument,
// whatever the option.
TEST_F(Pick, OnlyAFolderRequestGivesTheDialogItsStartPath)
{
    const fs::path start = dir_ / "start";
    fs::create_directories(start);
    fake_zenity(start.string() + "\n", 0);
    Calls calls;
    PickRequest folder;
    folder.mode = 2;
    folder.start_path = start.string();
    folder.done = recorder(calls);
    ui_pick(model_.get(), std::move(folder));
    const std::vector<std::string> folder_args = zenity_args();
    EXPECT_NE(std::find(folder_args.begin(), folder_args.end(), "--filename=" + start.string() + "/"),
              folder_args.end());

    for (int mode : {0, 1}) {
        PickRequest files;
        files.mode = mode;
        files.start_path = start.string();
        files.done = recorder(calls);
        ui_pick(model_.get(), std::move(files));
        for (const std::string &arg : zenity_args())
            EXPECT_EQ(arg.find(start.string()), std::string::npos) << "mode " << mode << ": " << arg;
    }
}

// A start path must name an existing file. The selected file wins, a missing or empty one gives
// way to the hint, and a folder in either place is refused, which leaves the start empty.
TEST_F(Pick, TheGameFileRequestStartsAtTheSelectedFileElseAtTheDiscHint)
{
    const fs::path selected = file("sel/game.cue");
    const fs::path hint = file("hint/Other Disc.cue");
    // Passed with a count of 3: the null entry uses up a place but is skipped, and "*.iso" lies
    // past the count, so two patterns remain.
    const char *const patterns[] = {"*.cue", nullptr, "*.bin", "*.iso"};
    struct Case {
        std::string rom;
        std::string hint;
        std::string start;
    } cases[] = {
        {selected.string(), hint.string(), selected.string()},
        {(dir_ / "gone.cue").string(), hint.string(), hint.string()},
        {"", hint.string(), hint.string()},
        {"", (dir_ / "hint").string(), ""},
        {(dir_ / "sel").string(), "", ""},
    };
    for (const Case &c : cases) {
        snprintf(model_->rom.rom_path, sizeof model_->rom.rom_path, "%s", c.rom.c_str());
        setenv("TALVIK_DISC_HINT", c.hint.c_str(), 1);
        const PickRequest request = rom_pick_request(model_.get(), "", patterns, 3, "Disc image", true);
        EXPECT_EQ(request.start_path, c.start) << c.rom << " / " << c.hint;
        // The request was made with an empty title, which is replaced by this default.
        EXPECT_EQ(request.title, "Select game file");
        EXPECT_EQ(request.patterns, (std::vector<std::string>{"*.cue", "*.bin"}));
        EXPECT_EQ(request.filter_label, "Disc image");
        EXPECT_TRUE(request.inline_in_setup);
        EXPECT_EQ(request.mode, 0);
    }
    // With a count of 0 the array is not used although it has entries, and a null label is
    // accepted.
    EXPECT_TRUE(rom_pick_request(model_.get(), "T", patterns, 0, nullptr, false).patterns.empty());
}

// The selected file is gone, so the hint takes over. The browser opens in the hint's folder, but
// the name field holds the whole path, the form that confirm accepts.
TEST_F(Pick, AGameFilePickInTheBrowserStartsInTheHintsFolderWithItsPathFilledIn)
{
    const fs::path hint = file("discs/Cobalt Rails.cue");
    snprintf(model_->rom.rom_path, sizeof model_->rom.rom_path, "%s", (dir_ / "moved.cue").c_str());
    setenv("TALVIK_DISC_HINT", hint.c_str(), 1);
    setenv("TALVIK_UI_BUILTIN_FILE_PICKER", "1", 1);
    const char *const patterns[] = {"*.cue"};
    request_rom_picker(model_.get(), "Select Disc", patterns, 1, "Disc", false);
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.folder, (dir_ / "discs").c_str());
    EXPECT_STREQ(g_picker.name, hint.c_str());
}

TEST(PickText, CaseIsIgnoredForAsciiLettersOnly)
{
    EXPECT_TRUE(lps_streq_ci("PlayStation", "PLAYSTATION"));
    EXPECT_FALSE(lps_streq_ci("bin", "bins"));
    // The UTF-8 bytes of a capital and a small U with umlaut: their second bytes differ, and they
    // are not folded.
    EXPECT_FALSE(lps_streq_ci("\xC3\x9C", "\xC3\xBC"));
    // "[" is 0x5B and "{" is 0x7B, 0x20 apart just like "A" and "a". Folding by that bit alone
    // would call them equal; the "@" and "`" check below guards the search in the same way.
    EXPECT_FALSE(lps_streq_ci("[", "{"));
    EXPECT_TRUE(setup_plat_contains_ci("Sony PlayStation", "STATION"));
    EXPECT_TRUE(setup_plat_contains_ci("track.BIN", ".bin"));
    EXPECT_FALSE(setup_plat_contains_ci("track.bi", ".bin"));
    EXPECT_TRUE(setup_plat_contains_ci("x", ""));
    // An empty needle is found in any text that has a character, but not in an empty one.
    EXPECT_FALSE(setup_plat_contains_ci("", ""));
    EXPECT_FALSE(setup_plat_contains_ci("@", "`"));
}

} // namespace
