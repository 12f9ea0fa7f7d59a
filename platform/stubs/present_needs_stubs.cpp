// Stand-ins for what presentation uses of subsystems that are not built yet: OpenGL presentation
// never starts (so the SDL software presenter takes over).
#include "gl/gpu_gl_renderer.h"

int gl_renderer_interpolation_owns_cadence(void) { return 0; }
void gl_renderer_set_interpolation(int, int, double, double, double) {}

// Interpolation never runs: every value reads as zero.
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *history, double *host_hz, double *target_hz,
                                    u64 *swaps)
{
    if (enabled) *enabled = 0;
    if (suspended) *suspended = 0;
    if (history) *history = 0;
    if (host_hz) *host_hz = 0.0;
    if (target_hz) *target_hz = 0.0;
    if (swaps) *swaps = 0;
}

void gl_renderer_interpolation_source_diag(int *source, u32 *flip_period, u64 *captures, u64 *duplicates)
{
    if (source) *source = 0;
    if (flip_period) *flip_period = 0;
    if (captures) *captures = 0;
    if (duplicates) *duplicates = 0;
}
