// The menu host's process helpers: command-line quoting by the Microsoft run time's splitting
// rules, the joined command line, and the relaunch of the running program, seen from the new image.
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/psx_menu_host.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const char *arg)
{
    std::string out(psx_win_cmdline_quote(arg, nullptr, 0), '\0');
    char buf[256];
    EXPECT_EQ(psx_win_cmdline_quote(arg, buf, sizeof buf), out.size());
    return buf;
}

TEST(CommandLineQuote, Table)
{
    struct Case {
        const char *arg;
        const char *quoted;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"C:\\path\\file", "C:\\path\\file"}, // backslashes alone are plain characters
        {"", "\"\""},
        {nullptr, "\"\""},
        {"a b", "\"a b\""},
        {"a b\\", "\"a b\\\\\""},
        {"a b\\\\", "\"a b\\\\\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\\b c", "\"a\\\\b c\""}, // a run before another character is copied unchanged
        {"tab\there", "\"tab\there\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"v\vtab", "\"v\vtab\""},
    };
    for (const Case &c : cases) EXPECT_EQ(quoted(c.arg), c.quoted) << (c.arg ? c.arg : "(null)");
    EXPECT_EQ(psx_win_cmdline_quote("abc", nullptr, 0), 3u);
}

TEST(CommandLineQuote, AShortBufferIsCutAndStillTerminated)
{
    // "a b\\" quotes to 7 characters: a buffer of 7 holds 6 and the NUL.
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(psx_win_cmdline_quote("a b\\", buf, 7), 7u);
    EXPECT_STREQ(buf, "\"a b\\\\");
    EXPECT_EQ(buf[7], 'x');
    EXPECT_EQ(psx_win_cmdline_quote("abc", buf, 3), 3u);
    EXPECT_STREQ(buf, "ab");
    buf[0] = 'x';
    EXPECT_EQ(psx_win_cmdline_quote("abc", buf, 1), 3u);
    EXPECT_STREQ(buf, "");
    buf[0] = 'x';
    EXPECT_EQ(psx_win_cmdline_quote("abc", buf, 0), 3u);
    EXPECT_EQ(buf[0], 'x');
}

TEST(CommandLineJoin, QuotedArgumentsSeparatedByBlanks)
{
    char a[] = "run", b[] = "two words", c[] = "", d[] = "end\\";
    char *argv[] = {a, b, c, d, nullptr};
    char *line = psx_win_cmdline_join(4, argv);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "run \"two words\" \"\" end\\");
    std::free(line);
    for (const int argc : {0, -3}) {
        line = psx_win_cmdline_join(argc, argv);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, "");
        std::free(line);
    }
}

// ---- Relaunch ----

constexpr const char *kReportVariable = "PSX_RELAUNCH_TEST_REPORT";
constexpr const char *kMarker = "--relaunched-marker";

// Run only in the relaunched image: writes its argv, its blocked signals and its interval timers
// to the file named by the variable.
TEST(Relaunch, DISABLED_ReportFromTheNewImage)
{
    const char *path = std::getenv(kReportVariable);
    ASSERT_NE(path, nullptr);
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    for (char &c : args)
        if (c == '\0') c = '|';
    std::ifstream status("/proc/self/status");
    std::string line, blocked;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(line.find_first_not_of(" \t", 7));
    std::ofstream report(path);
    report << "argv " << args << "\nblocked " << blocked << "\n";
    for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
        itimerval value{};
        getitimer(timer, &value);
        report << "timer " << value.it_value.tv_sec << " " << value.it_interval.tv_sec << "\n";
    }
}

std::string self_path()
{
    char path[4096];
    const ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    return len > 0 ? std::string(path, static_cast<size_t>(len)) : std::string();
}

// Forks a child that blocks two signals, arms the three interval timers and relaunches with
// argv0 and the report filter; answers the child's exit status (within 30 seconds).
int relaunch_child(const std::string &argv0, const char *exe_link, const fs::path &report)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kReportVariable, report.c_str(), 1);
        // The new image's own test output goes beside the report, not into this test's.
        if (!std::freopen((report.string() + ".log").c_str(), "w", stdout)) _exit(96);
        sigset_t some;
        sigemptyset(&some);
        sigaddset(&some, SIGUSR1);
        sigaddset(&some, SIGUSR2);
        sigprocmask(SIG_BLOCK, &some, nullptr);
        const itimerval armed = {{100, 0}, {100, 0}};
        for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) setitimer(timer, &armed, nullptr);
        psx_relaunch_set_exe_link_for_tests(exe_link);
        std::vector<std::string> args = {argv0, "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=Relaunch.DISABLED_ReportFromTheNewImage", kMarker};
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        psx_relaunch_self(static_cast<int>(args.size()), argv.data());
        _exit(97); // the relaunch failed
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the relaunched program did not end";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Relaunch, TheNewImageHasTheArgumentsAnEmptyMaskAndNoTimers)
{
    const fs::path report = fs::absolute("relaunch-report.txt");
    // argv[0] names no program: the running program's link is what is started.
    ASSERT_EQ(relaunch_child("not-a-program", nullptr, report), 0);
    const std::string text = read_file(report);
    EXPECT_EQ(text, "argv not-a-program|--gtest_also_run_disabled_tests|--gtest_filter=Relaunch."
                    "DISABLED_ReportFromTheNewImage|--relaunched-marker|\n"
                    "blocked 0000000000000000\n"
                    "timer 0 0\ntimer 0 0\ntimer 0 0\n");
}

TEST(Relaunch, AnUnreadableLinkFallsBackToArgv0)
{
    const fs::path report = fs::absolute("relaunch-fallback.txt");
    ASSERT_EQ(relaunch_child(self_path(), "/nonexistent/self-exe-link", report), 0);
    EXPECT_TRUE(read_file(report).rfind("argv " + self_path() + "|", 0) == 0) << read_file(report);
    // Neither the link nor argv[0] can be started: the call returns.
    fs::remove(report);
    EXPECT_EQ(relaunch_child("not-a-program", "/nonexistent/self-exe-link", report), 97);
    EXPECT_FALSE(fs::exists(report));
}

TEST(Relaunch, NoArgumentVectorReturnsAtOnceTouchingNothing)
{
    sigset_t one, now;
    sigemptyset(&one);
    sigaddset(&one, SIGUSR1);
    sigprocmask(SIG_BLOCK, &one, nullptr);
    psx_relaunch_self(0, nullptr);
    char *empty[] = {nullptr};
    psx_relaunch_self(1, empty);
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 1) << "the mask was left alone";
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

} // namespace
