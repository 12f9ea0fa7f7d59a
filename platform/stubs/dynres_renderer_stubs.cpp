// Stand-ins for the renderer statistics, steps and frame-generation calls that dynamic resolution
// makes, answering from the scripted record.
#include <algorithm>

#include "platform/dynres_renderer_standin.h"

DynresRendererScript g_dynres_renderer_script{};

void dynres_renderer_script_reset() { g_dynres_renderer_script = DynresRendererScript{}; }

extern "C" {

void gl_renderer_dynres_stats(GlDynresStats *out) { *out = g_dynres_renderer_script.stats; }

// Accepts like the renderer: clamped to 1..allocated, refused without an allocation.
int gl_renderer_step_internal_scale_now(int scale)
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

void gl_renderer_host_ledger(u64 out[GL_HOST_LEDGER_WORDS])
{
    std::copy_n(g_dynres_renderer_script.ledger, GL_HOST_LEDGER_WORDS, out);
}

void gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *nanoseconds)
{
    *generated = g_dynres_renderer_script.gen_generated;
    *measured = g_dynres_renderer_script.gen_measured;
    *nanoseconds = g_dynres_renderer_script.gen_ns;
}

void gl_renderer_frame_gen_hold(int kind, double seconds)
{
    ++g_dynres_renderer_script.gen_hold_calls;
    g_dynres_renderer_script.last_gen_hold_kind = kind;
    g_dynres_renderer_script.last_gen_hold_s = seconds;
}


} // extern "C"
