// The renderer's replacement-texture cache is not built yet. It holds nothing unless a test has
// told it otherwise: an answer "W H" means it holds every image at W x H.
#include <cstdio>

#include "gl/gpu_gl_renderer.h"
#include "platform/standin_calls.h"

int gl_renderer_hd_texture_cached(u64, u64, u32 *width, u32 *height)
{
    const std::optional<std::string> answer = standin_answer("gl_renderer_hd_texture_cached");
    unsigned w = 0, h = 0;
    if (!answer || std::sscanf(answer->c_str(), "%u %u", &w, &h) != 2) return 0;
    if (width) *width = w;
    if (height) *height = h;
    return 1;
}
