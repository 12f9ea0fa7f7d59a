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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "x11_window_pixels.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

pid_t g_xvfb = -1;

// An Xvfb server on a free display for the whole test program, as large as the harness.
class XvfbServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char *argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
                              nullptr};
        const int spawned = posix_spawnp(&g_xvfb, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        ASSERT_EQ(spawned, 0) << "Xvfb could not be started";
        std::string number;
        pollfd fd = {fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&fd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb named no display within 10 s";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override
    {
        if (g_xvfb <= 0) return;
        kill(g_xvfb, SIGTERM);
        int status = 0;
        waitpid(g_xvfb, &status, 0);
        g_xvfb = -1;
    }
};

const ::testing::Environment *const g_server = ::testing::AddGlobalTestEnvironment(new XvfbServer);

// Runs a tool with an argument vector; its standard output. A tool still running after ten
// seconds is killed.
std::string tool_output(const std::vector<std::string> &words)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (spawned == 0) {
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        pollfd fd = {fds[0], POLLIN, 0};
        char buffer[256];
        while (Clock::now() < give_up && poll(&fd, 1, 100) >= 0) {
            if (!(fd.revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        if (Clock::now() >= give_up) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return out;
}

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

unsigned char bcd(int value) { return static_cast<unsigned char>((value / 10) * 16 + value % 10); }

// The 2048-byte sectors of a cooked image as raw Mode 2 Form 1 sectors (sync, address, sub-header,
// data; the error-correction bytes left zero), as a disc dump's track holds them.
std::string raw_track(const std::string &cooked)
{
    std::string raw;
    for (size_t at = 0, sector = 0; at < cooked.size(); at += 2048, ++sector) {
        std::string head(24, '\0');
        std::memset(head.data() + 1, 0xFF, 10);
        const int lba = static_cast<int>(sector) + 150;
        head[12] = static_cast<char>(bcd(lba / 75 / 60));
        head[13] = static_cast<char>(bcd(lba / 75 % 60));
        head[14] = static_cast<char>(bcd(lba % 75));
        head[15] = 2;
        head[18] = head[22] = 8;
        raw += head + cooked.substr(at, 2048) + std::string(280, '\0');
    }
    return raw;
}

struct Item {
    int frame = -1;
    int x = 0, y = 0, w = 0, h = 0;
    std::string text; // for a text entry, what the item drew
    bool found() const { return frame >= 0; }
};

// A text entry, "text <id> <frame> <x> <y> <w> <h> <text>" (the id holds no space; the text's line
// breaks and backslashes come escaped), into items; a line that does not parse is skipped.
void read_text_entry(const std::string &line, std::map<std::string, std::vector<Item>> &items)
{
    const size_t id_end = line.find(' ', 5);
    if (id_end == std::string::npos) return;
    Item item;
    int used = 0;
    if (std::sscanf(line.c_str() + id_end, " %d %d %d %d %d %n", &item.frame, &item.x, &item.y, &item.w, &item.h,
                    &used) != 5)
        return;
    const std::string escaped = line.substr(id_end + static_cast<size_t>(used));
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            item.text += escaped[i + 1] == 'n' ? '\n' : escaped[i + 1];
            ++i;
        } else {
            item.text += escaped[i];
        }
    }
    items[line.substr(5, id_end - 5)].push_back(item);
}

// Every entry of the item log by id, in order: "item <id> <frame> <x> <y> <w> <h>", and the text
// entries with what they drew.
std::map<std::string, std::vector<Item>> read_item_log(const fs::path &path)
{
    std::map<std::string, std::vector<Item>> items;
    const std::string text = fs::exists(path) ? host_test::read_file(path) : "";
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (line.rfind("text ", 0) == 0) read_text_entry(line, items);
        if (line.rfind("item ", 0) != 0) continue;
        int numbers[5];
        bool whole = true;
        for (int i = 4; i >= 0 && whole; --i) {
            const size_t space = line.rfind(' ');
            whole = space != std::string::npos && space > 5;
            if (whole) {
                numbers[i] = std::atoi(line.c_str() + space + 1);
                line.resize(space);
            }
        }
        if (whole) items[line.substr(5)].push_back({numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], {}});
    }
    return items;
}

std::string started_as(const std::vector<std::string> &argv, const fs::path &cwd)
{
    std::string text = "{\"argv\":[";
    for (size_t i = 0; i < argv.size(); ++i) text += (i ? ",\"" : "\"") + argv[i] + "\"";
    return text + "],\"cwd\":\"" + cwd.string() + "\"";
}

class FirstRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system(("python3 '" PSX_SOURCE_DIR "/platform/codegen_standin/make_fixture_project.py' '" +
                               root_.string() + "'")
                                  .c_str()),
                  0);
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
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    std::vector<std::string> environment(const std::map<std::string, std::string> &extra) const
    {
        static const char *const cleared[] = {
            "NORVANE_PYTHON", "PYTHON", "QUILLFERN_TOOLCHAIN_DIR", "NORVANE_TOOLCHAIN_DIR", "TOOLCHAIN_DIR",
            "ZKW_TOOLCHAIN_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "QUILLFERN_NO_FORWARD", "QUILLFERN_DIAGNOSTIC",
            "APPIMAGE", "PSX_NO_LAUNCHER", "PSX_HEADLESS", "COBALT_RAILS_TALVIK_BUILD_DIR",
            "COBALT_RAILS_TALVIK_FORCE_SETUP", "DAZ_SCRIPT", "DAZ_TEST_HIDDEN", "LD_PRELOAD"};
        std::map<std::string, std::string> entries;
        for (char **entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const size_t eq = text.find('=');
            if (eq != std::string::npos) entries[text.substr(0, eq)] = text.substr(eq + 1);
        }
        for (const char *name : cleared) entries.erase(name);
        for (const char *name : entry_test::start_switches()) entries.erase(name);
        entries["HOME"] = home_.string();
        entries["COBALT_RAILS_TALVIK_PROJECT_ROOT"] = root_.string();
        entries["QUILLFERN_STANDIN_FAST"] = "1";
        entries["QUILLFERN_STANDIN_PHASE_MS"] = "150";
        entries["TALVIK_UI_BUILTIN_FILE_PICKER"] = "1";
        entries["TALVIK_DISC_HINT"] = cue_.string();
        entries["TALVIK_TEST_ITEM_LOG"] = log_.string();
        entries["DAZ_SMOKE_FRAMES"] = kFrameLimit;
        entries["DAZ_BOOT_TIMING"] = "1";
        entries["DAZ_NAV_ALWAYS"] = "1";
        entries["SDL_AUDIODRIVER"] = "dummy";
        for (const auto &[name, value] : extra) entries[name] = value;
        std::vector<std::string> out;
        for (const auto &[name, value] : entries) out.push_back(name + "=" + value);
        return out;
    }

    // Starts the setup program in the working folder, in a process group of its own.
    void start(const std::map<std::string, std::string> &extra = {})
    {
        std::vector<std::string> entries = environment(extra);
        std::vector<char *> envp;
        for (std::string &entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string program = setup_.string();
        char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(work_.c_str()) != 0) _exit(126);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        setpgid(pid_, pid_);
        run_end_ = Clock::now() + kRunWait;
    }

    // The program's exit status once it has ended; -1 (and a failure) when it is still running
    // after the step's wait, when its group is killed.
    int finish()
    {
        const auto give_up = step_end();
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > give_up) {
                ADD_FAILURE() << "the setup program did not end; stderr:\n" << err();
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Clock::time_point step_end() const { return std::min(Clock::now() + kStepWait, run_end_); }
    // Whether the program still runs; an ended one is left for finish() to reap, with its status.
    bool running() const
    {
        if (pid_ <= 0) return false;
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    std::string out() const { return fs::exists(out_) ? host_test::read_file(out_) : ""; }
    std::string err() const { return fs::exists(err_) ? host_test::read_file(err_) : ""; }

    // The latest entry of id drawn after frame; not found when there is none.
    Item latest(const std::string &id, int after = -1) const
    {
        const auto items = read_item_log(log_);
        const auto at = items.find(id);
        if (at == items.end() || at->second.empty() || at->second.back().frame <= after) return {};
        return at->second.back();
    }
    int last_frame() const
    {
        int frame = -1;
        for (const auto &[id, entries] : read_item_log(log_))
            for (const Item &item : entries) frame = std::max(frame, item.frame);
        return frame;
    }
    // Waits until id is drawn after frame and passes test; a failure after the step's wait.
    template <typename Test>
    Item wait_for(const std::string &id, int after, Test test)
    {
        const auto give_up = step_end();
        for (;;) {
            const Item item = latest(id, after);
            if (item.found() && test(item)) return item;
            if (Clock::now() > give_up || !running()) {
                ADD_FAILURE() << id << " was not drawn as awaited; stderr:\n" << err();
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    Item wait_for(const std::string &id, int after = -1)
    {
        return wait_for(id, after, [](const Item &) { return true; });
    }
    // Waits until id is drawn after frame reading text; whether it was.
    bool comes_to_read(const std::string &id, int after, const std::string &text)
    {
        return wait_for(id, after, [&](const Item &item) { return item.text == text; }).found();
    }
    // What id read, frame by frame, with a repeat of the same words kept once.
    std::vector<std::string> texts_of(const std::string &id) const
    {
        std::vector<std::string> texts;
        const auto items = read_item_log(log_);
        if (const auto at = items.find(id); at != items.end())
            for (const Item &item : at->second)
                if (texts.empty() || texts.back() != item.text) texts.push_back(item.text);
        return texts;
    }
    // Waits until a frame later than frame has been drawn.
    void wait_past(int frame)
    {
        const auto give_up = step_end();
        while (last_frame() <= frame && running() && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::string window()
    {
        const auto give_up = step_end();
        while (window_.empty() && running() && Clock::now() < give_up) {
            const std::string found = tool_output({"xdotool", "search", "--pid", std::to_string(pid_)});
            window_ = found.substr(0, found.find('\n'));
            if (window_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return window_;
    }

    // Points at the item's middle as it is drawn now, lets a frame see the pointer there, then
    // clicks; the frame after which the click was made.
    int click(const std::string &id)
    {
        const Item item = wait_for(id, last_frame());
        if (!item.found()) return -1;
        tool_output({"xdotool", "mousemove", "--window", window(), std::to_string(item.x + item.w / 2),
                     std::to_string(item.y + item.h / 2)});
        const int moved = last_frame();
        wait_past(moved + 1);
        const int clicked = last_frame();
        tool_output({"xdotool", "click", "1"});
        return clicked;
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
            tool_output({"xdotool", "mousemove", "--window", window(), std::to_string(wizard.x + wizard.w / 2),
                         std::to_string(wizard.y + wizard.h / 2)});
            wait_past(last_frame() + 1);
            tool_output({"xdotool", "click", "5"});
            wait_past(last_frame() + 1);
        }
        ADD_FAILURE() << id << " stays below the wizard's edge";
        return {};
    }

    // Whether text of the colour is drawn inside the item's rectangle on screen: some pixels lie on
    // the blend from the rectangle's most common colour (its background) to the colour, at least
    // half way (thin glyph strokes are seldom wholly covered).
    bool shows_colour(const Item &item, const unsigned char colour[3])
    {
        const launcher_test::WindowPixels shot = launcher_test::x11_window_pixels(getenv("DISPLAY"), window());
        std::vector<const unsigned char *> inside;
        std::map<int, int> counts;
        for (int y = std::max(0, item.y); y < std::min(shot.height, item.y + item.h); ++y)
            for (int x = std::max(0, item.x); x < std::min(shot.width, item.x + item.w); ++x) {
                const unsigned char *p = shot.rgb.data() + (static_cast<size_t>(y) * shot.width + x) * 3;
                inside.push_back(p);
                ++counts[(p[0] << 16) | (p[1] << 8) | p[2]];
            }
        if (inside.empty()) return false;
        const int back = std::max_element(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
                             return a.second < b.second;
                         })->first;
        const int bg[3] = {back >> 16, (back >> 8) & 0xFF, back & 0xFF};
        int widest = 0;
        for (int c = 1; c < 3; ++c)
            if (std::abs(colour[c] - bg[c]) > std::abs(colour[widest] - bg[widest])) widest = c;
        if (colour[widest] == bg[widest]) return false;
        int hits = 0;
        for (const unsigned char *p : inside) {
            const float a = static_cast<float>(p[widest] - bg[widest]) / static_cast<float>(colour[widest] - bg[widest]);
            if (a < 0.5f || a > 1.05f) continue;
            bool on_blend = true;
            for (int c = 0; c < 3; ++c)
                on_blend = on_blend && std::abs(bg[c] + a * (colour[c] - bg[c]) - p[c]) <= 6.0f;
            hits += on_blend;
        }
        return hits >= 4;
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

    // Waits until the item, drawn after frame, shows the colour.
    bool comes_to_show(const std::string &id, int after, const unsigned char colour[3])
    {
        const auto give_up = step_end();
        while (Clock::now() < give_up && running()) {
            const Item item = latest(id, after);
            if (item.found() && shows_colour(item, colour)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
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

    // Browses to the file in the wizard's built-in browser: into each folder named, then the file,
    // then "Use selected file".
    void pick(const std::vector<std::string> &folders, const std::string &file)
    {
        for (const std::string &folder : folders) {
            const int before = click("##row " + folder);
            wait_for("##row " + file, before);
        }
        const int chosen = click("##row " + file);
        wait_past(chosen + 1);
        click("##picker_confirm");
    }

    // The disc: the browser starts in the hint's folder with the hint's path filled in, so that
    // "Use selected file" takes it at once; the disc row then reads OK.
    void choose_hinted_disc()
    {
        const int disc_click = click("##setup_browse_disc");
        wait_for("##row game.cue", disc_click);
        click("##picker_confirm");
        const Item chosen = wait_for("##setup_wizard", disc_click, [](const Item &w) { return w.w == 640; });
        EXPECT_TRUE(comes_to_show("##setup_disc_state", chosen.frame, kGood)) << "the disc row reads OK";
        EXPECT_TRUE(comes_to_read("##verdict_headline", chosen.frame, "Disc verified"));
    }

    host_test::TempDir dir_;
    fs::path root_ = dir_ / "project";
    fs::path work_ = dir_ / "work";
    fs::path home_ = dir_ / "home";
    fs::path discs_ = dir_ / "discs";
    fs::path cue_ = discs_ / "game.cue";
    // The setup program lies in the project, beside the game.toml it reads.
    fs::path setup_ = root_ / "Cobalt_Rails_Setup";
    fs::path product_ = root_ / "build-release" / "Cobalt_Rails_Davorailed";
    fs::path log_ = dir_ / "items.log";
    fs::path out_ = dir_ / "setup.out";
    fs::path err_ = dir_ / "setup.err";
    pid_t pid_ = -1;
    Clock::time_point run_end_ = Clock::now() + kRunWait;
    std::string window_;
};

TEST_F(FirstRun, GenerateRebuildRelaunchesTheProductAndTheNextStartForwards)
{
    start();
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
    const auto log = read_item_log(log_);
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
    start();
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
    start({{"QUILLFERN_STANDIN_REFUSE_DISC", cue_.string()}});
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
