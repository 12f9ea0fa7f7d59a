// Puts the guest clock, the interrupt controller, the root counters, the video timing, the
// guest cycle scale and the event ring back to their boot state between tests.
#pragma once

#include "core/event_ring.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "exec/lockstep.h"

inline void reset_guest_clock_for_test()
{
    g_ls_replay_active = 0;
    g_event_step_conservative = 0;
    g_psx_gcs_batch = 0;
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_gate_flags(0, 0);
    psx_guest_cycle_scale_set(1);
    g_psx_gcs_frac = 0;
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    g_plp_cycle_diag = 0;
    psx_cycles_set_step_observer(nullptr);
    psx_cycles_reset_for_boot();
    psx_video_timing_set_pal(0);
    psx_set_midframe_audio_pump(nullptr);
    interrupts_set_sio_probes(nullptr, nullptr);
    psx_irq_set_cause_ptr(nullptr);
    interrupts_init();
    timers_init();
    event_ring_clear();
}
