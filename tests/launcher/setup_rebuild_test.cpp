// The setup host's first run with a real rebuild: a placed copy of the real setup program in a
// fixture project of the stand-in code generator, which configures and builds the product from
// this source tree. The player picks the interpreter-only backend's ROM and the disc demo's image
// in the wizard and asks for Generate & rebuild; the program becomes the built product, whose
// launcher opens without the wizard, and PLAY starts the demo in the game window, whose closing
// ends the program. Driven with real X input at the places the programs' item log names.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "product_run.h"
#include "product_window.h"
#include "setup_drive.h"
#include "x11_keys.h"
#include "x11_window_pixels.h"

namespace {

namespace fs = std::filesystem;
using setup_drive::Clock;
using setup_drive::Item;

// One screen or file may take this long to come; the build (cold: about six minutes on two idle
// cores, far longer beside the rest of the suite on a two-core machine) and the whole run are
// bounded apart.
constexpr std::chrono::seconds kStepWait(30);
constexpr std::chrono::seconds kBuildWait(2400);
constexpr std::chrono::seconds kRunWait(2700);
// Frames the setup host's launcher may present before it quits by itself; far more than a run
// draws while it waits for the build, which the run's own wait bounds sooner.
constexpr const char *kFrameLimit = "200000";
// Build jobs when the caller names none: the machine is shared with the other tests.
constexpr const char *kBuildJobs = "2";

constexpr unsigned char kGood[3] = {70, 227, 155};

// The fixture project's game.toml names SLUS-09017; the product refuses any other disc.
const std::string kSystemCnf = "BOOT = cdrom:\\SLUS_090.17;1\r\nTCB = 4\r\nEVENT = 10\r\n";

const ::testing::Environment *const g_server = setup_drive::add_xvfb_environment();

// The window's pixels as the product tests read a screen.
product_window::Screen screen_of(const launcher_test::WindowPixels &shot)
{
    product_window::Screen screen;
    screen.width = shot.width;
    screen.height = shot.height;
    for (size_t at = 0; at + 2 < shot.rgb.size(); at += 3) screen.pixels.push_back({shot.rgb[at], shot.rgb[at + 1], shot.rgb[at + 2]});
    return screen;
}

// The disc demo's scene as the product's boot tests see it: the fill colour spans a 4:3 picture,
// and the flat red triangle lies where the scene puts it with the fill around it (scene points
// scaled by the picture's width over the scene's 320).
::testing::AssertionResult shows_the_scene(const product_window::Screen &screen)
{
    const product_window::Box box = product_window::fill_box(screen);
    if (box.x1 < 0) return ::testing::AssertionFailure() << "no fill colour";
    if (box.width() < 320 || std::abs(box.width() * 3 - box.height() * 4) > 12)
        return ::testing::AssertionFailure() << "the fill colour spans " << box.width() << "x" << box.height();
    return product_window::shows_the_triangle(screen, box, static_cast<float>(box.width()) / 320.0f);
}

// The compiler cache's folder as ccache resolves it for this process; empty without ccache.
std::string caller_ccache_dir()
{
    const std::string dir = setup_drive::tool_output({"ccache", "--get-config", "cache_dir"});
    return dir.substr(0, dir.find('\n'));
}

class SetupRebuild : public setup_drive::Drive {
protected:
    SetupRebuild() : Drive(kStepWait, kRunWait, "demo.cue") {}

    void SetUp() override
    {
        ASSERT_TRUE(setup_drive::make_fixture_project(PSX_SOURCE_DIR, root_));
        fs::create_directories(home_ / "bios");
        fs::copy_file(PSX_INTERP_ROM, home_ / "bios" / "interp-only.rom");
        fs::create_directories(discs_);
        ASSERT_TRUE(product_run::make_disc(discs_, "demo",
                                           {{"SYSTEM.CNF", kSystemCnf},
                                            {"SLUS_090.17", host_test::read_file(fs::path(PSX_GUEST_DIR) / "disc_demo.exe")},
                                            {"DATA.BIN", product_run::demo_data_file()}}));
        ASSERT_TRUE(disc_test::make_raw_set(discs_, "demo"));
        // A placed copy: the program keeps its settings beside itself.
        fs::copy_file(SETUP_HOST, setup_);
    }

    std::map<std::string, std::string> environment() const
    {
        std::map<std::string, std::string> entries = setup_environment(kFrameLimit);
        // The compiler cache stays the caller's (its default lies under HOME, which the run moves
        // into the fixture) and takes the fixture's paths relative to the build's folders, so that
        // the next run's build, in another temporary folder, finds this run's objects.
        const std::string cache = caller_ccache_dir();
        if (!entries.count("CCACHE_DIR") && !cache.empty()) entries["CCACHE_DIR"] = cache;
        entries["CCACHE_BASEDIR"] = dir_.path().string();
        entries["CCACHE_NOHASHDIR"] = "1";
        if (entries["CMAKE_BUILD_PARALLEL_LEVEL"].empty()) entries["CMAKE_BUILD_PARALLEL_LEVEL"] = kBuildJobs;
        return entries;
    }

    // Waits until a window of the program shows the demo's scene; that window's id, or empty.
    std::string scene_window(std::string &why)
    {
        const auto give_up = step_end();
        while (Clock::now() < give_up && running()) {
            const std::string found = setup_drive::tool_output({"xdotool", "search", "--onlyvisible", "--pid",
                                                                std::to_string(pid_)});
            for (size_t start = 0, end; (end = found.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string id = found.substr(start, end - start);
                const auto shown = shows_the_scene(screen_of(launcher_test::x11_window_pixels(getenv("DISPLAY"), id)));
                if (shown) return id;
                why = shown.message();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

    std::string tails() const
    {
        const std::string o = out(), e = err();
        return "stdout:\n" + o.substr(o.size() > 4000 ? o.size() - 4000 : 0) + "\nstderr:\n" +
               e.substr(e.size() > 4000 ? e.size() - 4000 : 0);
    }
};

TEST_F(SetupRebuild, TheRebuiltProductOpensItsLauncherWithoutTheWizardAndPlaysTheDemo)
{
    start(setup_, environment());
    wait_for("##setup_wizard");
    ASSERT_FALSE(window().empty());

    // The interpreter-only backend's ROM is usable in the setup host's registry.
    const int bios_click = click("##setup_browse_bios");
    wait_for("##setup_wizard", bios_click, [](const Item &w) { return w.w == 720; });
    pick({"bios"}, "interp-only.rom");
    const Item back = wait_for("##setup_wizard", bios_click, [](const Item &w) { return w.w == 640; });
    EXPECT_TRUE(comes_to_show("##setup_bios_state", back.frame, kGood)) << "the BIOS row reads OK";
    choose_hinted_disc();

    click("##setup_generate");
    wait_for("##setup_progress");
    ASSERT_TRUE(comes_in(err_, "quillfern-codegen: relaunching " + product_.string() + "\n", 0, kBuildWait)) << tails();
    ASSERT_TRUE(next_program()) << "the product drew no frame; " << tails();

    // The product's launcher: the disc verified, Power on chosen, the first card empty; no wizard.
    EXPECT_TRUE(comes_to_read("##verdict_headline", -1, "Disc verified"));
    EXPECT_TRUE(comes_to_show("##verdict_headline", -1, kGood)) << "the verdict reads in the success colour";
    EXPECT_TRUE(comes_to_read("##start_from", -1, "Power on")) << "START FROM is Power on";
    EXPECT_TRUE(comes_to_read("##card_tab1", -1, "Card 1 · 0/15"));

    // PLAY: "Launching..." from the click until the launch, then the demo's scene in the game
    // window. The loop draws the announced frame, and the frame of the pass that launches (the
    // launch comes before that pass's drawing): two frames in a row, and PLAY never again.
    const int play = click("##play");
    EXPECT_TRUE(comes_to_read("##play", play, "Launching..."));
    std::string why;
    const std::string game = scene_window(why);
    ASSERT_FALSE(game.empty()) << "the demo's scene never showed: " << why << "\n" << tails();
    const setup_drive::ItemLog product = current_log();
    EXPECT_EQ(product.count("##setup_wizard"), 0u) << "the product opened its setup wizard";
    EXPECT_EQ(texts_of("##play"), (std::vector<std::string>{"PLAY", "Launching..."}))
        << "PLAY until the click, then Launching... and PLAY never again";
    std::vector<int> launching;
    for (const Item &button : product.at("##play"))
        if (button.text == "Launching...") launching.push_back(button.frame);
    ASSERT_EQ(launching.size(), 2u);
    EXPECT_EQ(launching[1], launching[0] + 1);

    // Closing the game window ends the program.
    const std::string title = setup_drive::tool_output({"xdotool", "getwindowname", game});
    ASSERT_TRUE(host_test::x11_close_window(getenv("DISPLAY"), title.substr(0, title.find('\n'))));
    EXPECT_EQ(finish(), 0) << tails();
}

} // namespace
