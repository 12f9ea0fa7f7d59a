// The GPU's own records over real loopback connections, this thread standing for the emulation
// thread: the VRAM copy histories, the opcode counts and the shaded quad capture as GP0 commands fill
// them. The records live as long as the process and no other test here sends GP0 commands, so the
// upload history (the session's first 128, never wrapped) holds this test's own on every repeat;
// the other records are read against what they held before. What a fresh process answers is
// checked on psx-run (psx_run_capture_test.py).
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;

class GpuRecordsCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug_runtime_reset();
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { debug_server_shutdown(); }

    json ask(const std::string &request)
    {
        const std::string reply = debug_test::ask_polling(port_, request + "\n");
        const json value = json::parse(reply, nullptr, false);
        if (value.is_discarded()) ADD_FAILURE() << request << " answered " << reply;
        return value;
    }

    // GP0 A0h of a 2 x 1 rectangle at (x, y): one data word.
    static void upload_pair(u32 x, u32 y, u32 word)
    {
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(y << 16 | x);
        gpu_write_gp0(1u << 16 | 2u);
        gpu_write_gp0(word);
    }

    // GP0 C0h of one pixel at (x, y), read back.
    static void read_pixel(u32 x, u32 y)
    {
        gpu_write_gp0(0xC0000000u);
        gpu_write_gp0(y << 16 | x);
        gpu_write_gp0(1u << 16 | 1u);
        gpu_read_gpuread();
    }

    int port_ = 0;
};

TEST_F(GpuRecordsCommands, CopyHistoriesOpcodeCountsAndShadedQuadsFillFromGp0)
{
    gpu_init();
    const json opcodes_before = ask(R"({"cmd":"gpu_opcodes","id":1})")["opcodes"];
    const int reads_before = ask(R"({"cmd":"c0_history","id":1})").value("total", -1);
    ASSERT_GE(reads_before, 0);
    // The first display-history question starts the display ring; no frame has been recorded since.
    EXPECT_EQ(ask(R"({"cmd":"display_ring_get","id":1,"frame":0,"path":"r.png"})"),
              json::parse(R"({"id":1,"ok":false,"error":"display ring not started"})"));
    EXPECT_EQ(ask(R"({"cmd":"display_ring_aux","id":1,"frame":0,"path":"r.bin"})"),
              json::parse(R"({"id":1,"ok":false,"error":"frame not in display ring"})"));
    EXPECT_EQ(ask(R"({"cmd":"display_ring_stats","id":1})"),
              json::parse(R"({"id":1,"ok":true,"capacity":64,"valid":0,"oldest_frame":0,"newest_frame":0})"));
    EXPECT_EQ(ask(R"({"cmd":"gpu_ring_stats","id":1})"),
              json::parse(R"({"id":1,"ok":true,"total":0,"capacity":0,"max_words":12,"oldest_frame":0,"newest_frame":0})"));

    // Only the session's first 128 uploads are kept.
    for (u32 i = 0; i < 200; ++i) upload_pair(i, 7, 0x00010002u + i);
    const json uploads = ask(R"({"cmd":"a0_history","id":1})");
    ASSERT_EQ(uploads["count"], 128) << uploads.dump().substr(0, 300);
    ASSERT_EQ(uploads["uploads"].size(), 128u);
    for (int i : {0, 1, 127}) {
        const json &u = uploads["uploads"][static_cast<size_t>(i)];
        EXPECT_EQ(u["i"], i);
        EXPECT_EQ(u["x"], i);
        EXPECT_EQ(u["y"], 7);
        EXPECT_EQ(u["w"], 2);
        EXPECT_EQ(u["h"], 1);
        char fw0[16];
        std::snprintf(fw0, sizeof fw0, "0x%08X", 0x00010002u + static_cast<u32>(i));
        EXPECT_EQ(u["fw0"], fw0);
        EXPECT_EQ(u["words"], 1);
        EXPECT_EQ(u["stk"].size(), 10u);
    }

    // The last 256 reads are kept, oldest first: the first of them is the 45th of 300.
    for (u32 i = 0; i < 300; ++i) read_pixel(i, 9);
    const json reads = ask(R"({"cmd":"c0_history","id":1})");
    EXPECT_EQ(reads["total"], reads_before + 300);
    ASSERT_EQ(reads["count"], 256);
    ASSERT_EQ(reads["reads"].size(), 256u);
    EXPECT_EQ(reads["reads"][0]["i"], 0);
    EXPECT_EQ(reads["reads"][0]["x"], 44);
    EXPECT_EQ(reads["reads"][255]["x"], 299);
    EXPECT_EQ(reads["reads"][0]["y"], 9);

    // Each counter grew by the commands sent.
    const json opcodes = ask(R"({"cmd":"gpu_opcodes","id":1})")["opcodes"];
    json grown = json::object();
    for (const auto &[opcode, count] : opcodes.items()) {
        const int grew = count.get<int>() - opcodes_before.value(opcode, 0);
        if (grew != 0) grown[opcode] = grew;
    }
    EXPECT_EQ(grown, json::parse(R"({"0xA0":200,"0xC0":300})")) << opcodes;

    // A Gouraud quad inside the drawing area is captured once armed, with its vertices and colours.
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 511u << 10 | 1023u);
    gpu_write_gp0(0xE5000000u);
    EXPECT_EQ(ask(R"({"cmd":"capture_quads","id":1})"), json::parse(R"({"id":1,"ok":true})"));
    const u32 quad[] = {0x38102030u, 10u << 16 | 20u, 0x00405060u, 10u << 16 | 60u,
                        0x00708090u, 50u << 16 | 20u, 0x00A0B0C0u, 50u << 16 | 60u};
    for (const u32 word : quad) gpu_write_gp0(word);
    EXPECT_EQ(ask(R"({"cmd":"get_quads","id":1})"),
              json::parse(R"({"id":1,"ok":true,"count":1,"quads":[{"v":[20,10,60,10,20,50,60,50],)"
                          R"("c":["0x102030","0x405060","0x708090","0xA0B0C0"]}]})"));
    for (const u32 word : quad) gpu_write_gp0(word);
    EXPECT_EQ(ask(R"({"cmd":"get_quads","id":1})")["count"], 1) << "get_quads disarmed the capture";
}

} // namespace
