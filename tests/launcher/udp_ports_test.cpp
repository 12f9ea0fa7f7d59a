// The netplay screens' UDP port services. The probes bind high ports of this machine only and send
// nothing; the tests that hold ports bound take a lock file first, so that this binary's other
// registration running at the same time does not hold the same ports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_udp_ports.h"

namespace {

// A UDP socket bound to 0.0.0.0:port for the test's lifetime; fd -1 when the port was busy.
struct HeldPort {
    int fd = -1;
    explicit HeldPort(int port)
    {
        // No address-reuse option is set, so the bind below fails on a port another socket holds
        // instead of sharing it.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // A failed socket call skips the bind. A failed bind closes the socket here, because the
        // destructor and held() both take -1 to mean that nothing is owned.
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    // The struct owns its descriptor; a copy would close the same number a second time.
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
    ~HeldPort()
    {
        if (fd >= 0) close(fd);
    }
    bool held() const { return fd >= 0; }
};

// Serialises the port-holding tests across processes; gives up after ten seconds.
class PortLock {
public:
    PortLock()
    {
        fd_ = open("/tmp/quillfern_launcher_udp_ports_test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The non-blocking flock is retried every 20 ms, since a blocking one could not honour the
        // deadline. When the file could not be opened the loop is skipped.
        while (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;
    ~PortLock()
    {
        // Closing the descriptor also releases the flock; the lock file itself stays in place for
        // the next run.
        if (fd_ >= 0) close(fd_);
    }

private:
    int fd_ = -1;
};

// The port is read after the last colon, so "a:1:65535" gives 65535. Digits are read up to the
// first other character, as in "7781/udp", and a missing, zero or out-of-range number falls back
// to 7777.
TEST(UdpPorts, EndpointPort)
{
    struct Row {
        const char *endpoint;
        int port;
    };
    const Row rows[] = {
        {"example:7790", 7790},    {"host:0", 7777},        {"host:70000", 7777},  {"host:", 7777},
        {":", 7777},               {"no-port", 7777},       {"", 7777},            {nullptr, 7777},
        {"a:1:65535", 65535},      {"h:7781/udp", 7781},    {"h:x7781", 7777},     {"h:99999999999999999999", 7777},
    };
    for (const Row &row : rows) EXPECT_EQ(launcher_endpoint_port(row.endpoint), row.port) << (row.endpoint ? row.endpoint : "(null)");
}

// The port after the last colon is replaced, or appended when there is none, and an empty host
// becomes 0.0.0.0. A refused call returns -1 and leaves the text as it was. A host of 80
// characters is cut to 63.
TEST(UdpPorts, EndpointSetPort)
{
    struct Row {
        const char *before;
        int size, port, answer;
        const char *after;
    };
    const std::string long_host(80, 'h');
    const std::string long_after = std::string(63, 'h') + ":9000";
    const Row rows[] = {
        {":7777", 64, 7800, 0, "0.0.0.0:7800"},
        {"10.0.0.2", 64, 7781, 0, "10.0.0.2:7781"},
        {"[::1]:7777", 64, 7000, 0, "[::1]:7000"},
        {long_host.c_str(), 128, 9000, 0, long_after.c_str()},
        {"10.0.0.2:1", 13, 7781, -1, "10.0.0.2:1"},
        {"10.0.0.2:1", 64, 0, -1, "10.0.0.2:1"},
        {"10.0.0.2:1", 64, 65536, -1, "10.0.0.2:1"},
        {"a:1", 3, 7000, -1, "a:1"},
    };
    for (const Row &row : rows) {
        char buffer[128] = {};
        std::strncpy(buffer, row.before, sizeof buffer - 1);
        EXPECT_EQ(launcher_endpoint_set_port(buffer, row.size, row.port), row.answer) << row.before;
        EXPECT_STREQ(buffer, row.after) << row.before;
    }
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 7000), -1);
}

// These numbers must be refused before any bind: bind takes port 0 as a request for any free port,
// and a cast to 16 bits turns 65536 into 0 and -1 into 65535.
TEST(UdpPorts, ProbesRefuseInvalidPorts)
{
    EXPECT_FALSE(launcher_udp_port_available(0));
    EXPECT_FALSE(launcher_udp_port_available(-1));
    EXPECT_FALSE(launcher_udp_port_available(65536));
}

TEST(UdpPorts, HeldPortIsBusyAndTheNextOneIsReturned)
{
    PortLock lock;
    // Steps of two keep the pairs apart: 61000 with 61001, then 61002 with 61003. A pair with a
    // busy port is passed over.
    for (int port = 61000; port < 61400; port += 2) {
        if (!launcher_udp_port_available(port) || !launcher_udp_port_available(port + 1)) continue;
        HeldPort held(port);
        // Another program may take the port between the probe and this bind; the next pair is
        // tried then.
        if (!held.held()) continue;
        EXPECT_FALSE(launcher_udp_port_available(port)) << "a port the test holds bound is reported busy";
        // The search starts at the given port itself, so the held one is tried first and its
        // neighbour is the answer.
        EXPECT_EQ(launcher_udp_find_free_port(port, 4), port + 1);
        EXPECT_EQ(launcher_udp_find_free_port(port, 1), -1) << "it tries at most count ports";
        return;
    }
    FAIL() << "no two free neighbouring ports in 61000..61399";
}

// (65530, 32) may try 65530..65535 only: with all six held, nothing is found.
TEST(UdpPorts, SearchStopsAtTheLastPort)
{
    PortLock lock;
    std::vector<std::unique_ptr<HeldPort>> held;
    for (int port = 65530; port <= 65535; ++port) {
        held.push_back(std::make_unique<HeldPort>(port));
        // A port held by another program would spoil the second search below, so the test is
        // skipped, not failed.
        if (!held.back()->held()) GTEST_SKIP() << "port " << port << " is in use on this machine";
    }
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
    // Dropping the last element closes 65535, the only one of the six that becomes free.
    held.pop_back();
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), 65535);
}

TEST(UdpPorts, GuestBindAddress)
{
    // One byte less than the 16 that are accepted further down. The fill character makes even a
    // partial write visible.
    char small[15];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
    for (char c : small) EXPECT_EQ(c, '#') << "nothing is written";
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);

    PortLock lock;
    char buffer[16];
    ASSERT_EQ(launcher_udp_prepare_guest_bind(buffer, sizeof buffer), 0);
    const std::string text = buffer;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The prefix has 8 characters, hence the substr(8).
    ASSERT_EQ(text.rfind("0.0.0.0:", 0), 0u) << text;
    const int port = std::stoi(text.substr(8));
    // The range holds 32 ports and begins just above 7777, the default port of an endpoint.
    EXPECT_GE(port, 7778);
    EXPECT_LE(port, 7809);
    // This bind succeeds only if the call above did not keep the port bound for itself.
    HeldPort first_free(port);
    ASSERT_TRUE(first_free.held());
    ASSERT_EQ(launcher_udp_prepare_guest_bind(buffer, sizeof buffer), 0);
    EXPECT_GT(std::stoi(std::string(buffer).substr(8)), port) << "a held port is passed over";
}

} // namespace
