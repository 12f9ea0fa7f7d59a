// Save states, rewind and replays in the product, used as a player uses them: the game program,
// reached through a symbolic link in a fresh folder, boots a disc whose program prints its frame
// number and a running sum of the pad input it was fed ("tty: frame N sum S", tests/guest/
// state_frames.c), in a window on an Xvfb server of the test's own where the test presses the keys,
// or headless. A state is proven restored when the program goes on from the saved frame with the
// saved sum: a sum that held buttons fed, which no fresh start reaches.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "product_run.h"
#include "states/font8.h"
#include "tests/debug/debug_client.h"
#include "x11_keys.h"

namespace {

namespace fs = std::filesystem;
using namespace product_run;

const fs::path kStatesExe = fs::path(PSX_GUEST_DIR) / "state_frames.exe";
const fs::path kDemoExe = fs::path(PSX_GUEST_DIR) / "disc_demo.exe";
const std::string kTitle = "Cobalt Rails Davorailed";
// Waits of a window run: generous, for a machine busy with other builds; a fault still fails the
// test in well under a minute.
constexpr auto kWait = std::chrono::seconds(40);
constexpr int kKeyGapMs = 250;

// ---- What the program printed ----

// The last frame line before offset `at`, and the first after it.
const FrameLine *last_before(const std::vector<FrameLine> &lines, size_t at)
{
    const FrameLine *found = nullptr;
    for (const FrameLine &l : lines)
        if (l.at < at) found = &l;
    return found;
}

const FrameLine *first_after(const std::vector<FrameLine> &lines, size_t at)
{
    for (const FrameLine &l : lines)
        if (l.at > at) return &l;
    return nullptr;
}

// The sum a frame line printed for `frame` before offset `at` (0 when none did).
uint32_t sum_printed(const std::vector<FrameLine> &lines, uint32_t frame, size_t at)
{
    uint32_t sum = 0;
    for (const FrameLine &l : lines)
        if (l.at < at && l.frame == frame) sum = l.sum;
    return sum;
}

// After the line holding `marker` (searched from `from`), the program goes on at frame `frame` + 1
// with the sum it printed for that frame before `from`.
::testing::AssertionResult goes_on_from(const std::string &err, const std::string &marker, size_t from,
                                        uint32_t frame, uint32_t expected_sum)
{
    const size_t at = err.find(marker, from);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no \"" << marker << "\" in\n" << err.substr(from);
    const std::vector<FrameLine> lines = frame_lines(err);
    const FrameLine *next = first_after(lines, at);
    if (!next) return ::testing::AssertionFailure() << "no frame after \"" << marker << "\"";
    if (next->frame != frame + 1 || next->sum != expected_sum)
        return ::testing::AssertionFailure() << "after \"" << marker << "\" frame " << next->frame << " sum " << std::hex
                                             << next->sum << ", not frame " << std::dec << frame + 1 << " sum "
                                             << std::hex << expected_sum;
    return ::testing::AssertionSuccess();
}

// The sum the program prints at `frame` when no button was ever held: each frame multiplies by 33
// and adds 1.
uint32_t idle_sum(uint32_t frame)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < frame; ++i) sum = sum * 33u + 1u;
    return sum;
}

std::string read_bytes(const fs::path &path) { return host_test::read_file(path); }

uint32_t le32(const std::string &b, size_t at)
{
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

void put32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// A state file as it was written before states named their disc: its last section (the disc's) cut
// off and the header's section count one less.
std::string without_the_disc_section(std::string state)
{
    const uint32_t count = le32(state, 28);
    size_t at = 36, last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        last = at;
        const uint64_t stored = le32(state, at + 8) | static_cast<uint64_t>(le32(state, at + 12)) << 32;
        at += 16 + stored;
    }
    if (le32(state, last) != 32) return {};
    state.resize(last);
    put32(state, 28, count - 1);
    return state;
}

// ---- The on-screen display, read back from the screen ----

bool bright(const Rgb &p) { return p.r > 200 && p.g > 200 && p.b > 200; }
bool osd_background(const Rgb &p) { return std::abs(p.r - 0x20) <= 2 && std::abs(p.g - 0x20) <= 2 && std::abs(p.b - 0x20) <= 2; }

// The character whose 8 x 8 glyph, drawn 16 x 16, fills the cell at (x, y) exactly; '\0' for none.
char glyph_at(const Screen &s, int x, int y)
{
    for (int c = FONT8X8_FIRST; c <= FONT8X8_LAST; ++c) {
        const uint8_t *rows = font8x8_glyph(static_cast<unsigned char>(c));
        bool same = true;
        for (int r = 0; r < 16 && same; ++r)
            for (int col = 0; col < 16 && same; ++col) {
                const bool set = rows[r / 2] >> (col / 2) & 1;
                same = set == bright(s.at(x + col, y + r));
            }
        if (same) return static_cast<char>(c);
    }
    return '\0';
}

// The message of the on-screen display at scale 1: its dark box found on the screen, its lines of
// 16-pixel characters 20 pixels apart read glyph by glyph and joined by blanks. A cell that is no
// glyph of the font reads as '#'.
std::string osd_message(const Screen &s)
{
    int x0 = s.width, y0 = s.height, x1 = -1, y1 = -1;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (osd_background(s.at(x, y))) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return "";
    std::string text;
    for (int line = 0; 4 + 20 * line + 16 <= y1 - y0 + 1; ++line) {
        std::string row;
        for (int col = 0; 4 + 16 * col + 16 <= x1 - x0 + 1; ++col) {
            const char c = glyph_at(s, x0 + 4 + 16 * col, y0 + 4 + 20 * line);
            row += c ? c : '#';
        }
        while (!row.empty() && row.back() == ' ') row.pop_back();
        if (!row.empty()) text += (text.empty() ? "" : " ") + row;
    }
    return text;
}

// ---- Runs ----

class ProductStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_symlink(PSX_RUNTIME_EXE, link_);
        host_test::write_file(dir_.path() / ".gitignore", "");
        const std::string states = host_test::read_file(kStatesExe);
        ASSERT_TRUE(make_disc("states", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\n"}, {"SLUS_123.45", states}}));
        ASSERT_TRUE(make_disc("other", {{"SYSTEM.CNF", "BOOT = cdrom:\\SCES_999.99;1\r\n"}, {"SCES_999.99", states}}));
    }

    bool make_disc(const std::string &stem, const std::vector<std::pair<std::string, std::string>> &files)
    {
        return product_run::make_disc(dir_.path(), stem, files);
    }

    // A run that loads a state needs only its first frames after the load (the program's own
    // 3,000 frames take several seconds): the test ends it once the load's outcome and then `after`
    // are on its standard error (reached), or when the wait runs out.
    struct LoadingRun {
        bool reached = false;
        std::string out, err;
    };

    LoadingRun run_loading(const std::string &disc, const std::string &slot, const std::string &after)
    {
        Child game = start_headless(disc, {{"PSX_LOAD_SLOT", slot}});
        if (game.pid <= 0) return {};
        const size_t outcome = wait_for(game, "savestate: LOAD");
        const bool reached = outcome != std::string::npos && wait_for(game, after, outcome) != std::string::npos;
        kill(game.pid, SIGKILL);
        finish(game);
        return {reached, game.out_text, game.err_text};
    }

    entry_test::EnvList headless_env(const entry_test::EnvList &more) const
    {
        entry_test::EnvList env = home_env(dir_.path());
        env.emplace_back("SDL_VIDEODRIVER", "dummy");
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    entry_test::RunResult run_headless(const std::string &disc, const entry_test::EnvList &more = {})
    {
        return entry_test::run_program(link_, {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", disc},
                                       dir_.path(), headless_env(more), dir_.path());
    }

    // The program headless, running until the test ends it.
    Child start_headless(const std::string &disc, const entry_test::EnvList &more)
    {
        return spawn({link_.string(), "--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", disc},
                     headless_env(more), dir_.path());
    }

    // The program in a window of the renderer on the server, as tools/run.sh starts it.
    Child start_window(const Xvfb &server, const std::string &disc, const std::string &renderer,
                       const entry_test::EnvList &more = {})
    {
        entry_test::EnvList env = home_env(dir_.path());
        env.insert(env.end(), {{"DISPLAY", server.display()},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"SDL_VIDEODRIVER", "x11"},
                               {"PSX_SCREEN", "raw"}});
        env.insert(env.end(), more.begin(), more.end());
        return spawn({link_.string(), "--renderer", renderer, "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", disc},
                     env, dir_.path());
    }

    static size_t wait_for(Child &child, const std::string &text, size_t from = 0)
    {
        return product_window::wait_for(child, text, from, kWait);
    }

    // Reads the child's output until two seconds pass with no frame line: a panel holds the game.
    // False when the child ended or the wait ran out first.
    static bool wait_for_pause(Child &child)
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        size_t seen = child.err_text.size();
        auto quiet_since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            if (!drain(child, 100)) return false;
            if (child.err_text.find("tty: frame", seen) != std::string::npos) {
                seen = child.err_text.size();
                quiet_since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quiet_since >= std::chrono::seconds(2)) {
                return true;
            }
        }
        return false;
    }

    // Closes the window as its close button does and waits for the program to end.
    static void close_window(const Xvfb &server, Child &game)
    {
        EXPECT_TRUE(host_test::x11_close_window(server.display(), kTitle));
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline && drain(game, 100)) {
        }
        if (game.out >= 0 || game.err >= 0) kill(game.pid, SIGKILL);
        finish(game);
    }

    bool press(const Xvfb &server, const std::vector<std::string> &keys)
    {
        return host_test::x11_press_keys(server.display(), kTitle, keys, kKeyGapMs);
    }

    void refusals_show_on_the_screen(const std::string &renderer);
    void refused_loads_name_the_file_and_why(const fs::path &slot, const std::string &number);
    bool make_demo_disc()
    {
        return make_disc("demo", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n"},
                                  {"SLUS_123.45", host_test::read_file(kDemoExe)},
                                  {"DATA.BIN", demo_data_file()}});
    }

    fs::path slot_file(const std::string &name) const { return dir_.path() / "scph1001" / ("state_80010000_" + name + ".pst"); }

    host_test::TempDir dir_;
    const fs::path link_ = dir_.path() / "Cobalt_Rails_Davorailed";
};

// The player holds Cross for a moment, quick-saves (F5), saves slot 3 through the save-state panel
// (F7, 3, S), quick-loads (Shift+F5), opens rewind (F8), steps back and loads (Left, Left, Return),
// and closes the window; then starts again with PSX_LOAD_SLOT. After each load the program goes on
// from the frame the state was saved at, with the sum it had there. Then the slot is loaded as
// another disc's, cut short, as another game's and as an older state.
TEST_F(ProductStates, SavesLoadsAndRewindGoOnFromTheSavedFrame)
{
    const fs::path fbdir = dir_.path() / "fb";
    fs::create_directories(fbdir);
    Xvfb server(fbdir);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    Child game = start_window(server, "states.iso", "software", {{"PSX_REWIND", "1"}});
    ASSERT_GT(game.pid, 0);
    ASSERT_NE(wait_for(game, "tty: frame 30 sum"), std::string::npos) << game.err_text;
    ASSERT_TRUE(host_test::x11_hold_key(server.display(), kTitle, "x"));
    const size_t held_from = game.err_text.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(host_test::x11_release_key(server.display(), kTitle, "x"));
    ASSERT_NE(wait_for(game, "tty: frame", game.err_text.size()), std::string::npos);
    const std::vector<FrameLine> fed = frame_lines(game.err_text.substr(held_from));
    ASSERT_FALSE(fed.empty());
    ASSERT_NE(fed.back().sum, idle_sum(fed.back().frame)) << "the program saw Cross held";

    ASSERT_TRUE(press(server, {"F5"}));
    const size_t quick = wait_for(game, "savestate: SAVED slot 12 @ pc=");
    ASSERT_NE(quick, std::string::npos) << game.err_text;
    // The panel opens at the next frame; the digit and the save go to it once the game stands.
    ASSERT_TRUE(press(server, {"F7"}));
    ASSERT_TRUE(wait_for_pause(game)) << game.err_text;
    ASSERT_TRUE(press(server, {"3", "s"}));
    const size_t numbered = wait_for(game, "savestate: SAVED slot 2 @ pc=");
    ASSERT_NE(numbered, std::string::npos) << game.err_text;
    EXPECT_TRUE(fs::exists(slot_file("quick")));
    EXPECT_TRUE(fs::exists(slot_file("slot02")));
    const std::vector<FrameLine> first = frame_lines(game.err_text);
    const FrameLine *at_quick = last_before(first, quick), *at_numbered = last_before(first, numbered);
    ASSERT_TRUE(at_quick && at_numbered);
    // Frames go on past the quick save before it is loaded.
    ASSERT_NE(wait_for(game, "tty: frame " + std::to_string(at_numbered->frame + 40) + " "), std::string::npos);

    ASSERT_TRUE(press(server, {"Shift+F5"}));
    const size_t loaded = wait_for(game, "savestate: LOADED slot 12");
    ASSERT_NE(loaded, std::string::npos) << game.err_text;
    ASSERT_NE(wait_for(game, "tty: frame", loaded), std::string::npos);
    const std::vector<FrameLine> first_pass = frame_lines(game.err_text.substr(0, loaded));
    EXPECT_TRUE(goes_on_from(game.err_text, "savestate: LOADED slot 12", 0, at_quick->frame,
                             sum_printed(first_pass, at_quick->frame + 1, loaded)));

    // Rewind: snapshots were taken along the way; two steps back and a load.
    ASSERT_NE(wait_for(game, "tty: frame " + std::to_string(at_quick->frame + 90) + " ", loaded), std::string::npos);
    const size_t before_rewind = game.err_text.size();
    const uint32_t reached = frame_lines(game.err_text).back().frame;
    ASSERT_TRUE(press(server, {"F8"}));
    ASSERT_TRUE(wait_for_pause(game)) << game.err_text.substr(before_rewind);
    ASSERT_TRUE(press(server, {"Left", "Left", "Return"}));
    const size_t rewound = wait_for(game, "savestate: load_timing", before_rewind);
    ASSERT_NE(rewound, std::string::npos) << game.err_text.substr(before_rewind);
    ASSERT_NE(wait_for(game, "tty: frame", rewound), std::string::npos);
    const std::vector<FrameLine> all = frame_lines(game.err_text);
    const FrameLine *after = first_after(all, rewound);
    ASSERT_NE(after, nullptr);
    EXPECT_LT(after->frame, reached) << "rewind went back";
    EXPECT_EQ(after->sum, sum_printed(all, after->frame, before_rewind)) << "to a frame it had been at";
    close_window(server, game);
    EXPECT_EQ(game.status, 0) << game.err_text;

    // A new start that loads slot 3 at once.
    const LoadingRun again = run_loading("states.iso", "2", "tty: frame");
    ASSERT_TRUE(again.reached) << again.err;
    EXPECT_NE(again.out.find("quillfern: PSX_LOAD_SLOT=2 staged\n"), std::string::npos) << again.out;
    EXPECT_TRUE(goes_on_from(again.err, "savestate: LOADED slot 2", 0, at_numbered->frame,
                             sum_printed(first_pass, at_numbered->frame + 1, loaded)));
    refused_loads_name_the_file_and_why(slot_file("slot02"), "2");
}

// A tool saves slot 2 and later loads it over the debug port of a headless run. The replies only
// say the requests were queued; the store then saves and loads at the guest's next safe boundary,
// and after the load the program goes on from the saved frame with the sum it had there.
TEST_F(ProductStates, DebugCommandsSaveAndLoadASlot)
{
    const int port = debug_test::free_port();
    Child game = spawn({link_.string(), "--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", "states.iso",
                        "--debug-port", std::to_string(port)},
                       headless_env({}), dir_.path());
    ASSERT_GT(game.pid, 0);
    ASSERT_NE(wait_for(game, "tty: frame 20 sum"), std::string::npos) << game.err_text;
    const std::string listening = "quillfern: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n";
    ASSERT_NE(game.out_text.find(listening), std::string::npos) << game.out_text;

    EXPECT_EQ(debug_test::ask(port, "{\"cmd\":\"savestate\",\"id\":3,\"slot\":12,\"op\":\"save\"}\n"),
              "{\"id\":3,\"ok\":false,\"error\":\"slot 12 out of range (0..11)\"}\n");
    EXPECT_EQ(debug_test::ask(port, "{\"cmd\":\"savestate\",\"id\":4,\"slot\":2,\"op\":\"save\"}\n"),
              "{\"id\":4,\"ok\":true,\"op\":\"save\",\"slot\":2}\n");
    const size_t saved = wait_for(game, "savestate: SAVED slot 2 @ pc=");
    ASSERT_NE(saved, std::string::npos) << game.err_text;
    EXPECT_TRUE(fs::exists(slot_file("slot02")));
    const FrameLine *at_save = last_before(frame_lines(game.err_text), saved);
    ASSERT_NE(at_save, nullptr);
    const uint32_t saved_frame = at_save->frame;
    ASSERT_NE(wait_for(game, "tty: frame " + std::to_string(saved_frame + 40) + " ", saved), std::string::npos);

    EXPECT_EQ(debug_test::ask(port, "{\"cmd\":\"savestate\",\"id\":5,\"slot\":2,\"op\":\"load\"}\n"),
              "{\"id\":5,\"ok\":true,\"op\":\"load\",\"slot\":2}\n");
    const size_t loaded = wait_for(game, "savestate: LOADED slot 2", saved);
    ASSERT_NE(loaded, std::string::npos) << game.err_text.substr(saved);
    ASSERT_NE(wait_for(game, "tty: frame", loaded), std::string::npos);
    const std::vector<FrameLine> first_pass = frame_lines(game.err_text.substr(0, loaded));
    EXPECT_TRUE(goes_on_from(game.err_text, "savestate: LOADED slot 2", saved, saved_frame,
                             sum_printed(first_pass, saved_frame + 1, loaded)));

    EXPECT_EQ(debug_test::ask(port, "{\"cmd\":\"quit\",\"id\":6}\n"), "{\"id\":6,\"ok\":true}\n");
    finish(game);
    EXPECT_EQ(game.status, 0) << game.err_text;
}

// The lines of text that hold `word`, without their line breaks.
std::vector<std::string> lines_holding(const std::string &text, const std::string &word)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find(word) != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Refused loads of a slot, headless: each says which file and why, in one reject line of the state's
// reader beside the load's own line, the machine is put back with a line that does not read as a
// load, and the program starts from its beginning. A copy of the
// state as states were written before they named their disc still loads.
void ProductStates::refused_loads_name_the_file_and_why(const fs::path &slot, const std::string &number)
{
    const std::string saved = read_bytes(slot);
    ASSERT_GT(saved.size(), 1000u);
    std::string another_game = saved;
    put32(another_game, 12, 0x80020000u);
    // The one line of the state's reader that says why, beside the load's own.
    const struct {
        const char *name;
        std::string bytes, disc, reason, reject;
    } cases[] = {
        {"another disc", saved, "other.iso", "saved on another disc (SLUS-12345)",
         "boot_state: reject — disc saved on SLUS-12345, this disc is SCES-99999"},
        {"cut short", saved.substr(0, 300), "states.iso", "the file is damaged (section 2 is stored past its end)",
         "boot_state: reject — state section 2 is stored past its end"},
        {"another game's slot", another_game, "states.iso", "saved by another game",
         "boot_state: reject — entry=80020000(want 80010000)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host_test::write_file(slot, c.bytes);
        const LoadingRun run = run_loading(c.disc, number, "tty: frame 1 sum 1\n");
        EXPECT_TRUE(run.reached) << run.err;
        EXPECT_NE(run.out.find("quillfern: PSX_LOAD_SLOT=" + number + " staged\n"), std::string::npos);
        EXPECT_TRUE(holds_in_order(run.err, {"savestate: LOAD FAILED slot " + number + " (" + slot.string() + "): " + c.reason,
                                             "savestate: rolled back to the machine as it was before the refused load (",
                                             "tty: frame 1 sum 1\n"}));
        EXPECT_EQ(run.err.find("load_timing"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("LOADED"), std::string::npos) << run.err;
        EXPECT_EQ(lines_holding(run.err, "reject"), std::vector<std::string>{c.reject}) << run.err;
    }
    const std::string older = without_the_disc_section(saved);
    ASSERT_FALSE(older.empty()) << "the disc's section comes last";
    host_test::write_file(slot, older);
    const LoadingRun run = run_loading("states.iso", number, "tty: frame");
    EXPECT_TRUE(run.reached) << run.err;
    EXPECT_NE(run.err.find("savestate: LOADED slot " + number + " -> resuming pc="), std::string::npos) << run.err;
}

// tools/run.sh's run: the demo disc with no game.toml, in a window; F5 writes the quick slot.
TEST_F(ProductStates, F5InTheReadmesRunWritesASlotFile)
{
    ASSERT_TRUE(make_demo_disc());
    const fs::path fbdir = dir_.path() / "fb";
    fs::create_directories(fbdir);
    Xvfb server(fbdir);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    Child game = start_window(server, "demo.iso", "software");
    ASSERT_GT(game.pid, 0);
    ASSERT_NE(wait_for(game, "tty: hello from disc\n"), std::string::npos) << game.err_text;
    ASSERT_TRUE(press(server, {"F5"}));
    const std::string saved = "savestate: SAVED slot 12 @ pc=";
    ASSERT_NE(wait_for(game, saved), std::string::npos) << game.err_text;
    EXPECT_NE(game.err_text.find("-> " + slot_file("quick").string() + "\n"), std::string::npos) << game.err_text;
    EXPECT_GT(fs::file_size(slot_file("quick")), 1000u);
    close_window(server, game);
}

// The message of the on-screen display as the screen file shows it once it holds `wanted`, or the
// last one read when ten seconds run out (a message shows for two).
std::string osd_showing(const fs::path &screen_file, Child &game, const std::string &wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline && drain(game, 100)) {
        Screen screen;
        if (read_screen(screen_file, screen)) shown = osd_message(screen);
        if (shown.find(wanted) != std::string::npos) break;
    }
    return shown;
}

// A refused quick save says why on the screen (the file and the file system's reason), and so does
// the rewind key with rewind off; the 8 x 8 font draws every character of both (a character it
// lacks would read as '?').
void ProductStates::refusals_show_on_the_screen(const std::string &renderer)
{
    fs::create_directories(slot_file("quick") / "a folder in the way");
    const fs::path fbdir = dir_.path() / "fb";
    fs::create_directories(fbdir);
    Xvfb server(fbdir);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    Child game = start_window(server, "states.iso", renderer, {{"PSX_FRAME_REPORT_MS", "100"}});
    ASSERT_GT(game.pid, 0);
    ASSERT_NE(wait_for(game, "tty: frame 20 sum"), std::string::npos) << game.err_text;
    const fs::path screen = fbdir / "Xvfb_screen0";
    const long long failed_frames = frames_presented(game);
    ASSERT_TRUE(press(server, {"F5"}));
    // The screen is watched from the key press on: the message lives two seconds of the clock, and
    // on a busy machine waiting for the save's line first could let them pass unseen.
    const std::string saved = osd_showing(screen, game, "Quick save failed");
    const long long saved_frames = frames_presented(game) - failed_frames;
    ASSERT_NE(wait_for(game, "savestate: SAVE FAILED slot 12"), std::string::npos) << game.err_text;
    EXPECT_TRUE(press(server, {"F8"}));
    const long long pressed_frames = frames_presented(game);
    const std::string rewind = osd_showing(screen, game, "Rewind");
    const long long rewind_frames = frames_presented(game) - pressed_frames;
    close_window(server, game);
    // A message shows for two seconds of the clock: a game that presented no frame in them (a
    // machine that gave it no time) proves nothing; one that presented frames shows the message.
    if (saved.empty() && saved_frames == 0) GTEST_SKIP() << "the game presented no frame while the message showed";
    EXPECT_EQ(saved, "Quick save failed: cannot write state_80010000_quick.pst: Is a directory")
        << saved_frames << " frames presented while it looked";
    if (rewind.empty() && rewind_frames == 0) GTEST_SKIP() << "the game presented no frame after F8";
    EXPECT_EQ(rewind, "Rewind is off - turn on the Rewind mod")
        << rewind_frames << " frames presented while it looked";
}

TEST_F(ProductStates, ARefusedQuickSaveShowsWhyInTheSoftwareWindow) { refusals_show_on_the_screen("software"); }

TEST_F(ProductStates, ARefusedQuickSaveShowsWhyInTheOpenGlWindow) { refusals_show_on_the_screen("opengl"); }

std::string hex(const std::string &bytes)
{
    std::string text;
    char two[3];
    for (const char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        text += two;
    }
    return text;
}

// A mod that patches the demo's data file on the disc, enabled in the mods folder beside the
// program: a power-on recording of the demo made with it plays back to the demo's own end in sync
// with it, and without it plays out of sync with the difference named.
TEST_F(ProductStates, TheDemosReplayIsInSyncWithTheRecordingsModsOnly)
{
    ASSERT_TRUE(make_demo_disc());
    const std::string image = host_test::read_file(dir_.path() / "demo.iso");
    const size_t data = image.find(demo_data_file());
    ASSERT_NE(data, std::string::npos);
    const fs::path mods = dir_.path() / "mods";
    host_test::write_file(mods / "bundled" / "test.datapatch" / "1.0.0" / "manifest.toml",
                          "format_version = 10\nid = \"test.datapatch\"\nversion = \"1.0.0\"\nname = \"Data patch\"\n\n"
                          "[[target]]\ngame_id = \"*\"\n\n[[feature]]\nid = \"patch\"\nname = \"Patch the data file\"\n\n"
                          "[[patch]]\nfeature = \"patch\"\ntarget = \"disc_user\"\noffset = " + std::to_string(data) +
                          "\nexpected = \"" + hex(demo_data_file().substr(0, 4)) + "\"\nreplace = \"deadbeef\"\n");
    host_test::write_file(mods / "state.toml", "format_version = 2\n\n[[feature]]\npackage_id = \"test.datapatch\"\n"
                                               "id = \"patch\"\nenabled = true\n");

    const entry_test::RunResult recorded =
        run_headless("demo.iso", {{"PSX_REPLAY_RECORD_BOOT", "1"}, {"PSX_REPLAY_EXIT_AT_END", "1"}});
    ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    std::string patched = demo_data_file();
    patched.replace(0, 4, "\xde\xad\xbe\xef");
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lX", crc32(0, reinterpret_cast<const unsigned char *>(patched.data()), 5000));
    ASSERT_NE(recorded.err.find(std::string("tty: data file DATA.BIN;1 size 5000 crc32=") + crc), std::string::npos)
        << "the mod patched the data file: " << recorded.err;
    const std::smatch found = [&] {
        std::smatch m;
        std::regex_search(recorded.out, m, std::regex("replay_recorded: path=([^ ]+) frames=([0-9]+) "));
        return m;
    }();
    ASSERT_EQ(found.size(), 3u) << recorded.out;
    const std::string replay = found[1].str(), frames = found[2].str();

    const auto play = [&] {
        return run_headless("demo.iso", {{"PSX_REPLAY_FILE", replay}, {"PSX_REPLAY_EXIT_AT_END", "1"}});
    };
    const entry_test::RunResult with = play();
    EXPECT_EQ(with.status, 0) << with.out;
    EXPECT_NE(with.out.find("replay_end: frames=" + frames + " result=in_sync "), std::string::npos) << with.out;
    EXPECT_EQ(with.out.find("different"), std::string::npos) << with.out;

    fs::remove_all(mods);
    const entry_test::RunResult without = play();
    EXPECT_EQ(without.status, 3) << without.out;
    EXPECT_TRUE(holds_in_order(without.out, {"replay_osd: Replay may go out of sync: different enabled mods\n",
                                             "replay_end: frames=" + frames + " result=out_of_sync "}));
}

// Under the reference timing profile (the runs input routes are played under) the program's loop
// that waits on its VBlank handler's flag sees each VBlank: frame after frame, each sum the one of
// a frame with no button held. The route is a plain one of neutral pads; the test ends the run at
// frame 30 (a loop that stalls fails it when the wait runs out).
TEST_F(ProductStates, UnderTheReferenceProfileTheIdleLoopSeesEachVBlank)
{
    std::string route = std::string("QFRNTI1", 8);
    const auto put = [&](uint32_t v) { route.append(reinterpret_cast<const char *>(&v), 4); };
    for (uint32_t v : {1u, 8u, 60u, 0u}) put(v);
    for (uint32_t f = 1; f <= 60; ++f) {
        put(f);
        put(0xFFFFu);
    }
    host_test::write_file(dir_.path() / "route.bin", route);
    Child game = start_headless("states.iso", {{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad"},
                                               {"PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster"},
                                               {"PSX_GPU_STATUS_MODEL", "octoshock-2.2.2-raster"},
                                               {"PSX_TIMER1_MODEL", "octoshock-2.2.2"},
                                               {"PSX_TIMER2_MODEL", "octoshock-2.2.2"},
                                               {"PSX_INPUT_ROUTE_FILE", (dir_.path() / "route.bin").string()}});
    ASSERT_GT(game.pid, 0);
    const size_t reached = wait_for(game, "tty: frame 30 sum");
    kill(game.pid, SIGKILL);
    finish(game);
    ASSERT_NE(reached, std::string::npos) << game.out_text << game.err_text;
    const std::vector<FrameLine> lines = frame_lines(game.err_text.substr(0, reached));
    ASSERT_EQ(lines.size(), 29u) << game.err_text;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].frame, i + 1);
        EXPECT_EQ(lines[i].sum, idle_sum(lines[i].frame));
    }
}

// The rollback self-check in the product: its first window opens at frame 900 of the states disc,
// whose sums follow the generated input, and the three re-simulations agree with one another and
// with the recording (each load leaves the host frame for the scheduler loop by longjmp).
TEST_F(ProductStates, TheSelfChecksFirstWindowPasses)
{
    Child game = start_headless("states.iso", {{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_MASH", "1"}});
    ASSERT_GT(game.pid, 0);
    const size_t verdict = wait_for(game, "(pass=");
    kill(game.pid, SIGKILL);
    finish(game);
    ASSERT_NE(verdict, std::string::npos) << game.err_text;
    EXPECT_NE(game.err_text.find("quillfern: selfcheck win#1 snap boundary=900 "), std::string::npos) << game.err_text;
    EXPECT_NE(game.err_text.find("quillfern: selfcheck win#1 PASS warm-resim(#2vs#3) 0/32; cold(#1vs#2) mismatched=0/32; "
                                 "restore-drift 0/32 (pass=1 fail=0) mash_edges="),
              std::string::npos)
        << game.err_text;
}

// A recording of 700 frames fed scripted input plays back in sync; the same file with frame 600's
// input changed diverges at the first digest after it, and the run ends with status 3.
TEST_F(ProductStates, AReplayWithFrame600sInputChangedDiverges)
{
    const fs::path recording = dir_.path() / "run.qfrnpl";
    const entry_test::RunResult recorded =
        run_headless("states.iso", {{"PSX_REPLAY_RECORD_FILE", recording.string()}, {"PSX_REPLAY_RECORD_AT", "0"},
                                    {"PSX_REPLAY_RECORD_FRAMES", "700"}, {"PSX_REPLAY_EXIT_AT_END", "1"},
                                    {"PSX_REPLAY_TEST_INPUT_SEED", "7"}});
    ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    std::string bytes = read_bytes(recording);
    const uint32_t frames = le32(bytes, 16);
    ASSERT_GE(frames, 700u);
    // One 12-byte record per frame at the end of the file: the frame's number from 1, its button word.
    const size_t record = bytes.size() - static_cast<size_t>(frames - 600) * 12;
    ASSERT_EQ(le32(bytes, record), 601u);
    bytes[record + 5] = static_cast<char>(bytes[record + 5] ^ 0x40); // Cross
    const fs::path changed = dir_.path() / "changed.qfrnpl";
    host_test::write_file(changed, bytes);

    const fs::path verdict = dir_.path() / "verdict.json";
    const auto play = [&](const fs::path &file) {
        return run_headless("states.iso", {{"PSX_REPLAY_FILE", file.string()}, {"PSX_REPLAY_EXIT_AT_END", "1"},
                                           {"PSX_REPLAY_VERDICT", verdict.string()}});
    };
    const entry_test::RunResult same = play(recording);
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_NE(same.out.find("result=in_sync "), std::string::npos) << same.out;
    EXPECT_NE(same.out.find(" digests_checked=12 "), std::string::npos) << same.out;

    const entry_test::RunResult other = play(changed);
    EXPECT_EQ(other.status, 3) << other.out;
    EXPECT_NE(other.out.find("replay_diverged: frame=660 parts=core "), std::string::npos) << other.out;
    const std::string json = read_bytes(verdict);
    EXPECT_NE(json.find("\"result\": \"diverged\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"first_divergence_frame\": 660"), std::string::npos) << json;
}

// The replay with `extra` more frames of nothing pressed after its last: the header's frame count,
// the END marker's and END checkpoint's frames follow, the records go on in sequence.
std::string lengthened(std::string bytes, uint32_t extra)
{
    constexpr uint32_t kEndMarker = 0x80000110u, kEndCheckpoint = 0x80000111u;
    const uint32_t frames = le32(bytes, 16), total = frames + extra;
    const size_t area_end = 28 + le32(bytes, 24);
    for (size_t at = 28; at + 8 <= area_end; at += 8 + ((le32(bytes, at + 4) + 3u) & ~3u)) {
        const uint32_t tag = le32(bytes, at);
        if (tag == kEndMarker || tag == kEndCheckpoint) put32(bytes, at + 8, total);
    }
    put32(bytes, 16, total);
    for (uint32_t frame = frames + 1; frame <= total; ++frame) {
        std::string record(12, '\0');
        put32(record, 0, frame);
        record[4] = record[5] = '\xFF';
        for (int stick = 6; stick < 10; ++stick) record[static_cast<size_t>(stick)] = '\x80';
        bytes += record;
    }
    return bytes;
}

// A player plays a replay as the README says, "--replay FILE" with nothing in the environment: the
// run ends with the replay, 0 when it played in sync, 3 when one input of it was flipped; a replay
// longer than the program's 3,000 frames is cut short by the program's end: 4, and a line that says
// so. "--help" names the three.
TEST_F(ProductStates, AReplayOfTheCommandLineEndsTheRunWithItsStatus)
{
    const fs::path recording = dir_.path() / "run.qfrnpl";
    const entry_test::RunResult recorded =
        run_headless("states.iso", {{"PSX_REPLAY_RECORD_FILE", recording.string()}, {"PSX_REPLAY_RECORD_AT", "0"},
                                    {"PSX_REPLAY_RECORD_FRAMES", "700"}, {"PSX_REPLAY_EXIT_AT_END", "1"},
                                    {"PSX_REPLAY_TEST_INPUT_SEED", "7"}});
    ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    const std::string bytes = read_bytes(recording);
    const uint32_t frames = le32(bytes, 16);
    ASSERT_GE(frames, 700u);
    std::string flipped = bytes;
    const size_t record = flipped.size() - static_cast<size_t>(frames - 600) * 12;
    ASSERT_EQ(le32(flipped, record), 601u);
    flipped[record + 5] = static_cast<char>(flipped[record + 5] ^ 0x40); // Cross
    host_test::write_file(dir_.path() / "flipped.qfrnpl", flipped);
    host_test::write_file(dir_.path() / "long.qfrnpl", lengthened(bytes, 4000));

    entry_test::EnvList clean = headless_env({});
    for (const char *name : {"PSX_REPLAY_EXIT_AT_END", "PSX_REPLAY_FILE", "PSX_REPLAY_VERDICT", "PSX_EXIT_AFTER_MS"})
        clean.emplace_back(name, std::nullopt);
    const auto play = [&](const std::string &file) {
        return entry_test::run_program(link_, {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc",
                                               "states.iso", "--replay", file},
                                       dir_.path(), clean, dir_.path());
    };
    const struct {
        const char *file;
        int status;
        const char *printed;
    } cases[] = {
        {"run.qfrnpl", 0, "result=in_sync "},
        {"flipped.qfrnpl", 3, "result=out_of_sync "},
        {"long.qfrnpl", 4, "quillfern: the program ended before the replay did: no verdict\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const entry_test::RunResult run = play(c.file);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.printed), std::string::npos) << run.out << run.err;
    }

    const entry_test::RunResult help = entry_test::run_program(link_, {"--help"}, dir_.path(), clean, dir_.path());
    EXPECT_EQ(help.status, 0);
    for (const char *status : {"0 when it played in sync", "3 when it went out of sync",
                               "4 when the program ended"})
        EXPECT_NE(help.out.find(status), std::string::npos) << status << "\n" << help.out;
}

} // namespace
