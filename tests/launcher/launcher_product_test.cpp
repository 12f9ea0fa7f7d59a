// The game program started as the README says, with its launcher, on an Xvfb server of the tests'
// own: a placed copy of the program with its assets and no game.toml, this build's BIOS image and
// a disc holding the disc demo (tests/guest/disc_demo.c). The launcher's items are found through
// its item log (TALVIK_TEST_ITEM_LOG) and clicked with real X input through xdotool; the game proves
// it ran by the demo's "tty:" lines. A launcher ended by a signal ends the program with a status
// that says so. The setup program, placed in a project whose game program is built, hands over to
// that program, which is then driven the same way.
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

// The PS1 inputs by their place in the Controller page's keyboard table.
constexpr int kTriangle = 4;
constexpr int kCross = 6;
constexpr int kSquare = 7;

// "##key_<player>_<input>_<slot>": player 1's first key slot of the input on the Controller page.
std::string key_slot(int input) { return "##key_1_" + std::to_string(input) + "_0"; }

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

    // Clicks id until it comes to read text within a few frames of the click; whether it did.
    bool click_until_read(const std::string &id, const std::string &text)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int clicked = click(id);
            if (clicked < 0) return false;
            wait_past(clicked + 10);
            const setup_drive::Item item = latest(id, clicked);
            if (item.found() && item.text == text) return true;
        }
        return false;
    }

    // Turns the mouse wheel over the page, as a player would, until the item is drawn wholly above
    // the footer (PLAY's row); whether it came to be.
    bool scroll_above_the_footer(const std::string &id)
    {
        for (int turn = 0; turn < 20; ++turn) {
            const setup_drive::Item item = wait_for(id, last_frame());
            const setup_drive::Item play = wait_for("##play", last_frame());
            if (!item.found() || !play.found()) return false;
            if (item.y + item.h < play.y) return true;
            setup_drive::tool_output({"xdotool", "mousemove", "--window", window(), std::to_string(item.x + item.w / 2),
                                      std::to_string(play.y / 2)});
            setup_drive::tool_output({"xdotool", "click", "5"});
            wait_past(last_frame() + 2);
        }
        return false;
    }

    // Sends the key (an xdotool key name) until the item comes to read text: a key that reached the
    // window before it held the keyboard focus is lost, so it is sent again (and only it) while the
    // launcher goes on drawing the item as it was. Whether it came.
    bool key_until_read(const std::string &key, const std::string &id, const std::string &text)
    {
        const std::string window_id = window();
        for (int attempt = 0; attempt < 5; ++attempt) {
            setup_drive::tool_output({"xdotool", "keydown", "--window", window_id, key});
            wait_past(last_frame() + 2);
            // Released on the server: a key left down would reach the next program it shows.
            setup_drive::tool_output({"xdotool", "keyup", key});
            const int sent = last_frame();
            wait_past(sent + 30);
            const setup_drive::Item item = latest(id, sent);
            if (item.found() && item.text == text) return true;
        }
        return false;
    }

    // Rebinds player 1's first key of the input on the Controller page as a player does: turns the
    // wheel until the slot is above the footer, clicks it until it waits for a key, presses the key
    // (an xdotool key name). Whether the slot then reads label.
    bool rebind_on_the_controller_page(int input, const std::string &key, const std::string &label)
    {
        return scroll_above_the_footer(key_slot(input)) && click_until_read(key_slot(input), "[ press... ]") &&
               key_until_read(key, key_slot(input), label);
    }

    // On the settings view: opens the Hotkeys tab, checks that Fullscreen reads was, clicks it and
    // presses key (an xdotool key name); whether it then reads the key.
    bool change_the_fullscreen_hotkey(const std::string &was, const std::string &key)
    {
        const std::string chip = "##hotkey_Fullscreen_0";
        return comes_to_read("##play", -1, "PLAY") && click_until_drawn("##settings_tab_hotkeys", chip) &&
               comes_to_read(chip, -1, was) && click_until_read(chip, "[ press... ]") && key_until_read(key, chip, key);
    }

    // The project of the setup program as it is once the game program has been built: the fixture
    // project of the stand-in code generator with its generated sources, the setup program and
    // assets/ in it, and this build's game program with its assets in the project's build-release/.
    void lay_out_a_built_project()
    {
        ASSERT_TRUE(setup_drive::make_fixture_project(PSX_SOURCE_DIR, root_));
        host_test::write_file(root_ / "generated" / "SLUS_090.17_dispatch.c", "");
        host_test::write_file(root_ / "quillfern" / "generated" / "SCPH1001_full.c", "");
        host_test::write_file(root_ / "quillfern" / "generated" / "SCPH1001_dispatch.c",
                              "int SCPH1001_psx_bios_backend(void);\n");
        fs::copy_file(SETUP_HOST, setup_);
        fs::create_directory_symlink(fs::path(SETUP_HOST).parent_path() / "assets", root_ / "assets");
        entry_test::place_program(product_);
        fs::create_directory_symlink(fs::path(PSX_RUNTIME_EXE).parent_path() / "assets",
                                     product_.parent_path() / "assets");
        // The disc and BIOS the wizard took, where it writes them: the disc carries the project's
        // serial, the disc demo its boot program.
        ASSERT_TRUE(product_run::make_disc(
            discs_, "project",
            {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_090.17;1\r\nTCB = 4\r\nEVENT = 10\r\n"},
             {"SLUS_090.17", host_test::read_file(fs::path(PSX_GUEST_DIR) / "disc_demo.exe")},
             {"DATA.BIN", product_run::demo_data_file()}}));
        for (const fs::path &folder : {root_, product_.parent_path()}) {
            host_test::write_file(folder / "disc.cfg", (discs_ / "project.iso").string() + "\n");
            host_test::write_file(folder / "bios.cfg", std::string(PSX_INTERP_ROM) + "\n");
        }
    }

    // The setup program started from the working folder as the README says; a launcher script may
    // open a view first. Whether it handed over to the built game program.
    bool start_the_setup_program(const std::string &script)
    {
        fs::remove(log_);
        const size_t said = err().size();
        std::map<std::string, std::string> entries = environment();
        entries["DAZ_SCRIPT"] = script;
        start(setup_, entries);
        const std::string handed_over =
            "quillfern-codegen: setup host forwarding to product build:\n  " + product_.string() + "\n";
        return comes_in(err_, handed_over, said);
    }

    // Ends the launcher as a signal would; its files are written by then.
    void end_by_signal()
    {
        ASSERT_EQ(kill(pid_, SIGTERM), 0);
        EXPECT_EQ(finish(), 128 + SIGTERM) << err();
    }

    // The working folder holds none of the player's files.
    void expect_nothing_in_the_working_folder() const
    {
        for (const char *name : {"keybinds.ini", "input.ini", "config.ini", "settings.toml"})
            EXPECT_FALSE(fs::exists(work_ / name)) << name << " written in the working folder";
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

// Without a keybinds.ini the Controller page shows the keys the game itself starts with (cross X,
// square Z), and the file it then finds beside the program holds the same.
TEST_F(LauncherProduct, WithoutAKeybindsFileTheControllerPageShowsTheGamesDefaults)
{
    start_as_the_readme_says("view:controller;wait:1000000");
    EXPECT_TRUE(comes_to_read(key_slot(kCross), -1, "X")) << err();
    EXPECT_TRUE(comes_to_read(key_slot(kSquare), -1, "Z")) << err();
    EXPECT_TRUE(comes_to_read(key_slot(kTriangle), -1, "A")) << err();
    end_by_signal();
    const std::string written = host_test::read_file(folder_ / "keybinds.ini");
    EXPECT_NE(written.find("\ncross     = X\nsquare    = Z\n"), std::string::npos) << written;
    expect_nothing_in_the_working_folder();
}

// The player's keybinds.ini beside the program, with comments and a key of its own (triangle G):
// the Controller page reads it; a rebind of cross to K, made by clicking the slot and pressing the
// key, rewrites that one line and leaves every other line of the file.
TEST_F(LauncherProduct, TheControllerPageReadsAndRebindsThePlayersKeybindsFile)
{
    const auto with_triangle_g = [](std::string text) {
        const std::string line = "triangle  = A\n";
        return text.replace(text.find(line), line.size(), "triangle  = G\n");
    };
    const std::string before = with_triangle_g(host_test::read_file(fs::path(LAUNCHER_KEYBINDS_GOLDEN_DIR) / "hand_commented.in.ini"));
    const std::string after = with_triangle_g(host_test::read_file(fs::path(LAUNCHER_KEYBINDS_GOLDEN_DIR) / "hand_commented.out.ini"));
    host_test::write_file(folder_ / "keybinds.ini", before);
    start_as_the_readme_says("view:controller;wait:1000000");
    ASSERT_TRUE(comes_to_read(key_slot(kTriangle), -1, "G")) << err();
    ASSERT_TRUE(comes_to_read(key_slot(kCross), -1, "X")) << err();
    ASSERT_TRUE(rebind_on_the_controller_page(kCross, "k", "K")) << err();
    EXPECT_EQ(host_test::read_file(folder_ / "keybinds.ini"), after);
    end_by_signal();
    expect_nothing_in_the_working_folder();
}

// The player's config.ini beside the program (Fullscreen F9): the Hotkeys tab reads it; a change
// made by clicking the key and pressing another rewrites the Fullscreen line only.
TEST_F(LauncherProduct, TheHotkeysTabReadsAndChangesThePlayersConfigFile)
{
    host_test::write_file(folder_ / "config.ini", "; my hotkeys\n[KeyMap]\nFullscreen = F9\nPause = P\n");
    start_as_the_readme_says("view:settings;wait:1000000");
    ASSERT_TRUE(change_the_fullscreen_hotkey("F9", "F4")) << err();
    EXPECT_EQ(host_test::read_file(folder_ / "config.ini"), "; my hotkeys\n[KeyMap]\nFullscreen = F4\nPause = P\n");
    end_by_signal();
    expect_nothing_in_the_working_folder();
}

// The same player's files through the setup program's hand-over: started from a folder of the
// player's, the setup program finds its project built and starts the game program in the project's
// build-release/ with its launcher. The Controller page and the Hotkeys tab read the keybinds.ini
// (cross K, as the player wrote it) and config.ini (Fullscreen F9) beside that program; a rebind
// and a hotkey change rewrite the one line each in those files; neither the player's folder nor
// the project folder the game program runs in gets any of them.
TEST_F(LauncherProduct, TheSetupProgramsHandOverReadsAndWritesTheFilesBesideTheBuiltProgram)
{
    lay_out_a_built_project();
    const fs::path beside = product_.parent_path();
    const auto replaced = [](std::string text, const std::string &line, const std::string &by) {
        return text.replace(text.find(line), line.size(), by);
    };
    const fs::path commented = fs::path(LAUNCHER_KEYBINDS_GOLDEN_DIR) / "hand_commented.in.ini";
    const std::string keys = replaced(host_test::read_file(commented), "\ncross=X\n", "\ncross = K\n");
    host_test::write_file(beside / "keybinds.ini", keys);
    host_test::write_file(beside / "config.ini", "; my hotkeys\n[KeyMap]\nFullscreen = F9\nPause = P\n");

    ASSERT_TRUE(start_the_setup_program("view:controller;wait:1000000")) << err();
    ASSERT_TRUE(comes_to_read(key_slot(kCross), -1, "K")) << err();
    ASSERT_TRUE(comes_to_read(key_slot(kTriangle), -1, "A")) << err();
    ASSERT_TRUE(rebind_on_the_controller_page(kTriangle, "g", "G")) << err();
    EXPECT_EQ(host_test::read_file(beside / "keybinds.ini"), replaced(keys, "\ntriangle  = A\n", "\ntriangle  = G\n"));
    end_by_signal();

    ASSERT_TRUE(start_the_setup_program("view:settings;wait:1000000")) << err();
    ASSERT_TRUE(change_the_fullscreen_hotkey("F9", "F4")) << err();
    EXPECT_EQ(host_test::read_file(beside / "config.ini"), "; my hotkeys\n[KeyMap]\nFullscreen = F4\nPause = P\n");
    end_by_signal();

    expect_nothing_in_the_working_folder();
    for (const char *name : {"keybinds.ini", "input.ini", "config.ini"})
        EXPECT_FALSE(fs::exists(root_ / name)) << name << " written in the project folder";
}

// An installed mod package whose manifest does not read is not installed: the Mods page, opened
// from the dashboard, names it under a header that says so.
TEST_F(LauncherProduct, TheModsPageNamesAnInstalledPackageThatDoesNotLoad)
{
    host_test::write_file(folder_ / "mods" / "installed" / "broken" / "2.1.0" / "manifest.toml",
                          "[package\nid = \"broken\"\n");
    start_as_the_readme_says();
    ASSERT_TRUE(comes_to_read("##play", -1, "PLAY")) << err();
    ASSERT_TRUE(click_until_drawn("##top_mods", "##mods_load_failures")) << err();
    EXPECT_TRUE(comes_to_read("##mods_load_failures", -1, "1 mod package could not be loaded")) << err();
    EXPECT_TRUE(comes_to_read("##mods_load_failure_0", -1, "broken 2.1.0")) << err();
    end_by_signal();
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
