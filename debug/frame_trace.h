/* Frame traces and the GPU timeline. Plain C.
 *
 * The frame trace keeps one record per frame that the render-pass machinery presents: how long
 * each stage took, what was drawn, whether the frame was published or stale and why. Records are
 * opened, filled and committed into a ring; the exports are JSON, CSV and a Chrome trace. Off unless
 * switched on by PSX_FRAME_TRACE or at run time. Emulation thread only.
 *
 * The GPU timeline keeps the last 32,768 GPU-side events, each stamped with the guest cycle and
 * the frame; a capture mark freezes it. */
#ifndef PSX_FRAME_TRACE_H
#define PSX_FRAME_TRACE_H

#include "core/core_hooks.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- GPU timeline ---- */

/* The kinds (GPU_TIMELINE_*) the machine notes are named in core/core_hooks.h: 1 "vblank",
 * 2 "disp_start", 3 "draw_area", 4 "ll_start" and 5 "ll_end" (the DMA's linked-list walks),
 * 6 "present", 7 "present_skip", 9 "fill"; the debug server's display captures note 8. */
#define GPU_TIMELINE_DISPLAY_CAPTURE 8
#define PSX_GPU_TIMELINE_ENTRIES 32768u

typedef struct GpuTimelineEvent {
    u64 cycle;
    u32 frame;
    u32 value;
    u32 extra;
    u8 kind;
} GpuTimelineEvent;

/* Records an event unless the timeline is frozen. */
void gpu_timeline_note(int kind, u32 value, u32 extra);
/* Answers the stored 0 or 1. */
int gpu_timeline_set_frozen(int frozen);
u64 gpu_timeline_total(void);
/* 1 and the event when index is below total and at most 32,768 behind it. */
int gpu_timeline_get(u64 index, GpuTimelineEvent *out);
/* The kind's name, "?" for any other. */
const char *gpu_timeline_kind_name(u8 kind);

/* ---- Frame trace ---- */

#define PSX_FRAME_TRACE_STAGES 29u
#define PSX_FRAME_TRACE_SLOTS 4096u
#define PSX_FRAME_TRACE_DEFAULT_CAPACITY 2048u

enum {
    PSX_FRAME_TRACE_PUBLISHED = 1u,
    PSX_FRAME_TRACE_STALE = 2u,
    PSX_FRAME_TRACE_SHED = 4u,
    PSX_FRAME_TRACE_FAILED = 8u,
    PSX_FRAME_TRACE_XR_EMPTY = 16u,
    PSX_FRAME_TRACE_SCENE = 32u,
    PSX_FRAME_TRACE_IO = 64u,
    PSX_FRAME_TRACE_NO_TELEMETRY = 128u,
    PSX_FRAME_TRACE_BASELINE_REUSED = 256u,
    PSX_FRAME_TRACE_XR_REPEAT = 512u
};

typedef struct PsxFrameTraceRecord {
    u64 seq;
    u64 open_ms;
    u64 guest_frame;
    u64 guest_cycle;
    u64 attempt;
    u64 pair_id;
    u64 pair_age_ms;
    u32 stages_us[PSX_FRAME_TRACE_STAGES];
    u32 shed;
    u32 shed_ms;
    u32 prims, tex_prims;
    u32 prims_l, tex_prims_l, prims_r, tex_prims_r;
    u32 cycles_l, cycles_r;
    u32 vram_leaks;
    u64 tex_bytes;
    u32 xr_display_delta_us;
    u32 flags;
    s32 eye_failed;
    u8 source;
    u8 xr_submit_fresh;
    char note[24];
    char failure[24];
} PsxFrameTraceRecord;

typedef u64 (*PsxFrameTraceClock)(void);

/* Configuration. */
void psx_frame_trace_configure_from_env(void);
int psx_frame_trace_enabled(void);
int psx_frame_trace_set_enabled(int on);
void psx_frame_trace_set_clock(PsxFrameTraceClock clock);
void psx_frame_trace_reset(void);
void psx_frame_trace_session(const char *runtime, u32 period_us);

/* Recording: every call but open does nothing, or answers 0, while no record is open. */
int psx_frame_trace_open(void);
void psx_frame_trace_add(u32 stage, u64 us);
int psx_frame_trace_ids(u64 guest_frame, u64 guest_cycle);
void psx_frame_trace_attempt(u64 attempt, u32 shed, u32 shed_ms);
void psx_frame_trace_result(int ok, u64 pair_id, int eye_failed, const char *reason);
int psx_frame_trace_source(u8 source);
void psx_frame_trace_draw(u32 eye, u32 prims, u32 tex_prims);
void psx_frame_trace_eye_cycles(u32 eye, u32 cycles);
void psx_frame_trace_gpu(u64 bytes, u32 count);
void psx_frame_trace_xr_cadence(u32 delta_us, int fresh);
int psx_frame_trace_flag(u32 bits);
void psx_frame_trace_note(const char *note);
void psx_frame_trace_io(const char *note);
void psx_frame_trace_commit(void);

/* Reading. */
u32 psx_frame_trace_capacity(void);
u64 psx_frame_trace_committed(void);
u64 psx_frame_trace_dropped(void);
u64 psx_frame_trace_missing(void);
/* The newest min(max, committed, capacity) records, oldest first; answers how many. */
u32 psx_frame_trace_read(PsxFrameTraceRecord *out, u32 max);
/* The stage's name, "?" above 28. */
const char *psx_frame_trace_stage_name(u32 stage);
/* The set flags' names joined by "|", cut to fit size; empty for a null out or a size below 1. */
const char *psx_frame_trace_flag_names(u32 flags, char *out, int size);

/* Exports of the newest max records (0: all held): each answers the export's full length even when
 * buf is too small (buf then holds it cut, NUL-terminated). A null buf with size 0 only measures; a
 * negative size, or a buf with size 0, answers 0. */
int psx_frame_trace_to_json(char *buf, int size, u32 max);
int psx_frame_trace_to_csv(char *buf, int size, u32 max);
int psx_frame_trace_to_chrome_json(char *buf, int size, u32 max);

PSX_EXTERN_C_END

#endif
