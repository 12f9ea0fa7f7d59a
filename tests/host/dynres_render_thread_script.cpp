// The render thread as dynamic resolution sees it, answered from the scripted renderer record (the
// link wraps the renderer's own flag, measuring switch and cost counters).
#include <algorithm>

#include "platform/dynres_renderer_standin.h"

extern "C" {

int __wrap_gl_renderer_render_thread_active(void) { return g_dynres_renderer_script.render_thread_active; }

void __wrap_gl_renderer_render_thread_measure(int on)
{
    ++g_dynres_renderer_script.measure_calls;
    g_dynres_renderer_script.last_measure = on;
}

void __wrap_gl_renderer_render_thread_costs(u64 out[GL_RT_COST_WORDS])
{
    std::copy_n(g_dynres_renderer_script.costs, GL_RT_COST_WORDS, out);
}

} // extern "C"
