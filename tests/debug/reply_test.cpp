// A command's reply as the client receives it: pieces, their line feeds, the cap and its reserve.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_test_commands.h"

namespace {

class DebugReply : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        debug_test::set_test_action(nullptr);
    }
    std::string run(std::function<void()> handler)
    {
        debug_test::set_test_action([&](int, const char *) { handler(); });
        return debug_test::ask_polling(port_, "{\"cmd\":\"test_run\"}\n");
    }
    int port_ = 0;
};

TEST_F(DebugReply, PiecesEndInLineFeedsAndTextOutsideACommandIsDropped)
{
    debug_server_send_line("{\"stray\":1}");
    debug_server_send_fmt("{\"stray\":%d}", 2);
    const std::string reply = run([] {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"items\":[", 3);
        debug_server_send_line("1,");
        debug_server_send_fmt("%s\n", "2");
        debug_server_send_tail("]}");
    });
    EXPECT_EQ(reply, "{\"id\":3,\"ok\":true,\"items\":[\n1,\n2\n\n]}\n");
}

TEST_F(DebugReply, APieceOverTheStackBufferIsAppendedWhole)
{
    const std::string big(100000, 'a');
    const std::string reply = run([&] { debug_server_send_fmt("%s", big.c_str()); });
    EXPECT_EQ(reply, big + "\n");
}

TEST_F(DebugReply, PiecesPastTheCapAreDroppedButTheClosingPieceStays)
{
    // Each entry piece takes exactly 1 MiB with its line feed. The cap is 64 MiB with 64 KiB
    // kept for the closing piece: after the head (2 bytes) 63 pieces fit, the 64th does not, and
    // nothing after it but the closing piece goes in.
    const std::string piece(1048575, 'w');
    const std::string reply = run([&] {
        debug_server_send_line("[");
        for (int i = 0; i < 70; ++i) debug_server_send_line(piece.c_str());
        debug_server_send_line("x");
        debug_server_send_tail("]");
    });
    ASSERT_EQ(reply.size(), 2u + 63u * 1048576u + 2u);
    EXPECT_EQ(reply.substr(0, 2), "[\n");
    EXPECT_EQ(reply.substr(reply.size() - 4), "w\n]\n");
    EXPECT_EQ(reply.find('x'), std::string::npos);
    // The buffer keeps its size; the next reply is whole again.
    EXPECT_EQ(run([] { debug_server_send_line("{\"ok\":true}"); }), "{\"ok\":true}\n");
}

} // namespace
