// The host shell's side of netplay: the soft end of a match, the held picture re-presented while
// the admit barrier waits, the admit and present timing behind the FPS readout (PSX_NETPLAY_TIMING),
// Start held for the start diagnostics, the renderers put into the session's configuration, and
// the pause-refusal probe. Emulation thread.
#pragma once

#include "core/psx_types.h"

extern "C" {

// The pause-refusal probe installed at start-up: refuses every host pause while netplay runs.
int host_pause_refuse_netplay(const char *reason);

// Ends the match for an exit origin: the session, its vsync override and its overlay pin end; a
// lobby match asks to return to the lobby and the process goes on, any other match ends the
// process with status 0 (its reason, when it has one, on standard error).
void netplay_soft_exit(const char *origin);

// Shows the held last picture again, at most once per hold interval.
void netplay_hold_last_present_tick(void);

// Records the gap since the previous present (netplay active and PSX_NETPLAY_TIMING on only).
void netplay_note_present(void);

// Whether Start is held on host player 0 or 1 (any other player: 0).
int netplay_sdl_start_held(int player);

// Puts the renderers into the netplay configuration: the software rasteriser holds the VRAM truth,
// and either OpenGL presents it (dual raster) or the software path does. Locked for the session;
// a later call re-asserts it, a failed software present path is tried again.
void psx_frontend_netplay_force_sw_gpu(void);

} // extern "C"

// The held picture's interval for a guest frame period: the period rounded to whole milliseconds,
// clamped to 8..33 (a negative period, read as unsigned, is long: 33).
u32 netplay_hold_interval_ms(double frame_period_ms);

// PSX_NETPLAY_TIMING, read once: on when set, non-empty and not starting with "0".
bool netplay_timing_enabled();

// The admit barrier's timing, in psx_host_counter ticks (nothing with the switch off): entering an
// admit counts the guest's time since the previous admit left as one frame; leaving it adds the
// time spent inside.
void netplay_timing_admit_entered(u64 entry_counter);
void netplay_timing_admit_left(u64 entry_counter, u64 now_counter);

// The timing the FPS readout reports. Gaps: how many presents were measured, their 95th percentile
// (sorted ascending, the element at (n x 95 - 95) / 100 for n > 1, else the first) and maximum.
struct NetplayTimingReport {
    u64 guest_ticks, admit_ticks, frames;
    u32 gap_p95_ms, gap_max_ms;
    u64 gaps;
};

// With the switch on and admits counted: the report, after which the gaps and the sums start
// afresh (true). Otherwise nothing is taken (false).
bool netplay_timing_take(NetplayTimingReport *out);

// Puts the state above (and the cached switch) back to its start (tests).
void host_netplay_glue_reset();
