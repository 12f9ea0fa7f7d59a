// Save-state requests, the turbo flag, the input route, the input resets, mod commands and the
// event-step granularity over real loopback connections, this thread standing for the emulation
// thread. The save-state store and the netplay session are wrapped at link time, so the test sees
// which of them a request reaches and can have either refuse it.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/frame_count.h"
#include "core/psx_cycles.h"
#include "debug/debug_input_route.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_session_commands.h"
#include "debug/debug_startup.h"
#include "mods/mod_api.h"
#include "tests/debug/debug_client.h"

using nlohmann::json;

namespace {

// The link-time wrappers below write and read this state, and the tests set it directly. SetUp
// replaces it with a fresh one, so a test begins outside a netplay session, with a store that
// accepts and an empty call list.
struct Requests {
    int netplay_active = 0, netplay_host = 0;
    int answer = 1; // what the wrapped store or session answers
    std::vector<std::string> calls;
};
Requests g_requests;

// Logs the call before answering, so a refused request still shows up in calls. Entries keep their
// order and carry the slot: record("save", 0) adds "save(0)".
int record(const char *name, int slot)
{
    g_requests.calls.push_back(std::string(name) + "(" + std::to_string(slot) + ")");
    return g_requests.answer;
}

} // namespace

extern "C" {
// With the linker's wrap option, a reference to a symbol resolves to the same name with __wrap_ in
// front. C linkage keeps these names unmangled, which that match depends on.
int __wrap_psx_netplay_active(void) { return g_requests.netplay_active; }
int __wrap_psx_netplay_is_host(void) { return g_requests.netplay_host; }
int __wrap_psx_netplay_request_save(int slot) { return record("netplay_save", slot); }
int __wrap_psx_netplay_request_load(int slot) { return record("netplay_load", slot); }
int __wrap_savestate_request_save(int slot) { return record("save", slot); }
int __wrap_savestate_request_load(int slot) { return record("load", slot); }
}

namespace {

// The answer of a pad read that no route or override drives. It lies outside 0 to 0xFFFF, so it
// cannot be mistaken for a pad word.
constexpr int kNone = -1;

// Runs a real server inside the test process. The pad overrides, the route, the frame count and
// the event-step flag are globals that outlive a test, so SetUp and TearDown bracket each case by
// resetting or restoring them.
class SessionCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_requests = Requests{};
        // Copied before any request can change the overrides; TearDown writes the same copy back.
        saved_pad_ = *debug_pad_overrides();
        debug_input_route_reset();
        s_frame_count = 0;
        port_ = debug_test::free_port();
        // Whatever the server prints to stdout while starting is captured and thrown away, which
        // keeps it out of the test log.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The server goes down first, then the globals its commands change are put back.
        debug_server_shutdown();
        *debug_pad_overrides_edit() = saved_pad_;
        debug_input_route_reset();
        s_frame_count = 0;
        // The granularity case ends with this flag at 1, which would otherwise carry over into
        // later cases in the same process.
        g_event_step_conservative = 0;
    }
    // Returns the raw reply, line ends included, so callers can compare it byte for byte. The
    // added line break ends the request.
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    // The parser skips the line breaks after the object, so replies with one or two of them both
    // parse. A malformed reply throws and fails the test.
    json ask_json(const std::string &request) { return json::parse(ask(request)); }
    // A reply without an error field yields "(none)", so a request that wrongly succeeds shows up
    // as a plain mismatch instead of an exception.
    std::string error_of(const std::string &request) { return ask_json(request).value("error", std::string("(none)")); }

    // Adds one step through the server; the pad word travels in decimal, 0xFFFE as 65534. A failed
    // ASSERT leaves only this helper, and the calling test carries on.
    void append(int frames, int buttons)
    {
        ASSERT_EQ(ask_json(R"({"cmd":"input_route_append","id":1,"frames":)" + std::to_string(frames) +
                           ",\"buttons\":" + std::to_string(buttons) + "}")
                      .value("ok", false),
                  true);
    }

    PsxDebugPadOverrides saved_pad_{};
    int port_ = 0;
};

// Refers to the live route, not a copy: each use after a request or a pad read sees the current
// state. Being const, it cannot be used to change the route by accident.
const PsxDebugCommandRoute &route() { return *debug_command_route_edit(); }

// ---- Save states ----

TEST_F(SessionCommands, SavestateTestsItsArgumentsInTheTablesOrder)
{
    struct Case {
        const char *request;
        const char *error;
    };
    // Rows with two faults fix the order of the checks: slot present, slot in range, op present,
    // op valid. Slot 12 with "Save" reports the slot, not the op. A slot of -1 counts as missing,
    // and op must match a whole lower-case word, so "Save" and "saveload" both fail.
    const Case cases[] = {
        {R"({"cmd":"savestate","id":2,"op":"Save"})", "missing slot"},
        {R"({"cmd":"savestate","id":2,"slot":-1,"op":"save"})", "missing slot"},
        {R"({"cmd":"savestate","id":2,"slot":12,"op":"Save"})", "slot 12 out of range (0..11)"},
        {R"({"cmd":"savestate","id":2,"slot":3})", "missing op"},
        {R"({"cmd":"savestate","id":2,"slot":3,"op":"Save"})", "op must be save|load"},
        {R"({"cmd":"savestate","id":2,"slot":3,"op":"saveload"})", "op must be save|load"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.request), std::string("{\"id\":2,\"ok\":false,\"error\":\"") + c.error + "\"}\n") << c.request;
    EXPECT_TRUE(g_requests.calls.empty()) << "a refused request reaches nothing";
}

TEST_F(SessionCommands, SavestateQueuesWithTheStoreAndRepliesOpAndSlot)
{
    // Slots 0 and 11 are the two ends of the accepted range.
    EXPECT_EQ(ask(R"({"cmd":"savestate","id":5,"slot":0,"op":"save"})"), "{\"id\":5,\"ok\":true,\"op\":\"save\",\"slot\":0}\n");
    EXPECT_EQ(ask(R"({"cmd":"savestate","id":6,"slot":11,"op":"load"})"), "{\"id\":6,\"ok\":true,\"op\":\"load\",\"slot\":11}\n");
    EXPECT_EQ(g_requests.calls, (std::vector<std::string>{"save(0)", "load(11)"}));
    // From here the wrapped store returns 0, which the server must turn into an error reply.
    g_requests.answer = 0;
    EXPECT_EQ(error_of(R"({"cmd":"savestate","id":7,"slot":4,"op":"load"})"),
              "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
}

TEST_F(SessionCommands, InANetplaySessionOnlyTheHostPassesTheRequestToTheSession)
{
    // netplay_host is still 0 from SetUp, so this process is a guest. The refusal comes before the
    // session or the store is asked, as the empty call list shows.
    g_requests.netplay_active = 1;
    EXPECT_EQ(error_of(R"({"cmd":"savestate","id":3,"slot":2,"op":"save"})"), "savestate refused (netplay guest; host-only)");
    EXPECT_TRUE(g_requests.calls.empty());
    g_requests.netplay_host = 1;
    EXPECT_EQ(ask(R"({"cmd":"savestate","id":3,"slot":2,"op":"save"})"), "{\"id\":3,\"ok\":true,\"op\":\"save\",\"slot\":2}\n");
    EXPECT_EQ(ask(R"({"cmd":"savestate","id":4,"slot":9,"op":"load"})"), "{\"id\":4,\"ok\":true,\"op\":\"load\",\"slot\":9}\n");
    // Only session entries appear: for a host the command does not also call the store directly.
    EXPECT_EQ(g_requests.calls, (std::vector<std::string>{"netplay_save(2)", "netplay_load(9)"}));
    // A refusal by the session gives the same error text as one by the store.
    g_requests.answer = 0;
    EXPECT_EQ(error_of(R"({"cmd":"savestate","id":5,"slot":2,"op":"load"})"),
              "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
}

// ---- Turbo ----

TEST_F(SessionCommands, TurboTakesEnabledOverOn)
{
    struct Case {
        const char *args;
        int enabled;
    };
    // A negative enabled counts as absent and lets on decide, while 0 is a real value and wins:
    // enabled 0 with on 1 gives 0. Nonzero values are stored as 1, so 7 and 2 both read back as 1.
    const Case cases[] = {{R"("on":1)", 1}, {R"("enabled":0,"on":1)", 0}, {R"("enabled":7)", 1}, {R"("on":0)", 0},
                          {R"("enabled":-1,"on":2)", 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(ask(std::string(R"({"cmd":"turbo","id":8,)") + c.args + "}"),
                  "{\"id\":8,\"ok\":true,\"enabled\":" + std::to_string(c.enabled) + "}\n")
            << c.args;
        EXPECT_EQ(debug_server_turbo_enabled(), c.enabled) << c.args;
    }
    EXPECT_EQ(error_of(R"({"cmd":"turbo","id":8})"), "missing enabled");
    EXPECT_EQ(error_of(R"({"cmd":"turbo","id":8,"enabled":-1,"on":-3})"), "missing enabled");
    // The table's last row left turbo at 1, so a refused request that had fallen back to 0 would
    // be seen here.
    EXPECT_EQ(debug_server_turbo_enabled(), 1) << "a refused request changes nothing";
}

// ---- Input route ----

TEST_F(SessionCommands, AppendTakesSixteenBitWordsAndEndsWithAnEmptyLine)
{
    // -1 and 65536 are the nearest values outside the 16-bit range; a missing buttons field gets
    // the same error.
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","id":1,"frames":2,"buttons":-1})"), "buttons must be a 16-bit pad word");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","id":1,"frames":2,"buttons":65536})"), "buttons must be a 16-bit pad word");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","id":1,"frames":2})"), "buttons must be a 16-bit pad word");
    // Both fields are wrong here, which shows that frames is tested before buttons.
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","id":1,"frames":0,"buttons":-1})"), "frames must be positive");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","id":1,"buttons":65535})"), "frames must be positive");
    EXPECT_EQ(route().count, 0u);
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","id":4,"frames":3,"buttons":65535})"), "{\"id\":4,\"ok\":true,\"steps\":1}\n\n");
    // A pad word may also come as a hexadecimal string.
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","id":5,"frames":1,"buttons":"0xFFBF"})"), "{\"id\":5,\"ok\":true,\"steps\":2}\n\n");
    // The count of a step is its number of pad reads, taken from frames; the count of the route is
    // its number of steps.
    EXPECT_EQ(route().steps[0].count, 3u);
    EXPECT_EQ(route().steps[0].buttons, 0xFFFF);
    EXPECT_EQ(route().steps[1].buttons, 0xFFBF);
}

TEST_F(SessionCommands, TheFourThousandAndNinetySeventhStepDoesNotFit)
{
    PsxDebugCommandRoute &r = *debug_command_route_edit();
    // Writes the steps straight into the route and stops one short of the capacity, at 4,095. The
    // first append then takes the last place and the second finds none.
    for (u32 i = 0; i + 1 < PSX_INPUT_ROUTE_COMMAND_STEPS; ++i) r.steps[r.count++] = {1, 0xFFFF};
    EXPECT_EQ(ask_json(R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":1})")["steps"], 4096);
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":1})"), "input route is full");
    EXPECT_EQ(r.count, 4096u);
}

TEST_F(SessionCommands, StartRefusesAnEmptyRouteABadPortAndAfterLoadWithAFrame)
{
    // Port 3 is invalid too, so this also shows that the empty route is reported before the port.
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","id":1,"port":3})"), "input route is empty");
    append(1, 0xFFFE);
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","id":1,"port":3})"), "port must be 1 or 2");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","id":1,"port":0})"), "port must be 1 or 2");
    const char kAfterLoad[] = "after_load must be 0 or 1 and cannot combine with at_frame";
    // Each value is acceptable alone; waiting for a load and naming a frame exclude each other.
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","id":1,"after_load":1,"at_frame":5})"), kAfterLoad);
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","id":1,"after_load":2})"), kAfterLoad);
    EXPECT_EQ(route().active, 0);
    EXPECT_EQ(ask(R"({"cmd":"input_route_start","id":2,"port":2})"),
              "{\"id\":2,\"ok\":true,\"steps\":1,\"port\":2,\"waiting_for_load\":false,\"start_frame\":0}\n\n");
    // The start on port 2 succeeded and nothing has read that port since, so the route is still
    // active and closed to new steps.
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":1})"), "input route is active");
}

TEST_F(SessionCommands, AStartFrameInThePastStartsAtOnceAndReportsTheCurrentFrame)
{
    append(1, 0xFFFE);
    s_frame_count = 40;
    // The reply gives the frame the route really begins on, 40, while the stored start frame stays
    // 0, as the next check shows.
    EXPECT_EQ(ask_json(R"({"cmd":"input_route_start","id":1,"at_frame":5})")["start_frame"], 40);
    EXPECT_EQ(route().start_frame, 0u);
    // This read uses up the only step and ends the route, which is why it can be started again
    // below.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    EXPECT_EQ(ask_json(R"({"cmd":"input_route_start","id":1,"at_frame":45})")["start_frame"], 45);
    // A read before the start frame uses up nothing: the step is still there at frame 45, which
    // itself counts as reached.
    EXPECT_EQ(debug_server_get_input_override(), kNone) << "frame 40 is before the start frame";
    s_frame_count = 45;
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    EXPECT_EQ(route().active, 0) << "the last step's last read ends the route";
}

TEST_F(SessionCommands, EachStepAnswersItsNumberOfPadReadsOnItsPort)
{
    append(2, 0xFFBF);
    append(3, 0xFFEF);
    append(1, 0x7FFF);
    // Gives port 2 an override and a connection state of its own, so the start has something to
    // drop.
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    pad.input_override_p2 = 0xFFFD;
    pad.input_frames_p2 = 0;
    pad.connected[1] = 1;
    EXPECT_EQ(ask_json(R"({"cmd":"input_route_start","id":1,"port":2})")["steps"], 3);
    EXPECT_EQ(pad.input_override_p2, -1) << "the port's own override gives way";
    EXPECT_EQ(pad.connected[1], -1);
    std::vector<int> reads;
    // The steps cover 2 + 3 + 1 = 6 reads. The last two of the eight fall after the end and get no
    // answer.
    for (int i = 0; i < 8; ++i) reads.push_back(debug_server_get_input_override_port2());
    EXPECT_EQ(reads, (std::vector<int>{0xFFBF, 0xFFBF, 0xFFEF, 0xFFEF, 0xFFEF, 0x7FFF, kNone, kNone}));
    EXPECT_EQ(debug_server_get_input_override(), kNone) << "port 1 is not driven";
    EXPECT_EQ(route().count, 3u) << "a finished route keeps its steps";
    EXPECT_EQ(ask_json(R"({"cmd":"input_route_start","id":1,"port":2})")["ok"], true) << "and starts again";
    // The second start plays from the first step again.
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFBF);
}

TEST_F(SessionCommands, AfterLoadWaitsForTheNextSaveStateLoad)
{
    append(2, 0xFFF7);
    s_frame_count = 12;
    EXPECT_EQ(ask(R"({"cmd":"input_route_start","id":9,"after_load":1})"),
              "{\"id\":9,\"ok\":true,\"steps\":1,\"port\":1,\"waiting_for_load\":true,\"start_frame\":0}\n\n");
    // Reads made while waiting do not consume the step: both of its reads are still answered after
    // the load is noted.
    EXPECT_EQ(debug_server_get_input_override(), kNone);
    EXPECT_EQ(debug_server_get_input_override(), kNone);
    debug_server_note_savestate_loaded();
    EXPECT_EQ(route().wait_load, 0);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFF7);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFF7);
    EXPECT_EQ(debug_server_get_input_override(), kNone);
}

TEST_F(SessionCommands, StartDropsPortOnesOverridesBeforePlaying)
{
    append(1, 0xFFFE);
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    // None of these values is the one a cleared field holds, so each check below can tell a
    // dropped override from an untouched one.
    pad.input_override = 0x1234;
    pad.input_frames = 5;
    pad.axis_override = 1;
    pad.pad_type = 2;
    pad.connected[0] = 0;
    pad.input_override_p2 = 0x4321;
    ASSERT_EQ(ask_json(R"({"cmd":"input_route_start","id":1})")["port"], 1);
    EXPECT_EQ(pad.input_override, -1);
    EXPECT_EQ(pad.input_frames, 0);
    EXPECT_EQ(pad.axis_override, 0);
    EXPECT_EQ(pad.pad_type, -1);
    EXPECT_EQ(pad.connected[0], -1);
    EXPECT_EQ(pad.input_override_p2, 0x4321) << "port 2 is not touched";
}

TEST_F(SessionCommands, StopKeepsTheStepsAndIndexClearZeroesThem)
{
    append(1, 0xFFFE);
    append(4, 0xFFFD);
    ask(R"({"cmd":"input_route_start","id":1})");
    // The first read uses up step 0, which lasts one read; the second takes the first of step 1's
    // four. That leaves index at 1 with reads remaining for the stop to discard.
    debug_server_get_input_override();
    debug_server_get_input_override();
    ASSERT_EQ(route().index, 1u);
    EXPECT_EQ(ask(R"({"cmd":"input_route_stop","id":3})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(route().active, 0);
    EXPECT_EQ(route().remaining, 0u);
    // Stopping leaves the index where playback was; only the clear below sets it back to 0.
    EXPECT_EQ(route().index, 1u);
    EXPECT_EQ(route().count, 2u);
    EXPECT_EQ(debug_server_get_input_override(), kNone);
    EXPECT_EQ(ask(R"({"cmd":"input_route_clear","id":4})"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(route().index, 0u);
    EXPECT_EQ(route().count, 0u);
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","id":1})"), "input route is empty");
}

// Port 1's override, the sticks, the host layer and port 2's override all set, and a route
// waiting on `route_port`.
void set_every_input(int route_port)
{
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    pad.input_override = 0xFFFE;
    pad.input_frames = 3;
    pad.axis_override = 1;
    std::memset(pad.axis, 7, sizeof pad.axis);
    pad.pad_type = 1;
    pad.connected[0] = pad.connected[1] = 1;
    pad.input_override_p2 = 0xFFFD;
    pad.input_frames_p2 = 2;
    pad.host_layer = 1;
    pad.host_buttons = 0x0F0F;
    std::memset(pad.host_axes, 9, sizeof pad.host_axes);
    pad.host_lt = pad.host_rt = 200;
    PsxDebugCommandRoute &r = *debug_command_route_edit();
    // The route is set up by hand, without the start command. Index and remaining are nonzero so
    // that route_stopped can see them being reset.
    r.count = 2;
    r.steps[0] = {5, 0xFFFB};
    r.active = 1;
    r.wait_load = 1;
    r.port = route_port;
    r.index = 1;
    r.remaining = 3;
}

// True only if every listed field has its cleared value, so false means that at least one is still
// set, not that all are. The host layer counts as part of port 1; sticks clear to 128 and button
// words to 0xFFFF.
bool port1_cleared(const PsxDebugPadOverrides &pad)
{
    const u8 centre[4] = {128, 128, 128, 128};
    return pad.input_override == -1 && pad.input_frames == 0 && pad.axis_override == 0 &&
           std::memcmp(pad.axis, centre, 4) == 0 && pad.pad_type == -1 && pad.connected[0] == -1 &&
           pad.host_layer == 0 && pad.host_buttons == 0xFFFF && std::memcmp(pad.host_axes, centre, 4) == 0 &&
           pad.host_lt == 0 && pad.host_rt == 0;
}

bool port2_cleared(const PsxDebugPadOverrides &pad)
{
    return pad.input_override_p2 == -1 && pad.input_frames_p2 == 0 && pad.connected[1] == -1;
}

// A count of 2 means the steps survived: clearing the input stops and rewinds the route but does
// not empty it.
bool route_stopped(const PsxDebugCommandRoute &r)
{
    return r.active == 0 && r.wait_load == 0 && r.index == 0 && r.remaining == 0 && r.count == 2;
}

TEST_F(SessionCommands, ClearInputClearsThePortsItNames)
{
    struct Case {
        const char *args;
        int route_port;
        bool port1, port2, route;
    };
    // No port, or port 0, clears both ports and the route wherever it plays. Port 1 or 2 stops the
    // route only if it plays on that port. Port 5 clears port 1's fields, yet leaves a route on
    // port 1 running.
    const Case cases[] = {
        {"", 1, true, true, true},
        {R"(,"port":0)", 2, true, true, true},
        {R"(,"port":2)", 1, false, true, false},
        {R"(,"port":2)", 2, false, true, true},
        {R"(,"port":1)", 1, true, false, true},
        {R"(,"port":1)", 2, true, false, false},
        {R"(,"port":5)", 1, true, false, false},
    };
    const PsxDebugPadOverrides &pad = *debug_pad_overrides();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " route on " + std::to_string(c.route_port));
        // Sets everything again for each row, since the row before has cleared part of it.
        set_every_input(c.route_port);
        EXPECT_EQ(ask(std::string(R"({"cmd":"clear_input","id":6)") + c.args + "}"), "{\"id\":6,\"ok\":true}\n");
        EXPECT_EQ(port1_cleared(pad), c.port1);
        EXPECT_EQ(port2_cleared(pad), c.port2);
        EXPECT_EQ(route_stopped(route()), c.route);
        // A false result from port1_cleared could also come from a partial clear, so the override
        // itself is checked to be intact.
        if (!c.port1) {
            EXPECT_EQ(pad.input_override, 0xFFFE);
        }
    }
}

// ---- Mod commands ----

int two_lines(const char *arguments, char *reply, int size)
{
    // Puts a quote, a line break and a backslash into one reply. The tab and carriage return at
    // the end do not come back: the expected text stops after "line".
    std::snprintf(reply, static_cast<size_t>(size), "first \"%s\"\nsecond\\line\t\r", arguments);
    return 42;
}

int long_reply(const char *, char *reply, int size)
{
    // Fills the whole buffer with quotes, each of which doubles in length when escaped, then ends
    // the string in the last byte. This needs a size of at least 1.
    std::memset(reply, '"', static_cast<size_t>(size));
    reply[size - 1] = '\0';
    return -7;
}

TEST_F(SessionCommands, ModCommandRepliesJoinLinesWithAnEscapedLineBreak)
{
    ASSERT_EQ(psx_mod_register_command("test_two_lines", two_lines), 1);
    ASSERT_EQ(psx_mod_register_command("test_long_reply", long_reply), 1);
    EXPECT_EQ(ask(R"({"cmd":"mod_cmd","id":3,"name":"test_two_lines","args":"abc"})"),
              "{\"id\":3,\"ok\":true,\"result\":42,\"reply\":\"first \\\"abc\\\"\\nsecond\\\\line\"}\n\n");
    // A request without args hands the command an empty string, seen as the empty pair of quotes.
    EXPECT_EQ(ask_json(R"({"cmd":"mod_cmd","id":3,"name":"test_two_lines"})")["reply"], "first \"\"\nsecond\\line");
    const json cut = ask_json(R"({"cmd":"mod_cmd","id":3,"name":"test_long_reply"})");
    EXPECT_EQ(cut["result"], -7);
    EXPECT_EQ(cut["reply"], std::string(1023, '"')) << "1,023 quotes escaped take exactly 2,046 characters";
    EXPECT_EQ(error_of(R"({"cmd":"mod_cmd","id":3,"args":"abc"})"), "name required");
    EXPECT_EQ(error_of(R"({"cmd":"mod_cmd","id":3,"name":"test_no_such"})"), "unknown mod command");
}

// ---- Event-step granularity ----

TEST_F(SessionCommands, OnlyConservativeSwitchesTheSlowEventPath)
{
    struct Case {
        const char *mode;
        const char *answer;
    };
    // The flag goes 1, 0, 1, 0, 0. The second "conservative" turns it on again so that the
    // capitalised spelling is seen to turn it off; an unknown mode is taken as normal, not
    // refused.
    const Case cases[] = {{"conservative", "conservative"}, {"normal", "normal"}, {"conservative", "conservative"},
                          {"Conservative", "normal"},       {"fast", "normal"}};
    for (const Case &c : cases) {
        EXPECT_EQ(ask(std::string(R"({"cmd":"overlay_native_event_granularity","id":2,"mode":")") + c.mode + "\"}"),
                  std::string("{\"id\":2,\"ok\":true,\"event_granularity\":\"") + c.answer + "\"}\n\n");
        EXPECT_EQ(g_event_step_conservative, std::strcmp(c.answer, "conservative") == 0 ? 1 : 0) << c.mode;
    }
    // The table leaves the flag at 0, where a missing mode treated as normal would go unnoticed;
    // starting from 1 exposes it.
    g_event_step_conservative = 1;
    EXPECT_EQ(error_of(R"({"cmd":"overlay_native_event_granularity","id":2})"), "missing mode (conservative|normal)");
    EXPECT_EQ(g_event_step_conservative, 1);
}

} // namespace
