// Recording stand-in for the OpenGL renderer's texture-bank cache, until the renderer keeps one:
// the mod texture banks tell it which banks to forget, and tests read what they were told.
#include <string>

#include "gl/gpu_gl_renderer.h"
#include "platform/standin_calls.h"

void gl_renderer_forget_texture_bank_range(u32 first, u32 count)
{
    standin_record("gl_renderer_forget_texture_bank_range", standin_join({std::to_string(first), std::to_string(count)}));
}
