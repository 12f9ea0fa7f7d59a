// The debug server over real loopback connections: listening, the I/O thread's own answers, the
// hand-off to the emulation thread (this test's thread, which calls debug_server_poll), request
// framing, the busy answer, and "quit".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_test_commands.h"

namespace {

using debug_test::ask;
using debug_test::ask_polling;

// The id is 0 whatever id the request carried, since the I/O thread answers without parsing it.
// The line is 48 bytes with its line feed.
constexpr char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
// The command was running when its client's wait ended: told it is pending, not withdrawn.
constexpr char kBusyPending[] = "{\"ok\":false,\"err\":\"emu busy or frozen\",\"pending\":true}\n";

std::string unknown(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"unknown command\"}\n"; }

// Starts a fresh server on its own port for each test and stops it afterwards. The test body is
// the emulation thread: a command runs only when the body polls, directly or through ask_polling.
class DebugServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        started_ = testing::internal::GetCapturedStdout();
        // Lookups and an action left by an earlier test would otherwise count in this one.
        debug_test::take_looked_up();
        debug_test::set_test_action(nullptr);
    }
    void TearDown() override
    {
        debug_server_shutdown();
        // Actions often capture locals of the test body by reference, and those are gone by now,
        // so the action must not outlive the test.
        debug_test::set_test_action(nullptr);
    }

    int port_ = 0;
    std::string started_;
};

TEST_F(DebugServer, ListensOnLoopbackOnlyAndSaysSo)
{
    EXPECT_EQ(started_, "quillfern: debug server LISTENING on 127.0.0.1:" + std::to_string(port_) + "\n");
    // Each starting value differs from the expected one, so an output the call leaves unwritten
    // fails the checks below.
    int listening = 0, port = 0, error = -1;
    debug_server_get_status(&listening, &port, &error);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(port, port_);
    EXPECT_EQ(error, 0);
    // Each output pointer is optional; null means the caller does not want that value.
    debug_server_get_status(nullptr, nullptr, nullptr);
    // The loopback address only: the same port is still free on every other local address.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
        << "a wildcard bind overlaps 127.0.0.1";
    address.sin_addr.s_addr = inet_addr("127.0.0.2");
    EXPECT_EQ(::bind(other, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(other);
}

TEST_F(DebugServer, PortInUseIsReportedAndLeavesNoListener)
{
    // SetUp's server holds the port, so it has to let go before the holder can bind it. No client
    // has connected yet, so no lingering connection blocks the bind either.
    debug_server_shutdown();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    testing::internal::CaptureStdout();
    debug_server_init(port_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: debug server bind(" + std::to_string(port_) + ") FAILED\n");
    // After a failed start the status still names the port that was tried, with the errno of the
    // bind beside it.
    int listening = -1, port = 0, error = 0;
    debug_server_get_status(&listening, &port, &error);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, port_);
    EXPECT_EQ(error, EADDRINUSE);
    ::close(holder);
}

TEST_F(DebugServer, PortZeroOrBelowKeepsTheDefault)
{
    for (const int asked : {0, -5}) {
        // A server is already running here, from SetUp in the first round and possibly from the
        // round before in the second.
        debug_server_shutdown();
        testing::internal::CaptureStdout();
        debug_server_init(asked);
        const std::string said = testing::internal::GetCapturedStdout();
        // Another run of these tests may hold 4370 at this moment: either line names it.
        EXPECT_TRUE(said == "quillfern: debug server LISTENING on 127.0.0.1:4370\n" ||
                    said == "quillfern: debug server bind(4370) FAILED\n")
            << said;
        int port = 0;
        debug_server_get_status(nullptr, &port, nullptr);
        EXPECT_EQ(port, 4370);
    }
}

TEST_F(DebugServer, QuotedPingIsAnsweredByTheIoThreadAlone)
{
    // Nothing polls here: the emulation thread takes no part.
    for (const char *request : {"{\"cmd\":\"ping\",\"id\":7}\n", "{\"cmd\":\"frame\",\"note\":\"ping\",\"id\":3}\n"}) {
        // The second request names "frame" as its command and has "ping" only in a note, yet it
        // gets the same answer: the quoted word is matched anywhere in the line. ask is used
        // rather than ask_polling, so a request handed to the emulation thread could not be
        // answered in its place.
        const std::string reply = ask(port_, request);
        EXPECT_EQ(reply, kPong) << request;
        EXPECT_EQ(reply.size(), 48u);
    }
    // The I/O thread answered before any lookup in the command table.
    EXPECT_TRUE(debug_test::take_looked_up().empty());
}

TEST_F(DebugServer, PingIsAnsweredWhileTheEmulationThreadIsBlocked)
{
    // A command stuck past the I/O thread's limit: its client gets the pending answer, and the probe
    // is answered while the emulation thread is still stuck.
    std::atomic<bool> busy_answered{false};
    std::string during;
    // Runs inside debug_server_poll on this thread and keeps it from returning. It waits up to 10
    // s (1,000 sleeps of 10 ms) for the other client's pending answer, then sends the ping while
    // still inside the poll.
    debug_test::set_test_action([&](int, const char *) {
        for (int i = 0; i < 1000 && !busy_answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        during = ask(port_, "{\"cmd\":\"ping\",\"id\":7}\n");
    });
    std::future<std::string> stuck = std::async(std::launch::async, [&] {
        std::string reply = ask(port_, "{\"cmd\":\"test_run\",\"id\":1}\n");
        busy_answered = true;
        return reply;
    });
    // One of these polls runs the blocking action; the rest find nothing to do. The count bounds
    // the loop if the first client is never answered.
    for (int i = 0; i < 15000 && stuck.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i)
        debug_server_poll();
    EXPECT_EQ(stuck.get(), kBusyPending);
    EXPECT_EQ(during, kPong);
}

TEST_F(DebugServer, BareLinePingReachesTheCommandTable)
{
    // Without quotes around it the word is not the I/O thread's ping, so the line is handed over
    // and looked up like any other command.
    ask_polling(port_, "ping\n");
    EXPECT_EQ(debug_test::take_looked_up(), std::vector<std::string>{"ping"});
}

TEST_F(DebugServer, CommandNameAndIdAreFoundByTextSearch)
{
    struct Case {
        const char *request;
        const char *name;
        int id;
    };
    // The text before the x's is 16 characters long, so the 63-character name expected below is
    // that text and 47 x's. The cut falls before the trailing blanks.
    const std::string long_line = "{\"id\":5,\"what\":\"" + std::string(80, 'x') + "\"}   \r";
    // A numeric command is looked up as hexadecimal text, 42 as "0x2A". Ids may be quoted and
    // follow C prefixes, so 010 is 8 and 0x10 is 16, while text that is no number gives 0. Blanks
    // at the end of a line used as the name are dropped.
    const Case cases[] = {
        {"{\"cmd\":\"nosuch\",\"id\":7}", "nosuch", 7},
        {"{\"cmd\":42,\"id\":1}", "0x2A", 1},
        {"{\"cmd\":\"nosuch\",\"id\":\"12\"}", "nosuch", 12},
        {"{\"cmd\":\"nosuch\",\"id\":010}", "nosuch", 8},
        {"{\"cmd\":\"nosuch\",\"id\":0x10}", "nosuch", 16},
        {"{\"cmd\":\"nosuch\",\"id\":abc}", "nosuch", 0},
        {"{\"cmd\":\"nosuch\",\"id\":-3}", "nosuch", -3},
        {"{\"id\":9,\"x\":1}  ", "{\"id\":9,\"x\":1}", 9},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ask_polling(port_, std::string(c.request) + "\n"), unknown(c.id)) << c.request;
        // Taking the names also clears them, so each case sees its own lookup alone.
        EXPECT_EQ(debug_test::take_looked_up(), std::vector<std::string>{c.name}) << c.request;
    }
    // Without "cmd" the line itself names the command: its first 63 characters.
    EXPECT_EQ(ask_polling(port_, long_line + "\n"), unknown(5));
    EXPECT_EQ(debug_test::take_looked_up(), std::vector<std::string>{long_line.substr(0, 63)});
}

TEST_F(DebugServer, RequestLineFraming)
{
    std::string seen;
    debug_test::set_test_action([&](int id, const char *request) {
        // Written on this thread during a poll and read after ask_polling returns, so it needs no
        // lock.
        seen = request;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    });
    const std::string run = "{\"cmd\":\"test_run\",\"id\":4}";
    EXPECT_EQ(ask_polling(port_, run + "\r\n"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(seen, run) << "CRLF ends a line as LF does";
    // Had the second line been run, "quit" would have ended the test process.
    EXPECT_EQ(ask_polling(port_, run + "\n{\"cmd\":\"quit\"}\n"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(seen, run) << "bytes after the first line feed are ignored";
    // 8,191 bytes without a line feed are the request; the rest is never read.
    const std::string padded = run + std::string(9000, ' ');
    EXPECT_EQ(ask_polling(port_, padded), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(seen, padded.substr(0, 8191));
}

TEST_F(DebugServer, NoReplyClosesWithoutBytes)
{
    debug_test::set_test_action([](int, const char *) {});
    EXPECT_EQ(ask_polling(port_, "{\"cmd\":\"test_run\"}\n"), "") << "a handler that sends nothing";
    EXPECT_EQ(ask_polling(port_, "\n"), "") << "an empty line";
    EXPECT_EQ(ask_polling(port_, "\r\n"), "") << "an empty line ending in CRLF";
    // Closing the sending side ends the input without a line feed. Unlike a full buffer, such a
    // partial line is dropped rather than run.
    EXPECT_EQ(ask_polling(port_, "{\"cmd\":\"nosuch\"}", true), "") << "the peer closed before a line feed";
    // The empty lines and the unfinished request would have added names here had they reached the
    // lookup.
    EXPECT_EQ(debug_test::take_looked_up(), std::vector<std::string>{"test_run"}) << "only the handler ran";
}

TEST_F(DebugServer, ClientWithoutALineIsDroppedAndTheNextIsServed)
{
    const auto start = std::chrono::steady_clock::now();
    // This client would wait 10 s for bytes, longer than the 5 s allowed below, so its empty reply
    // has to come from the server closing the connection.
    std::future<std::string> idle = std::async(std::launch::async, ask, port_, std::string("{\"cmd\""), false, 10);
    // Gives the idle client time to connect first, so that the ping has to wait behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ask(port_, "{\"cmd\":\"ping\"}\n"), kPong) << "served once the idle client is dropped";
    EXPECT_EQ(idle.get(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(DebugServer, BusyAnswerThenTheLateReplyIsNeverSentForTheNextRequest)
{
    std::atomic<bool> first_answered{false};
    std::string first, second;
    std::future<std::string> next;
    debug_test::set_test_action([&](int id, const char *) {
        if (id == 1) {
            // Blocked past the I/O thread's limit: the client gets the pending answer, then a newer
            // request is handed over while this one is still running.
            for (int i = 0; i < 1000 && !first_answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Sent from another thread because this one is still inside the action. The pause
            // after it lets request 2 reach the server before request 1 finishes.
            next = std::async(std::launch::async, ask, port_, std::string("{\"cmd\":\"test_run\",\"id\":2}\n"), false, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        // For id 1 this reply comes after its client has had the pending answer and gone. It must
        // be discarded, or client 2 would receive {"id":1,...} as its own reply.
        debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    });
    std::future<std::string> blocked =
        std::async(std::launch::async, [&] {
            std::string reply = ask(port_, "{\"cmd\":\"test_run\",\"id\":1}\n");
            first_answered = true;
            return reply;
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // next becomes valid only once the action for id 1 has run, on this same thread inside a poll,
    // so reading it here does not race with the assignment.
    while (!(next.valid() && next.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) &&
           std::chrono::steady_clock::now() < deadline)
        debug_server_poll();
    first = blocked.get();
    ASSERT_TRUE(next.valid());
    second = next.get();
    EXPECT_EQ(first, kBusyPending);
    EXPECT_EQ(second, "{\"id\":2,\"ok\":true}\n");
}

TEST_F(DebugServer, ShutdownEndsTheIoThreadQuickly)
{
    // Half a line keeps the I/O thread waiting for more input when shutdown is called; shutdown
    // must interrupt that wait rather than sit it out.
    std::future<std::string> reading = std::async(std::launch::async, ask, port_, std::string("{\"cm"), false, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    debug_server_shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    EXPECT_EQ(reading.get(), "");
    int listening = 1;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    debug_server_poll(); // nothing pending, nothing running: returns at once
}

TEST(DebugServerQuit, AnswersRecordsTheOriginAndExitsZero)
{
    // A death test, because "quit" ends the process: the server, its client and the polling all
    // live in the child. It stands outside the fixture so that the parent starts no server.
    EXPECT_EXIT(
        {
            const int port = debug_test::free_port();
            debug_server_init(port);
            std::thread client([port] {
                const std::string reply = ask(port, "{\"cmd\":\"quit\",\"id\":6}\n");
                // Printed for the failure message; the pattern below looks for the origin line,
                // which the wrapped recorder writes to the same stream.
                std::fprintf(stderr, "reply: %s", reply.c_str());
            });
            client.detach();
            for (int i = 0; i < 10000; ++i) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "exit origin: tcp_quit");
}

TEST(DebugCommandTable, NamesAreUniqueAndEveryRowHasAHandler)
{
    std::set<std::string> names;
    const DebugCommand *row = debug_command_table();
    // The table ends at a row with a null name. row is declared outside the loop so that this end
    // row can be checked afterwards: its handler must be null too.
    for (; row->name; ++row) {
        EXPECT_TRUE(names.insert(row->name).second) << "twice: " << row->name;
        EXPECT_NE(row->handler, nullptr) << row->name;
    }
    EXPECT_EQ(row->handler, nullptr);
    EXPECT_TRUE(names.count("quit"));
}

} // namespace
