// The session status queries over real loopback connections, this thread standing for the
// emulation thread, with the software renderer and no window. The netplay session's diagnostics
// are wrapped at link time so that a case can hand over texts that need escaping.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/frame_count.h"
#include "debug/debug_input_route.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_status_commands.h"
#include "tests/debug/debug_client.h"

using nlohmann::json;

namespace {

// Plants values in the globals that the status commands report, sends each command as a JSON line
// to a server started for the case, and checks the reply. SetUp picks a free port, starts the
// server and clears the shared state; ask and ask_json make the round trip; TearDown stops the
// server and puts the state back. Replies are compared as exact text where their layout matters
// and as parsed JSON elsewhere. These two strings are what the wrapped netplay calls hand over, so
// a case changes them to alter the reply.
std::string g_architecture = "off";
std::string g_stall = "off";

// Copies as much as fits and always terminates it, so a longer text is cut to size - 1 characters.
// A null or empty buffer is left alone.
void text_out(char *buf, size_t size, const std::string &text)
{
    if (!buf || size == 0) return;
    std::snprintf(buf, size, "%s", text.c_str());
}

} // namespace

extern "C" {
// C linkage and a place outside the unnamed namespace are both needed: the linker matches this
// exact symbol name to redirect the calls.
int __wrap_psx_netplay_diag_snapshot(char *buf, size_t size, s32 *a, s32 *b)
{
    text_out(buf, size, g_architecture);
    *a = 0;
    *b = 0;
    return 0;
}
void __wrap_psx_netplay_admit_wait_info(char *buf, size_t size, s32 *sim, s32 *lead)
{
    text_out(buf, size, g_stall);
    *sim = 0;
    *lead = 0;
}
}

namespace {

// The members of a reply in the order they were sent.
std::vector<std::string> keys_of(const std::string &reply)
{
    // ordered_json keeps the members as sent; the plain json type sorts them by name and would
    // hide a change of order.
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(reply);
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

class StatusCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_architecture = "off";
        g_stall = "off";
        s_frame_count = 0;
        g_capture_freeze_frame = 0;
        port_ = debug_test::free_port();
        // Captures the server's start-up lines only to keep them out of the test output.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        // The ring is allocated by the server start. A fatal failure here keeps the case from
        // running and writing through a null pointer.
        ASSERT_NE(g_debug_rings.frame_history, nullptr);
        g_debug_rings.history_count = 0;
    }
    void TearDown() override
    {
        // The server goes down first, so no command can be handled while the state is being reset.
        debug_server_shutdown();
        g_debug_rings.history_count = 0;
        s_frame_count = 0;
        g_capture_freeze_frame = 0;
        // Clears the address as well as the active flag, since get_snapshots reports the address
        // of inactive slots too.
        for (int slot = 0; slot < 4; ++slot) debug_snapshot_slot_set(slot, 0, 0);
        debug_input_route_reset();
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask_json(const std::string &request) { return json::parse(ask(request)); }

    // The slot is chosen by slot_frame but the record carries stored_frame, so a case can plant a
    // record whose slot belongs to another frame.
    static void store_record(u64 slot_frame, u32 stored_frame, s32 verify, u32 diff_count)
    {
        PsxFrameRecord record{};
        record.frame = stored_frame;
        record.verify = verify;
        record.reserved0 = diff_count;
        std::memcpy(&g_debug_rings.frame_history[slot_frame % PSX_FRAME_HISTORY_ENTRIES], &record, sizeof record);
    }

    int port_ = 0;
};

TEST_F(StatusCommands, HistoryReportsTheWindowOfTheRing)
{
    struct Case {
        u64 count, oldest, newest;
    };
    // The window holds 36000 frames: a count of 40000 leaves 40000 - 36000 = 4000 as the oldest
    // and 39999 as the newest. An empty ring reports 0 for both, the same as a ring with one
    // frame, so only the count tells them apart.
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {100, 0, 99}, {36000, 0, 35999}, {40000, 4000, 39999}};
    for (const Case &c : cases) {
        g_debug_rings.history_count = c.count;
        EXPECT_EQ(ask(R"({"cmd":"history","id":3})"), "{\"id\":3,\"ok\":true,\"count\":" + std::to_string(c.count) +
                                                          ",\"oldest\":" + std::to_string(c.oldest) +
                                                          ",\"newest\":" + std::to_string(c.newest) + "}\n");
    }
}

TEST_F(StatusCommands, FirstFailureFindsTheOldestFailedVerificationWhoseSlotHoldsItsFrame)
{
    EXPECT_EQ(ask(R"({"cmd":"first_failure","id":4})"), "{\"id\":4,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");
    g_debug_rings.history_count = 50;
    for (u64 f = 0; f < 50; ++f) store_record(f, static_cast<u32>(f), -1, 0);
    EXPECT_EQ(ask_json(R"({"cmd":"first_failure","id":4})")["frame"], -1) << "the recorder's -1 is never a failure";
    store_record(12, 99, 0, 3);  // a failure stored for another frame
    store_record(30, 30, 0, 7);
    store_record(40, 40, 0, 1);
    // Slot 12 is older but holds frame 99, so it is passed over. Frame 30 then comes before frame
    // 40, and its own difference count of 7 is reported.
    EXPECT_EQ(ask(R"({"cmd":"first_failure","id":4})"), "{\"id\":4,\"ok\":true,\"frame\":30,\"diff_count\":7}\n");
}

TEST_F(StatusCommands, CaptureFreezeStoresOnlyAGivenFrame)
{
    s_frame_count = 5;
    // Without a frame member the command only reports.
    EXPECT_EQ(ask(R"({"cmd":"capture_freeze","id":1})"), "{\"id\":1,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":5,\"frozen\":0}\n");
    EXPECT_EQ(ask(R"({"cmd":"capture_freeze","id":1,"frame":8})"), "{\"id\":1,\"ok\":true,\"freeze_frame\":8,\"cur_frame\":5,\"frozen\":0}\n");
    // A negative frame is ignored and the 8 set before it stays.
    EXPECT_EQ(ask(R"({"cmd":"capture_freeze","id":1,"frame":-3})"), "{\"id\":1,\"ok\":true,\"freeze_frame\":8,\"cur_frame\":5,\"frozen\":0}\n");
    s_frame_count = 8;
    // The freeze takes hold once the current frame reaches the stored one: 5 was still short of 8.
    EXPECT_EQ(ask(R"({"cmd":"capture_freeze","id":1})"), "{\"id\":1,\"ok\":true,\"freeze_frame\":8,\"cur_frame\":8,\"frozen\":1}\n");
    // Zero switches the freeze off; it is not taken as a frame already passed, although the
    // current frame is 8.
    EXPECT_EQ(ask(R"({"cmd":"capture_freeze","id":1,"frame":0})"), "{\"id\":1,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":8,\"frozen\":0}\n");
    EXPECT_EQ(g_capture_freeze_frame, 0u);
}

TEST_F(StatusCommands, VideoInfoWithTheSoftwareRendererAndNoOpenGl)
{
    const std::string text = ask(R"({"cmd":"video_info","id":2})");
    const json reply = json::parse(text);
    EXPECT_EQ(reply["backend"], "software");
    EXPECT_EQ(reply["gl"], 0);
    EXPECT_EQ(reply["alloc_scale"], 0);
    EXPECT_EQ(reply["gl_swap_interval"], -2);
    // A scale of 0 counts as 1, so a display height of 240 would still give 240 lines and not 0.
    EXPECT_EQ(reply["internal_lines"], reply["display_h"].get<int>() * std::max(1, reply["effective_scale"].get<int>()));
    // The full list is compared in order, so adding, removing or moving a member of the reply
    // means changing it here too.
    EXPECT_EQ(keys_of(text),
              (std::vector<std::string>{"id", "ok", "dynamic", "level", "floor", "alloc_scale", "backend", "preset",
                                        "reference_lines", "requested_scale", "effective_scale", "texture_filter",
                                        "internal_lines", "gl", "gl_max_dim", "gl_max_scale", "gl_swap_interval",
                                        "gl_clamp_reason", "gl_alloc_retries", "gl_budget_mib", "fbo_w", "fbo_h",
                                        "hidpi_window", "window_w", "window_h", "drawable_w", "drawable_h", "display_x",
                                        "display_y", "display_w", "display_h", "hr_scale", "windowed", "hires_window_x",
                                        "hires_window_w", "hires_fbo_w", "hires_fbo_h", "hires_window_grows",
                                        "hires_window_tiles", "hires_window_mib"}));
}

TEST_F(StatusCommands, NetplayStatusWithoutASessionIsOffAndEscapesTheSessionsTexts)
{
    const json off = ask_json(R"({"cmd":"netplay_status","id":6})");
    EXPECT_EQ(off["architecture"], "off");
    EXPECT_EQ(off["stall"], "off");
    // These are compared with the number 0, which a JSON false would not equal, so the flags have
    // to be sent as numbers.
    for (const char *key : {"active", "host", "rollback", "max_players", "players", "tick", "resolved_through", "remote_lead",
                            "desync", "desync_tick", "local_hash", "remote_hash"})
        EXPECT_EQ(off[key], 0) << key;
    // Quotes, a backslash and, below, a line break would each make the reply invalid JSON if sent
    // unescaped, and the parse would throw.
    g_architecture = "p2p \"lock\\step\"";
    g_stall = std::string("wait\n\"peer\"") + std::string(60, 'x');
    const json escaped = ask_json(R"({"cmd":"netplay_status","id":6})");
    EXPECT_EQ(escaped["architecture"], g_architecture);
    // The text has 11 + 60 = 71 characters and 63 come back. The cut falls on the raw text before
    // escaping, so no escape sequence is split.
    EXPECT_EQ(escaped["stall"], g_stall.substr(0, 63));
}

TEST_F(StatusCommands, SnapshotsTurboAndRouteReportWhatTheirCommandsSet)
{
    debug_snapshot_slot_set(2, 1, 0x80012340);
    // An inactive slot with an address shows that the address is reported whatever the flag says.
    debug_snapshot_slot_set(3, 0, 0x80000010);
    EXPECT_EQ(ask(R"({"cmd":"get_snapshots","id":1})"),
              "{\"id\":1,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0},"
              "{\"slot\":1,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":2,\"addr\":\"0x80012340\",\"active\":1},"
              "{\"slot\":3,\"addr\":\"0x80000010\",\"active\":0}]}\n");
    debug_server_set_turbo_enabled(1);
    EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":1})"), "{\"id\":1,\"ok\":true,\"enabled\":1}\n");
    debug_server_set_turbo_enabled(0);
    EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":1})"), "{\"id\":1,\"ok\":true,\"enabled\":0}\n");

    // The route is filled in directly, with a different number in each numeric member, so that two
    // swapped members would show in the reply.
    PsxDebugCommandRoute &route = *debug_command_route_edit();
    route.count = 9;
    route.port = 2;
    route.index = 4;
    route.remaining = 17;
    route.active = 1;
    EXPECT_EQ(ask(R"({"cmd":"input_route_status","id":1})"),
              "{\"id\":1,\"ok\":true,\"active\":true,\"steps\":9,\"port\":2,\"waiting_for_load\":false,\"index\":4,"
              "\"remaining\":17}\n\n");
}

TEST_F(StatusCommands, TheOtherQueriesAreWellFormedInTheirOrder)
{
    const std::string rewind = ask(R"({"cmd":"rewind_status","id":1})");
    // Keeps size() - 3 below from wrapping around on a short reply.
    ASSERT_GE(rewind.size(), 3u);
    // This reply ends with an empty line after the object, as the one for input_route_status does.
    EXPECT_EQ(rewind.substr(rewind.size() - 3), "}\n\n");
    EXPECT_EQ(keys_of(rewind), (std::vector<std::string>{"id", "ok", "enabled", "open", "title_blocked", "snaps"}));
    EXPECT_EQ(keys_of(ask(R"({"cmd":"overlay_status","id":1})")),
              (std::vector<std::string>{"id", "ok", "save_menu_open", "save_slot", "save_unavailable", "rewind_open",
                                        "rewind_blocked"}));
    EXPECT_EQ(keys_of(ask(R"({"cmd":"snapshot_status","id":1})")),
              (std::vector<std::string>{"id", "ok", "callback_active", "host_call_depth", "site", "pc", "safe"}));
    // For these last three, only valid JSON and the presence of one member are checked, not the
    // order.
    EXPECT_TRUE(ask_json(R"({"cmd":"savestate_status","id":1})").contains("generation"));
    EXPECT_TRUE(ask_json(R"({"cmd":"display_timing","id":1})").contains("guest_hz"));
    EXPECT_TRUE(ask_json(R"({"cmd":"dynres","id":1})").contains("up_blocked"));
}

} // namespace
