// Stand-ins for the input-route observer until it is built: a start refuses an empty capture
// directory name and otherwise succeeds without observing anything.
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
