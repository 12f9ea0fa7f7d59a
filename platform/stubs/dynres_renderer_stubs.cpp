// Stand-ins for the frame-generation calls that dynamic resolution makes, answering from the
// scripted record.
#include "platform/dynres_renderer_standin.h"

DynresRendererScript g_dynres_renderer_script{};

void dynres_renderer_script_reset() { g_dynres_renderer_script = DynresRendererScript{}; }

extern "C" {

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
