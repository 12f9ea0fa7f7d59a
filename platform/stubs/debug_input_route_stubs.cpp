// Stand-in for the debug server's count of consumed input-route inputs until the debug server is
// built: each call is recorded, and the answer is the one a test set (0 otherwise).
#include <cstdlib>
#include <string>

#include "debug/debug_server.h"
#include "platform/standin_calls.h"

u32 debug_server_input_route_consumed(void)
{
    standin_record("debug_server_input_route_consumed", "");
    const std::optional<std::string> answer = standin_answer("debug_server_input_route_consumed");
    return answer ? (u32)std::strtoul(answer->c_str(), nullptr, 10) : 0;
}
