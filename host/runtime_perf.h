/* The host shell's runtime performance diagnostics: a periodic cadence line and a benchmark line
 * over a window of frames on standard output, switched on by PSX_RUNTIME_PERF_DIAG,
 * PSX_RUNTIME_PERF_DIAG_MS and PSX_BENCH_WINDOW (read once, at the first host frame). Also the
 * small services of the host shell that debug commands read: the stack profile, the movie-skip
 * settings and the debug toggle key. Emulation thread only. Plain C. */
#ifndef PSX_HOST_RUNTIME_PERF_H
#define PSX_HOST_RUNTIME_PERF_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* What the diagnostics compare between two moments. */
typedef struct RuntimePerfSnapshot {
    u64 counter, frame;
    u64 guest_work_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks;
    u64 dirty_insns, dirty_dispatches;
    u64 overlay_native, overlay_interp;
    u32 overlay_loads, overlay_invalidations, overlay_unregistered, overlay_revalidations;
    u64 overlay_stale;
    u32 hot_native_owner;
    u64 hot_native_activations; /* since the previous snapshot */
    u64 shadow_runs, shadow_divergences;
    u32 shadow_first_divergence;
    u32 capture_triggers;
    u64 capture_last_dispatch_delta;
    s32 capture_overlays;
} RuntimePerfSnapshot;

/* The start of a host frame: reads the environment on the first call, then (while on) adds the
 * time since the last frame's end to the guest-work figure and runs the benchmark window. */
void runtime_perf_frame_begin(void);
/* The periodic cadence report (while on): the first one only sets the baseline. */
void runtime_perf_diag_tick(void);
/* Fills out at the given counter value. */
void runtime_perf_snapshot(RuntimePerfSnapshot *out, u64 counter);

/* 1 while the diagnostics are on: the host frame then reads the counter around its timed steps. */
int runtime_perf_enabled(void);
u64 runtime_perf_counter(void);
void runtime_perf_add_pacer(u64 ticks);
void runtime_perf_add_autocapture(u64 ticks);
void runtime_perf_add_provider_poll(u64 ticks);
/* The counter value at the end of a host frame. */
void runtime_perf_frame_end(u64 counter);

/* The host frame's stack profile step: notes the frame (no stack use is measured: 0 KiB) and
 * keeps a sample every 128 frames in a ring of 512. */
void stack_profile_note_frame(u32 frame);
/* {"now":{...},"max_kb":0,"stride":128,"count":N,"samples":[...]}: samples oldest first while
 * 48 bytes of room remain. Answers the length (0 and an empty text when even the frame of the
 * report does not fit). */
size_t stack_profile_json(char *text, size_t size);

/* The movie-skip settings and the active game configuration's path ("(null)" when none); each
 * output may be null. */
void debug_get_fmv_config(int *auto_skip, u32 *total_table, u32 *movie_id, int *no_xa_hold, const char **config_path);
/* The debug tools are not part of the system: writes "unavailable (debug tools not built)" into
 * state when it fits and answers 0. */
int psx_debug_toggle_key(int key, char *state, size_t size);

/* Tests: the counter and its frequency the diagnostics read (null: the host's), and a fresh start
 * that reads the environment again at the next frame. */
void runtime_perf_set_clock(u64 (*counter)(void), u64 frequency);
void runtime_perf_reset(void);

PSX_EXTERN_C_END

#endif
