// The debug server under many and misbehaving clients: silent connections, a command held on the
// emulation thread, a client that does not read its reply, requests whose wait for the emulation
// thread ran out. This test's thread stands for the emulation thread and calls debug_server_poll.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_test_commands.h"

namespace {

using Clock = std::chrono::steady_clock;
using debug_test::ask;
using debug_test::ask_polling;

constexpr char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
constexpr char kBusyPending[] = "{\"ok\":false,\"err\":\"emu busy or frozen\",\"pending\":true}\n";
constexpr char kPing[] = "{\"cmd\":\"ping\",\"id\":1}\n";

// A connected socket to the server, or -1; a receive buffer size of 0 keeps the system's.
int connect_to(int port, int receive_buffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_text(int fd, const std::string &text)
{
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

struct Received {
    std::string bytes;
    int error = 0; // errno of a receive that failed, 0 for an orderly end
};

Received receive_all(int fd)
{
    Received got;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            got.bytes.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        got.error = n < 0 ? errno : 0;
        return got;
    }
}

// How long a ping took from connecting to the server's close, and what it got.
std::pair<std::string, Clock::duration> timed_ping(int port)
{
    const auto start = Clock::now();
    const std::string reply = ask(port, kPing, false, 20);
    return {reply, Clock::now() - start};
}

// Polls as the emulation thread does until `done` holds or the deadline passes; the longest one
// poll took.
template <typename Done>
Clock::duration poll_until(Done done, std::chrono::seconds limit)
{
    Clock::duration longest{};
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
        const auto before = Clock::now();
        debug_server_poll();
        longest = std::max(longest, Clock::now() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return longest;
}

// Polls for a while with nothing to wait for: whatever is still pending would run now.
void poll_for(std::chrono::milliseconds span)
{
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

template <typename T>
bool ready(const std::future<T> &f)
{
    return f.valid() && f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
}

class DebugServerClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        debug_test::set_test_action(nullptr);
        debug_test::take_looked_up();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        debug_test::set_test_action(nullptr);
    }
    int port_ = 0;
};

TEST_F(DebugServerClients, SilentConnectionsDoNotHoldAPing)
{
    for (const int silent : {3, 200}) {
        std::vector<int> held;
        for (int i = 0; i < silent; ++i) {
            const int fd = connect_to(port_);
            ASSERT_GE(fd, 0) << "connection " << i << " of " << silent;
            held.push_back(fd);
        }
        const auto [reply, took] = timed_ping(port_);
        EXPECT_EQ(reply, kPong) << silent << " silent connections";
        EXPECT_LT(took, std::chrono::seconds(1)) << silent << " silent connections";
        for (const int fd : held) ::close(fd);
    }
}

TEST_F(DebugServerClients, PingIsAnsweredAtOnceWhileACommandIsHeld)
{
    std::pair<std::string, Clock::duration> during;
    debug_test::set_test_action([&](int id, const char *) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        during = timed_ping(port_);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    });
    EXPECT_EQ(ask_polling(port_, "{\"cmd\":\"test_run\",\"id\":2}\n"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(during.first, kPong);
    EXPECT_LT(during.second, std::chrono::milliseconds(100));
}

TEST_F(DebugServerClients, ABusyWriteIsWithdrawnAndNeverApplied)
{
    // The emulation thread does not poll while the request waits: it is answered busy, and the
    // polls that follow never run it.
    constexpr u32 kOffset = 0x10040;
    g_psx_ram[kOffset] = 0x11;
    const std::string busy =
        ask(port_, "{\"cmd\":\"write_ram\",\"id\":4,\"addr\":\"0x80010040\",\"val\":\"0x5A\"}\n", false, 20);
    EXPECT_EQ(busy, kBusy);
    poll_for(std::chrono::milliseconds(300));
    debug_test::set_test_action([](int id, const char *) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); });
    EXPECT_EQ(ask_polling(port_, "{\"cmd\":\"test_run\",\"id\":5}\n"), "{\"id\":5,\"ok\":true}\n");
    EXPECT_EQ(g_psx_ram[kOffset], 0x11) << "the abandoned write was applied";
    EXPECT_EQ(debug_test::take_looked_up(), std::vector<std::string>{"test_run"});
    g_psx_ram[kOffset] = 0;
}

TEST_F(DebugServerClients, ARequestQueuedBehindAHeldOneIsWithdrawnToo)
{
    // The first command holds the emulation thread past the wait: its client is told it is
    // pending; the second, still queued, is withdrawn and never runs.
    std::vector<int> ran;
    std::future<std::string> held, queued;
    debug_test::set_test_action([&](int id, const char *) {
        ran.push_back(id);
        if (id == 1) {
            queued = std::async(std::launch::async, ask, port_, std::string("{\"cmd\":\"test_run\",\"id\":2}\n"), false, 20);
            for (int i = 0; i < 2000 && !(ready(held) && ready(queued)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    });
    held = std::async(std::launch::async, ask, port_, std::string("{\"cmd\":\"test_run\",\"id\":1}\n"), false, 20);
    poll_until([&] { return ready(held) && ready(queued); }, std::chrono::seconds(30));
    ASSERT_TRUE(queued.valid());
    EXPECT_EQ(held.get(), kBusyPending);
    EXPECT_EQ(queued.get(), kBusy);
    poll_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ask_polling(port_, "{\"cmd\":\"test_run\",\"id\":3}\n"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST_F(DebugServerClients, AnUnreadReplyHoldsNeitherTheEmulationThreadNorOtherClients)
{
    // A reply to a client with a small receive window that reads nothing for 5 s: the emulation
    // thread's polls stay short, another client is served meanwhile, and the reply then arrives
    // whole (this build drops a reply that has not left after 7 s). 2 MiB may fit whole in the kernel's socket buffers (up to 4 MiB here); 8 MiB cannot.
    const std::string piece(1023, 'r');
    for (const int kib : {2048, 8192}) {
        debug_test::set_test_action([&](int id, const char *) {
            if (id != 1) return debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
            debug_server_send_line("[");
            for (int i = 0; i < kib; ++i) debug_server_send_line(piece.c_str());
            debug_server_send_tail("]");
        });
        debug_test::take_looked_up();
        const int slow = connect_to(port_, 4096);
        ASSERT_GE(slow, 0);
        ASSERT_TRUE(send_text(slow, "{\"cmd\":\"test_run\",\"id\":1}\n"));
        const auto unread_until = Clock::now() + std::chrono::seconds(5);
        std::future<std::string> other;
        const Clock::duration longest = poll_until([&] {
            if (!other.valid() && !debug_test::take_looked_up().empty())
                other = std::async(std::launch::async, ask, port_, std::string("{\"cmd\":\"test_run\",\"id\":2}\n"), false, 20);
            return Clock::now() >= unread_until;
        }, std::chrono::seconds(10));
        ASSERT_TRUE(ready(other)) << kib << " KiB: another client was not served while the reply stayed unread";
        EXPECT_EQ(other.get(), "{\"id\":2,\"ok\":true}\n");
        EXPECT_LT(longest, std::chrono::milliseconds(500)) << kib << " KiB: a poll waited on the unread reply";
        const Received got = receive_all(slow);
        ::close(slow);
        EXPECT_EQ(got.error, 0);
        ASSERT_EQ(got.bytes.size(), 2u + static_cast<size_t>(kib) * 1024u + 2u) << kib << " KiB";
        EXPECT_EQ(got.bytes.substr(got.bytes.size() - 4), "r\n]\n");
    }
}

TEST_F(DebugServerClients, AReplyThatCannotLeaveWholeIsDroppedNotCut)
{
    // 32 MiB to a client that reads nothing past the send limit: the connection is reset, so the
    // client never sees an orderly end after part of a reply.
    const std::string piece(1048575, 'd');
    debug_test::set_test_action([&](int, const char *) {
        debug_server_send_line("[");
        for (int i = 0; i < 32; ++i) debug_server_send_line(piece.c_str());
        debug_server_send_tail("]");
    });
    const int slow = connect_to(port_, 4096);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(send_text(slow, "{\"cmd\":\"test_run\",\"id\":1}\n"));
    const auto unread_until = Clock::now() + std::chrono::seconds(PSX_DEBUG_SEND_LIMIT_MS / 1000 + 2);
    poll_until([&] { return Clock::now() >= unread_until; }, std::chrono::seconds(30));
    const Received got = receive_all(slow);
    ::close(slow);
    EXPECT_EQ(got.error, ECONNRESET);
    EXPECT_LT(got.bytes.size(), 32u * 1048576u);
}

TEST_F(DebugServerClients, TheClosingPieceUsesTheReserveAnEntryCannot)
{
    // Entry pieces fill the reply to 100 bytes short of the cap less its 64 KiB reserve; an entry
    // piece of 1,000 bytes no longer goes in, a closing piece of 1,000 bytes does.
    constexpr size_t kCap = 67108864, kReserve = 65536, kMiB = 1048576;
    const std::string piece(kMiB - 1, 'e');
    const size_t used = kCap - kReserve - 100;
    const size_t last_length = used - (2 + 63 * kMiB) - 1;
    const std::string last(last_length, 'l');
    const std::string entry(1000, 'x');
    const std::string tail(1000, 't');
    debug_test::set_test_action([&](int, const char *) {
        debug_server_send_line("[");
        for (int i = 0; i < 63; ++i) debug_server_send_line(piece.c_str());
        debug_server_send_line(last.c_str());
        debug_server_send_line(entry.c_str());
        debug_server_send_tail(tail.c_str());
    });
    const std::string reply = ask_polling(port_, "{\"cmd\":\"test_run\"}\n");
    ASSERT_EQ(reply.size(), used + tail.size() + 1);
    EXPECT_EQ(reply.find('x'), std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - 1001), tail + "\n");
}

// The names of this process's threads.
std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks) return names;
    while (const dirent *task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string text;
        if (std::getline(comm, text)) names.push_back(text);
    }
    ::closedir(tasks);
    return names;
}

bool thread_named(const std::string &name)
{
    const std::vector<std::string> names = thread_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The sampler thread lives as long as its process once started, so the case runs in a fresh one.
TEST(DebugServerPhaseSampler, StartsWithTheFirstProfileQueryNotWithTheServer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int port = debug_test::free_port();
            debug_server_init(port);
            // A thread exists from its creation on but names itself only once it runs: the count
            // shows a sampler the server's start began, the name the one the query began.
            const size_t before = thread_names().size();
            if (thread_named("psx-phase")) std::fprintf(stderr, "sampling with no client asking\n");
            const std::string reply = ask_polling(port, "{\"cmd\":\"phase_profile\",\"id\":1}\n");
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (!thread_named("psx-phase") && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const bool started = thread_named("psx-phase") && thread_names().size() == before + 1;
            std::fprintf(stderr, "%s; reply %s", started ? "started by the query" : "not started by the query",
                         reply.c_str());
            std::exit(started && reply.rfind("{\"id\":1,\"ok\":true,", 0) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "started by the query");
}

} // namespace
