// The VR and render-pass status commands over real loopback connections, this thread standing for
// the emulation thread, in a build without a VR runtime.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_server.h"
#include "passes/psx_openxr.h"
#include "passes/render_pass.h"
#include "tests/debug/debug_client.h"

namespace {

// The fixture clears the VR and render-pass state before starting the server, because the tests
// compare counters with zero and expect the stage "off". ask returns the raw text for checks of
// layout and field order, while ask_json is for checks of values.
class VrCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both modules keep process-wide state, so it is cleared before the first request and not
        // just after the last one.
        psx_openxr_shutdown();
        render_pass_reset_session();
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        render_pass_reset_session();
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    // A reply of one or more pieces read as one JSON object (pieces end in line feeds).
    nlohmann::json ask_json(const std::string &request)
    {
        std::string reply = ask(request);
        std::string joined;
        // JSON strings cannot contain a raw line feed, so every one found here lies between pieces
        // and dropping it loses nothing.
        for (char c : reply)
            if (c != '\n') joined += c;
        return nlohmann::json::parse(joined);
    }

    int port_ = 0;
};

TEST_F(VrCommands, StatsWithoutARuntimeReportNotCompiledAndStageOff)
{
    const std::string reply = ask(R"({"cmd":"openxr_stats","id":7})");
    EXPECT_EQ(reply.rfind("{\"id\":7,\"ok\":true,\"compiled\":0,\"enabled\":0,\"initialized\":0,\"running\":0,", 0),
              0u)
        << reply;
    EXPECT_NE(reply.find(",\"stage\":\"off\",\"runtime\":\"\",\"last_failure\":\"\","), std::string::npos) << reply;
    EXPECT_EQ(reply.back(), '\n');
    const nlohmann::json j = nlohmann::json::parse(reply);
    EXPECT_EQ(j["submitted"], 0);
    EXPECT_EQ(j["surface_failures"], 0);
}

TEST_F(VrCommands, ViewsComeInFourPiecesWithTwoEyesOfZeros)
{
    const std::string reply = ask(R"({"cmd":"openxr_views","id":3})");
    // The common tail of an eye object, including its closing brace; the expected text below adds
    // the opening brace and the eye number. The orientation is four zeros and not an identity
    // rotation, which would have w at 1, so a client cannot use it as a pose.
    const std::string zero_eye =
        "\"position_m\":[0.000000,0.000000,0.000000],\"orientation_xyzw\":[0.000000,0.000000,0.000000,0.000000],"
        "\"fov_lrud\":[0.000000,0.000000,0.000000,0.000000],\"rotation_q12\":[0,0,0,0,0,0,0,0,0],"
        "\"translation\":[0,0,0],\"projection_q16\":[0,0,0,0]}";
    // Each of the four pieces ends in a line feed: the head up to the open bracket, eye 0, eye 1,
    // and the closing brackets. The comma between the eyes leads the second eye's piece instead of
    // ending the first.
    EXPECT_EQ(reply, "{\"id\":3,\"ok\":true,\"predicted_time\":0,\"submitted_pair_id\":0,\"submitted_guest_cycle\":0,"
                     "\"submitted_predicted_time\":0,\"eyes\":[\n{\"eye\":0," +
                         zero_eye + "\n,{\"eye\":1," + zero_eye + "\n]}\n");
}

TEST_F(VrCommands, InputSnapshotReportsBothHandsAndNoModSource)
{
    const nlohmann::json j = ask_json(R"({"cmd":"openxr_input","id":4})");
    EXPECT_EQ(j["id"], 4);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["sequence"], 0);
    EXPECT_EQ(j["active"], nlohmann::json::array({0, 0}));
    EXPECT_EQ(j["stick"].size(), 2u);
    EXPECT_EQ(j["buttons_active"], nlohmann::json::array({0, 0}));
    EXPECT_EQ(j["p1_source"], 0);
}

TEST_F(VrCommands, RefuseSwitchesOnByDefaultAndOffWithZero)
{
    struct Step {
        const char *request;
        const char *reply;
    };
    // The steps run in order on one switch. A missing "on" means on, 0 means off, and any other
    // number such as 5 is reported as 1; status stays 1 throughout.
    const Step steps[] = {
        {R"({"cmd":"render_pass_refuse","id":1})", "{\"id\":1,\"ok\":true,\"on\":1,\"status\":1}\n"},
        {R"({"cmd":"render_pass_refuse","id":2,"on":0})", "{\"id\":2,\"ok\":true,\"on\":0,\"status\":1}\n"},
        {R"({"cmd":"render_pass_refuse","id":3,"on":5})", "{\"id\":3,\"ok\":true,\"on\":1,\"status\":1}\n"},
    };
    for (const Step &step : steps) EXPECT_EQ(ask(step.request), step.reply) << step.request;
    // The last step left refusal on, and the switch outlives this test, so it is turned off again.
    ask(R"({"cmd":"render_pass_refuse","id":4,"on":0})");
}

TEST_F(VrCommands, PassStatsBeforeAnyFailureHaveNullFailureAndEmptyDetail)
{
    const std::string reply = ask(R"({"cmd":"render_pass_stats","id":9})");
    // The zeros depend on SetUp having reset the session.
    EXPECT_EQ(reply.rfind("{\"id\":9,\"ok\":true,\"plans\":0,\"planned\":0,\"wanted\":0,\"refused\":0,", 0), 0u)
        << reply;
    // Before any failure last_failure is a JSON null while the abort detail is an empty string, so
    // clients have to handle both forms.
    EXPECT_NE(reply.find(",\"last_failure\":null,\"last_abort_detail\":\"\",\"span_fail\":{"), std::string::npos)
        << reply;
    const nlohmann::json j = nlohmann::json::parse(reply);
    // The sizes pin how many counters each group has, so adding or removing one means changing the
    // numbers here.
    EXPECT_EQ(j["dropped"].size(), 6u);
    EXPECT_EQ(j["last_device_read"], "0x00000000");
    EXPECT_TRUE(j["admission"].is_object());
    EXPECT_EQ(j["admission"].size(), 13u);
    EXPECT_EQ(j["span_fail"].size(), 7u);
}

} // namespace
