// The wide surface's sync as the configuration tests see it: the link wraps it so that each call
// is recorded (standin_calls.h), then carried out.
#include "gpu/gpu_widescreen.h"
#include "platform/standin_calls.h"

extern "C" {
void __real_ws_nw_sync_target(void);
void __wrap_ws_nw_sync_target(void)
{
    standin_record("ws_nw_sync_target", "");
    __real_ws_nw_sync_target();
}
}
