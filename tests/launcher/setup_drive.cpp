/*
 * Runs a program on a virtual X display and works its setup page as a user would. The program logs
 * where and in which frame it draws each item; the waits poll that log, and clicks go through
 * xdotool to the places it names. A run begins with start, which sets the process, the deadline
 * and the index of the program to read in the log; next_program moves that index on when another
 * program takes over the log. Click returns a frame number, and later waits take it as their lower
 * bound so that they ignore what was drawn before the click. Every wait ends at a step or run
 * deadline, and most also end once the process is gone.
 */
#include "setup_drive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "entry_test_util.h"
#include "tests/support/xvfb_server.h"

// POSIX leaves this declaration to the program. The helper tools get this environment and with it
// the DISPLAY set below.
extern char **environ;

namespace setup_drive {

namespace {

// The theme's success colour.
constexpr unsigned char kGood[3] = {70, 227, 155};

pid_t g_xvfb = -1;

// An Xvfb server on a free display for the whole test program, as large as the harness asks.
class XvfbServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        const xvfb_server::Started server = xvfb_server::start("1600x1000x24");
        // Kept before the assertions, so TearDown can stop a server that started but named no
        // display.
        g_xvfb = server.pid;
        ASSERT_GT(server.pid, 0) << "Xvfb could not be started";
        ASSERT_FALSE(server.display.empty()) << "Xvfb named no display within 10 s";
        setenv("DISPLAY", server.display.c_str(), 1);
        // Without a Wayland display in the environment, programs use the X server, which is where
        // xdotool and the screenshots look.
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override { xvfb_server::stop(g_xvfb); }
};

// A missing file reads as empty, because the waits poll logs that the program may not have created
// yet.
std::string file_text(const fs::path &path) { return fs::exists(path) ? host_test::read_file(path) : ""; }

// An item entry's line as its id and entry; false for any other line. The id may hold spaces: the
// numbers are read from the end.
bool parse_item(std::string line, std::string &id, Item &item)
{
    if (line.rfind("item ", 0) != 0) return false;
    int numbers[5];
    // For "item ##row My Disc.cue 12 40 80 300 24" the loop cuts off 24 first and 12 last, which
    // leaves "item ##row My Disc.cue". A space at position 5 or before would mean there is no id
    // left, so the line is refused.
    for (int i = 4; i >= 0; --i) {
        const size_t space = line.rfind(' ');
        if (space == std::string::npos || space <= 5) return false;
        numbers[i] = std::atoi(line.c_str() + space + 1);
        line.resize(space);
    }
    id = line.substr(5);
    item = {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], {}};
    return true;
}

// A text entry's line as its id and entry, its text unescaped; false for any other line.
bool parse_text(const std::string &line, std::string &id, Item &item)
{
    if (line.rfind("text ", 0) != 0) return false;
    // Here the id ends at the first space, unlike in an item entry, because the text at the end of
    // the line may hold spaces and digits itself.
    const size_t id_end = line.find(' ', 5);
    if (id_end == std::string::npos) return false;
    int used = 0;
    // The %n stores how many characters were read and doesn't count towards the result, so a full
    // match gives 5. The text then starts that far after the id's end.
    if (std::sscanf(line.c_str() + id_end, " %d %d %d %d %d %n", &item.frame, &item.x, &item.y, &item.w, &item.h,
                    &used) != 5)
        return false;
    const std::string escaped = line.substr(id_end + static_cast<size_t>(used));
    item.text.clear();
    for (size_t i = 0; i < escaped.size(); ++i) {
        // A backslash followed by n is a line break, and before any other character it stands for
        // that character, so two backslashes give one. A lone backslash at the very end is kept as
        // it is.
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            item.text += escaped[i + 1] == 'n' ? '\n' : escaped[i + 1];
            ++i;
        } else {
            item.text += escaped[i];
        }
    }
    id = line.substr(5, id_end - 5);
    return true;
}

} // namespace

// GoogleTest takes ownership of the environment and deletes it. Call this before the tests are
// run, or the display won't be set up for them.
const ::testing::Environment *add_xvfb_environment() { return ::testing::AddGlobalTestEnvironment(new XvfbServer); }

// Runs a tool found on the PATH and returns its standard output. A tool that can't be started
// gives an empty string, and one still running after ten seconds is killed and gives what it had
// written by then.
std::string tool_output(const std::vector<std::string> &words)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the tool. The copy made as its descriptor 1
    // doesn't carry the flag and stays open.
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
    // The read below sees the end of the output only when no write end is left open, so ours has
    // to go first.
    close(fds[1]);
    std::string out;
    if (spawned == 0) {
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        pollfd fd = {fds[0], POLLIN, 0};
        char buffer[256];
        // The short poll timeout brings the loop back to its deadline check even when the tool
        // writes nothing.
        while (Clock::now() < give_up && poll(&fd, 1, 100) >= 0) {
            // A hang-up must get through as well as data, since the read that follows it returns 0
            // and ends the loop.
            if (!(fd.revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        // Without this the waitpid below could block on a tool that never ends.
        if (Clock::now() >= give_up) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return out;
}

bool make_fixture_project(const fs::path &source_dir, const fs::path &root)
{
    const std::string maker = (source_dir / "platform" / "codegen_standin" / "make_fixture_project.py").string();
    const std::string root_text = root.string();
    const char *argv[] = {"python3", maker.c_str(), root_text.c_str(), nullptr};
    pid_t pid = -1;
    // The spawn call returns an error number rather than -1, so any value but 0 is a failure.
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<ItemLog> read_item_log(const fs::path &path)
{
    std::vector<ItemLog> programs;
    const std::string text = file_text(path);
    int previous = -1;
    // Only lines that already end in a line break are taken. A line the program is still writing
    // is left for the next read.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string id;
        Item item;
        const std::string line = text.substr(start, end - start);
        if (!parse_item(line, id, item) && !parse_text(line, id, item)) continue;
        // A program logs its frames in order; a frame before the last one is the next program's.
        if (programs.empty() || item.frame < previous) programs.emplace_back();
        // Equal frame numbers stay together, so frames 5, 6, 6, 0, 1 make two programs, split
        // before the 0.
        previous = item.frame;
        programs.back()[id].push_back(item);
    }
    return programs;
}

// The cue path is built from the discs folder, so that member has to be declared before it. The
// run's end set here is replaced by each start.
Drive::Drive(std::chrono::seconds step_wait, std::chrono::seconds run_wait, const std::string &cue_name)
    : cue_(discs_ / cue_name), step_wait_(step_wait), run_wait_(run_wait), run_end_(Clock::now() + run_wait)
{
}

std::map<std::string, std::string> Drive::setup_environment(const char *frame_limit) const
{
    static const char *const cleared[] = {
        "NORVANE_PYTHON", "PYTHON", "QUILLFERN_TOOLCHAIN_DIR", "NORVANE_TOOLCHAIN_DIR", "TOOLCHAIN_DIR",
        "ZKW_TOOLCHAIN_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "QUILLFERN_NO_FORWARD", "QUILLFERN_DIAGNOSTIC",
        "APPIMAGE", "PSX_NO_LAUNCHER", "PSX_HEADLESS", "COBALT_RAILS_TALVIK_BUILD_DIR",
        "COBALT_RAILS_TALVIK_FORCE_SETUP", "DAZ_SCRIPT", "DAZ_TEST_HIDDEN", "LD_PRELOAD",
        "QUILLFERN_STANDIN_FAST", "QUILLFERN_STANDIN_PHASE_MS", "QUILLFERN_STANDIN_REFUSE_DISC",
        "QUILLFERN_STANDIN_FAIL", "QUILLFERN_STANDIN_NO_PRODUCT", "QUILLFERN_STANDIN_NAME_FILE",
        "CCACHE_DISABLE", "CMAKE_GENERATOR", "CMAKE_BUILD_TYPE"};
    std::map<std::string, std::string> entries;
    // Starts from the test's own environment and splits each entry at its first equals sign, as a
    // value may contain more of them.
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t eq = text.find('=');
        if (eq != std::string::npos) entries[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // Variables inherited from the machine could steer the setup, so they are dropped before the
    // run's own entries are set.
    for (const char *name : cleared) entries.erase(name);
    for (const char *name : entry_test::start_switches()) entries.erase(name);
    entries["HOME"] = home_.string();
    entries["COBALT_RAILS_TALVIK_PROJECT_ROOT"] = root_.string();
    entries["TALVIK_UI_BUILTIN_FILE_PICKER"] = "1";
    entries["TALVIK_DISC_HINT"] = cue_.string();
    // The program writes its drawn items here, and every wait on an item reads this same file.
    entries["TALVIK_TEST_ITEM_LOG"] = log_.string();
    entries["DAZ_SMOKE_FRAMES"] = frame_limit;
    entries["DAZ_BOOT_TIMING"] = "1";
    entries["DAZ_NAV_ALWAYS"] = "1";
    entries["SDL_AUDIODRIVER"] = "dummy";
    return entries;
}

// Also covers a test that stopped at a failed assertion while its program was still running.
void Drive::TearDown() { kill_run(); }

// Every process of the session: a build tool puts its compiler jobs in process groups of their
// own, but they stay in the session the run started.
void kill_session(pid_t session)
{
    // With an error code the listing doesn't throw if it can't be opened; the loop then has
    // nothing to visit.
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = file_text(entry.path() / "stat");
        // The process name stands in parentheses and may itself hold spaces or brackets, so the
        // fields are read after the last one. In "812 (cc (x)) S 700 812 650" that gives state S,
        // parent 700, group 812 and session 650.
        const size_t close = stat.rfind(')');
        char state = 0;
        int parent = 0, group = 0, sid = 0;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &parent, &group, &sid) != 4)
            continue;
        if (sid == session) kill(static_cast<pid_t>(std::atoi(name.c_str())), SIGKILL);
    }
}

void Drive::kill_run()
{
    // The guard matters because the id is negated below: -1 would become a signal to process 1,
    // and 0 would hit the test's own group.
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    // Done before the wait, since a process id isn't reused until it has been waited for, and so
    // the session number still means this run.
    kill_session(pid_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void Drive::start(const fs::path &program, const std::map<std::string, std::string> &environment,
                  const std::vector<std::string> &args)
{
    // The pointer arrays refer into these strings, which therefore have to live until the exec.
    // All of it is built before the fork, so the child has no memory to allocate.
    std::vector<std::string> entries;
    for (const auto &[name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (std::string &entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string path = program.string();
    std::vector<char *> argv = {const_cast<char *>(path.c_str())};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    fs::create_directories(work_);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // Makes the child leader of a new session and group, both numbered by its process id. The
        // kill functions rely on that.
        setsid();
        // Output is appended, so a second start keeps the first one's text. Checks on the later
        // part pass an offset to comes_in.
        const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // The child must leave through _exit, or it would run the test program's own exit
        // handlers. Status 126 means its setup failed and 127 that the exec did.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(work_.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ASSERT_GT(pid_, 0);
    run_end_ = Clock::now() + run_wait_;
    // The log may hold programs from earlier starts. If it holds two, the new one will be at index
    // 2.
    program_ = read_item_log(log_).size();
    window_.clear();
}

// Waits for the program to end by itself and returns its exit status. The result is -1 if a signal
// ended it or if it had to be killed at the deadline, which also fails the test.
int Drive::finish()
{
    const auto give_up = step_end();
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > give_up) {
            ADD_FAILURE() << "the program did not end; stderr:\n" << err();
            kill_run();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The process has been reaped and its number may be given to another, so a later kill_run must
    // not use it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A step never outlasts the run: with 30 seconds for a step but only 10 left for the run, it gets
// 10.
Clock::time_point Drive::step_end() const { return std::min(Clock::now() + step_wait_, run_end_); }

bool Drive::running() const
{
    if (pid_ <= 0) return false;
    siginfo_t info{};
    // WNOWAIT leaves an ended process waitable, so finish can still fetch its status. A process id
    // of 0 in the result means that it hasn't ended yet.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string Drive::out() const { return file_text(out_); }
std::string Drive::err() const { return file_text(err_); }

bool Drive::next_program()
{
    const size_t next = program_ + 1;
    const auto give_up = step_end();
    while (read_item_log(log_).size() <= next && running() && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The log is read once more because the loop may have stopped on the process ending just after
    // it wrote its last lines.
    if (read_item_log(log_).size() <= next) return false;
    program_ = next;
    window_.clear();
    return true;
}

ItemLog Drive::current_log() const
{
    std::vector<ItemLog> programs = read_item_log(log_);
    if (programs.size() <= program_) return {};
    return programs[program_];
}

Item Drive::latest(const std::string &id, int after) const
{
    const ItemLog items = current_log();
    const auto at = items.find(id);
    // Only the newest entry is looked at. If it isn't later than the given frame, the empty item
    // returned counts as not found.
    if (at == items.end() || at->second.empty() || at->second.back().frame <= after) return {};
    return at->second.back();
}

int Drive::last_frame() const
{
    // Stays -1 until something has been drawn, which as a lower bound lets every frame through.
    int frame = -1;
    for (const auto &[id, entries] : current_log())
        for (const Item &item : entries) frame = std::max(frame, item.frame);
    return frame;
}

Item Drive::wait_for(const std::string &id, int after, const std::function<bool(const Item &)> &test)
{
    const auto give_up = step_end();
    for (;;) {
        const Item item = latest(id, after);
        if (item.found() && test(item)) return item;
        if (Clock::now() > give_up || !running()) {
            // Fails the test without stopping it, so callers get an empty item and have to check
            // it before using its place.
            ADD_FAILURE() << id << " was not drawn as awaited; stderr:\n" << err();
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Item Drive::wait_for(const std::string &id, int after)
{
    return wait_for(id, after, [](const Item &) { return true; });
}

bool Drive::comes_to_read(const std::string &id, int after, const std::string &text)
{
    return wait_for(id, after, [&](const Item &item) { return item.text == text; }).found();
}

// Gives the texts an item went through, in order, with repeats in a row folded: A, A, B, A becomes
// A, B, A.
std::vector<std::string> Drive::texts_of(const std::string &id) const
{
    std::vector<std::string> texts;
    const ItemLog items = current_log();
    if (const auto at = items.find(id); at != items.end())
        for (const Item &item : at->second)
            if (texts.empty() || texts.back() != item.text) texts.push_back(item.text);
    return texts;
}

// Returns silently when the time is up or the program has ended, so the frame may not have been
// reached.
void Drive::wait_past(int frame)
{
    const auto give_up = step_end();
    while (last_frame() <= frame && running() && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool Drive::comes_in(const fs::path &file, const std::string &text, size_t offset, std::chrono::seconds limit)
{
    // A limit of zero means the usual step wait. A longer one may exceed the step but still not
    // the run.
    const auto give_up = limit.count() > 0 ? std::min(Clock::now() + limit, run_end_) : step_end();
    for (;;) {
        const std::string now = file_text(file);
        if (now.size() > offset && now.find(text, offset) != std::string::npos) return true;
        if (Clock::now() > give_up || !running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string Drive::window()
{
    const auto give_up = step_end();
    while (window_.empty() && running() && Clock::now() < give_up) {
        // The window may not exist yet shortly after the start, so the search is repeated until it
        // names one. The first found is kept until a new program is started or taken up.
        const std::string found = tool_output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_)});
        window_ = found.substr(0, found.find('\n'));
        if (window_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return window_;
}

int Drive::click(const std::string &id)
{
    // An item's first frame may place it before its layout is known, at no size.
    const Item item = wait_for(id, last_frame(), [](const Item &drawn) { return drawn.w > 0 && drawn.h > 0; });
    if (!item.found()) return -1;
    // Aims at the middle of the item, in window coordinates: an item at x 40 that is 300 wide is
    // hit at 190.
    tool_output({"xdotool", "mousemove", "--window", window(), std::to_string(item.x + item.w / 2),
                 std::to_string(item.y + item.h / 2)});
    const int moved = last_frame();
    // Lets at least two more frames pass, so the program has seen the pointer over the item before
    // the button goes down.
    wait_past(moved + 1);
    // Taken just before the click, so anything drawn in response has a higher frame number.
    const int clicked = last_frame();
    tool_output({"xdotool", "click", "1"});
    return clicked;
}

// Some pixels lie on the blend from the rectangle's most common colour (its background) to the
// colour, at least half way (thin glyph strokes are seldom wholly covered).
bool Drive::shows_colour(const Item &item, const unsigned char colour[3])
{
    const launcher_test::WindowPixels shot = launcher_test::x11_window_pixels(getenv("DISPLAY"), window());
    std::vector<const unsigned char *> inside;
    std::map<int, int> counts;
    // The rectangle is clipped to the window, since an item may reach past its edges.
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
    // The channel where colour and background lie furthest apart measures the blend most exactly.
    // If even that one doesn't differ, the two are the same colour and the division below would be
    // by zero.
    int widest = 0;
    for (int c = 1; c < 3; ++c)
        if (std::abs(colour[c] - bg[c]) > std::abs(colour[widest] - bg[widest])) widest = c;
    if (colour[widest] == bg[widest]) return false;
    int hits = 0;
    for (const unsigned char *p : inside) {
        // With a background of 20, 20, 20 and the success colour 70, 227, 155, green is widest
        // with 207. A pixel 45, 124, 88 gives 104 / 207, about 0.50. That predicts about 45 for
        // red and 88 for blue, so the pixel counts.
        const float a = static_cast<float>(p[widest] - bg[widest]) / static_cast<float>(colour[widest] - bg[widest]);
        if (a < 0.5f || a > 1.05f) continue;
        bool on_blend = true;
        for (int c = 0; c < 3; ++c) on_blend = on_blend && std::abs(bg[c] + a * (colour[c] - bg[c]) - p[c]) <= 6.0f;
        hits += on_blend;
    }
    // A few stray pixels that happen to lie on the blend aren't enough.
    return hits >= 4;
}

// Takes a new picture in every round at the item's latest place, as it may move while the page
// changes. Running out of time returns false and leaves the failure to the caller.
bool Drive::comes_to_show(const std::string &id, int after, const unsigned char colour[3])
{
    const auto give_up = step_end();
    while (Clock::now() < give_up && running()) {
        const Item item = latest(id, after);
        if (item.found() && shows_colour(item, colour)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void Drive::pick(const std::vector<std::string> &folders, const std::string &file)
{
    for (const std::string &folder : folders) {
        const int before = click("##row " + folder);
        wait_for("##row " + file, before);
    }
    const int chosen = click("##row " + file);
    // The choice has to be drawn before the confirm button is pressed.
    wait_past(chosen + 1);
    click("##picker_confirm");
}

void Drive::choose_hinted_disc()
{
    // No row is clicked here: the picker is expected to open on the cue file named by the disc
    // hint, so waiting for its row and confirming is enough.
    const int disc_click = click("##setup_browse_disc");
    wait_for("##row " + cue_.filename().string(), disc_click);
    click("##picker_confirm");
    // The frame found here is the lower bound for both checks below, so a disc state or headline
    // drawn earlier doesn't count.
    const Item chosen = wait_for("##setup_wizard", disc_click, [](const Item &w) { return w.w == 640; });
    EXPECT_TRUE(comes_to_show("##setup_disc_state", chosen.frame, kGood)) << "the disc row reads OK";
    EXPECT_TRUE(comes_to_read("##verdict_headline", chosen.frame, "Disc verified"));
}

} // namespace setup_drive
