// The render passes' projection reset as the session's tests see it: the link wraps it so that
// each call is recorded (standin_calls.h) in order with the stand-ins' calls, then the histories
// are reset for real.
#include "passes/render_pass_projection.h"
#include "platform/standin_calls.h"

extern "C" {
void __real_psx_projection_reset_session(void);

void __wrap_psx_projection_reset_session(void)
{
    standin_record("psx_projection_reset_session", "");
    __real_psx_projection_reset_session();
}
}
