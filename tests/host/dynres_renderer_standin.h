// The scripted OpenGL renderer that dynamic resolution reads in its tests (the renderer's statistics,
// host ledger, render-thread cost counters and frame generation): a test fills the record, the
// link's wraps answer from it and note what they were asked. Plain data, so that a frame of dynamic
// resolution against it allocates nothing.
#pragma once

#include "core/psx_types.h"
#include "host/enhancement_services.h"

struct DynresRendererScript {
    GlDynresStats stats;              // current and allocated scale, step counters
    int step_refused;                 // gl_renderer_step_internal_scale_now answers 0
    void (*on_step)(int scale);       // run inside an accepted step (a test's clock advance)
    int step_calls;                   // every call, accepted or not
    int last_step_asked;
    u64 ledger[GL_HOST_LEDGER_WORDS];
    int render_thread_active;
    int measure_calls, last_measure;  // gl_renderer_render_thread_measure
    u64 costs[GL_RT_COST_WORDS];
    u64 gen_generated, gen_measured, gen_ns;
    int gen_hold_calls, last_gen_hold_kind;
    double last_gen_hold_s;
};

// Neutral at process start and after a reset: no dynamic resolution allocated, nothing measured.
extern DynresRendererScript g_dynres_renderer_script;
void dynres_renderer_script_reset();
