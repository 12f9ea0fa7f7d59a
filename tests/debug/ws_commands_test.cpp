// The widescreen and precision-geometry commands over real loopback connections, this thread
// standing for the emulation thread.
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "geometry/gte_projection.h"
#include "geometry/pgxp.h"
#include "geometry/ws_backdrop.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_sw_renderer.h"
#include "tests/debug/debug_client.h"

namespace {

// The backdrop settings are plain globals that the commands write to, so SetUp copies them before
// the server starts and TearDown puts them back after it has stopped. Projection and
// precision-geometry state is cleared through its own reset functions.
class WsCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_selection_ = ws_bd_selection;
        saved_margin_ = g_ws_bd_margin;
        saved_on_ = g_ws_bd_stretch_on;
        saved_pct_ = g_ws_bd_stretch_pct;
        saved_thresh_ = g_ws_bd_phase_thresh;
        saved_mode_ = g_ws_bd_phase_mode;
        pgxp_test_reset();
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        ws_bd_selection = saved_selection_;
        g_ws_bd_margin = saved_margin_;
        g_ws_bd_stretch_on = saved_on_;
        g_ws_bd_stretch_pct = saved_pct_;
        g_ws_bd_phase_thresh = saved_thresh_;
        g_ws_bd_phase_mode = saved_mode_;
        // The far threshold would otherwise keep the 700 that its test sets last.
        gte_projection_reset();
        pgxp_test_reset();
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }

    int port_ = 0;
    WsBackdropSelection saved_selection_{};
    int saved_margin_ = 0;
    s32 saved_on_ = 0, saved_pct_ = 0, saved_thresh_ = 0, saved_mode_ = 0;
};

TEST_F(WsCommands, FreshfixWithoutValidationReportsNoBadCount)
{
    const std::string reply = ask(R"({"cmd":"vesk6_freshfix","id":1})");
    EXPECT_EQ(reply.rfind("{\"id\":1,\"ok\":true,\"freshfix\":", 0), 0u) << reply;
    // -1 says that no validation has run, which a count of 0 could not tell apart from a run that
    // found nothing bad.
    EXPECT_NE(reply.find(",\"validate_total\":0,\"validate_bad\":-1}\n"), std::string::npos) << reply;
}

TEST_F(WsCommands, DomeWithoutArgumentsSwitchesOnAtSixteenByNine)
{
    EXPECT_EQ(ask(R"({"cmd":"ws_dome","id":2})"), "{\"id\":2,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n");
    // Any nonzero "on" is reported as 1, and given terms replace the default 16:9.
    EXPECT_EQ(ask(R"({"cmd":"ws_dome","id":3,"on":5,"num":21,"den":9})"),
              "{\"id\":3,\"ok\":true,\"on\":1,\"num\":21,\"den\":9}\n");
}

TEST_F(WsCommands, FarThresholdOnlyTheMarkerLeavesItAlone)
{
    struct Step {
        const char *request;
        int threshold;
    };
    // Each step starts from the threshold the one before it left. Zero and negative numbers are
    // real thresholds, so an absent argument is marked by -123456789 instead; sending that number
    // acts like leaving t out, and -5 stays in both cases.
    const Step steps[] = {
        {R"({"cmd":"ws_far_threshold","id":4,"t":0})", 0},
        {R"({"cmd":"ws_far_threshold","id":4,"t":-5})", -5},
        {R"({"cmd":"ws_far_threshold","id":4,"t":-123456789})", -5},
        {R"({"cmd":"ws_far_threshold","id":4})", -5},
        {R"({"cmd":"ws_far_threshold","id":4,"t":700})", 700},
    };
    for (const Step &step : steps) {
        const std::string reply = ask(step.request);
        EXPECT_EQ(reply.rfind("{\"id\":4,\"ok\":true,\"threshold\":" + std::to_string(step.threshold) + ",\"sz_min\":", 0),
                  0u)
            << step.request << " -> " << reply;
        // Reads the setting itself, so a reply that merely echoed the request would not pass.
        EXPECT_EQ(gte_ws_get_far_threshold(), step.threshold) << step.request;
    }
}

TEST_F(WsCommands, BackdropMarginNamesItsMode)
{
    // -2 has a mode of its own, while other negative values, -1 as well as -40, mean whole rows.
    // Positive values widen by columns and 0 is off.
    const std::pair<const char *, const char *> cases[] = {
        {"-2", "adaptive"}, {"-1", "whole-row"}, {"-40", "whole-row"}, {"6", "widen-cols"}, {"0", "off"}};
    for (const auto &[margin, mode] : cases)
        EXPECT_EQ(ask(std::string(R"({"cmd":"ws_backdrop_margin","id":5,"m":)") + margin + "}"),
                  std::string("{\"id\":5,\"ok\":true,\"margin\":") + margin + ",\"mode\":\"" + mode + "\"}\n");
    // Without m the reply is margin 0, which is also what the last case above stored.
    EXPECT_EQ(ask(R"({"cmd":"ws_backdrop_margin","id":6})"), "{\"id\":6,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n");
}

TEST_F(WsCommands, DebugStretchStoresPhysicalAddressesAndTurnsTheStretchOn)
{
    // Starts with the stretch off and an empty selection, so the values checked below must come
    // from the request.
    g_ws_bd_stretch_on = 0;
    g_ws_bd_phase_mode = 0;
    ws_bd_selection = WsBackdropSelection{};
    // The addresses come from two memory segments and are stored without the segment bits:
    // 80100000 becomes 0x00100000 and 0xA0123456 becomes 0x00123456. The clut keeps its low 16
    // bits, 0x17F40 giving 7f40. The request has no "on", yet the stretch is switched on.
    const std::string reply = ask(
        R"({"cmd":"ws_dbg_stretch","id":7,"mode":1,"pct":130,"lo":"80100000","hi":"0xA0123456","clut":"0x17F40"})");
    EXPECT_EQ(reply.rfind("{\"id\":7,\"ok\":true,\"mode\":1,\"on\":1,\"pct\":130,\"lo\":\"00100000\",\"hi\":\"00123456\","
                          "\"clut\":\"7f40\",\"matched\":0,\"matched_tagged\":0,\"applied\":",
                          0),
              0u)
        << reply;
    EXPECT_EQ(ws_bd_selection.lo, 0x00100000u);
    EXPECT_EQ(ws_bd_selection.hi, 0x00123456u);
    EXPECT_EQ(g_ws_bd_phase_mode, 1);
}

TEST_F(WsCommands, BackdropStretchStartsWithTheGateSlackAndStoresGivenValues)
{
    const std::string first = ask(R"({"cmd":"ws_backdrop_stretch","id":8})");
    EXPECT_NE(first.find(",\"thresh\":24,"), std::string::npos) << first;
    // Zero is an ordinary value here, not a sign that the argument is absent, so on and thresh
    // must both end up at 0.
    const std::string set = ask(R"({"cmd":"ws_backdrop_stretch","id":9,"on":0,"pct":110,"thresh":0,"mode":2})");
    EXPECT_EQ(set.rfind("{\"id\":9,\"ok\":true,\"on\":0,\"pct\":110,\"thresh\":0,\"mode\":2,\"dbg\":{\"applied\":", 0), 0u)
        << set;
    EXPECT_EQ(g_ws_bd_phase_thresh, 0);
}

TEST_F(WsCommands, PgxpToleranceIsReadAsARealFromTextOrNumber)
{
    // A known starting value shows that text which is no number leaves the tolerance alone: "abc"
    // still reports 2.000. Numbers are accepted quoted or bare, and the last request also has a
    // space after the colon.
    pgxp_set_tolerance(2.0f);
    EXPECT_NE(ask(R"({"cmd":"pgxp","id":10,"tolerance":"abc"})").find(",\"tolerance\":2.000,"), std::string::npos);
    EXPECT_NE(ask(R"({"cmd":"pgxp","id":11,"tolerance":"0.5"})").find(",\"tolerance\":0.500,"), std::string::npos);
    EXPECT_NE(ask(R"({"cmd":"pgxp","id":12,"tolerance": 1.25})").find(",\"tolerance\":1.250,"), std::string::npos);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 1.25f);
}

TEST_F(WsCommands, PgxpSwitchesActOnlyWhenGiven)
{
    // Switched on first, so the next reply can show that a request naming just position_fallback
    // leaves culling as it was. That request's 3 is reported as 1.
    pgxp_set_culling(1);
    const std::string reply = ask(R"({"cmd":"pgxp","id":13,"position_fallback":3})");
    EXPECT_NE(reply.find(",\"position_fallback\":1,"), std::string::npos) << reply;
    EXPECT_NE(reply.find(",\"culling\":1,"), std::string::npos) << reply;
    EXPECT_NE(reply.find(",\"depth_clear_reasons\":{\"config\":"), std::string::npos) << reply;
    EXPECT_EQ(ask(R"({"cmd":"pgxp","id":14,"culling":0})").find(",\"culling\":0,") != std::string::npos, true);
    EXPECT_EQ(pgxp_culling(), 0);
}

TEST_F(WsCommands, PgxpShadowStopsAtTheFirstRefusedRegister)
{
    // A start beyond the last register is not an error; the reply is ok with an empty list.
    const std::string beyond = ask(R"({"cmd":"pgxp_shadow","id":15,"space":"gte","index":60,"count":10})");
    EXPECT_EQ(beyond, "{\"id\":15,\"ok\":true,\"slots\":[]}\n");
    // Ten registers are asked for from 30, but 31 is the last one, so the reply holds 0x1E and
    // 0x1F and ends before 0x20. The tail check makes sure the array is closed properly after
    // stopping early.
    const std::string tail = ask(R"({"cmd":"pgxp_shadow","id":16,"space":"gte","index":30,"count":10})");
    EXPECT_EQ(tail.rfind("{\"id\":16,\"ok\":true,\"slots\":[{\"key\":\"0x0000001E\",\"live\":", 0), 0u) << tail;
    EXPECT_NE(tail.find("{\"key\":\"0x0000001F\""), std::string::npos) << tail;
    EXPECT_EQ(tail.find("0x00000020"), std::string::npos) << tail;
    EXPECT_EQ(tail.substr(tail.size() - 4), "}]}\n") << tail;
}

TEST_F(WsCommands, GeometryCorrectionReportsEveryCounter)
{
    const std::string reply = ask(R"({"cmd":"geom_correction","id":17})");
    EXPECT_EQ(reply.rfind("{\"id\":17,\"ok\":true,\"geometry_correction\":0,\"texture_correction\":", 0), 0u) << reply;
    // The match includes the closing braces and the line feed, so the word block has to be the
    // last one and hold exactly these counters.
    EXPECT_NE(reply.find(",\"word\":{\"lookups\":0,\"hit\":0,\"untracked\":0,\"mismatch\":0,\"partial\":0,\"no_z\":0}}}\n"),
              std::string::npos)
        << reply;
}

TEST_F(WsCommands, TagStatsCarryFourBlocks)
{
    const std::string reply = ask(R"({"cmd":"ws_tag_stats","id":18})");
    EXPECT_EQ(reply.rfind("{\"id\":18,\"ok\":true,\"frame\":", 0), 0u) << reply;
    // world_roles closes the reply, and its zero counters and frame numbers mean that nothing has
    // been tagged or looked up.
    EXPECT_NE(reply.find(",\"world_roles\":{\"tag_calls\":0,\"tag_rejected\":0,\"hit\":0,\"stale\":0,\"guard_mismatch\":0,"
                         "\"last_tag_frame\":0,\"last_hit_frame\":0}}\n"),
              std::string::npos)
        << reply;
}

} // namespace
