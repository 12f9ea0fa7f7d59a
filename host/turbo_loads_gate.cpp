/*
 * Keeps a bit history of which frames read disc data and turns it into an open or closed answer.
 * The step function shifts the history, opens the gate on dense reads, then lets hold count the
 * idle frames down.
 */
#include "host/turbo_loads_gate.h"

#include <bit>

namespace {

constexpr u64 kWindowMask = (u64{1} << 60) - 1;
constexpr int kOpenAt = 40;

} // namespace

extern "C" {

int g_turbo_load_release_frames = 6;

void turbo_loads_gate_reset(TurboLoadsGate *gate)
{
    gate->window = 0;
    gate->open = 0;
    gate->hold = 0;
}

int turbo_loads_gate_allowed(int enabled, int netplay_active, int selfcheck_resimulating, int input_route_armed)
{
    return enabled && !netplay_active && !selfcheck_resimulating && !input_route_armed;
}

int turbo_loads_gate_window_reads(const TurboLoadsGate *gate)
{
    return std::popcount(gate->window);
}

int turbo_loads_gate_step(TurboLoadsGate *gate, int read, int activity, int hold_frames)
{
    gate->window = (gate->window << 1) & kWindowMask;
    if (read) gate->window |= 1;

    if (!gate->open) {
        if (turbo_loads_gate_window_reads(gate) < kOpenAt) return 0;
        gate->open = 1;
    }
    if (read || activity) {
        gate->hold = hold_frames;
        return 1;
    }
    // With hold_frames 6, six idle frames return 1 and the seventh closes, wiping the history too.
    if (gate->hold-- > 0) return 1;
    turbo_loads_gate_reset(gate);
    return 0;
}

} // extern "C"
