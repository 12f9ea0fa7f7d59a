// Text translation on a real guest (tests/guest/xlate_args.c) run by the guest runner: the program
// passes two kana in a1 to a function that prints the bytes it got. With a translation loaded the
// function prints the translated copy; the untranslated run is captured instead.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/guest_run.h"
#include "ui/text_xlate.h"
#include "ui/text_xlate_tables.h"

namespace fs = std::filesystem;

namespace {

// An empty PSX_GUEST_DIR counts as unset, so the directory compiled in as PSX_UI_GUEST_DIR is used
// in both cases.
std::string guest_dir()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir && dir[0] ? dir : PSX_UI_GUEST_DIR;
}

class XlateGuestRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("PSX_LANG");
        text_xlate::reset_for_tests();
        // The process id keeps test processes that run at the same time out of each other's
        // directory, which TearDown deletes whole.
        root_ = fs::temp_directory_path() / ("xlate_guest_run." + std::to_string(getpid()));
        fs::create_directories(root_ / "translations");
    }

    void TearDown() override
    {
        text_xlate::reset_for_tests();
        unsetenv("PSX_XLATE_CAPTURE");
        fs::remove_all(root_);
    }

    void load(const std::string &toml, const char *capture)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before text_xlate_init looks for it.
        std::ofstream(root_ / "translations" / "t.toml") << toml;
        setenv("PSX_XLATE_CAPTURE", capture, 1);
        ::testing::internal::CaptureStderr();
        text_xlate_init(root_.c_str(), "en");
        ::testing::internal::GetCapturedStderr();
    }

    std::string run()
    {
        QuillfernV4::GuestRunOptions options;
        options.exe_path = guest_dir() + "/xlate_args.exe";
        options.frame_limit = 600;
        const auto [result, tty] = testsupport::run_guest_printing(options);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        // After a failure the caller still gets whatever was printed.
        EXPECT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason << tty;
        return tty;
    }

    fs::path root_;
};

TEST_F(XlateGuestRun, TheFunctionPrintsTheTranslation)
{
    // In the copy H is 82 67, i is 82 89 and the exclamation mark is 81 49, which gives the six
    // bytes looked for below.
    load("[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"Hi!\"\n", "0");
    const std::string tty = run();
    EXPECT_NE(tty.find("text 1: 82 67 82 89 81 49\n"), std::string::npos) << tty;
}

TEST_F(XlateGuestRun, WithoutATranslationTheStringIsCaptured)
{
    load("", "1");
    const std::string tty = run();
    EXPECT_NE(tty.find("text 1: 82 a0 82 a2\n"), std::string::npos) << tty;
    char out[4096];
    const int n = text_xlate_debug_json("todo", out, sizeof out);
    const std::string todo(out, static_cast<std::size_t>(n));
    EXPECT_NE(todo.find("\"len\":4,\"count\":1,\"term\":\"nul\",\"xl\":false,\"hex\":\"82a082a2\"}"), std::string::npos)
        << todo;
}

} // namespace
