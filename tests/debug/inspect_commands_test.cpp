// Guest memory, register, RAM-window and VRAM commands over real loopback connections, this thread
// standing for the emulation thread; the software renderer is active, so the OpenGL side is absent.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cpu_state.h"
#include "core/debug_words.h"
#include "core/frame_count.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "gpu/gpu.h"
#include "tests/debug/debug_client.h"

using nlohmann::json;

namespace {

// Runs each debug command as a client would: a JSON line goes out through `ask`, and the reply is
// compared as exact text or as parsed fields. The fixture plants known bytes in guest RAM, starts
// a server on a free port and empties the frame history, so each test begins from the same state.
// RAM, the frame counter, the history and the interrupt registers are globals shared with the
// server, so whatever a test changes there has to be put back.
constexpr u32 kKnownOffset = 0x10000;
// Guest address 0x80010000 reaches this offset in `g_psx_ram`. The six bytes all differ, so a
// shifted or reordered read shows up in the hex.
constexpr u8 kKnown[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23};

class InspectCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set ahead of the reset and the server start, so that both run with the variable in
        // place; `TearDown` unsets it.
        setenv("PSX_DISPLAY_RING", "0", 1);
        debug_runtime_reset();
        s_frame_count = 0;
        gpu_init();
        std::memcpy(g_psx_ram + kKnownOffset, kKnown, sizeof kKnown);
        port_ = debug_test::free_port();
        // Captures and drops what the server prints while starting, which keeps it out of the test
        // output.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        // The recording tests need an allocated history; the fatal assert stops a test before it
        // works without one.
        ASSERT_NE(g_debug_rings.frame_history, nullptr);
        g_debug_rings.history_count = 0;
    }
    void TearDown() override
    {
        debug_server_shutdown();
        debug_runtime_reset();
        // Clears 256 bytes rather than six: that spans both 128-byte snapshot windows used below,
        // 0x80010000 and 0x80010080, and any byte a test wrote there.
        std::memset(g_psx_ram + kKnownOffset, 0, 256);
        g_debug_rings.history_count = 0;
        s_frame_count = 0;
        unsetenv("PSX_DISPLAY_RING");
    }
    // The newline ends the request. The reply keeps its own newline, which is why the exact-text
    // expectations end in \n.
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask_json(const std::string &request) { return json::parse(ask(request)); }
    // A reply without an error member gives "(none)", so a command that wrongly succeeds fails the
    // comparison with readable text.
    std::string error_of(const std::string &request) { return ask_json(request).value("error", std::string("(none)")); }

    // Records frames up to and including `last` with the windows then in force.
    void record_frames_through(u64 last)
    {
        // Starts at the current history count, so a second call continues where the first stopped:
        // through 4 and then through 5 records only frame 5 the second time. This depends on each
        // record advancing the count.
        for (u64 f = g_debug_rings.history_count; f <= last; ++f) {
            s_frame_count = f;
            debug_server_record_frame();
        }
    }

    // The server is given a pointer to this in some tests, so it is a fixture member that lives
    // until after `TearDown` has shut the server down.
    CPUState cpu_{};
    int port_ = 0;
};

TEST_F(InspectCommands, ReadRamAddressFormsReadTheSameBytes)
{
    const std::string expected = "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"len\":6,\"hex\":\"deadbeef0123\"}\n";
    EXPECT_EQ(ask(R"({"cmd":"read_ram","id":1,"addr":"80010000","len":6})"), expected);
    EXPECT_EQ(ask(R"({"cmd":"read_ram","id":1,"addr":"0x80010000","len":6})"), expected);
    // 2147549184 is 0x80010000 in decimal: a JSON number is taken by value, while a string is read
    // as hex with or without the 0x prefix.
    EXPECT_EQ(ask(R"({"cmd":"read_ram","id":1,"addr":2147549184,"len":6})"), expected);
    EXPECT_EQ(ask(R"({"cmd":"dump_ram","id":1,"addr":"0x80010000","len":6})"), expected);
}

TEST_F(InspectCommands, ReadRamLengthIsClamped)
{
    struct Case {
        const char *len;
        size_t hex_digits;
    };
    // Lengths below 1 become 1, hence two hex digits. The upper limit is the whole RAM size, not
    // what remains after the address, even though the read starts 0x10000 bytes in.
    const Case cases[] = {{"0", 2}, {"-7", 2}, {"3", 6}, {"99999999", 2 * static_cast<size_t>(g_psx_ram_size)}};
    for (const Case &c : cases) {
        const json reply = ask_json(std::string(R"({"cmd":"read_ram","id":2,"addr":"0x80010000","len":)") + c.len + "}");
        EXPECT_EQ(reply["hex"].get<std::string>().size(), c.hex_digits) << c.len;
        EXPECT_EQ(reply["len"].get<size_t>() * 2, c.hex_digits) << c.len;
    }
    EXPECT_EQ(ask_json(R"({"cmd":"read_ram","id":2,"addr":"0x80010000"})")["hex"], "de");
    EXPECT_EQ(error_of(R"({"cmd":"read_ram","id":2,"len":4})"), "missing addr");
}

TEST_F(InspectCommands, WriteRamStoresTheLowByte)
{
    // The value string is hex, so 1FF is 0x1FF and only 0xFF is stored; the read-back shows that
    // the neighbours DE and BE are untouched.
    EXPECT_EQ(ask(R"({"cmd":"write_ram","id":3,"addr":"0x80010001","val":"1FF"})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(g_psx_ram[kKnownOffset + 1], 0xFF);
    EXPECT_EQ(ask_json(R"({"cmd":"read_ram","id":3,"addr":"0x80010000","len":3})")["hex"], "deffbe");
    EXPECT_EQ(error_of(R"({"cmd":"write_ram","id":3,"val":"12"})"), "missing addr");
    EXPECT_EQ(error_of(R"({"cmd":"write_ram","id":3,"addr":"0x80010002"})"), "missing val");
    // The request without a value named this byte, so it must still hold its planted value: a
    // refused write changes nothing.
    EXPECT_EQ(g_psx_ram[kKnownOffset + 2], 0xBE);
}

TEST_F(InspectCommands, RegistersNeedACpu)
{
    EXPECT_EQ(error_of(R"({"cmd":"get_registers","id":4})"), "no cpu");
    EXPECT_EQ(error_of(R"({"cmd":"gte_state","id":4})"), "no cpu");
}

TEST_F(InspectCommands, RegistersAreListedInOrder)
{
    // Each register gets its own number, with a different base for each bank, so a swapped index
    // or bank changes the reply.
    for (u32 r = 0; r < 32; ++r) {
        cpu_.gpr[r] = 0x1000u + r;
        cpu_.gte_data[r] = 0xD000u + r;
        cpu_.gte_ctrl[r] = 0xC000u + r;
    }
    cpu_.hi = 0xA1;
    cpu_.lo = 0xA2;
    cpu_.cop0[12] = 0x40000401;
    cpu_.cop0[13] = 0x24;
    cpu_.cop0[14] = 0x80012340;
    cpu_.pc = 0x80015678;
    i_stat = 0x5;
    i_mask = 0xD;
    s_frame_count = 77;
    debug_server_set_cpu(&cpu_);
    std::string gprs;
    for (u32 r = 0; r < 32; ++r) {
        char word[16];
        std::snprintf(word, sizeof word, "%s\"0x%08X\"", r ? "," : "", 0x1000u + r);
        gprs += word;
    }
    EXPECT_EQ(ask(R"({"cmd":"get_registers","id":5})"),
              "{\"id\":5,\"ok\":true,\"frame\":77,\"gpr\":[" + gprs +
                  "],\"hi\":\"0x000000A1\",\"lo\":\"0x000000A2\",\"cop0_sr\":\"0x40000401\",\"cop0_cause\":\"0x00000024\","
                  "\"cop0_epc\":\"0x80012340\",\"i_stat\":\"0x00000005\",\"i_mask\":\"0x0000000D\",\"pc\":\"0x80015678\"}\n");
    const json gte = ask_json(R"({"cmd":"gte_state","id":6})");
    EXPECT_EQ(gte["gte_exec"], 0);
    ASSERT_EQ(gte["gte_ctrl"].size(), 32u);
    ASSERT_EQ(gte["gte_data"].size(), 32u);
    EXPECT_EQ(gte["gte_ctrl"][0], "0x0000C000");
    EXPECT_EQ(gte["gte_ctrl"][31], "0x0000C01F");
    EXPECT_EQ(gte["gte_data"][7], "0x0000D007");
    // The interrupt registers are globals outside `cpu_` and `TearDown` does not touch them, so
    // they are cleared here for later tests.
    i_stat = 0;
    i_mask = 0;
}

TEST_F(InspectCommands, SnapshotSlotChecksComeFirst)
{
    EXPECT_EQ(error_of(R"({"cmd":"set_snapshot","id":7,"slot":4,"addr":"0x80010000"})"), "invalid slot (0-3)");
    EXPECT_EQ(error_of(R"({"cmd":"set_snapshot","id":7,"slot":-1,"addr":"0x80010000"})"), "invalid slot (0-3)");
    // A missing slot is refused like an out-of-range one; it does not fall back to slot 0.
    EXPECT_EQ(error_of(R"({"cmd":"set_snapshot","id":7,"addr":"0x80010000"})"), "invalid slot (0-3)");
    EXPECT_EQ(error_of(R"({"cmd":"set_snapshot","id":7,"slot":1})"), "missing addr");
    EXPECT_EQ(ask(R"({"cmd":"set_snapshot","id":7,"slot":3,"addr":"80010000"})"),
              "{\"id\":7,\"ok\":true,\"slot\":3,\"addr\":\"0x80010000\"}\n");
}

TEST_F(InspectCommands, FrameRamReadsTheWindowsOfThatFrame)
{
    debug_server_set_cpu(&cpu_);
    ask(R"({"cmd":"set_snapshot","id":8,"slot":0,"addr":"0x80010000"})");
    ask(R"({"cmd":"set_snapshot","id":8,"slot":1,"addr":"0x80010080"})");
    record_frames_through(4);
    // Changed after frame 4 was recorded: the reads below still give DE, which shows they come
    // from the frame's stored copy and not from live RAM.
    g_psx_ram[kKnownOffset] = 0x55;
    // Moves slot 0 away before frame 5 is recorded. Frame 4 keeps the windows it was recorded
    // with, so 0x80010000 is found for frame 4 but not for frame 5.
    ask(R"({"cmd":"set_snapshot","id":8,"slot":0,"addr":"0"})");
    record_frames_through(5);

    EXPECT_EQ(ask(R"({"cmd":"read_frame_ram","id":9,"frame":4,"addr":"0x80010001","len":3})"),
              "{\"id\":9,\"ok\":true,\"frame\":4,\"addr\":\"0x80010001\",\"len\":3,\"hex\":\"adbeef\"}\n");
    EXPECT_EQ(ask_json(R"({"cmd":"read_frame_ram","id":9,"frame":4,"addr":"0x80010000","len":200})")["len"], 128);
    EXPECT_EQ(ask_json(R"({"cmd":"read_frame_ram","id":9,"frame":4,"addr":"0x80010000"})")["hex"], "de");

    struct Case {
        const char *request;
        const char *error;
    };
    // The range must fit inside one window: 0x8001007E with length 4 runs to 0x80010081 and is
    // refused although slots 0 and 1 adjoin. Addresses are matched as given, so 0x00010000 does
    // not match a window set at 0x80010000. Frame 6 is one past the last recorded frame.
    const Case cases[] = {
        {R"("addr":"0x80010000")", "missing frame"},
        {R"("frame":-2,"addr":"0x80010000")", "missing frame"},
        {R"("frame":4)", "missing addr"},
        {R"("frame":6,"addr":"0x80010000")", "frame not in buffer"},
        {R"("frame":4,"addr":"0x8001007E","len":4)", "address not in any snapshot region for this frame"},
        {R"("frame":4,"addr":"0x00010000")", "address not in any snapshot region for this frame"},
        {R"("frame":5,"addr":"0x80010000")", "address not in any snapshot region for this frame"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(error_of(std::string(R"({"cmd":"read_frame_ram","id":10,)") + c.request + "}"), c.error) << c.request;
}

TEST_F(InspectCommands, FrameRamDoesNotCompareTheStoredFrame)
{
    debug_server_set_cpu(&cpu_);
    ask(R"({"cmd":"set_snapshot","id":11,"slot":2,"addr":"0x80010000"})");
    record_frames_through(0);
    // A frame counted without a record: its slot still holds frame 0's record.
    g_debug_rings.history_count = PSX_FRAME_HISTORY_ENTRIES + 1;
    // Frame 36000 shares a slot with frame 0, so the history length has to be 36000 for this
    // number to work. With the count one above that length, frame 36000 is the newest and frame 0
    // has just dropped out, yet the bytes returned are the ones frame 0 stored.
    EXPECT_EQ(ask_json(R"({"cmd":"read_frame_ram","id":11,"frame":36000,"addr":"0x80010000","len":2})")["hex"], "dead");
    EXPECT_EQ(error_of(R"({"cmd":"read_frame_ram","id":11,"frame":0,"addr":"0x80010000"})"), "frame not in buffer");
}

TEST_F(InspectCommands, VramPeekClampsAndReadsZeroOutside)
{
    u16 *vram = gpu_get_vram();
    // VRAM is indexed as y * 1024 + x in 16-bit words, so these are the last four pixels of row 3,
    // and the line after them sets the last pixel of row 4.
    vram[3 * 1024 + 1020] = 0x7C1F;
    vram[3 * 1024 + 1021] = 0x0001;
    vram[3 * 1024 + 1022] = 0xABCD;
    vram[3 * 1024 + 1023] = 0x8000;
    vram[4 * 1024 + 1023] = 0x1234;
    // Columns 1020 to 1023 exist and 1024 to 1027 do not, so each row of eight ends in four zero
    // words. Pixels print as 16-bit values, high digit first, row after row.
    EXPECT_EQ(ask(R"({"cmd":"vram_peek","id":12,"x":1020,"y":3,"w":8,"h":2})"),
              "{\"id\":12,\"ok\":true,\"x\":1020,\"y\":3,\"w\":8,\"h\":2,\"hex\":\"7c1f0001abcd80000000000000000000"
              "0000000000001234"
              "0000000000000000\"}\n");
    EXPECT_EQ(ask(R"({"cmd":"vram_peek","id":13,"x":1023,"y":4,"w":0,"h":-3})"),
              "{\"id\":13,\"ok\":true,\"x\":1023,\"y\":4,\"w\":1,\"h\":1,\"hex\":\"1234\"}\n");
    // Width and height are each cut to 128, with four hex digits a pixel; x and y may be left out.
    EXPECT_EQ(ask_json(R"({"cmd":"vram_peek","id":14,"w":500,"h":500})")["hex"].get<std::string>().size(), 4u * 128 * 128);
    EXPECT_EQ(ask_json(R"({"cmd":"vram_peek","id":15})")["w"], 8);
}

TEST_F(InspectCommands, GlCommandsRefuseWithoutTheGlRenderer)
{
    // This message covers two causes, so the request asks for the origin to leave the inactive
    // pipeline as the reason.
    EXPECT_EQ(error_of(R"({"cmd":"gl_fbo_peek","id":16,"x":0,"y":0})"), "GL pipeline inactive or rect out of range");
    EXPECT_EQ(error_of(R"({"cmd":"gl_vram_diff","id":17})"), "GL pipeline inactive");
}

} // namespace
