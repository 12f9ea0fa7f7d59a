// The netplay screens' UDP port probes and endpoint texts.
#include "launcher/launcher_udp_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Two groups of functions share one port range check. The first probes ports by binding a socket,
// walks upward until a probe succeeds, and turns the result into a bind address for a joining
// player. The second reads or replaces the port in an endpoint text, splitting it at the last
// colon. Texts are built in a local array first, so a failure leaves the caller's buffer as it
// was.
constexpr int kMaxPort = 65535;
constexpr int kDefaultSearch = 32;
constexpr int kGuestFirstPort = 7778;
constexpr int kGuestPortCount = 32;
constexpr int kGuestBindMin = 16;
constexpr size_t kHostCap = 64;
constexpr int kEndpointMin = 4;

bool port_valid(long long port) { return port >= 1 && port <= kMaxPort; }

// The last ':' among the text's first length characters, or null.
const char *last_colon(const char *text, size_t length)
{
    const char *found = nullptr;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == ':') found = text + i;
    return found;
}

} // namespace

extern "C" {

bool launcher_udp_port_available(int port)
{
    if (!port_valid(port)) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

int launcher_udp_find_free_port(int start, int count)
{
    if (!port_valid(start)) start = LAUNCHER_NETPLAY_DEFAULT_PORT;
    if (count <= 0) count = kDefaultSearch;
    // The sum is taken in long long so that a large count cannot overflow int. With start 65530
    // and count 32 the loop tries 65530 to 65535 and ends at the port limit.
    for (long long port = start; port < static_cast<long long>(start) + count && port <= kMaxPort; ++port)
        if (launcher_udp_port_available(static_cast<int>(port))) return static_cast<int>(port);
    return -1;
}

int launcher_udp_prepare_guest_bind(char *buffer, int size)
{
    if (!buffer || size < kGuestBindMin) return -1;
    const int port = launcher_udp_find_free_port(kGuestFirstPort, kGuestPortCount);
    if (port < 0) return -1;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "0.0.0.0:%d", port);
    if (length < 0 || length >= size) return -1;
    std::memcpy(buffer, text, static_cast<size_t>(length) + 1);
    return 0;
}

int launcher_endpoint_port(const char *endpoint)
{
    const char *colon = endpoint ? last_colon(endpoint, std::strlen(endpoint)) : nullptr;
    if (!colon) return LAUNCHER_NETPLAY_DEFAULT_PORT;
    long long port = 0;
    const char *digit = colon + 1;
    // Reading stops once the value passes 65535, which keeps a long digit run from overflowing:
    // "99999999" stops at 99999 and falls back to 7777.
    for (; *digit >= '0' && *digit <= '9' && port <= kMaxPort; ++digit) port = port * 10 + (*digit - '0');
    return digit != colon + 1 && port_valid(port) ? static_cast<int>(port) : LAUNCHER_NETPLAY_DEFAULT_PORT;
}

int launcher_endpoint_set_port(char *endpoint, int size, int port)
{
    if (!endpoint || size < kEndpointMin || !port_valid(port)) return -1;
    // The bounded length keeps the scan inside the buffer even without a terminator.
    const size_t length = strnlen(endpoint, static_cast<size_t>(size));
    const char *colon = last_colon(endpoint, length);
    const size_t host_length = colon ? static_cast<size_t>(colon - endpoint) : length;
    char host[kHostCap];
    std::snprintf(host, sizeof host, "%.*s", static_cast<int>(host_length < kHostCap ? host_length : kHostCap - 1),
                  endpoint);
    char text[kHostCap + 8];
    const int written = std::snprintf(text, sizeof text, "%s:%d", host[0] ? host : "0.0.0.0", port);
    if (written < 0 || written >= size) return -1;
    std::memcpy(endpoint, text, static_cast<size_t>(written) + 1);
    return 0;
}

} // extern "C"
