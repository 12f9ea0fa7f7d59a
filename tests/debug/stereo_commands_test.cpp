// The precision-geometry miss ring, render-pass dump and stereo commands over real loopback
// connections, this thread standing for the emulation thread, in a build without a VR runtime.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_server.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "host/present_shot.h"
#include "passes/render_pass.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;

namespace {

// Each test starts a debug server on a free port, feeds the recorders by direct calls on its own
// thread, then sends one JSON request at a time and checks the reply. Short replies are compared
// as whole strings, which also pins key order and the closing newline; longer ones are parsed or
// searched for chosen fields. The miss ring and the captures folder outlive a single test, so
// SetUp resets them before the server starts, and sequence numbers can be expected to begin at 0.
class StereoCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        pgxp_test_reset();
        render_pass_reset_session();
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Leftovers are removed first, because a stale directory would satisfy the
        // is_directory checks below.
        captures_ = fs::path(::testing::TempDir()) / ("stereo_commands_" + std::to_string(getpid()));
        fs::remove_all(captures_);
        // The pointer refers to the member's own storage, so captures_ must not change until
        // TearDown has passed nullptr.
        present_shot_set_captures_dir(captures_.c_str());
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The server stops before the folder is detached and deleted, so no command can be handled
        // halfway through the clean-up.
        debug_server_shutdown();
        pgxp_test_reset();
        present_shot_set_captures_dir(nullptr);
        fs::remove_all(captures_);
    }
    // Adds the newline that ends a request; the reply keeps its own, which is why the expected
    // strings end in \n.
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    nlohmann::json ask_json(const std::string &request) { return nlohmann::json::parse(ask(request)); }
    // count misses: miss k at address 0x1000 + 4k, expected k, with reasons cycling 0..5.
    static void record_misses(u32 count)
    {
        // The null shadow pointer is why the replies show shadow, flags and live as 0.
        for (u32 k = 0; k < count; ++k) pgxp_word_miss_record(0x1000 + 4 * k, k, nullptr, static_cast<u8>(k % 6));
    }

    fs::path captures_;
    int port_ = 0;
};

TEST_F(StereoCommands, MissRingBeforeAnyMissIsEmpty)
{
    EXPECT_EQ(ask(R"({"cmd":"pgxp_miss_ring","id":1})"), "{\"id\":1,\"ok\":true,\"total\":0,\"entries\":[]}\n");
}

TEST_F(StereoCommands, MissRingListsTheNewestOldestFirst)
{
    record_misses(10);
    // A count of 0 lists nothing, yet total still reports all ten misses.
    EXPECT_EQ(ask(R"({"cmd":"pgxp_miss_ring","id":2,"count":0})"), "{\"id\":2,\"ok\":true,\"total\":10,\"entries\":[]}\n");
    // The newest two of ten are k = 8 and 9: addresses 0x1000 + 32 = 0x1020 and 0x1024, reasons 8
    // % 6 = 2 (mismatch) and 9 % 6 = 3 (partial).
    EXPECT_EQ(ask(R"({"cmd":"pgxp_miss_ring","id":3,"count":2})"),
              "{\"id\":3,\"ok\":true,\"total\":10,\"entries\":["
              "{\"seq\":8,\"addr\":\"0x00001020\",\"packet\":\"0x00000008\",\"shadow\":\"0x00000000\",\"flags\":0,"
              "\"live\":0,\"reason\":\"mismatch\"},"
              "{\"seq\":9,\"addr\":\"0x00001024\",\"packet\":\"0x00000009\",\"shadow\":\"0x00000000\",\"flags\":0,"
              "\"live\":0,\"reason\":\"partial\"}]}\n");
    // A negative count behaves as 0 and is not turned into a huge unsigned one.
    const nlohmann::json j = ask_json(R"({"cmd":"pgxp_miss_ring","id":4,"count":-4})");
    EXPECT_TRUE(j["entries"].empty());
}

TEST_F(StereoCommands, MissRingNamesEveryReason)
{
    // Six misses use each code from 0 to 5 once; both ends, 0 and 5, come back as "?".
    record_misses(6);
    const nlohmann::json j = ask_json(R"({"cmd":"pgxp_miss_ring","id":5})");
    std::vector<std::string> reasons;
    for (const auto &e : j["entries"]) reasons.push_back(e["reason"]);
    EXPECT_EQ(reasons, (std::vector<std::string>{"?", "untracked", "mismatch", "partial", "no_z", "?"}));
}

TEST_F(StereoCommands, MissRingListsAtMostTheRing)
{
    // Five more than the ring holds: 8,197 recorded, 8,192 kept, so seq 0 to 4 are overwritten and
    // the list runs from 5 to 8,196. The oversized count is cut to what is held.
    record_misses(PGXP_WORD_MISS_RECORDS + 5);
    const nlohmann::json j = ask_json(R"({"cmd":"pgxp_miss_ring","id":6,"count":100000})");
    ASSERT_EQ(j["entries"].size(), 8'192u);
    EXPECT_EQ(j["total"], 8'197);
    EXPECT_EQ(j["entries"][0]["seq"], 5);
    EXPECT_EQ(j["entries"][8'191]["seq"], 8'196);
}

TEST_F(StereoCommands, DumpsNeedAPathInsideTheCaptures)
{
    struct Case {
        const char *request;
        const char *reply;
    };
    // The two commands differ on count: stereo_dump takes 1 to 100, while render_pass_dump also
    // accepts 0. Both refuse a path that leaves the captures folder, whether by ".." or by being
    // absolute.
    const Case cases[] = {
        {R"({"cmd":"render_pass_dump","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing path\"}\n"},
        {R"({"cmd":"stereo_dump","id":2})", "{\"id\":2,\"ok\":false,\"error\":\"missing path\"}\n"},
        {R"({"cmd":"stereo_dump","id":3,"path":"eyes","count":101})",
         "{\"id\":3,\"ok\":false,\"error\":\"count must be 1..100\"}\n"},
        {R"({"cmd":"stereo_dump","id":4,"path":"eyes","count":0})",
         "{\"id\":4,\"ok\":false,\"error\":\"count must be 1..100\"}\n"},
        {R"({"cmd":"stereo_dump","id":5,"path":"../out"})",
         "{\"id\":5,\"ok\":false,\"error\":\"path outside the captures folder\"}\n"},
        {R"({"cmd":"render_pass_dump","id":6,"path":"/tmp/x","count":2})",
         "{\"id\":6,\"ok\":false,\"error\":\"path outside the captures folder\"}\n"},
        {R"({"cmd":"render_pass_dump","id":7,"path":"passes","count":0})", "{\"id\":7,\"ok\":true,\"count\":0}\n"},
        {R"({"cmd":"render_pass_dump","id":8,"path":"passes","count":3})", "{\"id\":8,\"ok\":true,\"count\":3}\n"},
        {R"({"cmd":"stereo_dump","id":9,"path":"eyes/run1","count":100})", "{\"id\":9,\"ok\":true,\"count\":100}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request;
    // No frame is rendered here, so the folders come from accepting the request, nested levels
    // included. The refused "../out" would have landed beside the captures folder.
    EXPECT_TRUE(fs::is_directory(captures_ / "passes"));
    EXPECT_TRUE(fs::is_directory(captures_ / "eyes" / "run1"));
    EXPECT_FALSE(fs::exists(captures_.parent_path() / "out"));
    // Case 8 asked for three passes; this request brings the count back to 0 before the folder is
    // deleted.
    ask(R"({"cmd":"render_pass_dump","id":10,"path":"passes","count":0})");
}

TEST_F(StereoCommands, StatsRightAfterADumpHaveNoCaptures)
{
    // Without a count the dump asks for one capture.
    ASSERT_EQ(ask(R"({"cmd":"stereo_dump","id":1,"path":"eyes"})"), "{\"id\":1,\"ok\":true,\"count\":1}\n");
    const std::string reply = ask(R"({"cmd":"stereo_stats","id":2})");
    // rfind from position 0 finds a match only at the start, so this is a prefix test. The
    // counters are still 0 because no frame follows the request.
    EXPECT_EQ(reply.rfind("{\"id\":2,\"ok\":true,\"attempts\":0,\"pairs\":0,\"refused\":0,\"failed\":0,\"shed\":0,", 0), 0u)
        << reply;
    EXPECT_NE(reply.find("\"eye_hashes\":[\"0000000000000000\",\"0000000000000000\"]"), std::string::npos) << reply;
    EXPECT_NE(reply.find(",\"captures\":[]}\n"), std::string::npos) << reply;
    const nlohmann::json j = nlohmann::json::parse(reply);
    EXPECT_EQ(j["published"].size(), 8u);
    EXPECT_EQ(j["last_failure"], "");
    EXPECT_EQ(j["last_failed_reason"], "");
}

} // namespace
