// The VR readiness receipt in a build without a VR runtime: the environment it reads, the file it
// writes once, and the refusals and retries printed on standard error.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/openxr_ready.h"
#include "states/savestate.h"

namespace fs = std::filesystem;

namespace {

// Drives the readiness reporter tick by tick and looks at what it leaves behind: the receipt file
// and the text on standard error. Two environment variables choose the receipt path and the state
// slot to load, and a test sets them before its first tick. Time comes from this variable, so
// retry delays are tested without sleeping. The reporter remembers what it has done between ticks,
// so it is reset around each test and between cases within one.
double g_clock_ms = 0.0;
double test_clock() { return g_clock_ms; }

// Gives each test an empty directory, both variables unset and a reporter with no memory of
// earlier ticks.
class OpenxrReady : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // directories.
        dir_ = fs::path(::testing::TempDir()) / ("openxr_ready_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        receipt_ = dir_ / "ready.json";
        // The variables may be inherited from the shell that started the tests.
        unsetenv("PSX_OPENXR_READY_FILE");
        unsetenv("PSX_LOAD_SLOT");
        savestate_reset_for_tests();
        openxr_ready_reset_for_tests();
        g_clock_ms = 10'000.0;
        openxr_ready_set_clock_for_tests(test_clock);
    }
    void TearDown() override
    {
        unsetenv("PSX_OPENXR_READY_FILE");
        unsetenv("PSX_LOAD_SLOT");
        // Takes the test clock back out so that it does not stay installed after the test.
        openxr_ready_set_clock_for_tests(nullptr);
        openxr_ready_reset_for_tests();
        fs::remove_all(dir_);
    }
    // The standard-error text of ticks from..to (inclusive).
    static std::string ticks(u64 from, u64 to)
    {
        testing::internal::CaptureStderr();
        for (u64 frame = from; frame <= to; ++frame) openxr_ready_report_tick(frame);
        return testing::internal::GetCapturedStderr();
    }
    static std::string read_file(const fs::path &path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_, receipt_;
};

TEST_F(OpenxrReady, WithoutAPathNothingHappens)
{
    // This slot is invalid and would produce a receipt if a path were set, so silence here is due
    // to the missing path alone.
    setenv("PSX_LOAD_SLOT", "12", 1);
    EXPECT_EQ(ticks(1, 5), "");
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(OpenxrReady, AnExistingPathIsRefusedAndLeftAlone)
{
    { std::ofstream(receipt_) << "keep"; }
    setenv("PSX_OPENXR_READY_FILE", receipt_.c_str(), 1);
    setenv("PSX_LOAD_SLOT", "12", 1);
    // Five ticks and an exact match on one line: the refusal is printed once, not on every tick.
    EXPECT_EQ(ticks(1, 5), "quillfern: refusing existing OpenXR readiness path '" + receipt_.string() + "'\n");
    EXPECT_EQ(read_file(receipt_), "keep");
}

TEST_F(OpenxrReady, AnInvalidSlotPublishesReadyZeroOnce)
{
    setenv("PSX_OPENXR_READY_FILE", receipt_.c_str(), 1);
    // Out of range, negative, a trailing letter and a leading space: the slot text must be a plain
    // number as a whole.
    for (const char *slot : {"12", "-1", "3x", " 4"}) {
        SCOPED_TRACE(slot);
        // Both steps are needed between cases. The reporter publishes once until reset, and a
        // receipt left by the previous slot would be refused as an existing path.
        openxr_ready_reset_for_tests();
        fs::remove(receipt_);
        setenv("PSX_LOAD_SLOT", slot, 1);
        EXPECT_EQ(ticks(7, 7), "");
        const std::string text = read_file(receipt_);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":7,", 0), 0u)
            << text;
        EXPECT_EQ(text.back(), '\n');
        const nlohmann::json j = nlohmann::json::parse(text);
        EXPECT_EQ(j["openxr"]["running"], 0);
        EXPECT_TRUE(j["savestate"].is_object());
        // With the file gone, only a second publication could bring it back during ticks 8 to 10.
        fs::remove(receipt_);
        ticks(8, 10);
        EXPECT_FALSE(fs::exists(receipt_)) << "published once per session";
    }
}

TEST_F(OpenxrReady, AStagingRefusalIsTheReceiptsError)
{
    setenv("PSX_OPENXR_READY_FILE", receipt_.c_str(), 1);
    setenv("PSX_LOAD_SLOT", "3", 1);
    // Slot 3 passes the check on the variable, so the error in the receipt can only come from this
    // recorded refusal.
    openxr_ready_record_load_request(3, "state_load_request_refused");
    ticks(1, 1);
    const nlohmann::json j = nlohmann::json::parse(read_file(receipt_));
    EXPECT_EQ(j["ready"], 0);
    EXPECT_EQ(j["error"], "state_load_request_refused");
}

TEST_F(OpenxrReady, WithoutARuntimeReadyOneIsNeverWritten)
{
    setenv("PSX_OPENXR_READY_FILE", receipt_.c_str(), 1);
    openxr_ready_record_load_request(2, "");
    setenv("PSX_LOAD_SLOT", "2", 1);
    EXPECT_EQ(ticks(1, 30), "");
    EXPECT_FALSE(fs::exists(receipt_));
    // Drops the recorded request, so the second round covers a session in which no slot was asked
    // for.
    openxr_ready_reset_for_tests();
    unsetenv("PSX_LOAD_SLOT");
    EXPECT_EQ(ticks(1, 30), "");
    EXPECT_FALSE(fs::exists(receipt_));
}

TEST_F(OpenxrReady, AFailedWriteIsRetriedNoSoonerThanASecond)
{
    // The parent directory does not exist yet, which makes the write fail until the test creates
    // it.
    const fs::path unwritable = dir_ / "missing" / "ready.json";
    setenv("PSX_OPENXR_READY_FILE", unwritable.c_str(), 1);
    setenv("PSX_LOAD_SLOT", "12", 1);
    const std::string prefix = "quillfern: cannot publish OpenXR startup receipt '" + unwritable.string() + "': ";
    const std::string first = ticks(1, 1);
    EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
    // The first attempt was at 10,000 ms. At 10,999 three ticks stay silent, and at 11,000,
    // exactly one second later, the next attempt is made and fails again.
    g_clock_ms += 999.0;
    EXPECT_EQ(ticks(2, 4), "");
    g_clock_ms += 1.0;
    const std::string again = ticks(5, 5);
    EXPECT_EQ(again.rfind(prefix, 0), 0u) << again;
    fs::create_directories(unwritable.parent_path());
    g_clock_ms += 1'000.0;
    EXPECT_EQ(ticks(6, 6), "");
    // The receipt carries the frame of the tick that succeeded, not of the first attempt at frame
    // 1.
    EXPECT_EQ(nlohmann::json::parse(read_file(unwritable))["frame"], 6);
}

} // namespace
