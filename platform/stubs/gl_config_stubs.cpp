// Recording stand-ins for the OpenGL renderer's configuration switches that start-up sets, until
// the renderer is built: each records its call and answers the normalised flag it was given.
#include "gl/gpu_gl_renderer.h"
#include "platform/standin_calls.h"

int gl_renderer_set_wide_fast(int on)
{
    standin_record("gl_renderer_set_wide_fast", std::to_string(on));
    return on ? 1 : 0;
}

int gl_renderer_set_texture_window_batching(int on)
{
    standin_record("gl_renderer_set_texture_window_batching", std::to_string(on));
    return on ? 1 : 0;
}
