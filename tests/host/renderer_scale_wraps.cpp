// The OpenGL renderer's live-scale questions as the host tests see them: the link wraps each, the
// call is recorded (standin_calls.h) and the answer is a test's (standin_answer_set) or neutral: no
// live scale change, no dynamic-resolution ceiling.
#include <cstdlib>
#include <string>

#include "platform/standin_calls.h"

namespace {

int answer_number(const char *name, int fallback)
{
    const std::optional<std::string> answer = standin_answer(name);
    return answer ? std::atoi(answer->c_str()) : fallback;
}

} // namespace

extern "C" {

int __wrap_gl_renderer_internal_scale_live_capable(void)
{
    return answer_number("gl_renderer_internal_scale_live_capable", 0);
}

// A test's answer is the scale the renderer applies; without one it cannot change now.
int __wrap_gl_renderer_set_internal_scale_live(int scale)
{
    standin_record("gl_renderer_set_internal_scale_live", std::to_string(scale));
    return answer_number("gl_renderer_set_internal_scale_live", 0);
}

// The switch the renderer was handed; its answer (the ceiling) is not used by the host.
int __wrap_gl_renderer_set_dynamic_resolution(int on)
{
    standin_record("gl_renderer_set_dynamic_resolution", std::to_string(on));
    return 0;
}

int __wrap_gl_renderer_dynamic_resolution_ceiling(void)
{
    return answer_number("gl_renderer_dynamic_resolution_ceiling", 0);
}

} // extern "C"
