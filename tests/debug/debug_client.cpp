#include "tests/debug/debug_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "debug/debug_server.h"

namespace debug_test {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets bind choose an unused port, which getsockname then writes back into address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string ask(int port, const std::string &bytes, bool close_sending, int wait_seconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{wait_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in address = loopback(port);
    std::string got;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // send may take part of the bytes, so the loop resumes at the offset. MSG_NOSIGNAL
            // turns an early close by the peer into an error return instead of a SIGPIPE that
            // would end the test process.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        if (close_sending) ::shutdown(fd, SHUT_WR);
        char chunk[65536];
        // Zero (closed) and -1 (timed out or failed) both end the loop, keeping what arrived so
        // far.
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) got.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return got;
}

std::string ask_polling(int port, const std::string &bytes, bool close_sending)
{
    std::future<std::string> reply =
        std::async(std::launch::async, ask, port, bytes, close_sending, kReplyPatienceSeconds);
    // The reply's own wait ends the loop; this bound only keeps a server that trickles forever
    // from holding the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2 * kReplyPatienceSeconds);
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        debug_server_poll();
    return reply.get();
}

} // namespace debug_test
