// The main of every test binary: the process works in a temporary folder of its own, removed when
// the tests end, so that the files tests write (ROM images, crash reports, dumps) never pile up
// where the binary was started, and parallel test processes never share a file name. Each test
// starts in that folder, whatever folder the test before it moved to.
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

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    if (is_death_test_child())
        return run_death_test_child();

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
