/* The host shell's per-VBlank frame: what the host does between two guest frames (events, input,
 * loading and movie tracking, audio, the present decision and the present, pacing, diagnostics).
 * Emulation thread only. Plain C. */
#ifndef PSX_HOST_FRAME_H
#define PSX_HOST_FRAME_H

#include "core/frame_count.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* s_frame_count, the frames run since start-up, is the machine's (core/frame_count.h). */

/* 1 while the frame runs faster than real time (fast forward, turbo loads, movie skip). */
extern int s_presentation_fast_forward;

/* Frames that ran with turbo loads engaged. */
extern u64 g_turbo_loads_frames;

/* What the body of a frame answers its wrapper. */
typedef struct VBlankFrameResult {
    s32 netplay_active; /* netplay was active when the frame's input was taken */
    s32 skipped;        /* fast path without presenting (headless, fast forward, turbo, movie skip) */
    s32 input_override; /* the input-route override word, negative for none (-1 after an early end) */
} VBlankFrameResult;

/* The VBlank callback that session start installs with gpu_set_vblank_callback. */
void sdl_vblank_present(void);
/* One frame's work (only sdl_vblank_present calls it; tests too). */
VBlankFrameResult sdl_vblank_present_body(void);

/* ---- Load transitions (read by the debug server) ---- */
typedef struct LoadTransitionRecord {
    u32 frame;       /* low 32 bits of s_frame_count */
    u32 host_ms;     /* SDL tick count */
    u16 window_reads;/* reads in the turbo gate's window, clamped to 65,535 */
    u8 reading;      /* a data read is active */
    u8 loading;      /* the drive is loading */
    u8 turbo;        /* turbo loads are engaged */
    u8 reserved[3];
} LoadTransitionRecord;

#define LOAD_TRANSITION_RING 512
/* Records appended since start-up. */
u64 load_transition_total(void);
/* 1 and a copy when seq is below the total and at most 512 behind it; else 0. */
int load_transition_get(u64 seq, LoadTransitionRecord *out);
/* Appends a record when reading, loading or turbo differ from the last values given. */
void load_transition_note(int reading, int loading, int turbo, int window_reads);

/* ---- Rules of the frame ---- */

/* The display aspect of the adaptive view for a window of w x h: 4:3 unless the window is wider
 * than 4:3; then the maximum num:den when both are positive and the window is at least that wide,
 * else w:h reduced. Answers 0 (and leaves num/den) when the window has no size. */
int psx_adaptive_view_aspect(int w, int h, int max_num, int max_den, int *num, int *den);

/* The present divider of a held fast forward at multiplier m (negative = "max"): 4 for max, else m
 * rounded up (at least 1). */
int host_frame_fast_forward_divider(double m);

/* Reopens player devices when a gamepad slot lost its gamepad (at once) or has none (every 500 ms
 * of now_ms); at most one reopen a call. */
void recover_disconnected_controllers(u64 now_ms);

/* The FPS readout (PSX_FPS_TELEMETRY) at a host counter value: the window title, the OSD status
 * line and the "[FPS]" line once a second of counter has passed. The frame passes the current
 * counter. */
void host_frame_fps_readout(u64 counter);

/* The FPS readout starts counting afresh at the next frame (after a state load). */
void host_frame_fps_counters_reset(void);

/* The FMV auto-skip's movie detector for one frame, given the MDEC decode count and whether an XA
 * stream plays: 1 when the frame skips. A changed count with XA holds the skip 4 frames; without
 * XA only the skip-without-XA setting skips, held its configured frames. */
int host_frame_fmv_skip_step(u32 decodes, int xa_active);

/* Mods' per-frame hooks, called every host frame in registration order (a null hook is ignored;
 * there is no removal). */
typedef void (*PsxModFrameHook)(void);
void mod_register_frame_hook(PsxModFrameHook hook);

/* Ends the process from inside the frame as the scripted endings do: flushes standard output,
 * records the exit origin, releases the runtime, stops the renderers and SDL, then exits (with 4
 * instead of `status` while a scripted replay still plays: replay_frame_host_end_status). */
void host_frame_exit(int status, const char *origin);
/* The same ending without the exit, for a caller that goes on to replace the process. */
void host_frame_shutdown(const char *origin);

/* Zeroes what judges a frame against the time before a pause: the FPS readout, the frame pacer,
 * the present-skip and movie-skip counters, deferred VBlank presents and the 60 Hz smoothing. */
void host_frame_presentation_reset(void);

/* Puts every piece of frame state back to its start (tests and a new process's first frame). */
void host_frame_reset(void);

PSX_EXTERN_C_END

#endif
