// A recording stand-in for the OpenGL renderer's wide-fast switch that start-up sets, until the
// renderer's wide surfaces are built: it records its call and answers the normalised flag.
#include "gl/gpu_gl_renderer.h"
#include "platform/standin_calls.h"

int gl_renderer_set_wide_fast(int on)
{
    standin_record("gl_renderer_set_wide_fast", std::to_string(on));
    return on ? 1 : 0;
}
