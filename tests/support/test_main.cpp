// The main of every test binary: the process works in a temporary folder of its own, removed when
// the tests end, so that the files tests write (ROM images, crash reports, dumps) never pile up
// where the binary was started, and parallel test processes never share a file name. Each test
// starts in that folder, whatever folder the test before it moved to. A crash prints the crashing
// thread's stack before the process dies of it, so that a rare crash on a CI machine says where.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

fs::path make_private_dir()
{
    std::string tmpl = (fs::temp_directory_path() / "psx-test.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("test main: cannot create a temporary folder");
        std::exit(2);
    }
    return tmpl;
}

// A death test's child started anew ("threadsafe" style) begins in the folder the binary was
// started from; it works in the folder of the process that started it, named by this variable.
constexpr const char *kFolderVariable = "PSX_TEST_PROCESS_DIR";

bool is_death_test_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

int run_death_test_child()
{
    if (const char *dir = std::getenv(kFolderVariable))
        fs::current_path(dir);
    return RUN_ALL_TESTS();
}

class StartInFolder : public testing::EmptyTestEventListener {
public:
    explicit StartInFolder(fs::path dir) : dir_(std::move(dir)) {}
    void OnTestStart(const testing::TestInfo &) override { fs::current_path(dir_); }

private:
    fs::path dir_;
};

// Async-signal-safe enough for a process about to die: write(2) and backtrace_symbols_fd only
// (backtrace itself was called once at start-up, so its library is already loaded).
void print_crash_stack(int signal_number)
{
    static const char header[] = "test main: fatal signal; the crashing thread's stack:\n";
    const ssize_t written = write(STDERR_FILENO, header, sizeof header - 1);
    (void)written; // a failed write leaves the stack below as the last word
    void *frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    raise(signal_number); // the default action is back (SA_RESETHAND): the process dies of it
}

// Only where nothing else handles the signal: the sanitizers and the tests that catch faults on
// purpose install their own handlers, which take precedence.
void print_stack_on_crash()
{
    void *warm[1];
    backtrace(warm, 1);
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction current = {};
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction crash = {};
        crash.sa_handler = print_crash_stack;
        crash.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&crash.sa_mask);
        sigaction(signal_number, &crash, nullptr);
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    if (is_death_test_child())
        return run_death_test_child();

    print_stack_on_crash();
    const fs::path start = fs::current_path();
    const fs::path dir = make_private_dir();
    setenv(kFolderVariable, dir.c_str(), 1);
    fs::current_path(dir);
    testing::UnitTest::GetInstance()->listeners().Append(new StartInFolder(dir));
    const int result = RUN_ALL_TESTS();
    fs::current_path(start);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec)
        std::fprintf(stderr, "test main: cannot remove %s: %s\n", dir.c_str(), ec.message().c_str());
    return result;
}
