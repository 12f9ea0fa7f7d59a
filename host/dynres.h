/* Dynamic resolution of the OpenGL renderer: the host loop that sets up the two controllers
 * (dynres_control.h) from the internal-resolution settings, measures every guest frame, holds
 * measurements back while they mean nothing (boot, movies, overlay compilation, window changes,
 * menus), switches controllers when the render thread starts or stops, hands the chosen level to
 * the renderer, writes the optional CSV trace (PSX_DYNRES_TRACE) and answers the status queries.
 * Emulation thread only. Plain C. */
#ifndef PSX_DYNRES_H
#define PSX_DYNRES_H

#include <stdio.h>

#include "core/psx_types.h"
#include "host/dynres_control.h"

PSX_EXTERN_C_BEGIN

#define DYNRES_HOLD_TEXT_BYTES 32

typedef struct DynresHostState {
    int enabled;
    DynresState frame_load;
    u64 last_tick;            /* performance counter at the previous tick, 0 = none yet */
    u64 prev_pacer_wait;
    u64 prev_ledger[6];
    u64 pacer_wait;           /* ticks the frame pacer slept, added while enabled */
    u64 step_ticks;           /* ticks spent applying levels since the previous tick */
    s32 window_pixels[2];
    int game_started;
    double pending_hold;      /* seconds to hold at the next tick */
    char hold_text[DYNRES_HOLD_TEXT_BYTES];
    u64 traced_windows;
    s32 last_step_from, last_step_to;
    double last_step_ms;
    double last_step_interval_ms;
    int step_log_pending;
    FILE *trace;
    double trace_start;
    int render_thread_active;
    DynrtState render_thread;
    u64 cost_snapshot[6];
    u64 prev_backpressure_ns;
    u64 prev_gen[3];          /* generated, measured generated, generation ns */
    double gen_cost_per_frame;
    double gen_cost;
    u64 traced_rt_windows;
    int rt_header_written;
    double cpu_ms, gpu_ms;
    double cpu_ms_sum, gpu_ms_sum;
    u64 cost_frames, cost_gpu_frames;
} DynresHostState;

extern DynresHostState g_dynres;

/* (Re)creates both controllers from the settings in force; session start and every live
 * resolution change. */
void dynres_setup(void);
/* One guest frame (the per-VBlank host frame). */
void dynres_tick(void);
/* Hands a level to the renderer, timing the step. */
void dynres_apply_level(int level);

int dynres_enabled(void);
void dynres_set_enabled(int on);
/* The frame pacer's sleep, in counter ticks (counted while enabled). */
void dynres_note_pacer_wait(u64 ticks);
/* Seconds to hold at the next tick: the runtime menu closing, a pause ending, a save-state load. */
void dynres_set_pending_hold(double seconds);

/* Forces (level > 0) or releases (level <= 0) the active controller and applies its answer at
 * once; -1 when dynamic resolution is not enabled. */
int psx_dynres_force(int level);
/* The internal scale the renderer draws at now (its dynamic-resolution level, else the session's
 * scale), and the active controller's last load (0 while dynamic resolution is off): the frame
 * report's readout. */
int dynres_current_level(void);
double dynres_load_estimate(void);
/* Each pointer may be null. */
void psx_dynres_summary(int *enabled, int *scale, int *floor, int *ceiling);
/* The status as JSON members without braces; the length snprintf reports. */
int psx_dynres_status_json(char *buffer, size_t size);

/* Closes the trace and zeroes everything, silently (tests). */
void dynres_reset(void);

PSX_EXTERN_C_END

#endif
