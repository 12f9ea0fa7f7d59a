// Recording stand-ins for what the host enhancements, the internal resolution and the live video
// settings call in subsystems that are not built yet. Each records its call; answers come from a
// test (standin_answer_set) or are neutral: precise geometry off, no live scale change, no
// dynamic-resolution ceiling.
#include <cstdlib>
#include <string>

#include "host/enhancement_services.h"
#include "platform/standin_calls.h"

namespace {

int answer_number(const char *name, int fallback)
{
    const std::optional<std::string> answer = standin_answer(name);
    return answer ? std::atoi(answer->c_str()) : fallback;
}

std::string num(int value) { return std::to_string(value); }

} // namespace

void gl_renderer_set_interpolation_blend(int blend) { standin_record("gl_renderer_set_interpolation_blend", num(blend)); }
int gl_renderer_internal_scale_live_capable(void) { return answer_number("gl_renderer_internal_scale_live_capable", 0); }

// A test's answer is the scale the renderer applies; without one it cannot change now.
int gl_renderer_set_internal_scale_live(int scale)
{
    standin_record("gl_renderer_set_internal_scale_live", num(scale));
    return answer_number("gl_renderer_set_internal_scale_live", 0);
}

int gl_renderer_dynamic_resolution_ceiling(void) { return answer_number("gl_renderer_dynamic_resolution_ceiling", 0); }

int psx_netplay_local_port(void) { return answer_number("psx_netplay_local_port", 0); }
