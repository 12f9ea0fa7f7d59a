// The setup host's first run as a player meets it: a placed copy of the real setup program on an
// Xvfb server of the tests' own, against a fixture project of the stand-in code generator (fast
// mode: its product is the run recorder), driven with real X input through xdotool at the places
// the program's item log names. The wizard's BIOS and disc browsers, Generate & rebuild with its
// progress modal, the relaunch into the product, and the next start's hand-over are seen through
// the item log, the window's pixels, the program's output and the files it leaves.
//
// The wizard, its built-in browser and the progress modal are compared with reference pictures in
// views/. After a deliberate change of those screens, make them again (and look at every picture
// before committing it) with
//   LAUNCHER_UPDATE_VIEW_REFS=1 build/tests/launcher/setup_first_run_tests --gtest_filter='*Generate*'
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "reference_pictures.h"
#include "setup_drive.h"
#include "tests/disc/cd_image_builder.h"
#include "x11_window_pixels.h"

namespace {

namespace fs = std::filesystem;
using setup_drive::Clock;
using setup_drive::Item;

// How long one step (a screen to appear, a file to be written, the program to end) may take, and
// how long one run of the program may take in all: past that every wait gives up at once, and
// the run's process group is killed at the end of the test.
constexpr auto kStepWait = std::chrono::seconds(30);
constexpr auto kRunWait = std::chrono::seconds(120);
// Frames the launcher may present before it quits by itself: its screens count as not built, so a
// frame limit is what keeps its window up (the stand-in's product ignores it). Far more than a run
// draws; the run's own wait bounds it sooner.
constexpr const char *kFrameLimit = "20000";

// The reference pictures of the setup screens.
constexpr const char kViewRefsDir[] = LAUNCHER_VIEW_REFS_DIR;

constexpr size_t kBiosBytes = 524288;
constexpr uLong kRetailBiosCrc = 0x37157331;

// The theme's warning and success colours.
constexpr unsigned char kWarn[3] = {245, 178, 60};
constexpr unsigned char kGood[3] = {70, 227, 155};
// The fixed red of a refused disc's verdict.
constexpr unsigned char kFailureRed[3] = {241, 82, 82};

const ::testing::Environment *const g_server = setup_drive::add_xvfb_environment();

// A BIOS-sized image of zeros whose last four bytes make its CRC-32 the retail dump's: the CRC is
// affine in the bits, so the bits to flip come from solving a 32 x 32 system over GF(2).
std::string forged_bios()
{
    std::string image(kBiosBytes, '\0');
    auto crc_of = [](const std::string &bytes) {
        return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size()));
    };
    const uLong base = crc_of(image);
    // basis[b]: a combination of tail bits (mask) whose CRC change has its highest bit at b.
    std::map<int, std::pair<uLong, uLong>> basis;
    for (int bit = 0; bit < 32; ++bit) {
        std::string flipped = image;
        flipped[kBiosBytes - 4 + bit / 8] ^= static_cast<char>(1 << (bit % 8));
        uLong change = crc_of(flipped) ^ base, mask = 1ul << bit;
        for (int b = 31; b >= 0 && change; --b) {
            if (!((change >> b) & 1)) continue;
            if (!basis.count(b)) {
                basis[b] = {change, mask};
                break;
            }
            change ^= basis[b].first;
            mask ^= basis[b].second;
        }
    }
    uLong wanted = kRetailBiosCrc ^ base, mask = 0;
    for (int b = 31; b >= 0; --b)
        if (((wanted >> b) & 1) && basis.count(b)) {
            wanted ^= basis[b].first;
            mask ^= basis[b].second;
        }
    for (int bit = 0; bit < 32; ++bit)
        if ((mask >> bit) & 1) image[kBiosBytes - 4 + bit / 8] ^= static_cast<char>(1 << (bit % 8));
    return image;
}

// The 2048-byte sectors of a cooked image as raw Mode 2 Form 1 sectors (sync, address, sub-header,
// data, EDC and parity), as a disc dump's track holds them.
std::string raw_track(const std::string &cooked)
{
    std::string raw;
    for (size_t at = 0, sector = 0; at < cooked.size(); at += 2048, ++sector) {
        const disc_test::Sector s =
            disc_test::mode2_form1_sector(static_cast<u32>(sector), reinterpret_cast<const u8 *>(cooked.data() + at));
        raw.append(reinterpret_cast<const char *>(s.data()), s.size());
    }
    return raw;
}

std::string started_as(const std::vector<std::string> &argv, const fs::path &cwd)
{
    std::string text = "{\"argv\":[";
    for (size_t i = 0; i < argv.size(); ++i) text += (i ? ",\"" : "\"") + argv[i] + "\"";
    return text + "],\"cwd\":\"" + cwd.string() + "\"";
}

class FirstRun : public setup_drive::Drive {
protected:
    FirstRun() : Drive(kStepWait, kRunWait, "game.cue") {}

    void SetUp() override
    {
        ASSERT_TRUE(setup_drive::make_fixture_project(PSX_SOURCE_DIR, root_));
        fs::create_directories(work_);
        host_test::write_file(home_ / "bios" / "SCPH1001.BIN", forged_bios());
        const fs::path iso = dir_ / "game.iso";
        ASSERT_TRUE(entry_test::make_iso(iso, "SLUS_090.17"));
        host_test::write_file(discs_ / "game.bin", raw_track(host_test::read_file(iso)));
        host_test::write_file(cue_, "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        // A placed copy: the program keeps its settings beside itself, and finds its assets (the
        // launcher's fonts, which the build copies from the installed font packages) there too.
        fs::copy_file(SETUP_HOST, setup_);
        fs::copy(fs::path(SETUP_HOST).parent_path() / "assets", root_ / "assets", fs::copy_options::recursive);
    }

    // Starts the setup program in the working folder, in the stand-in generator's fast mode with its
    // phases slowed so that the progress modal can be seen.
    void start_setup(const std::map<std::string, std::string> &extra = {})
    {
        std::map<std::string, std::string> environment = setup_environment(kFrameLimit);
        environment["QUILLFERN_STANDIN_FAST"] = "1";
        environment["QUILLFERN_STANDIN_PHASE_MS"] = "150";
        for (const auto &[name, value] : extra) environment[name] = value;
        start(setup_, environment);
    }

    // Turns the mouse wheel over the wizard until the item lies wholly inside it (the wizard is no
    // taller than most of the window and scrolls); the item as drawn then.
    Item scroll_to(const std::string &id)
    {
        for (int turn = 0; turn < 20; ++turn) {
            const int now = last_frame();
            const Item wizard = wait_for("##setup_wizard", now);
            const Item item = wait_for(id, now);
            if (!item.found() || !wizard.found() || item.y + item.h <= wizard.y + wizard.h - 8) return item;
            const std::string middle_x = std::to_string(wizard.x + wizard.w / 2);
            const std::string middle_y = std::to_string(wizard.y + wizard.h / 2);
            setup_drive::tool_output({"xdotool", "mousemove", "--window", window(), middle_x, middle_y});
            wait_past(last_frame() + 1);
            setup_drive::tool_output({"xdotool", "click", "5"});
            wait_past(last_frame() + 1);
        }
        ADD_FAILURE() << id << " stays below the wizard's edge";
        return {};
    }

    // Whether the label inside the item ends in an ellipsis as drawn on screen, not in the fallback
    // "?" of a font without one: the ink of its last glyph (the columns right of the label's last
    // gap) lies wholly in the lowest third of the label's ink, where the dots sit on the baseline.
    // The label may have no descender.
    bool label_ends_on_the_baseline(const Item &item)
    {
        const launcher_test::Picture shot = screen();
        const int x0 = std::max(0, item.x + 3), x1 = std::min(shot.w, item.x + item.w - 3);
        const int y0 = std::max(0, item.y + 3), y1 = std::min(shot.h, item.y + item.h - 3);
        if (x0 >= x1 || y0 >= y1) return false;
        std::map<int, int> counts;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const unsigned char *p = shot.at(x, y);
                ++counts[(p[0] << 16) | (p[1] << 8) | p[2]];
            }
        const int back = std::max_element(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
                             return a.second < b.second;
                         })->first;
        auto ink = [&](int x, int y) {
            const unsigned char *p = shot.at(x, y);
            const int bg[3] = {back >> 16, (back >> 8) & 0xFF, back & 0xFF};
            return std::abs(p[0] - bg[0]) > 60 || std::abs(p[1] - bg[1]) > 60 || std::abs(p[2] - bg[2]) > 60;
        };
        auto column_inked = [&](int x) {
            for (int y = y0; y < y1; ++y)
                if (ink(x, y)) return true;
            return false;
        };
        int top = y1, bottom = y0 - 1, right = x0 - 1;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (ink(x, y)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    right = std::max(right, x);
                }
        if (bottom - top < 8) return false;
        int left = right;
        while (left > x0 && column_inked(left - 1)) --left;
        for (int y = y0; y < y1; ++y)
            for (int x = left; x <= right; ++x)
                if (ink(x, y) && y < top + 2 * (bottom - top) / 3) return false;
        return true;
    }

    // The window as it is on the screen now.
    launcher_test::Picture screen()
    {
        const launcher_test::WindowPixels shot = launcher_test::x11_window_pixels(getenv("DISPLAY"), window());
        return {shot.width, shot.height, shot.rgb};
    }
    // The window as it is now against the reference picture name: the same size, and within the
    // launcher's tolerance for its pictures. With LAUNCHER_UPDATE_VIEW_REFS=1 the shot becomes the
    // reference instead.
    void matches_reference(const std::string &name)
    {
        const launcher_test::Picture got = screen();
        const fs::path reference = fs::path(kViewRefsDir) / name;
        const char *update = std::getenv("LAUNCHER_UPDATE_VIEW_REFS");
        if (update && update[0] == '1') {
            ASSERT_TRUE(launcher_test::save_picture(reference.string(), got)) << reference;
        }
        const launcher_test::Picture want = launcher_test::load_picture(reference.string());
        ASSERT_EQ(want.w, got.w) << "no reference picture " << reference;
        ASSERT_EQ(want.h, got.h) << reference;
        EXPECT_LE(launcher_test::differing_share(got, want), launcher_test::kDifferingShare)
            << name << " differs from " << reference;
    }

    // Waits until the file exists.
    bool appears(const fs::path &path) const
    {
        const auto give_up = step_end();
        while (!fs::exists(path) && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(path);
    }
};

TEST_F(FirstRun, GenerateRebuildRelaunchesTheProductAndTheNextStartForwards)
{
    start_setup();
    const Item wizard = wait_for("##setup_wizard");
    EXPECT_EQ(wizard.w, 640);
    EXPECT_TRUE(comes_to_read("##setup_heading", -1, "Setup required"));
    EXPECT_EQ(err().find("forwarding"), std::string::npos);
    ASSERT_FALSE(window().empty());
    EXPECT_TRUE(comes_to_show("##setup_disc_state", -1, kWarn)) << "the disc row reads Needed in the warning colour";
    // Twenty frames, each at least the launcher's 16 ms wait for input: Dear ImGui's dimming behind a
    // modal has faded in by then.
    wait_past(last_frame() + 20);
    matches_reference("setup_wizard.png");

    // The BIOS: the built-in browser opens inside the wizard, which grows to hold it.
    const int bios_click = click("##setup_browse_bios");
    EXPECT_EQ(wait_for("##setup_wizard", bios_click, [](const Item &w) { return w.w == 720; }).w, 720);
    EXPECT_TRUE(
        comes_to_read("##picker_note", bios_click, "Built-in browser (no desktop file-picker service required)"));
    wait_past(last_frame() + 20);
    matches_reference("setup_browser.png");
    pick({"bios"}, "SCPH1001.BIN");
    const Item back = wait_for("##setup_wizard", -1, [](const Item &w) { return w.w == 640; });
    EXPECT_TRUE(comes_to_show("##setup_bios_state", back.frame, kGood)) << "the BIOS row reads OK";
    EXPECT_TRUE(comes_to_read("##setup_bios_status", back.frame, "SCPH1001.BIN (CRC OK)."));
    for (const fs::path &folder : {root_, work_})
        EXPECT_TRUE(appears(folder / "bios.cfg")) << folder;

    choose_hinted_disc();
    EXPECT_TRUE(label_ends_on_the_baseline(wait_for("##setup_generate", last_frame())))
        << "\"Generate & rebuild…\" ends in an ellipsis, not in the fallback \"?\"";

    // Generate & rebuild: the wizard gives way to the progress modal within one frame.
    click("##setup_generate");
    const Item progress = wait_for("##setup_progress");
    const Item phase = wait_for("##setup_progress_status", progress.frame,
                                [](const Item &status) { return status.text == "Translating the game's code"; });
    // The stand-in holds each phase for its phase delay: two frames on, the frame that first read
    // this one is on screen and the next phase has not come yet.
    wait_past(phase.frame + 2);
    matches_reference("setup_progress.png");
    EXPECT_EQ(progress.w, 480);
    const setup_drive::ItemLog log = current_log();
    int wizard_last = -1;
    for (const Item &w : log.at("##setup_wizard")) wizard_last = std::max(wizard_last, w.frame);
    int progress_first = log.at("##setup_progress").front().frame;
    EXPECT_EQ(progress_first, wizard_last) << "the progress modal shows in the frame the wizard closes";

    // The chained rebuild ends in a relaunch: the program becomes the product, which records its start.
    EXPECT_EQ(finish(), 0);
    // The modal followed the generator's and the build's phases in their order, and the last word
    // before the relaunch was the build's.
    const std::vector<std::string> phases = texts_of("##setup_progress_status");
    auto next = phases.begin();
    for (const char *step : {"Checking the disc image", "Translating the game's code", "Translating the BIOS",
                             "Writing the generated sources", "Generate finished", "Configuring the build",
                             "Compiling the product", "Build finished"}) {
        next = std::find(next, phases.end(), step);
        EXPECT_NE(next, phases.end()) << "the progress modal never read \"" << step << "\" in its turn";
    }
    const std::vector<std::string> statuses = texts_of("##setup_status");
    EXPECT_TRUE(!statuses.empty() && statuses.back() == "Build complete — restarting…")
        << ::testing::PrintToString(statuses);
    EXPECT_NE(out().find("quillfern: relaunch after generate/rebuild"), std::string::npos) << out();
    EXPECT_NE(err().find("quillfern-codegen: relaunching " + product_.string() + "\n"), std::string::npos) << err();
    const fs::path runs = product_.parent_path() / "product-runs.jsonl";
    ASSERT_TRUE(fs::exists(runs));
    const std::string first_runs = host_test::read_file(runs);
    EXPECT_EQ(first_runs.rfind(started_as({product_.string(), "--launcher"}, root_), 0), 0u) << first_runs;
    EXPECT_EQ(host_test::read_file(product_.parent_path() / "disc.cfg"), cue_.string() + "\n");
    EXPECT_TRUE(fs::exists(product_.parent_path() / "bios.cfg"));
    // The generator was handed the chosen disc (the stand-in writes the size of the file it was
    // given) and the chosen BIOS (it then writes the full backend from the retail dump).
    EXPECT_NE(host_test::read_file(root_ / "generated" / "SLUS_090.17_dispatch.c")
                  .find("qf_standin_game_disc_size = " + std::to_string(fs::file_size(cue_)) + "UL;"),
              std::string::npos);
    EXPECT_NE(host_test::read_file(root_ / "quillfern" / "generated" / "SCPH1001_full.c")
                  .find("SCPH1001_full_from_retail_dump = 1;"),
              std::string::npos);

    // The next start of the setup program hands over to the product at once.
    start_setup();
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(err().find("quillfern-codegen: setup host forwarding to product build:\n  " + product_.string() + "\n"),
              std::string::npos)
        << err();
    const std::string all_runs = host_test::read_file(runs);
    const size_t second = all_runs.find('\n') + 1;
    ASSERT_LT(second, all_runs.size()) << all_runs;
    EXPECT_NE(all_runs.find("\"--launcher\"", second), std::string::npos) << all_runs;
}

TEST_F(FirstRun, ARefusedDiscBringsTheWizardBackAndQuitEndsTheProgram)
{
    start_setup({{"QUILLFERN_STANDIN_REFUSE_DISC", cue_.string()}});
    wait_for("##setup_wizard");
    choose_hinted_disc();
    const int generate = click("##setup_generate");
    wait_for("##setup_progress", generate);
    // The generator's refusal ends the job: the wizard is back with the error and the verdict.
    const Item back = wait_for("##setup_error", generate);
    EXPECT_EQ(back.text.rfind("Disc verification failed: ", 0), 0u) << back.text;
    EXPECT_TRUE(comes_to_read("##verdict_headline", back.frame - 1, "Disc verification failed"));
    EXPECT_TRUE(comes_to_show("##verdict_headline", back.frame, kFailureRed))
        << "the wizard's verdict reads \"Disc verification failed\" in the fixed red";
    const Item error = scroll_to("##setup_error");
    EXPECT_TRUE(comes_to_show("##setup_error", error.frame, kWarn)) << "the error reads in the warning colour";
    EXPECT_FALSE(fs::exists(product_));

    scroll_to("##setup_quit");
    click("##setup_quit");
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(out().find("quillfern: launcher closed; exiting."), std::string::npos) << out();
}

} // namespace
