// The game program started as the README says, with its launcher, on an Xvfb server of the tests'
// own: a placed copy of the program with its assets and no game.toml, this build's BIOS image and
// a disc holding the disc demo (tests/guest/disc_demo.c). The launcher's items are found through
// its item log (TALVIK_TEST_ITEM_LOG) and clicked with real X input through xdotool; the game proves
// it ran by the demo's "tty:" lines. A launcher ended by a signal ends the program with a status
// that says so.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "product_run.h"
#include "setup_drive.h"

namespace {

namespace fs = std::filesystem;

// One step (the launcher to appear, the game to play the demo through) and one whole run of the
// program: generous, for a machine busy with other work; the demo itself is 600 frames.
constexpr auto kStepWait = std::chrono::seconds(120);
constexpr auto kRunWait = std::chrono::seconds(300);

const ::testing::Environment *const g_server = setup_drive::add_xvfb_environment();

const std::string kSystemCnf = "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n";

class LauncherProduct : public setup_drive::Drive {
protected:
    LauncherProduct() : Drive(kStepWait, kRunWait, "unused.cue") {}

    void SetUp() override
    {
        entry_test::place_program(program_);
        fs::create_directory_symlink(fs::path(PSX_RUNTIME_EXE).parent_path() / "assets", folder_ / "assets");
        fs::create_directories(discs_);
        ASSERT_TRUE(product_run::make_disc(
            discs_, "demo",
            {{"SYSTEM.CNF", kSystemCnf},
             {"SLUS_123.45", host_test::read_file(fs::path(PSX_GUEST_DIR) / "disc_demo.exe")},
             {"DATA.BIN", product_run::demo_data_file()}}));
    }

    // The player's environment: a home of the test's own, no sound card, the item log.
    std::map<std::string, std::string> environment() const
    {
        std::map<std::string, std::string> entries = setup_environment("0");
        entries.erase("DAZ_SMOKE_FRAMES");
        entries.erase("COBALT_RAILS_TALVIK_PROJECT_ROOT");
        entries.erase("TALVIK_DISC_HINT");
        entries.erase("SDL_VIDEODRIVER");
        return entries;
    }

    // Clicks id until then_id is drawn within a few frames of the click (a click in the frames
    // where a view settles may be lost); whether it came.
    bool click_until_drawn(const std::string &id, const std::string &then_id)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int clicked = click(id);
            if (clicked < 0) return false;
            wait_past(clicked + 10);
            if (latest(then_id, clicked).found()) return true;
        }
        return false;
    }

    // The README's start command; a launcher script may open a view first.
    void start_as_the_readme_says(const std::string &script = {})
    {
        std::map<std::string, std::string> entries = environment();
        if (!script.empty()) entries["DAZ_SCRIPT"] = script;
        start(program_, entries, {"--bios", PSX_INTERP_ROM, "--disc", (discs_ / "demo.iso").string()});
    }

    fs::path folder_ = dir_ / "game";
    fs::path program_ = folder_ / "Cobalt_Rails_Davorailed";
};

// Without a game.toml, the disc and BIOS of the command line need no setup: the launcher opens
// with PLAY, and PLAY boots the disc. The player's files stay beside the program, where the game
// reads them: the working folder gets none.
TEST_F(LauncherProduct, TheReadmeStartReachesPlayAndTheDemoRuns)
{
    host_test::write_file(folder_ / "keybinds.ini", "# my keys\n[player1]\ncross = K\n");
    start_as_the_readme_says();
    ASSERT_TRUE(comes_to_read("##play", -1, "PLAY")) << err();
    EXPECT_FALSE(latest("##setup_wizard").found()) << "no first-run setup for a ready disc and BIOS";
    ASSERT_GE(click("##play"), 0);
    ASSERT_TRUE(comes_in(err_, "tty: quillfern loader: the program returned from its entry\n")) << err();
    EXPECT_EQ(finish(), 0) << err();
    EXPECT_TRUE(product_window::holds_in_order(err(), {"tty: hello from disc\n", "tty: vram crc32="}));
    EXPECT_TRUE(product_window::holds_in_order(out(), {"quillfern: renderer backend requested: "}));
    for (const char *name : {"keybinds.ini", "input.ini", "config.ini", "settings.toml"})
        EXPECT_FALSE(fs::exists(work_ / name)) << name << " written in the working folder";
    EXPECT_EQ(host_test::read_file(folder_ / "keybinds.ini"), "# my keys\n[player1]\ncross = K\n")
        << "the player's keybinds.ini is read, not rewritten";
    EXPECT_TRUE(fs::exists(folder_ / "input.ini")) << "PLAY's input.ini lands beside the program";
}

// The launcher opens with PLAY focused: Return, the first thing the player sends, starts the game.
TEST_F(LauncherProduct, ReturnFirstStartsTheGame)
{
    start_as_the_readme_says();
    ASSERT_TRUE(wait_for("##play", -1, [](const setup_drive::Item &play) { return play.w > 0 && play.text == "PLAY"; })
                    .found())
        << err();
    const std::string window_id = window();
    // On a busy machine a key can reach the window before it holds the keyboard focus and be lost:
    // Return, and nothing else, is sent again while the launcher goes on drawing without starting
    // the game.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        setup_drive::tool_output({"xdotool", "keydown", "--window", window_id, "Return"});
        wait_past(last_frame() + 2);
        // Released on the server, not at the window: the press may have closed the launcher, and a
        // key left down there would reach the next program this server shows.
        setup_drive::tool_output({"xdotool", "keyup", "Return"});
        const int sent = last_frame();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto game_spoke = [this] { return err().find("tty: hello from disc\n") != std::string::npos; };
        while (!game_spoke() && !latest("##play", sent + 30).found() && running() &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The demo may have played to its end and the program ended by the time this looks.
        started = game_spoke();
    }
    ASSERT_TRUE(started) << err();
    ASSERT_TRUE(comes_in(err_, "tty: quillfern loader: the program returned from its entry\n")) << err();
    EXPECT_EQ(finish(), 0) << err();
    EXPECT_TRUE(product_window::holds_in_order(err(), {"tty: hello from disc\n", "tty: vram crc32="}));
}

// The renderer is chosen on the settings page (Display, Advanced); the game starts with it. The
// script only opens the settings view, then waits far longer than the run may take.
TEST_F(LauncherProduct, SoftwarePickedInTheLauncherIsTheGamesRenderer)
{
    start_as_the_readme_says("view:settings;wait:1000000");
    ASSERT_TRUE(comes_to_read("##play", -1, "PLAY")) << err();
    ASSERT_TRUE(click_until_drawn("##settings_tab_display", "##display_advanced")) << err();
    ASSERT_TRUE(click_until_drawn("##display_advanced", "##renderer")) << err();
    ASSERT_TRUE(click_until_drawn("##renderer", "##renderer_entry_0")) << err();
    ASSERT_GE(click("##renderer_entry_0"), 0) << err();
    ASSERT_GE(click("##play"), 0) << err();
    ASSERT_TRUE(comes_in(err_, "tty: quillfern loader: the program returned from its entry\n")) << err();
    EXPECT_EQ(finish(), 0) << err();
    EXPECT_NE(out().find("quillfern: renderer backend requested: software"), std::string::npos) << out();
}

// A signal ends the launcher's run at once, and the status says the run was cut short (128 and the
// signal, as a shell reports it), where closing the launcher ends with 0.
TEST_F(LauncherProduct, ALauncherEndedByASignalExitsNonZero)
{
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        fs::remove(log_);
        start_as_the_readme_says();
        ASSERT_TRUE(comes_to_read("##play", -1, "PLAY")) << err();
        ASSERT_EQ(kill(pid_, signal_number), 0);
        EXPECT_EQ(finish(), 128 + signal_number) << err();
    }
}

} // namespace
