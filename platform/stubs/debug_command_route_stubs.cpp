// Stand-in for the debug server's input-route module until it is built: only the route the input
// commands fill and play on one port, the turbo flag, and the pad getters that play that route
// before the ports' override words. No route files, DualShock or two-pad routes, update clock or
// observer reports.
#include "core/frame_count.h"
#include "debug/debug_input_route.h"
#include "debug/debug_startup.h"

namespace {

PsxDebugRouteStep s_steps[PSX_DEBUG_ROUTE_STEPS];
PsxDebugCommandRoute s_route = {s_steps, 0, 0, 0, 0, 1, 0, 0};
int s_turbo_enabled = 0;

// A word of the route on this port (1 or 2) when it is due this frame, with the frame counted off
// its step (a step of count 0 holds for good).
bool command_route_word(int port, int *word)
{
    if (s_route.port != port || !s_route.active || s_route.index >= s_route.count || s_route.wait_load ||
        s_frame_count < s_route.start_frame)
        return false;
    *word = s_steps[s_route.index].buttons;
    if (s_route.remaining == 0 || --s_route.remaining) return true;
    if (++s_route.index < s_route.count)
        s_route.remaining = s_steps[s_route.index].count;
    else
        s_route.active = 0;
    return true;
}

} // namespace

int debug_server_get_input_override(void)
{
    int word = -1;
    return command_route_word(1, &word) ? word : debug_pad_override_take(0);
}

int debug_server_get_input_override_port2(void)
{
    int word = -1;
    return command_route_word(2, &word) ? word : debug_pad_override_take(1);
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled; }
void debug_server_set_turbo_enabled(int enabled) { s_turbo_enabled = enabled ? 1 : 0; }

PsxDebugCommandRoute *debug_command_route_edit(void) { return &s_route; }

void debug_input_route_note_savestate_loaded(void)
{
    if (!s_route.wait_load) return;
    s_route.wait_load = 0;
    s_route.index = 0;
    s_route.remaining = s_route.count ? s_steps[0].count : 0;
    s_route.start_frame = 0;
}

void debug_input_route_reset(void)
{
    s_route = {s_steps, 0, 0, 0, 0, 1, 0, 0};
    s_turbo_enabled = 0;
}
