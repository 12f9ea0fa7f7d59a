// The debug server's request readers: a request line from the network is searched for its fields
// (numbers among them) and escaped back without a crash or a read past its end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "debug/debug_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string request(reinterpret_cast<const char *>(data), size);
    char value[64];
    u32 number = 0;
    for (const char *key : {"cmd", "id", "addr", ""}) {
        (void)json_get_int(request.c_str(), key, 0);
        (void)json_get_str(request.c_str(), key, value, sizeof value);
        (void)json_get_u32(request.c_str(), key, &number);
    }
    char escaped[128];
    json_escape_string(escaped, sizeof escaped, request.c_str());
    return 0;
}
