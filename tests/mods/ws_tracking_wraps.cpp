// The link wraps the GTE position tracking switch (tests/mods/CMakeLists.txt): each call is
// recorded with its argument, as the mod API's other forwarders are, and then carried out.
#include <string>

#include "geometry/widescreen.h"
#include "platform/standin_calls.h"

extern "C" {
int __real_gpu_ws_set_gte_sxy_tracking(int on);
int __wrap_gpu_ws_set_gte_sxy_tracking(int on)
{
    standin_record("gpu_ws_set_gte_sxy_tracking", std::to_string(on));
    return __real_gpu_ws_set_gte_sxy_tracking(on);
}
}
