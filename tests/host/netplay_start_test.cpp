// Step 24 of start-up in-process: the netplay match start's refusals, the failed start of the
// stub session (outside and inside a lobby match), the settled input player and seats, and the
// guest cycle scale mixed into the plan fingerprint.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/psx_scheduler.h"
#include "debug/crash_trace.h"
#include "host/launcher_handoff.h"
#include "host/netplay_start.h"
#include "host/start_refusal.h"
#include "host/startup.h"
#include "host/startup_phases.h"
#include "start_config_fixture.h"

namespace {

using namespace start_config_test;

// The command-line check and the failed start are both compared with this one copy, so a change to
// the program's wording has to be made here too.
constexpr const char *kNoNetplay = "This build has no netplay: it was built without the netplay library.";

// SetUp leaves netplay enabled and the disc marked as verified, so a start gets past those two
// checks unless a test undoes one of them.
class NetplayStart : public StartConfig {
protected:
    void SetUp() override
    {
        StartConfig::SetUp();
        reset();
        // The defaults are written before the enabled flag, so that they cannot overwrite it.
        psx_netplay_config_defaults(&start_.netplay);
        start_.netplay.enabled = 1;
        // A disc verified earlier, so that the checks after the disc's run.
        g_session_netplay_disc_ok = 1;
        g_session_disc_fp = std::string(64, 'a');
    }

    void TearDown() override
    {
        reset();
        StartConfig::TearDown();
    }

    // This state belongs to the process, not to the fixture: a lobby return or exit origin left by
    // one test would otherwise show up in the next. It therefore runs both before and after a
    // test.
    static void reset()
    {
        netplay_start_reset();
        launcher_handoff_reset();
        psx_crash_trace_set_exit_origin("");
        psx_clear_return_to_lobby();
    }

    Printed start() { return capture([&] { return startup_start_netplay(start_); }); }

    // Turns a null kind into "(none)", because building a std::string from a null pointer is
    // undefined.
    static std::string refusal_kind()
    {
        const char *kind = psx_start_refusal_kind();
        return kind ? kind : "(none)";
    }
};

TEST_F(NetplayStart, NothingHappensWithoutNetplay)
{
    start_.netplay.enabled = 0;
    const Printed printed = start();
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_TRUE(standin_calls_named("psx_netplay_start").empty());
}

TEST_F(NetplayStart, NoVerifiedDiscIsRefused)
{
    // The fingerprint text from SetUp stays in place, so the refusal must come from the flag and
    // not from an empty fingerprint.
    g_session_netplay_disc_ok = 0;
    const Printed printed = start();
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(refusal_kind(), "netplay_disc");
    EXPECT_NE(printed.err.find("quillfern: netplay refused \u2014 no verified disc TOC fingerprint (mount the supported "
                               ".cue dump)\n"),
              std::string::npos)
        << printed.err;
    EXPECT_TRUE(standin_calls_named("psx_netplay_start").empty());
}

TEST_F(NetplayStart, EmptyBindIsRefused)
{
    // Peer and session get recognisable values because the refusal line prints them beside the
    // empty bind.
    start_.netplay.bind[0] = '\0';
    psx_netplay_set_address(start_.netplay.peer, "1.2.3.4:7000");
    start_.netplay.session_id = 9;
    const Printed printed = start();
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(refusal_kind(), "netplay_address");
    EXPECT_NE(printed.err.find("quillfern: netplay refused \u2014 empty bind (bind='' peer='1.2.3.4:7000' session=9)\n"),
              std::string::npos)
        << printed.err;
}

TEST_F(NetplayStart, FailedStartOutsideALobbyIsRefused)
{
    // Start-up has to settle these values before the session starts. Player 5 becomes 1, the
    // zero-based index of slot 2, where the one usable device is, and a slot count of 1 is raised
    // to 2.
    start_.netplay.input_player = 5;
    start_.player.p1_device = "none";
    start_.player.p2_device = "keyboard";
    start_.netplay.slots = 1;
    g_offline_pad_count = 1;
    const Printed printed = start();
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(start_.netplay.input_player, 1) << "player 5 with a device only in slot 2";
    EXPECT_EQ(start_.netplay.slots, 2);
    EXPECT_EQ(refusal_kind(), "netplay_start");
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "start_refused");
    // The stub's -1 and its reason share one line with the addresses. The slot stays 0 although
    // the input player was settled to 1: they are separate values.
    EXPECT_NE(printed.err.find(std::string("quillfern: netplay start failed (-1) \u2014 ") + kNoNetplay +
                               " (slot=0 bind=0.0.0.0:7777 peer=)\n"),
              std::string::npos)
        << printed.err;
    EXPECT_NE(printed.err.find("quillfern: start refused (netplay_start)\n"), std::string::npos);
    EXPECT_EQ(printed.err.find("[system: "), std::string::npos);
}

// A build without netplay refuses a match before it starts anything, in the same sentence a failed
// start gives: on the line and in the "Match could not start" box (the refusal's record).
TEST_F(NetplayStart, ABuildWithoutNetplayRefusesTheCommandLineInTheSameSentence)
{
    // This calls the command-line check directly, without startup_start_netplay, so the refusal
    // comes before any session work.
    const Printed printed = capture([&] { return check_start_command_line(start_); });
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(refusal_kind(), "netplay_start");
    // The whole of stderr is compared, so one extra line would fail the test.
    EXPECT_EQ(lines_of(printed.err),
              (std::vector<std::string>{std::string("quillfern: ") + kNoNetplay, "quillfern: start refused (netplay_start)"}));
    char json[2048];
    psx_start_refusal_json(json, sizeof json);
    EXPECT_EQ(std::string(json),
              std::string("{\"kind\": \"netplay_start\", \"title\": \"Match could not start\", \"message\": \"") +
                  kNoNetplay + "\"}");
    EXPECT_TRUE(standin_calls_named("psx_netplay_start").empty());
}

TEST_F(NetplayStart, FailedStartInALobbyEndsTheMatchSoftly)
{
    // This flag is the difference from the refused start above: the same stub failure now asks for
    // a return to the lobby, and start-up goes on.
    g_netplay_from_lobby = 1;
    const Printed printed = start();
    EXPECT_EQ(printed.code, kStartGoesOn) << "a lobby match never exits on a failed start";
    EXPECT_EQ(refusal_kind(), "(none)");
    EXPECT_NE(printed.out.find("quillfern: netplay ended (netplay_start_failed) \u2014 returning to lobby\n"),
              std::string::npos)
        << printed.out;
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "netplay_start_failed");
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    // The failed session is still shut down, exactly once.
    EXPECT_EQ(standin_calls_named("psx_netplay_shutdown").size(), 1u);
    EXPECT_EQ(g_netplay_exit_reason_text, kNoNetplay) << "the start's own reason replaces the origin's (none)";
}

TEST_F(NetplayStart, SeatThatIsNotAPadIsRefusedOutsideALobby)
{
    // Input player 0 is port 1, so the mouse set there is the device the seat check looks at.
    start_.netplay.input_player = 0;
    start_.player.p1_device = "mouse";
    const Printed printed = start();
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(refusal_kind(), "netplay_seat");
    EXPECT_NE(printed.err.find("quillfern: netplay refused \u2014 Netplay needs a pad or the keyboard: port 1 is set to "
                               "a PS1 Mouse."),
              std::string::npos)
        << printed.err;
    EXPECT_TRUE(standin_calls_named("psx_netplay_start").empty());
}

TEST_F(NetplayStart, CycleScaleTagsThePlanFingerprint)
{
    // Start-up writes the tagged fingerprint back into content_fp, so the config returns to its
    // defaults before a run; otherwise a second run would tag the first one's result. The return
    // code is ignored, since the stub session fails after the tagging.
    const auto fingerprint_at = [&](u32 scale, int batch) {
        psx_guest_cycle_scale_set(scale);
        g_psx_gcs_batch = batch;
        psx_netplay_config_defaults(&start_.netplay);
        start_.netplay.enabled = 1;
        start_.netplay.input_player = 0;
        const Printed printed = start();
        return std::make_pair(std::string(start_.netplay.content_fp), printed.out);
    };
    const auto [on, on_out] = fingerprint_at(3, 1);
    const auto [off, off_out] = fingerprint_at(3, 0);
    const std::string fallback = QuillfernV4::kNetplayDefaultPlanFingerprint;
    EXPECT_NE(on, off);
    // The fingerprint has 64 digits: the first 56 come from the default and the last 8 carry the
    // tag.
    EXPECT_EQ(on.substr(0, 56), fallback.substr(0, 56)) << "no plan: the default, only the last 8 digits change";
    // The tag combines the batch kind with the scale by a bitwise or, so scale 3 with batch on
    // gives kNetplayCycleScaleKindBatchOn | 3.
    EXPECT_EQ(on, netplay_tag_fingerprint(fallback, QuillfernV4::kNetplayCycleScaleKindBatchOn | 3u));
    EXPECT_EQ(on_out, "quillfern: netplay requires guest_cycle_scale 3, batch profile 1 on every peer\n");
    EXPECT_EQ(off_out, "quillfern: netplay requires guest_cycle_scale 3, batch profile 0 on every peer\n");

    // Batch is still 1 here, so it is the scale of 1 that turns off both the tag and the printed
    // line.
    const auto [plain, plain_out] = fingerprint_at(1, 1);
    EXPECT_EQ(plain, "") << "scale 1 leaves the (empty) plan fingerprint alone";
    EXPECT_EQ(plain_out, "");
}

} // namespace
