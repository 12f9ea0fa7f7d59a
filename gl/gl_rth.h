/* The OpenGL renderer threaded: when threading is allowed, starting and stopping the render thread
 * (and the present thread beside it) with the ownership of the GL context and of the CPU copy of
 * VRAM, the guest frame's boundary, the executor of every record, the per-frame cost measurement
 * and the status fragment. While the render thread runs and is not held, the renderer's CPU copy,
 * the software renderer and the HD-texture tracker use a private copy of VRAM that the render
 * thread keeps; the emulation thread's public copy is brought over at every frame boundary after
 * it took the render thread. Emulation thread unless said otherwise. Plain C. */
#ifndef PSX_GL_RTH_H
#define PSX_GL_RTH_H

#include "core/psx_types.h"
#include "gl/render_thread.h"

PSX_EXTERN_C_BEGIN

#define GL_RTH_RING_BYTES (32u * 1024u * 1024u)
#define GL_RTH_MAX_FRAMES 8

/* 1 on (also when it already ran); 0 without a context, a live pipeline or a CPU copy, when not
 * eligible, or when the private copy or the thread cannot be had (nothing changed). Frames ahead
 * are clamped to 1..8. */
int gl_renderer_render_thread_start(int max_frames_ahead);
/* Back to direct rendering; nothing when off. */
void gl_renderer_render_thread_stop(void);
int gl_renderer_render_thread_active(void);
/* Once per guest frame, after the frame's present. */
void gl_renderer_render_thread_frame_boundary(void);
/* Takes the render thread under the name unless off, held, or on the render thread. */
void gl_renderer_render_thread_sync(const char *name);
/* Per-frame cost measuring on or off. */
void gl_renderer_render_thread_measure(int on);
/* frames, cost ns, CPU ns, GPU ns, GPU frames, dropped frames (nothing for null). */
void gl_renderer_render_thread_costs(u64 out[6]);
/* The status fragment (no braces); answers the length written, never past size. */
int gl_renderer_render_thread_json(char *buf, int size);
/* Present records dropped as stale. */
u64 gl_renderer_render_thread_presents_stale(void);
/* The real-frame CPU and GPU time averages in seconds. */
double gl_rth_frame_cpu_avg(void);
double gl_rth_frame_gpu_avg(void);

/* The coherence ring for the debug server (each takes the render thread first): records ever
 * written, and record index (1, or 0 when not or no longer held). */
u64 gl_renderer_coh_total(void);
int gl_renderer_coh_get(u64 index, struct GlCohRecord *out);

/* Whether threading is allowed now. */
int gl_rth_eligible(void);
/* The render thread's callbacks. */
void gl_rth_exec(void *user, const RtCmdHeader *header, const void *payload);
void gl_rth_ctx(void *user, s32 bind);
/* Draws one recorded primitive (the triangle, rectangle and line ops) through the GL backend from
 * its payload words; frame generation replays a list's shapes through it too. */
void rth_exec_draw(u16 op, const s32 *w);
/* Executes a present record's payload (op 31 or 32). */
void rth_present_payload(u16 op, const void *payload);
/* Arms the overlay images a present record's payload carries (s_rth_ov in use until cleared). */
void rth_arm_overlays(const void *payload);
/* The timing frame: close it (op 37); pause it while frame generation draws (its time and GPU
 * query segment left out of the real frame's cost) and resume it after. */
void rthf_end(void);
void rthf_pause(void);
void rthf_resume(void);

/* What the executor publishes on the render thread: the header flags of the record being executed
 * (0 between records), and the widescreen state of the last op 33. */
extern s32 s_rth_prim_flags;
extern s32 s_rth_ws_flat, s_rth_ws_local_width, s_rth_ws_full;

PSX_EXTERN_C_END

#endif
