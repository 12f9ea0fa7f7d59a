// The removed run-control commands, the frame-history queries and the pad input overrides over
// real loopback connections, this thread standing for the emulation thread.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cpu_state.h"
#include "core/frame_count.h"
#include "core/interrupts.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "gpu/gpu.h"
#include "tests/debug/debug_client.h"

using nlohmann::json;

namespace {

// Sends debug commands over loopback and checks the reply text and the pad override state they
// leave behind. The fixture starts a server on a free port with an empty frame history. Tests that
// need history fill it through record_frames_through before they query, and ask returns the raw
// reply line that ask_json and error_of then parse. Frame history, pad overrides, the frame
// counter and the interrupt registers are process-wide, so SetUp and TearDown both put them into a
// known state.
class RunCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the server starts and removed in TearDown, so the setting covers this
        // fixture's server and does not leak into other tests of the process.
        setenv("PSX_DISPLAY_RING", "0", 1);
        debug_runtime_reset();
        s_frame_count = 0;
        gpu_init();
        // A copy of the whole struct, taken before a command can change it; TearDown writes it
        // back after the runtime reset.
        saved_pad_ = *debug_pad_overrides();
        port_ = debug_test::free_port();
        // Keeps the server's startup output out of the test log; the captured text is thrown away.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        // A fatal failure here makes gtest skip the test body, so no test records into or queries
        // a missing history. TearDown still runs.
        ASSERT_NE(g_debug_rings.frame_history, nullptr);
        // record_frames_through takes this count as the next frame to record, so it has to start
        // at zero.
        g_debug_rings.history_count = 0;
    }
    void TearDown() override
    {
        // The server stops first, so no command can be served while the state it reads is being
        // reset.
        debug_server_shutdown();
        debug_runtime_reset();
        *debug_pad_overrides_edit() = saved_pad_;
        g_debug_rings.history_count = 0;
        s_frame_count = 0;
        i_stat = 0;
        i_mask = 0;
        unsetenv("PSX_DISPLAY_RING");
    }
    // The added newline ends the request. The reply keeps its own trailing newline, which the
    // exact comparisons below include.
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask_json(const std::string &request) { return json::parse(ask(request)); }
    // The fallback text turns an unexpected success into a readable mismatch instead of an
    // exception about a missing key.
    std::string error_of(const std::string &request) { return ask_json(request).value("error", std::string("(none)")); }

    // Records frames 0..last; frame f carries SR 0x100 + f and I_STAT f.
    void record_frames_through(u64 last)
    {
        // Registered once by pointer: the register changes made in the loop below appear in the
        // records, so cpu_ has to stay alive while frames are recorded.
        debug_server_set_cpu(&cpu_);
        // Continues where the history ends, because recording frame f sets the count to f + 1. On
        // an empty history a call with 2 records frames 0, 1 and 2; a call with a frame already
        // recorded does nothing.
        for (u64 f = g_debug_rings.history_count; f <= last; ++f) {
            cpu_.cop0[12] = 0x100u + static_cast<u32>(f);
            i_stat = static_cast<u32>(f);
            // The recorder takes the frame number from this counter and does not advance it, so it
            // must be set before the call.
            s_frame_count = f;
            debug_server_record_frame();
        }
    }

    CPUState cpu_{};
    PsxDebugPadOverrides saved_pad_{};
    int port_ = 0;
};

TEST_F(RunCommands, RemovedCommandsNameWhatToUseInstead)
{
    struct Case {
        const char *command;
        const char *error;
    };
    const Case cases[] = {
        {"pause", "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                  "synthesizing a snapshot"},
        {"continue", "continue is removed (pause is removed; nothing to resume)"},
        {"step", "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously"},
        {"run_to_frame", "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"},
    };
    // Comparing the whole line pins the echoed id, the key order and the final newline as well as
    // the error text.
    for (const Case &c : cases)
        EXPECT_EQ(ask(std::string(R"({"cmd":")") + c.command + R"(","id":3,"frame":10})"),
                  std::string("{\"id\":3,\"ok\":false,\"error\":\"") + c.error + "\"}\n");
}

TEST_F(RunCommands, GetFrameAnswersTheWholeRecord)
{
    // A different value in every register, so swapped or shifted registers would show in the
    // reply.
    for (u32 r = 0; r < 32; ++r) cpu_.gpr[r] = 0x80000000u + r;
    cpu_.cop0[13] = 0x24;
    cpu_.cop0[14] = 0x80012340;
    i_mask = 0x0D;
    record_frames_through(2);
    std::string gprs;
    for (u32 r = 0; r < 32; ++r) {
        char word[16];
        // A comma goes before every word but the first. The longest word is 13 characters plus the
        // terminator, which fits the 16 bytes.
        std::snprintf(word, sizeof word, "%s\"0x%08X\"", r ? "," : "", 0x80000000u + r);
        gprs += word;
    }
    const std::string reply = ask(R"({"cmd":"get_frame","id":4,"frame":2})");
    const std::string head = "{\"id\":4,\"ok\":true,\"frame\":2,\"verify_pass\":-1,\"diff_count\":0,\"cop0_sr\":\"0x00000102\","
                             "\"cop0_cause\":\"0x00000024\",\"cop0_epc\":\"0x80012340\",\"i_stat\":\"0x00000002\","
                             "\"i_mask\":\"0x0000000D\",\"display\":{";
    // The text is compared up to the start of the display object; the fields after it are checked
    // through the parsed JSON and a text search.
    EXPECT_EQ(reply.substr(0, head.size()), head);
    const json parsed = json::parse(reply);
    EXPECT_EQ(parsed["last_func"], "(no tracking)");
    // This follows the frame number, 2, and not the three records made.
    EXPECT_EQ(parsed["total_dispatches"], 2);
    // The closing brace in the searched text also requires the register list to be the last field.
    EXPECT_NE(reply.find(",\"gpr\":[" + gprs + "]}\n"), std::string::npos);
}

TEST_F(RunCommands, GetFrameRefusesFramesOutsideOrOverwritten)
{
    record_frames_through(4);
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","id":5})"), "missing frame");
    // A negative frame is answered like an absent one.
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","id":5,"frame":-1})"), "missing frame");
    EXPECT_EQ(ask_json(R"({"cmd":"get_frame","id":5,"frame":4})")["frame"], 4);
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","id":5,"frame":5})"), "frame not in buffer");
    // Frames counted without records (FMV quiet): slot 36,000 mod 36,000 still holds frame 0.
    g_debug_rings.history_count = PSX_FRAME_HISTORY_ENTRIES + 1;
    // With the count at 36,001, frame 36,000 passes the range check and is refused because its
    // slot carries another frame number.
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","id":5,"frame":36000})"), "frame record mismatch");
    // Frame 0 is still in its slot, but the window of 36,000 frames now starts at frame 1, so the
    // range check refuses it first.
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","id":5,"frame":0})"), "frame not in buffer");
}

TEST_F(RunCommands, FrameRangeLimitsAndEntries)
{
    record_frames_through(11);
    // Both ends are inclusive: 10 to 209 is exactly 200 frames, and 210 makes 201. Frames without
    // a record still take an entry.
    EXPECT_EQ(ask_json(R"({"cmd":"frame_range","id":6,"start":10,"end":209})")["frames"].size(), 200u);
    EXPECT_EQ(error_of(R"({"cmd":"frame_range","id":6,"start":10,"end":210})"), "max 200 frames per request");
    EXPECT_EQ(error_of(R"({"cmd":"frame_timeseries","id":6,"start":10,"end":210})"), "max 200 frames per request");
    EXPECT_EQ(error_of(R"({"cmd":"frame_range","id":6,"start":10})"), "missing start/end");
    EXPECT_EQ(error_of(R"({"cmd":"frame_timeseries","id":6,"end":10})"), "missing start/end");
    EXPECT_EQ(ask(R"({"cmd":"frame_range","id":6,"start":10,"end":5})"), "{\"id\":6,\"ok\":true,\"frames\":[]}\n");
    EXPECT_EQ(ask(R"({"cmd":"frame_range","id":7,"start":10,"end":12})"),
              "{\"id\":7,\"ok\":true,\"frames\":[{\"frame\":10,\"verify\":-1,\"sr\":\"0x0000010A\",\"i_stat\":\"0x0000000A\","
              "\"pad\":\"0x0000\"},{\"frame\":11,\"verify\":-1,\"sr\":\"0x0000010B\",\"i_stat\":\"0x0000000B\",\"pad\":\"0x0000\"},"
              "{\"frame\":12,\"available\":false}]}\n");
    // A missing frame is null here, where frame_range gives an object with available set to false;
    // both keep the entry's position.
    EXPECT_EQ(ask(R"({"cmd":"frame_timeseries","id":8,"start":11,"end":12})"),
              "{\"id\":8,\"ok\":true,\"ts\":[{\"f\":11,\"v\":-1,\"sr\":\"0x0000010B\",\"ist\":\"0x0000000B\",\"imk\":\"0x00000000\","
              "\"pad\":\"0x0000\",\"dc\":0},null]}\n");
    EXPECT_EQ(ask_json(R"({"cmd":"frame_timeseries","id":8,"start":0,"end":199})")["ts"].size(), 200u);
}

TEST_F(RunCommands, RangeQueriesFindNothingWithoutTheRecorder)
{
    // No frame was recorded, so the range query succeeds with placeholders while get_frame reports
    // an error.
    EXPECT_EQ(ask(R"({"cmd":"frame_range","id":9,"start":0,"end":1})"),
              "{\"id\":9,\"ok\":true,\"frames\":[{\"frame\":0,\"available\":false},{\"frame\":1,\"available\":false}]}\n");
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","id":9,"frame":0})"), "frame not in buffer");
}

TEST_F(RunCommands, PressLastsItsFramesOfReads)
{
    EXPECT_EQ(ask(R"({"cmd":"press","id":10,"buttons":65471})"), "{\"id\":10,\"ok\":true}\n");
    // 65471 is 0xFFBF. Without a frames value the press lasts two reads, and each take uses one
    // up; -1 means no override is left.
    EXPECT_EQ(debug_pad_override_take(0), 0xFFBF);
    EXPECT_EQ(debug_pad_override_take(0), 0xFFBF);
    EXPECT_EQ(debug_pad_override_take(0), -1);

    // Zero frames means no limit by reads: the override is still there after ten takes.
    ask(R"({"cmd":"press","id":11,"buttons":"0xFFFE","frames":0})");
    for (int read = 0; read < 10; ++read) EXPECT_EQ(debug_pad_override_take(0), 0xFFFE) << read;
    EXPECT_EQ(debug_pad_overrides()->axis_override, 0);
}

TEST_F(RunCommands, PressChecksInOrderAndChangesNothingWhenRefused)
{
    const PsxDebugPadOverrides before = *debug_pad_overrides();
    // Buttons are missing here too, so the connected check comes first; the next two requests
    // place the buttons check before the pad_type check.
    EXPECT_EQ(error_of(R"({"cmd":"press","id":12,"connected":2})"), "connected must be -1 (automatic), 0, or 1");
    EXPECT_EQ(error_of(R"({"cmd":"press","id":12,"pad_type":3})"), "missing buttons");
    EXPECT_EQ(error_of(R"({"cmd":"press","id":12,"buttons":1,"pad_type":3})"), "pad_type must be -1 (automatic), 0, 1, or 2");
    EXPECT_EQ(std::memcmp(&before, debug_pad_overrides(), sizeof before), 0);
}

TEST_F(RunCommands, PressOnPortTwoLeavesPortOneAlone)
{
    // The axes are stored in the order lx, ly, rx, ry. The unnamed ly becomes the centre value
    // 128, and 300 is clamped to 255.
    ask(R"({"cmd":"press","id":13,"buttons":65535,"lx":0,"ry":300})");
    // The button word is cut to 16 bits, 0x1FFEF to 0xFFEF, and the stick values sent with port 2
    // do not reach the shared axes.
    ask(R"({"cmd":"press","id":14,"port":2,"buttons":"0x1FFEF","frames":1,"connected":1,"lx":9,"ly":9})");
    const PsxDebugPadOverrides &pad = *debug_pad_overrides();
    EXPECT_EQ(pad.axis_override, 1);
    EXPECT_EQ(pad.axis[0], 0);
    EXPECT_EQ(pad.axis[1], 128);
    EXPECT_EQ(pad.axis[3], 255);
    EXPECT_EQ(pad.connected[0], -1);
    EXPECT_EQ(pad.connected[1], 1);
    EXPECT_EQ(debug_pad_override_take(1), 0xFFEF);
    EXPECT_EQ(debug_pad_override_take(1), -1);
    EXPECT_EQ(debug_pad_override_take(0), 0xFFFF);
}

TEST_F(RunCommands, SetInputReadsButtonsAsHex)
{
    struct Case {
        const char *buttons;
        s32 word;
    };
    // A JSON number is taken by value, but a string is read as hex with or without the prefix:
    // "65471" becomes 0x65471, cut to 0x5471.
    const Case cases[] = {{R"("0xffbf")", 0xFFBF}, {R"("ffbf")", 0xFFBF}, {"65471", 0xFFBF}, {R"("65471")", 0x5471}};
    for (const Case &c : cases) {
        EXPECT_EQ(ask(std::string(R"({"cmd":"set_input","id":15,"buttons":)") + c.buttons + "}"), "{\"id\":15,\"ok\":true}\n");
        EXPECT_EQ(debug_pad_overrides()->input_override, c.word) << c.buttons;
        EXPECT_EQ(debug_pad_overrides()->input_frames, 0) << c.buttons;
    }
}

TEST_F(RunCommands, SetInputClampsSticksAndTriggers)
{
    ask(R"({"cmd":"set_input","id":16,"buttons":"fffe","lx":-5,"ly":300,"lt":-5,"rt":300,"pad_type":1,"connected":0})");
    const PsxDebugPadOverrides &pad = *debug_pad_overrides();
    EXPECT_EQ(pad.axis_override, 1);
    // A negative stick value ends at the centre, 128, while a negative trigger ends at 0.
    EXPECT_EQ(pad.axis[0], 128);
    EXPECT_EQ(pad.axis[1], 255);
    EXPECT_EQ(pad.trigger_override, 1);
    EXPECT_EQ(pad.trigger_lt, 0);
    EXPECT_EQ(pad.trigger_rt, 255);
    EXPECT_EQ(pad.pad_type, 1);
    EXPECT_EQ(pad.connected[0], 0);
    EXPECT_EQ(error_of(R"({"cmd":"set_input","id":17,"buttons":"0","pad_type":5})"), "pad_type must be -1 (automatic), 0, 1, or 2");
    EXPECT_EQ(error_of(R"({"cmd":"set_input","id":17,"buttons":"0","connected":-2})"), "connected must be -1 (automatic), 0, or 1");
    // The reference shows the live state: both refused requests carried buttons "0" and neither
    // replaced the earlier word.
    EXPECT_EQ(pad.input_override, 0xFFFE);
}

TEST_F(RunCommands, HostLayerOnlyForTheExactName)
{
    // Gives the pad override a recognisable value, so a host-layer command that wrote to it would
    // be noticed.
    ask(R"({"cmd":"set_input","id":18,"buttons":"0xBEEF","lx":7,"rt":9})");
    // Unlike the pad path, the host layer accepts a request without buttons and fills in 0xFFFF,
    // centred sticks and released triggers.
    ask(R"({"cmd":"set_input","id":19,"layer":"host"})");
    const PsxDebugPadOverrides &pad = *debug_pad_overrides();
    EXPECT_EQ(pad.host_layer, 1);
    EXPECT_EQ(pad.host_buttons, 0xFFFF);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.host_axes[i], 128) << i;
    EXPECT_EQ(pad.host_lt, 0);
    EXPECT_EQ(pad.input_override, 0xBEEF) << "the host layer leaves the pad override alone";

    ask(R"({"cmd":"set_input","id":20,"layer":"host","buttons":"0xFFF7","rx":300,"lt":200})");
    EXPECT_EQ(pad.host_buttons, 0xFFF7);
    EXPECT_EQ(pad.host_axes[2], 255);
    EXPECT_EQ(pad.host_lt, 200);
    // A name that merely begins with host takes the pad path, where buttons are required; with
    // buttons, as in the next request, it changes the pad override.
    EXPECT_EQ(error_of(R"({"cmd":"set_input","id":21,"layer":"hostile"})"), "missing buttons");
    ask(R"({"cmd":"set_input","id":22,"layer":"host2","buttons":"7"})");
    EXPECT_EQ(pad.input_override, 7);
    EXPECT_EQ(pad.host_buttons, 0xFFF7);
}

} // namespace
