// libFuzzer target for the endpoint texts the lobby passes around: the port read from any text lies
// in 1..65535, and a rewrite inside a buffer of exactly its size (no terminator required) either
// refuses or leaves a text whose port reads back. The first two bytes choose the port, the rest is
// the text. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/endpoint_fuzz -max_total_time=300 -max_len=256
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_udp_ports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) return 0;
    const int port = data[0] << 8 | data[1];
    const std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
    const int read = launcher_endpoint_port(text.c_str());
    if (read < 1 || read > 65535) std::abort();

    const std::size_t capacity = text.size() + 1;
    const auto buffer = std::make_unique<char[]>(capacity);
    std::memcpy(buffer.get(), text.data(), text.size());
    buffer[text.size()] = static_cast<char>(data[0]);
    const int size_given = static_cast<int>(capacity);
    if (launcher_endpoint_set_port(buffer.get(), size_given, port) == 0) {
        if (strnlen(buffer.get(), capacity) == capacity) std::abort();
        if (launcher_endpoint_port(buffer.get()) != port) std::abort();
    }
    return 0;
}
