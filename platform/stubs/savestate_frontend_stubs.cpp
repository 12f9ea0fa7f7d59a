// Recording stand-ins for what the host's save-state frontend and its pause loops call in
// subsystems that are not built yet: the OpenGL renderer's interpolation. Each records its call.
#include <string>

#include "gl/gpu_gl_renderer.h"
#include "platform/standin_calls.h"

namespace {

void record(const char *name, std::string args = {}) { standin_record(name, std::move(args)); }

} // namespace

void gl_renderer_set_interpolation_suspended(int suspended)
{
    record("gl_renderer_set_interpolation_suspended", std::to_string(suspended));
}

