// The renderer and its render thread as dynamic resolution sees them, answered from the scripted
// renderer record (the link wraps the renderer's statistics, steps and host ledger, the render
// thread's flag, measuring switch and cost counters, and frame generation's costs and hold).
#include <algorithm>

#include "tests/host/dynres_renderer_standin.h"

extern "C" {

void __wrap_gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *nanoseconds)
{
    *generated = g_dynres_renderer_script.gen_generated;
    *measured = g_dynres_renderer_script.gen_measured;
    *nanoseconds = g_dynres_renderer_script.gen_ns;
}

void __wrap_gl_renderer_frame_gen_hold(int kind, double seconds)
{
    ++g_dynres_renderer_script.gen_hold_calls;
    g_dynres_renderer_script.last_gen_hold_kind = kind;
    g_dynres_renderer_script.last_gen_hold_s = seconds;
}

void __wrap_gl_renderer_dynres_stats(GlDynresStats *out) { *out = g_dynres_renderer_script.stats; }

// Accepts like the renderer: clamped to 1..allocated, refused without an allocation.
int __wrap_gl_renderer_step_internal_scale_now(int scale)
{
    DynresRendererScript &r = g_dynres_renderer_script;
    ++r.step_calls;
    r.last_step_asked = scale;
    if (r.step_refused || r.stats.allocated_scale <= 0) return 0;
    const int to = std::clamp(scale, 1, static_cast<int>(r.stats.allocated_scale));
    if (r.on_step) r.on_step(to);
    r.stats.last_from = r.stats.current_scale;
    r.stats.last_to = to;
    r.stats.current_scale = to;
    ++r.stats.steps;
    return 1;
}

void __wrap_gl_renderer_host_ledger(u64 out[GL_HOST_LEDGER_WORDS])
{
    std::copy_n(g_dynres_renderer_script.ledger, GL_HOST_LEDGER_WORDS, out);
}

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
