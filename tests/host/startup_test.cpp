// The pre-overlay worker of start-up and the join that precedes the disc choice.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "entry_test_util.h"
#include "host/start_refusal.h"
#include "host/startup.h"

namespace {

using entry_test::CapturedFd;

class StartupWorker : public ::testing::Test {
protected:
    void SetUp() override { psx_start_refusal_reset(); }
    void TearDown() override { psx_start_refusal_reset(); }
};

TEST_F(StartupWorker, JoinWithoutWorkerGoesOn)
{
    HostStartup start;
    EXPECT_FALSE(start.overlay_worker.started());
    CapturedFd err(2);
    EXPECT_EQ(join_pre_overlay_worker_for_session(start), kStartGoesOn);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
}

TEST_F(StartupWorker, WorkThatSucceededGoesOn)
{
    HostStartup start;
    int runs = 0;
    start.overlay_worker.start([&runs] { ++runs; });
    EXPECT_EQ(join_pre_overlay_worker_for_session(start), kStartGoesOn);
    EXPECT_EQ(runs, 1);
}

TEST_F(StartupWorker, KeptExceptionBecomesTheOverlayCacheRefusal)
{
    HostStartup start;
    start.overlay_worker.start([] { throw std::runtime_error("cache folder is read-only"); });
    start.overlay_worker.join(); // a join on another path leaves the exception kept
    CapturedFd err(2);
    EXPECT_EQ(join_pre_overlay_worker_for_session(start), 1);
    EXPECT_EQ(err.text(), "quillfern: overlay cache init failed: cache folder is read-only\n"
                          "quillfern: start refused (overlay_cache)\n");
    ASSERT_NE(psx_start_refusal_kind(), nullptr);
    EXPECT_STREQ(psx_start_refusal_kind(), "overlay_cache");

    char json[1024];
    psx_start_refusal_json(json, sizeof json);
    const nlohmann::json record = nlohmann::json::parse(json);
    EXPECT_EQ(record["title"], "Game could not start");
    EXPECT_EQ(record["message"], "The cache of compiled game code could not be prepared, so the game cannot start."
                                 "\n\ncache folder is read-only");
}

TEST_F(StartupWorker, ExceptionIsRaisedOnce)
{
    PreOverlayWorker worker;
    worker.start([] { throw 42; });
    EXPECT_THROW(worker.join_and_rethrow(), int);
    EXPECT_NO_THROW(worker.join_and_rethrow());
}

} // namespace
