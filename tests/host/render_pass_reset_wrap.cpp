// The render passes' session reset as the session's tests see it: the link wraps it so that each
// call is recorded (standin_calls.h) in order with the stand-ins' calls, then the passes' state is
// reset for real.
#include "passes/render_pass.h"
#include "platform/standin_calls.h"

extern "C" {
void __real_render_pass_reset_session(void);

void __wrap_render_pass_reset_session(void)
{
    standin_record("render_pass_reset_session", "");
    __real_render_pass_reset_session();
}
}
