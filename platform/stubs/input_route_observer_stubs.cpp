// Stand-ins for the input-route observer until it is built: a start refuses an empty capture
// directory name and otherwise succeeds without observing anything; what playback reports is
// dropped, and no terminal frame is ever reached.
#include <cstdlib>

#include "states/input_route_observer.h"

namespace {

int start_without_observing(u32 input_frames)
{
    const char *dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
    return input_frames != 0 && !(dir && !dir[0]);
}

} // namespace

int input_route_observer_init(u32 input_frames) { return start_without_observing(input_frames); }
int input_route_observer_dualshock_init(u32 input_frames) { return start_without_observing(input_frames); }
void input_route_observer_input(u16) {}
void input_route_observer_source_frame(u32) {}
void input_route_observer_dualshock_input(u16, const u8 *, u8) {}
void input_route_observer_applied(u16, int, int) {}
void input_route_observer_dualshock_applied(u16, const u8 *, int, int, int) {}
void input_route_observer_boundary(u32, u64) {}
u32 input_route_observer_terminal_frame(void) { return 0; }
