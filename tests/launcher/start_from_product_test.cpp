// Starting the game from a save state as a player does: a placed copy of the game program with
// its default settings, its game.toml naming a disc whose program prints its frame number and a
// running sum ("tty: frame N sum S", tests/guest/state_frames.c), boots headless once and saves a
// slot through the debug server (into the BIOS's folder in its memory-card folder, by default the
// program's own); then it starts on an Xvfb server of the test's own with its launcher, whose test
// script clicks a row of the START FROM panel and then PLAY. The game proves where it began by the
// first frame it prints: the frame after the saved one, or frame 1 from power-on. A replay recorded
// in a first run into the session's "replays" folder is picked the same way; the game proves it
// played it by the replay session's lines on stdout and by printing the recorded run's frames.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "product_run.h"
#include "tests/debug/debug_client.h"

namespace {

namespace fs = std::filesystem;
using namespace product_run;

const fs::path kStatesExe = fs::path(PSX_GUEST_DIR) / "state_frames.exe";
// Waits of a run: generous, for a machine busy with other builds; a fault still fails the test in
// well under a minute.
constexpr auto kWait = std::chrono::seconds(40);
// The headless recording's length: four seconds, past the boot and through many changes of the
// drawn input.
constexpr int kRecordedFrames = 240;

// The launcher's window for these runs: tall enough that START FROM shows its save-state row
// whole, so that the clicks land on the rows and the footer's PLAY button at these points.
const std::string kWindowSize = "size:1100x1000";
const std::string kClickPowerOn = "click:736,673";
const std::string kClickFirstState = "click:736,789";
// With no save state, the first replay's row sits below the save states' empty line.
const std::string kClickFirstReplay = "click:736,855";
const std::string kClickPlay = "click:971,938";
const std::string kClickRecordReplay = "click:240,938";
// The middle of the save-state row's picture, in the same window.
constexpr int kPictureX = 521, kPictureY = 789;

// The text after key on the first stdout line that holds it, up to the next space or the line's
// end; empty when no line holds it.
std::string out_field(const std::string &out, const std::string &line_start, const std::string &key)
{
    const size_t line = out.find(line_start);
    if (line == std::string::npos) return {};
    const size_t end = out.find('\n', line);
    const size_t at = out.find(key, line);
    if (at == std::string::npos || at > end) return {};
    const size_t from = at + key.size();
    return out.substr(from, out.find_first_of(" \n", from) - from);
}

// The recording's sums leave, at some frame, the chain of a run fed nothing (each frame adds 1 to
// 33 times the last sum, frame 1's sum being 1): a button was held.
bool fed_input(const std::vector<FrameLine> &lines)
{
    uint32_t nothing_held = 0;
    for (const FrameLine &line : lines) {
        nothing_held = nothing_held * 33u + 1u;
        if (line.frame != lines.front().frame + static_cast<uint32_t>(&line - lines.data())) return false;
        if (line.sum != nothing_held) return true;
    }
    return false;
}

// The played run printed, from its first frame, every frame line of the recorded one.
::testing::AssertionResult plays_the_recorded_frames(const std::vector<FrameLine> &recorded,
                                                     const std::vector<FrameLine> &played)
{
    if (recorded.empty()) return ::testing::AssertionFailure() << "the recording printed no frame";
    for (size_t i = 0; i < recorded.size(); ++i) {
        if (i == played.size())
            return ::testing::AssertionFailure() << "the played run stopped after " << i << " of " << recorded.size()
                                                 << " frames";
        if (played[i].frame != recorded[i].frame || played[i].sum != recorded[i].sum)
            return ::testing::AssertionFailure()
                   << "line " << i << ": frame " << played[i].frame << " sum " << played[i].sum << ", recorded frame "
                   << recorded[i].frame << " sum " << recorded[i].sum;
    }
    return ::testing::AssertionSuccess();
}

// The launcher's script: the window's size, a screenshot once the window has settled, then the
// clicks two frames apart; PLAY ends the launcher long before the last wait runs out.
std::string script(const fs::path &shot, const std::vector<std::string> &clicks)
{
    std::string text = kWindowSize + ";wait:5;shot:" + shot.string();
    for (const std::string &click : clicks) text += ";" + click + ";wait:2";
    return text + ";wait:300";
}

class StartFromProduct : public ::testing::Test {
protected:
    void SetUp() override
    {
        entry_test::place_program(program_);
        fs::create_directory_symlink(fs::path(PSX_RUNTIME_EXE).parent_path() / "assets", folder_ / "assets");
        // As the build stages it beside the program: START FROM reads this build's identity there.
        fs::create_directory_symlink(fs::path(PSX_RUNTIME_EXE).parent_path() / "overlay_toolchain",
                                     folder_ / "overlay_toolchain");
        const std::string states = host_test::read_file(kStatesExe);
        ASSERT_TRUE(make_disc(folder_, "states",
                              {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\n"}, {"SLUS_123.45", states}}));
        char size_hex[16];
        std::snprintf(size_hex, sizeof size_hex, "%08X", static_cast<unsigned>(states.size() - 2048));
        host_test::write_file(folder_ / "licenses" / "quillfern-LICENSE", "");
        host_test::write_file(folder_ / "game.toml",
                              std::string("[game]\nname = \"Start Test\"\nid = \"SLUS-12345\"\n") +
                                  "exe = \"SLUS_123.45\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n" +
                                  "text_size = \"" + size_hex + "\"\nstack_base = \"801FFF00\"\n" +
                                  "discs = [\"states.iso\"]\n\n[davorailer]\nseeds = \"seeds.txt\"\n");
    }

    entry_test::EnvList env(const entry_test::EnvList &more) const
    {
        entry_test::EnvList all = home_env(dir_.path());
        all.insert(all.end(), {{"PSX_LOAD_SLOT", std::nullopt}, {"PSX_REPLAY_FILE", std::nullopt}});
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    static size_t wait_for(Child &child, const std::string &text, size_t from = 0)
    {
        return product_window::wait_for(child, text, from, kWait);
    }

    // Reads the child's output until both its pipes ended; false when the wait ran out first.
    static bool wait_for_end(Child &child)
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (drain(child, 100))
            if (std::chrono::steady_clock::now() >= deadline) return false;
        return true;
    }

    // As wait_for, on the child's standard output, where the replay session reports.
    static bool wait_for_out(Child &child, const std::string &text)
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (child.out_text.find(text) == std::string::npos)
            if (std::chrono::steady_clock::now() >= deadline || !drain(child, 100)) return false;
        return true;
    }

    // The program in a process group of its own, ended with the whole group once the game printed
    // a frame (or the wait ran out).
    Child run_until_a_frame(std::vector<std::string> args, const entry_test::EnvList &more)
    {
        args.insert(args.begin(), {"setsid", program_.string(), "--bios", PSX_INTERP_ROM});
        Child game = spawn(args, env(more), folder_);
        EXPECT_GT(game.pid, 0);
        if (game.pid <= 0) return game;
        EXPECT_NE(wait_for(game, "tty: frame"), std::string::npos) << game.out_text << game.err_text;
        if (on_first_frame_) on_first_frame_(game);
        kill(-game.pid, SIGKILL);
        finish(game);
        return game;
    }

    // A headless run saves the slot through the debug server, as a tool or the save-state menu
    // does; the frame it was saved at (0 when it was not saved).
    uint32_t save_slot()
    {
        const int port = debug_test::free_port();
        uint32_t saved_frame = 0;
        on_first_frame_ = [&](Child &game) {
            ASSERT_NE(wait_for(game, "tty: frame 20 sum"), std::string::npos) << game.err_text;
            ASSERT_EQ(debug_test::ask(port, "{\"cmd\":\"savestate\",\"id\":1,\"slot\":2,\"op\":\"save\"}\n"),
                      "{\"id\":1,\"ok\":true,\"op\":\"save\",\"slot\":2}\n");
            const size_t saved = wait_for(game, "savestate: SAVED slot 2 @ pc=");
            ASSERT_NE(saved, std::string::npos) << game.err_text;
            for (const FrameLine &line : frame_lines(game.err_text))
                if (line.at < saved) saved_frame = line.frame;
        };
        run_until_a_frame({"--headless", "--no-launcher", "--debug-port", std::to_string(port)},
                          {{"SDL_VIDEODRIVER", "dummy"}});
        on_first_frame_ = nullptr;
        return fs::is_regular_file(state_file()) ? saved_frame : 0;
    }

    // A headless run records a replay from power-on through the program's recording switch, with
    // the drawn test input so that its sums differ from a run fed nothing, and ends once it has
    // the frames; the run, whose stdout names the replay's path.
    Child record_replay()
    {
        Child game = spawn({program_.string(), "--bios", PSX_INTERP_ROM, "--headless", "--no-launcher"},
                           env({{"SDL_VIDEODRIVER", "dummy"},
                                {"PSX_REPLAY_RECORD_BOOT", "1"},
                                {"PSX_REPLAY_RECORD_FRAMES", std::to_string(kRecordedFrames)},
                                {"PSX_REPLAY_TEST_INPUT_SEED", "12345"},
                                {"PSX_REPLAY_EXIT_AT_END", "1"}}),
                           folder_);
        EXPECT_GT(game.pid, 0);
        if (game.pid > 0) finish(game);
        return game;
    }

    // The program started as a player starts it, its launcher window on the test's server running
    // the script.
    Child run_launcher(const std::string &script, std::vector<std::string> args = {})
    {
        if (!server_) {
            fs::create_directories(dir_.path() / "fb");
            server_ = std::make_unique<Xvfb>(dir_.path() / "fb");
        }
        EXPECT_FALSE(server_->display().empty()) << "Xvfb did not start";
        return run_until_a_frame(std::move(args), {{"DISPLAY", server_->display()},
                                                   {"WAYLAND_DISPLAY", std::nullopt},
                                                   {"SDL_VIDEODRIVER", "x11"},
                                                   {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                   {"DAZ_SMOKE_FRAMES", std::nullopt},
                                                   {"DAZ_TEST_HIDDEN", std::nullopt},
                                                   {"DAZ_SCRIPT", script},
                                                   {"TALVIK_TEST_ITEM_LOG", item_log().string()}});
    }

    // Where the launcher logs the items it drew and the texts some of them read.
    fs::path item_log() const { return dir_.path() / "items.log"; }

    // Whether the launcher logged a text entry under id ("text <id> <frame> ...").
    bool logged_text(const std::string &id) const
    {
        return fs::exists(item_log()) && host_test::read_file(item_log()).find("text " + id + " ") != std::string::npos;
    }

    // The launcher picks the first replay and plays, the program told where to write the replay's
    // verdict; the run goes on until the replay session reported the replay's end and the game
    // printed the frame after the recorded run's last.
    Child play_first_replay(const std::vector<FrameLine> &recorded_lines)
    {
        const uint32_t after_last = recorded_lines.empty() ? 1 : recorded_lines.back().frame + 1;
        on_first_frame_ = [after_last](Child &game) {
            EXPECT_TRUE(wait_for_out(game, "replay_end: ")) << game.out_text;
            EXPECT_NE(wait_for(game, "tty: frame " + std::to_string(after_last) + " sum"), std::string::npos);
        };
        Child game = run_launcher(script(dir_.path() / "play.png", {kClickFirstReplay, kClickPlay}),
                                  {"--replay-verdict", verdict_file().string()});
        on_first_frame_ = nullptr;
        return game;
    }

    // The played run's evidence that it played the replay at path, of these frames, to its end in
    // sync: the replay session's lines, its verdict, and the recorded run's frame lines.
    void expect_played(const Child &game, const std::string &path, const std::string &frames,
                       const std::vector<FrameLine> &recorded_lines) const
    {
        EXPECT_EQ(out_field(game.out_text, "replay_playing: ", "path="), path) << game.out_text;
        EXPECT_EQ(out_field(game.out_text, "replay_end: ", "frames="), frames) << game.out_text;
        EXPECT_EQ(out_field(game.out_text, "replay_end: ", "result="), "in_sync") << game.out_text;
        EXPECT_TRUE(holds_in_order(host_test::read_file(verdict_file()),
                                   {"\"result\": \"in_sync\",\n", "\"frames_played\": " + frames + ",\n",
                                    "\"frames_total\": " + frames + ",\n", "\"power_on\": true,\n",
                                    "\"replay\": \"" + path + "\",\n"}));
        EXPECT_TRUE(plays_the_recorded_frames(recorded_lines, frame_lines(game.err_text)));
    }

    fs::path verdict_file() const { return dir_.path() / "verdict.json"; }

    fs::path state_file(const std::string &suffix = ".pst") const
    {
        return folder_ / "scph1001" / ("state_80010000_slot02" + suffix);
    }

    // The middle pixel of the slot's thumbnail as red, green and blue: the file holds a 12-byte
    // head, then 128 x 96 pixels of 4 bytes with blue first.
    std::vector<int> thumbnail_middle() const
    {
        const std::string thumb = host_test::read_file(state_file(".thumb"));
        const size_t at = 12 + (48u * 128u + 64u) * 4u;
        if (thumb.size() < at + 4) return {};
        return {(unsigned char)thumb[at + 2], (unsigned char)thumb[at + 1], (unsigned char)thumb[at]};
    }

    host_test::TempDir dir_;
    const fs::path folder_ = dir_.path() / "program";
    const fs::path program_ = folder_ / fs::path(PSX_RUNTIME_EXE).filename();
    std::unique_ptr<Xvfb> server_;
    std::function<void(Child &)> on_first_frame_;
};

uint32_t first_frame(const std::string &err)
{
    const std::vector<FrameLine> lines = frame_lines(err);
    return lines.empty() ? 0 : lines.front().frame;
}

// The launcher's screenshot shows, at the middle of the save-state row's picture, the middle of the
// slot's thumbnail.
::testing::AssertionResult shows_the_thumbnail(const fs::path &shot, const std::vector<int> &thumb)
{
    if (thumb.size() != 3) return ::testing::AssertionFailure() << "the slot has no thumbnail";
    int w = 0, h = 0, channels = 0;
    unsigned char *png = stbi_load(shot.c_str(), &w, &h, &channels, 3);
    if (!png) return ::testing::AssertionFailure() << "no screenshot at " << shot;
    std::vector<int> shown;
    const size_t middle = ((size_t)kPictureY * (size_t)w + kPictureX) * 3;
    if (w == 1100 && h == 1000)
        for (size_t c = 0; c < 3; ++c) shown.push_back(png[middle + c]);
    stbi_image_free(png);
    if (shown.empty()) return ::testing::AssertionFailure() << "the screenshot is " << w << " x " << h;
    for (int c = 0; c < 3; ++c)
        if (std::abs(shown[(size_t)c] - thumb[(size_t)c]) > 8)
            return ::testing::AssertionFailure()
                   << "channel " << c << " shows " << shown[(size_t)c] << ", the thumbnail " << thumb[(size_t)c];
    return ::testing::AssertionSuccess();
}

// START FROM lists the save state with its thumbnail; its row, then PLAY: the game goes on from
// the frame after the saved one. The build check ran: no "Not checked" line, and the state this
// build made carries no "other build" badge.
TEST_F(StartFromProduct, ASaveStatePickedInStartFromBootsTheGameFromIt)
{
    const uint32_t saved_frame = save_slot();
    ASSERT_GT(saved_frame, 0u);
    const fs::path shot = dir_.path() / "start_from.png";
    const Child game = run_launcher(script(shot, {kClickFirstState, kClickPlay}));
    EXPECT_TRUE(shows_the_thumbnail(shot, thumbnail_middle())) << game.err_text;
    EXPECT_NE(game.out_text.find("quillfern: PSX_LOAD_SLOT=2 staged\n"), std::string::npos) << game.out_text;
    EXPECT_TRUE(holds_in_order(game.err_text, {"savestate: LOADED slot 2 -> resuming pc=", "tty: frame"}))
        << game.err_text;
    EXPECT_EQ(first_frame(game.err_text), saved_frame + 1) << game.err_text;
    EXPECT_TRUE(logged_text("##start_from")) << "START FROM was drawn";
    EXPECT_FALSE(logged_text("##start_from_not_checked")) << "the build check ran on the staged identity";
    EXPECT_FALSE(logged_text("##start0_badge")) << "this build's own save state is not marked another build's";
}

// A save state whose header names another build's code (its codegen hash changed): START FROM
// marks its row "other build", and PLAY from it starts the game from its first frame.
TEST_F(StartFromProduct, AStateFromAnotherBuildIsMarkedAndTheGameStartsFresh)
{
    ASSERT_GT(save_slot(), 0u);
    std::string state = host_test::read_file(state_file());
    constexpr size_t kCodegenHashAt = 16; // the header's fifth word
    ASSERT_GT(state.size(), kCodegenHashAt + 4);
    for (size_t i = kCodegenHashAt; i < kCodegenHashAt + 4; ++i) state[i] = static_cast<char>(~state[i]);
    host_test::write_file(state_file(), state);
    const Child game = run_launcher(script(dir_.path() / "other_build.png", {kClickFirstState, kClickPlay}));
    EXPECT_TRUE(logged_text("##start0_badge")) << "the row is marked";
    EXPECT_NE(host_test::read_file(item_log()).find(" other build\n"), std::string::npos) << "as another build's";
    EXPECT_EQ(first_frame(game.err_text), 1u) << game.out_text << game.err_text;
}

// START FROM lists the save state; its row, then Power on, then PLAY: the game starts from its
// first frame.
TEST_F(StartFromProduct, PowerOnPickedAfterASaveStateBootsFresh)
{
    ASSERT_GT(save_slot(), 0u);
    const fs::path shot = dir_.path() / "start_from.png";
    const Child game = run_launcher(script(shot, {kClickFirstState, kClickPowerOn, kClickPlay}));
    EXPECT_TRUE(shows_the_thumbnail(shot, thumbnail_middle())) << "the save state was listed";
    EXPECT_EQ(game.out_text.find("PSX_LOAD_SLOT"), std::string::npos) << game.out_text;
    EXPECT_EQ(game.err_text.find("savestate: LOAD"), std::string::npos) << game.err_text;
    EXPECT_EQ(first_frame(game.err_text), 1u) << game.err_text;
}

// A replay recorded from power-on with input held lands in the session's "replays" folder; START
// FROM lists it, its row, then PLAY: the game plays it to its end in sync, printing the recorded
// run's frames with their sums, which a run fed nothing never reaches.
TEST_F(StartFromProduct, AReplayPickedInStartFromPlaysItBack)
{
    const Child recorded = record_replay();
    ASSERT_EQ(recorded.status, 0) << recorded.out_text << recorded.err_text;
    const std::string path = out_field(recorded.out_text, "replay_recorded: ", "path=");
    ASSERT_EQ(fs::path(path).parent_path(), folder_ / "replays") << recorded.out_text;
    ASSERT_EQ(out_field(recorded.out_text, "replay_recorded: ", "frames="), std::to_string(kRecordedFrames));
    const std::vector<FrameLine> recorded_lines = frame_lines(recorded.err_text);
    ASSERT_TRUE(fed_input(recorded_lines)) << "the recording held no button\n" << recorded.err_text;

    expect_played(play_first_replay(recorded_lines), path, std::to_string(kRecordedFrames), recorded_lines);
}

// The player ticks Record replay and plays; the program is told to quit over its debug port (the
// test has no way to close the window) and saves the replay in the session's "replays" folder as
// it ends. The next start lists it in START FROM; its row, then PLAY: the game plays it to its end
// in sync and prints the recorded run's frames.
TEST_F(StartFromProduct, AReplayRecordedFromTheLauncherIsListedAndPlaysBack)
{
    const int port = debug_test::free_port();
    on_first_frame_ = [port](Child &game) {
        ASSERT_NE(wait_for(game, "tty: frame 60 sum"), std::string::npos) << game.err_text;
        ASSERT_EQ(debug_test::ask(port, "{\"cmd\":\"quit\",\"id\":1}\n"), "{\"id\":1,\"ok\":true}\n");
        EXPECT_TRUE(wait_for_end(game)) << "the program did not end after quit";
    };
    const Child recorded = run_launcher(script(dir_.path() / "record.png", {kClickRecordReplay, kClickPlay}),
                                        {"--debug-port", std::to_string(port)});
    on_first_frame_ = nullptr;
    EXPECT_EQ(recorded.status, 0) << recorded.err_text;
    const std::string path = out_field(recorded.out_text, "replay_recorded: ", "path=");
    ASSERT_EQ(fs::path(path).parent_path(), folder_ / "replays") << recorded.out_text;
    ASSERT_EQ(out_field(recorded.out_text, "replay_recording: ", "path="), path) << recorded.out_text;
    const std::string frames = out_field(recorded.out_text, "replay_recorded: ", "frames=");
    const std::vector<FrameLine> recorded_lines = frame_lines(recorded.err_text);
    ASSERT_GE(recorded_lines.size(), 60u) << recorded.err_text;

    expect_played(play_first_replay(recorded_lines), path, frames, recorded_lines);
}

} // namespace
