// The enhancement, VR and mod diagnostic commands over real loopback connections, this thread
// standing for the emulation thread, in a build without a VR runtime.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_server.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/precision_lookup.h"
#include "mods/mod_runtime.h"
#include "passes/psx_openxr.h"
#include "tests/debug/debug_client.h"

namespace {

// Every test here talks to a freshly started server after the VR layer has been shut down and the
// precision tracking state reset. The ring tests derive from this fixture and record known entries
// before they query.
class EnhancementCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Earlier tests in the process may have touched these two modules, so both are put back
        // before the server can answer for them.
        psx_openxr_shutdown();
        pgxp_test_reset();
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The server goes first, so no request can read a ring while it is being released. The
        // trace sources are cleared next because StoreRing points them at its own members, which
        // end with the test.
        debug_server_shutdown();
        pgxp_set_trace_sources(nullptr, nullptr);
        pgxp_test_reset();
        pgxp_test_release_buffers();
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    // Malformed text throws here, which fails the test, so parsing doubles as a check that the
    // reply is valid JSON.
    nlohmann::json ask_json(const std::string &request) { return nlohmann::json::parse(ask(request)); }

    int port_ = 0;
};

TEST_F(EnhancementCommands, ControlWithoutArgumentsAnswersTheStatsReply)
{
    // Both requests carry the same id, so the replies can be compared whole. The two may run in
    // either order, which is harmless as long as neither changes the state.
    EXPECT_EQ(ask(R"({"cmd":"openxr_control","id":5})"), ask(R"({"cmd":"openxr_stats","id":5})"));
}

// A refused enable leaves the VR layer's stage at "not_compiled" for the rest of the process, so
// the switch is asked in a child of its own and the other tests keep seeing the untouched layer.
TEST_F(EnhancementCommands, ControlEnableIsRefusedWithoutARuntimeAndDisableAnswersStats)
{
    // In this style the child starts the test program afresh and runs this test from its
    // beginning, so it goes through SetUp and gets a server of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail in the child would not reach the parent, so the child prints both
    // outcomes to stderr and the parent matches that line. The child leaves through _Exit, which
    // skips destructors and exit handlers.
    EXPECT_EXIT(
        {
            const bool refused = ask(R"({"cmd":"openxr_control","id":6,"enable":1})") ==
                                 "{\"id\":6,\"ok\":false,\"error\":\"OpenXR enable refused (not compiled or rendering)\"}\n";
            const nlohmann::json j = ask_json(R"({"cmd":"openxr_control","id":7,"enable":0,"recenter":1})");
            const bool stats = j["ok"] == true && j["compiled"] == 0 && j["enabled"] == 0 && j["id"] == 7;
            std::fprintf(stderr, "refused=%d stats=%d\n", refused, stats);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "refused=1 stats=1");
}

TEST_F(EnhancementCommands, HandsWithoutARuntimeAreTwoHandsOfTwoIdlePoses)
{
    const std::string reply = ask(R"({"cmd":"openxr_hands","id":8})");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The sequence value after it is left open.
    EXPECT_EQ(reply.rfind("{\"id\":8,\"ok\":true,\"sequence\":", 0), 0u) << reply;
    // An unknown age (-1) shows as its unsigned form.
    EXPECT_NE(reply.find(",\"synthetic\":0,\"focused\":0,\"origin_valid\":0,\"predicted_time\":0,\"age_ms\":4294967295,"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\"origin_position_m\":[0.000000000,0.000000000,0.000000000]"), std::string::npos) << reply;
    const nlohmann::json j = nlohmann::json::parse(reply);
    // The array is indexed by hand first and by pose second. The sizes are asserted before the
    // loop so that a missing hand cannot pass unnoticed.
    ASSERT_EQ(j["pose"].size(), 2u);
    for (const auto &hand : j["pose"]) {
        ASSERT_EQ(hand.size(), 2u);
        for (const auto &pose : hand) {
            EXPECT_EQ(pose["active"], 0);
            EXPECT_EQ(pose["orientation_xyzw"].size(), 4u);
        }
    }
}

TEST_F(EnhancementCommands, ResidentEventsRefuseACountBelowOneAndSpliceTheWriterObject)
{
    // This command rejects a count below one, whereas the store ring command raises a count of 0
    // to 1.
    for (const char *count : {"0", "-3"})
        EXPECT_EQ(ask(std::string(R"({"cmd":"resident_events","id":2,"count":)") + count + "}"),
                  "{\"id\":2,\"ok\":false,\"error\":\"count must be positive\"}\n")
            << count;
    // With count left out and a negative lower frame the request is still accepted. A quote
    // straight after ok shows that the writer's members sit in the reply object itself, not in a
    // nested one.
    const std::string reply = ask(R"({"cmd":"resident_events","id":3,"frame_lo":-5})");
    EXPECT_EQ(reply.rfind("{\"id\":3,\"ok\":true,\"", 0), 0u) << reply;
    const nlohmann::json j = nlohmann::json::parse(reply);
    EXPECT_TRUE(j.contains("total")) << reply;
    EXPECT_TRUE(j.contains("entries")) << reply;
}

TEST_F(EnhancementCommands, ResidentStatusListsThePacks)
{
    // Nothing here sets up a pack, so only the start of the reply and its validity as JSON are
    // checked, not what the list holds.
    const std::string reply = ask(R"({"cmd":"resident_status","id":4})");
    EXPECT_EQ(reply.rfind("{\"id\":4,\"ok\":true,\"packs\":", 0), 0u) << reply;
    EXPECT_TRUE(nlohmann::json::accept(reply)) << reply;
}

TEST_F(EnhancementCommands, WidescreenWritersAreWrappedIntoOneObject)
{
    // The reply must parse as a single object that holds both the request's id and the members
    // supplied by the ring writer.
    const nlohmann::json ring = ask_json(R"({"cmd":"ws_backdrop_ring","id":9})");
    EXPECT_EQ(ring["id"], 9);
    EXPECT_TRUE(ring.contains("seq"));
    EXPECT_TRUE(ring.contains("ents"));
    const nlohmann::json groups = ask_json(R"({"cmd":"ws_ui_groups","id":10})");
    EXPECT_EQ(groups["id"], 10);
    // An id and an ok member would make two, so a larger size shows that the writer contributed
    // something.
    EXPECT_GT(groups.size(), 2u);
}

TEST_F(EnhancementCommands, LaunchTimingsReportTheFixedCapacity)
{
    // Neither a count of 0 nor one far above the capacity is an error. The capacity reads 256 in
    // both cases, as it describes the store and not the request.
    for (const char *request : {R"({"cmd":"host_launch_timings","id":1,"count":0})",
                                R"({"cmd":"host_launch_timings","id":1,"count":100000})"}) {
        const nlohmann::json j = ask_json(request);
        EXPECT_EQ(j["clock"], "steady_us") << request;
        EXPECT_EQ(j["nested_durations_overlap"], true) << request;
        EXPECT_EQ(j["capacity"], 256) << request;
        EXPECT_LE(j["entries"].size(), 256u) << request;
    }
}

TEST_F(EnhancementCommands, ModCounterNamesLoseQuotesBackslashesAndControls)
{
    // Static storage keeps the name valid for the rest of the process, whatever the counter table
    // does with the pointer. Dropping the quote, the backslash and the control character leaves
    // abc.
    static const char kName[] = "a\"b\\c\x01";
    psx_mod_counter_add(kName, 3);
    const nlohmann::json j = ask_json(R"({"cmd":"mod_counters","id":11})");
    bool found = false;
    // Counters are kept for the process and a repeated run adds to them, so the test asks for at
    // least 3 instead of exactly 3.
    for (const auto &counter : j["counters"])
        if (counter["name"] == "abc") found = counter["count"].get<unsigned long long>() >= 3;
    EXPECT_TRUE(found) << j.dump();
    EXPECT_TRUE(j.contains("overflow"));
}

TEST_F(EnhancementCommands, StoreRingNeverArmedIsAnError)
{
    // Releasing the buffers gives the state of an engine that was never enabled, where the command
    // has to report an error and not an empty list.
    pgxp_test_release_buffers();
    EXPECT_EQ(ask(R"({"cmd":"pgxp_store_ring","id":12})"),
              "{\"id\":12,\"ok\":false,\"error\":\"pgxp store ring not allocated (engine never armed)\"}\n");
}

// Thirty stores with regular addresses, program counters and frames let the result of every filter
// be worked out from the store number alone.
class StoreRing : public EnhancementCommands {
protected:
    // Thirty stores: store k at address 0x100 + 4k, by pc 0x80010000 + (k % 3), in frame k / 10.
    void SetUp() override
    {
        // The base SetUp must come first, since it resets the tracking state and starts the server
        // that the queries use.
        EnhancementCommands::SetUp();
        // Enabling once allocates the ring and disabling leaves it allocated, so stores can be
        // recorded by hand while the engine is off. The reset then drops anything noted so far,
        // which makes store 0 number 0.
        pgxp_set_enabled(1);
        pgxp_set_enabled(0);
        pgxp_test_reset();
        // The recorder reads the program counter and frame through these pointers, so the loop
        // must update both members before each record call.
        pgxp_set_trace_sources(&pc_, &frame_);
        for (u32 k = 0; k < 30; ++k) {
            pc_ = 0x80010000u + k % 3;
            frame_ = static_cast<s32>(k / 10);
            // The value stored is k itself. Opcode 43 is shown as 0x2B in the reply, and the 2
            // after it is the register.
            pgxp_store_ring_record(43, 2, nullptr, 0x100 + 4 * k, k, nullptr);
        }
    }
    std::vector<u64> sequences(const std::string &request)
    {
        const nlohmann::json j = ask_json(request);
        std::vector<u64> out;
        for (const auto &store : j["stores"]) out.push_back(store["seq"].get<u64>());
        // The count gives the number of stores listed after filtering, while the total stays at 30
        // whatever the filter is.
        EXPECT_EQ(j["count"].get<size_t>(), out.size());
        EXPECT_EQ(j["total"], 30);
        return out;
    }
    u32 pc_ = 0;
    s32 frame_ = 0;
};

TEST_F(StoreRing, NewestMatchingStoresComeOldestFirst)
{
    struct Case {
        const char *request;
        std::vector<u64> expected;
    };
    // Filters apply before the count: frame 0 holds stores 0 to 9, so a count of 3 gives 7, 8 and
    // 9. Address 0x10C belongs to store 3, which is absent, so the upper address bound is
    // exclusive. A count of 0 acts as 1.
    const Case cases[] = {
        {R"({"cmd":"pgxp_store_ring","id":1,"count":10})", {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
        {R"({"cmd":"pgxp_store_ring","id":1,"count":3,"frame":0})", {7, 8, 9}},
        {R"({"cmd":"pgxp_store_ring","id":1,"pc":"0x80010001","count":4})", {19, 22, 25, 28}},
        {R"({"cmd":"pgxp_store_ring","id":1,"addr_lo":"0x104","addr_hi":"0x10C"})", {1, 2}},
        {R"({"cmd":"pgxp_store_ring","id":1,"count":0,"frame":2})", {29}},
    };
    for (const Case &c : cases) EXPECT_EQ(sequences(c.request), c.expected) << c.request;
}

TEST_F(StoreRing, AnEntryCarriesTheRecordedFields)
{
    const nlohmann::json j = ask_json(R"({"cmd":"pgxp_store_ring","id":1,"count":1})");
    ASSERT_EQ(j["stores"].size(), 1u);
    const nlohmann::json &s = j["stores"][0];
    // The newest store is k = 29: frame 29 / 10 = 2, counter offset 29 % 3 = 2, address 0x100 +
    // 116 = 0x174 and value 0x1D.
    EXPECT_EQ(s["f"], 2);
    EXPECT_EQ(s["pc"], "0x80010002");
    EXPECT_EQ(s["a"], "0x00000174");
    EXPECT_EQ(s["v"], "0x0000001D");
    EXPECT_EQ(s["op"], "0x2B");
    EXPECT_EQ(s["reg"], 2);
}

// The triangles are noted straight into their ring, without enabling the engine first as the store
// ring needs. Their positions are chosen so that each edge of a box query separates them
// differently.
class TriRing : public EnhancementCommands {
protected:
    // Triangle 0 wholly at negative x; triangle 1 with one vertex at x 0 and two at negative x;
    // triangle 2 near (100, 100) in frame 2.
    void SetUp() override
    {
        EnhancementCommands::SetUp();
        note({1, 0x80100000u, {{-5, 0}, {-3, 0}, {-1, 0}}});
        note({1, 0x80100020u, {{0, 10}, {-4, 10}, {-8, 10}}});
        note({2, 0x80100040u, {{100, 100}, {101, 100}, {100, 101}}});
    }
    struct Tri {
        u32 frame, source;
        s16 xy[3][2];
    };
    // Fills all the forms of a vertex position from one pair of coordinates, so that the packed,
    // integer and fixed-point values in a reply must agree.
    static void note(const Tri &tri)
    {
        PgxpTriangleDetail d{};
        // Zeroing the record leaves the pass at 0, which is why a query for pass 1 finds nothing.
        d.frame = tri.frame;
        d.source = tri.source;
        d.opcode = 0x30;
        for (int n = 0; n < 3; ++n) {
            d.v[n].x = tri.xy[n][0];
            d.v[n].y = tri.xy[n][1];
            // Y takes the upper half and x the lower. The casts to 16 bits keep the sign of a
            // negative x from spilling into y: -5 becomes 0xFFFB.
            d.v[n].word = (static_cast<u32>(static_cast<u16>(tri.xy[n][1])) << 16) | static_cast<u16>(tri.xy[n][0]);
            // Multiplying by 65,536 gives 16.16 fixed point, so 100 becomes 6,553,600.
            d.v[n].x16 = tri.xy[n][0] * 65'536;
            d.v[n].y16 = tri.xy[n][1] * 65'536;
            // Depth and index differ between vertices, so a reply that mixes up their order is
            // noticed.
            d.v[n].depth = static_cast<u16>(1'000 + n);
            d.v[n].precise = 1;
            d.v[n].index = static_cast<u8>(n);
        }
        pgxp_note_triangle_detail(&d);
    }
    std::vector<u64> sequences(const std::string &request)
    {
        const nlohmann::json j = ask_json(request);
        std::vector<u64> out;
        for (const auto &tri : j["tris"]) out.push_back(tri["seq"].get<u64>());
        EXPECT_EQ(j["count"].get<size_t>(), out.size());
        EXPECT_EQ(j["total"], 3);
        return out;
    }
};

TEST_F(TriRing, TheBoxAppliesOnlyWhenXZeroIsGiven)
{
    struct Case {
        const char *request;
        std::vector<u64> expected;
    };
    // Without x0 the other bounds are ignored and all three triangles come back. With x0 at 0,
    // triangle 0 drops out, while triangle 1 stays because one vertex lies on the bound. Adding 50
    // as the upper limits removes triangle 2, and bounds left out do not restrict.
    const Case cases[] = {
        {R"({"cmd":"pgxp_tri_ring","id":1,"x1":50,"y1":50})", {0, 1, 2}},
        {R"({"cmd":"pgxp_tri_ring","id":1,"x0":0})", {1, 2}},
        {R"({"cmd":"pgxp_tri_ring","id":1,"x0":0,"x1":50,"y1":50})", {1}},
        {R"({"cmd":"pgxp_tri_ring","id":1,"frame":2})", {2}},
        {R"({"cmd":"pgxp_tri_ring","id":1,"frame":1,"count":1})", {1}},
        {R"({"cmd":"pgxp_tri_ring","id":1,"pass":1})", {}},
        {R"({"cmd":"pgxp_tri_ring","id":1,"count":2})", {1, 2}},
    };
    for (const Case &c : cases) EXPECT_EQ(sequences(c.request), c.expected) << c.request;
}

TEST_F(TriRing, AnEntryCarriesItsThreeVertices)
{
    // Each vertex lists precise, word, x, y, the two fixed-point values, depth and index. For the
    // second, y 100 and x 101 pack to 0x00640065, and 101 times 65,536 is 6,619,136.
    EXPECT_EQ(ask(R"({"cmd":"pgxp_tri_ring","id":4,"frame":2})"),
              "{\"id\":4,\"ok\":true,\"total\":3,\"count\":1,\"tris\":[{\"seq\":2,\"f\":2,\"a\":\"0x80100040\","
              "\"op\":\"0x30\",\"pass\":0,\"v\":[[1,\"0x00640064\",100,100,6553600,6553600,1000,0],"
              "[1,\"0x00640065\",101,100,6619136,6553600,1001,1],[1,\"0x00650064\",100,101,6553600,6619136,1002,2]]}]}\n");
}

} // namespace
