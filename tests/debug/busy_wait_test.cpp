// The product's own wait: a command stuck past 30 s gets the busy answer (pending: it was running),
// not sooner.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_test_commands.h"

namespace {

// The test action blocks the thread that polls the server, so the busy answer has to reach the
// client while that poll is still stuck. A second thread asks, and sets answered to let the action
// end early. Without an answer the action gives up after 4,000 sleeps of 10 ms, about 40 s.
TEST(DebugServerBusyWait, IsThirtySeconds)
{
    const int port = debug_test::free_port();
    testing::internal::CaptureStdout();
    debug_server_init(port);
    testing::internal::GetCapturedStdout();
    std::atomic<bool> answered{false};
    debug_test::set_test_action([&](int, const char *) {
        for (int i = 0; i < 4000 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    const auto start = std::chrono::steady_clock::now();
    std::future<std::string> stuck = std::async(std::launch::async, [&] {
        std::string reply = debug_test::ask(port, "{\"cmd\":\"test_run\"}\n", false, 40);
        answered = true;
        return reply;
    });
    // Polls until the client has its reply; the bound keeps a lost reply from looping for ever.
    for (int i = 0; i < 45000 && stuck.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i)
        debug_server_poll();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(stuck.get(), "{\"ok\":false,\"err\":\"emu busy or frozen\",\"pending\":true}\n");
    // The window leaves room for timer slack below 30 s and for a slow machine above it.
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(waited, std::chrono::seconds(38));
    debug_server_shutdown();
    debug_test::set_test_action(nullptr);
}

} // namespace
