// Stand-in for the debug server's input-route module until it is built: the route the route
// commands fill and its playback by the pad input getters (route first, then the port's override),
// without route files or the accepted-update mode. The count of consumed route inputs is recorded
// per call, and the answer is the one a test set (0 otherwise).
#include <cstdlib>
#include <string>

#include "core/frame_count.h"
#include "debug/debug_input_route.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "platform/standin_calls.h"

namespace {

PsxDebugInputRoute s_route = {{}, 0, 0, 1, 0, 0, 0, 0};

constexpr u32 kNoWord = 0xFFFFFFFFu;

bool route_plays_on(s32 port)
{
    return s_route.active && s_route.port == port && s_route.index < s_route.count && !s_route.wait_load &&
           s_frame_count >= s_route.start_frame;
}

u32 route_take(void)
{
    const u32 word = s_route.steps[s_route.index].buttons & 0xFFFFu;
    if (s_route.remaining > 0) --s_route.remaining;
    if (s_route.remaining == 0 && ++s_route.index < s_route.count)
        s_route.remaining = static_cast<u32>(s_route.steps[s_route.index].frames);
    if (s_route.index >= s_route.count) s_route.active = 0;
    return word;
}

u32 override_take(int port_index)
{
    const s32 word = debug_pad_override_take(port_index);
    return word < 0 ? kNoWord : static_cast<u32>(word);
}

} // namespace

const PsxDebugInputRoute *debug_input_route(void) { return &s_route; }
PsxDebugInputRoute *debug_input_route_edit(void) { return &s_route; }

u32 debug_server_get_input_override(void) { return route_plays_on(1) ? route_take() : override_take(0); }
u32 debug_server_get_input_override_port2(void) { return route_plays_on(2) ? route_take() : override_take(1); }

u32 debug_server_input_route_consumed(void)
{
    standin_record("debug_server_input_route_consumed", "");
    const std::optional<std::string> answer = standin_answer("debug_server_input_route_consumed");
    return answer ? (u32)std::strtoul(answer->c_str(), nullptr, 10) : 0;
}
