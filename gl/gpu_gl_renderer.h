/* The OpenGL renderer's backend table. Plain C. */
#ifndef PSX_GPU_GL_RENDERER_H
#define PSX_GPU_GL_RENDERER_H

#include "core/psx_types.h"
#include "gl/gl_presentation.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"

typedef struct SDL_Window SDL_Window;
PSX_EXTERN_C_BEGIN

/* The renderer's table: it draws into its own surfaces at the internal scale while the software
 * renderer keeps the CPU copy of VRAM beside it. */
extern GpuBackendOps GL_BACKEND;
/* GL_RT_BACKEND while the render thread runs, else GL_BACKEND. */
GpuBackendOps *gl_backend_get(void);
/* Read-outs for screenshots and the debug server. The displayed area at the output scale as
 * 0xAARRGGBB pixels (rows packed; capacity in pixels; pitch in bytes for the capture, which falls
 * back to the software renderer's picture): pixels written, 0 when refused. */
int gl_renderer_read_display_hires(int x, int y, int w, int h, u32 *out, long capacity, int *out_w, int *out_h);
int gl_renderer_capture_display_hires(u32 *out, int pitch, int x, int y, int w, int h);
/* Native words of the GL side, w per row: 1 done, 0 refused (outside VRAM, no pipeline). */
int gl_renderer_fbo_peek(int x, int y, int w, int h, u16 *out);
/* While the render thread records, the deferred peek is recorded in order with the drawing before
 * it and out is written on the render thread later, possibly frames later: the caller keeps out
 * until gl_renderer_fbo_peek_deferred_done(gl_renderer_fbo_peek_deferred_ticket() read right after
 * this call) answers 1, or until a drain (rt_acquire, rt_stop, gl_renderer_shutdown). Otherwise it
 * peeks at once, as gl_renderer_fbo_peek. */
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, u16 *out);
/* The GL side against the CPU copy, word for word in scan order: the count, the bounding box
 * (min x, min y, max x, max y; 1024, 512, -1, -1 when equal) and up to 8 samples (every 977th
 * difference: position, then GL word and CPU word). Samples + 1; 0 without a pipeline. Any out
 * pointer may be null. */
int gl_renderer_vram_diff(u32 *count, s32 box[4], s32 positions[8][2], s16 values[8][2]);
/* Creates the OpenGL context on the window and everything the renderer draws with; 1 when the
 * pipeline is ready, 0 when there is none (the host then uses the software renderer). Emulation
 * thread, once, before the render thread starts. */
int gl_renderer_init_context(SDL_Window *window);
/* Releases the context and everything made with it (the CPU copy of VRAM is brought up to date
 * first). Nothing without a context. */
void gl_renderer_shutdown(void);
/* 1 when the GL vendor is NVIDIA. */
int gl_renderer_vendor_is_nvidia(void);
/* The swap interval (0 off, 1 vsync, negative adaptive; a driver refusing adaptive gets 1). Once
 * the renderer's vsync fallback turned vsync off, 0 is stored whatever is asked. Applied at once
 * with a context, else at init. "set_swap_interval" */
void gl_renderer_set_swap_interval(int interval);
/* Presentation services that the host's cadence and game window call. */
int gl_renderer_interpolation_owns_cadence(void);
/* Temporal blending: type 0 linear blend, 1 change-adaptive blend, 2 hold with in-between frames
 * from render passes; a target of 0 means the host rate. Prints the state taken and answers what
 * printing answered. "set_interpolation" */
int gl_renderer_set_interpolation(int enable, int type, double host_hz, double target_hz, double source_hz);
/* 1 follows guest frame flips, anything else blends every present. "set_interpolation_source" */
void gl_renderer_set_interpolation_source(int source);
/* Frame interpolation's state and its source's counters (source 1: flip-aware); null pointers are
 * skipped. */
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *history, double *host_hz, double *target_hz,
                                    u64 *swaps);
void gl_renderer_interpolation_source_diag(int *source, u32 *flip_period, u64 *captures, u64 *duplicates);
void gl_renderer_set_scanlines(int on, float strength);
/* The swap timing members (without braces) into buf, cut where it is full (the closing bracket only
 * when it fits); answers their length. PSX_PRESENT_TIMING=1 measures the gaps between swaps. */
int gl_renderer_swap_timing_json(char *buf, int size);
/* CPU-authority dual rasterisation: the software renderer at 1x holds VRAM, OpenGL draws the
 * picture (netplay). Answers the flag as 0/1; turning it on forgets what GL made stale. */
int gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
/* VRAM coherence, for the host: the CPU copy brought up to date from the GL side; queued CPU
 * writes uploaded (once per presented frame); the GL surfaces rebuilt from the CPU copy after a
 * state load. */
void gl_renderer_sync_cpu(void);
void gl_renderer_flush_cpu_uploads(void);
void gl_renderer_restage_vram_after_savestate(void);
/* HD-native authority (texture packs): 0 off, else on; waits for an open CPU-to-VRAM transfer. */
void gl_renderer_set_hd_texture_mode(int mode);
/* Deletes every replacement texture the renderer made from texture-pack images. */
void gl_renderer_clear_hd_texture_cache(void);
/* 1 with the image's size when the replacement texture of (key, generation) is resident, else 0;
 * from any thread, without the render thread. */
int gl_renderer_hd_texture_cached(u64 key, u64 generation, s32 *width, s32 *height);
/* Presentation forgets earlier frames: the whole picture is drawn again for the next presents. */
void gl_renderer_invalidate_present(void);
/* The six upload counters: flushes, rectangles, pixels, and the conversion, upload and blit
 * times in performance-counter ticks (counted while PSX_RUNTIME_PERF_DIAG is on). */
void gl_renderer_runtime_diag(u64 out[6]);
/* The PS1 dither: 0 off, 1 at native resolution, 2 at the internal resolution (other values: 0). */
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering(void);
/* Accurate colour basis and blend constants (128/255, 64/255) on or off. */
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending(void);
/* Level-of-detail sampling for precise and perspective-correct triangles, with at most anisotropy
 * (clamped to 1..16) footprint samples along the major axis. */
void gl_renderer_set_texture_lod(int on, int anisotropy);
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
/* 1 when mod texture banks can be used. */
int gl_renderer_texture_banks_supported(void);
/* Mod interface: texture banks usable with the active renderer (OpenGL only). */
int psx_mod_texture_banks_supported(void);
/* Selects a mod texture bank for the following draws (non-zero on success); 0 deselects. */
int gl_renderer_select_texture_bank(u16 bank);
/* The same, sampling the palette from live VRAM. */
int gl_renderer_select_texture_bank_live_clut(u16 bank);
/* Deletes the cached textures of mod texture banks first..first+count-1 (after flushing batches). */
void gl_renderer_forget_texture_bank_range(u32 first, u32 count);
/* Whether the next triangle is an oversized native-wide one to recover. */
void gl_renderer_note_wide_triangle_recovery(int oversized);
/* Projected triangles: whether the renderer accepts them now, and one textured triangle whose
 * vertices are eight doubles each (x, y, w in clip space, u, v, r, g, b), drawn with the texture
 * page bits, the palette position, the raw-texture flag, a semi-transparency mode (-1 opaque) and
 * perspective-correct texturing on or off. */
int gl_renderer_projective_supported(void);
void gl_renderer_draw_projected_triangle(const double v0[8], const double v1[8], const double v2[8], u32 page,
                                         s32 clut_x, s32 clut_y, int raw_texture, int semi_mode,
                                         int perspective);
/* Whether the renderer uses per-vertex depths (the GPU hands them over only then). */
int gl_renderer_pgxp_render_wanted(void);
/* Coherence state for the debug server: the CPU copy stale, the queued upload rectangles and their
 * bounding box (zeros when none), the pack-dirty rectangle (set, x0, y0, x1, y1). Any may be null. */
void gl_renderer_diag(int *gpu_dirty, int *upload_rects, s32 upload_box[4], s32 pack_dirty[5]);
/* Primitives of the scene; textured_share gets the textured fraction (0 without primitives). */
u64 gl_renderer_perf_prim_split(double *textured_share);
void gl_renderer_scene_prim_counts(u64 *all, u64 *textured);
/* The GPU timing aggregate (selector -1 all frames, 1 wide, 0 4:3): nothing is aggregated, so the
 * record is zeroed and the sample count is 0. */
typedef struct GlPerfAggregate {
    double n, total_ms_avg, total_ms_max, emu_cpu_ms_avg, present_wall_ms_avg, scene_gpu_ms_avg, scene_gpu_ms_max,
        present_gpu_ms_avg, present_gpu_ms_max, prims_avg, mirror_gpu_ms_avg, mirror_gpu_ms_max, mirror_passes_avg,
        cpu_flush_ms_avg, cpu_wide_ms_avg, batches_avg, wide_sets_avg, fbo_creates_avg;
} GlPerfAggregate;
int gl_renderer_perf_aggregate(int selector, GlPerfAggregate *out);
/* Widescreen ablation for diagnosis: 0 off, 1 no wide-surface draws, 2 wide passes set up but not
 * drawn, 3 wide targets left alone (other values: 0). */
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate(void);
/* Wide-fast mode: the 4:3 centre of the wide picture comes from the VRAM surface. Answers the new
 * value (0 or 1). */
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
/* Native-wide triangles recovered while a wide surface was current. */
u64 gl_renderer_wide_triangle_recovery_count(void);
/* Before the host applies a display aspect num:den to a picture display_w native pixels wide:
 * rewrites it to what the widest surface the GPU takes can show; 1 when rewritten. */
int gl_renderer_fit_wide_aspect(int display_w, int *num, int *den);
/* Batching of texture-window draws; answers the normalised flag. */
int gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching(void);
/* Textured batches drawn, then the batch breaks by reason (resources, class, mask-set flag,
 * sampling mode, gate, texture window, full, depth): nine values. */
void gl_renderer_batch_diag(u64 out[9]);
/* The backdrop stretch of the wide paths, g_ws_bd_stretch_on and g_ws_bd_stretch_pct, lies with
 * the software renderer's wide surfaces (gpu/gpu_sw_renderer.h). */
/* Backdrop-phase mode: recorded primitives carry the backdrop answer instead of the HUD tag. */
extern s32 g_ws_bd_phase_mode;

/* The present probe starts counting afresh (the post-load probe). */
void gl_renderer_present_probe_reset(void);
/* The pause loops: frame interpolation suspended (1) or resumed (0); the held last frame presented
 * again (0 when none is held); a black frame with the host overlays. */
void gl_renderer_set_interpolation_suspended(int suspended);
int gl_renderer_present_hold_last(void);
void gl_renderer_present_blank(void);

/* ---- The GL side of a render pass (emulation thread; each entry takes the render thread) ---- */
/* Why the last begin failed, and what it was making (reason and resource are constant texts). */
typedef struct GlPassBeginDiag {
    const char *reason;
    const char *resource;
    s32 status;
    s32 fbo_status;
    s32 gl_error_before;
    s32 gl_error;
    s32 active;
    s32 open_gen;
    s32 generation;
    s32 valid, promoted;
    s32 hr_scale, out_scale;
    s32 source_path;
    s32 wide;
    s32 requested_w, requested_h;
    s32 capture_w, capture_h;
    s32 generation_rect[4];
} GlPassBeginDiag;
/* Availability of each pass kind: 0 ready, else a render-pass status code. */
int gl_renderer_pass_unavailable(void);
int gl_renderer_local_view_unavailable(void);
/* 1 exactly when gl_renderer_pass_unavailable answers 0. */
int gl_renderer_pass_ready(void);
/* Opening a pass over the VRAM rectangle: 1 open, 0 refused (gl_renderer_pass_begin_diag says why).
 * reuse_backup states that guest state has not changed since the last restore. */
int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int plan_period, int reuse_backup);
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse_backup);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse_backup);
/* Closing it: the image is kept with its anchor when ok; local views and eyes answer 0 when none
 * was open or the picture could not be kept. */
void gl_renderer_pass_end(u32 anchor, int ok);
int gl_renderer_local_view_end(int commit);
int gl_renderer_stereo_end(int eye, int ok);
void gl_renderer_pass_begin_diag(GlPassBeginDiag *out);
/* VRAM writes refused during passes, ever; the last restore's VRAM check (nonzero: unchanged). */
u32 gl_renderer_pass_leaks(void);
int gl_renderer_pass_verify_vram(void);
/* Pass generations: a pass's cost in performance ticks (answers the cost model's result), the
 * presents they owe, the flip flag (answered as 0 or 1). "pass_note_cost",
 * "pass_service_presents", "pass_set_flip_shown" */
double gl_renderer_pass_note_cost(u64 ticks);
void gl_renderer_pass_service_presents(void);
int gl_renderer_pass_set_flip_shown(int shown);
/* The passes of the next guest frame interval: period 1 ... 8 guest frames, lead 0 ... 8 source
 * intervals ahead, the 16.16 phases into phases (room for capacity); answers how many were
 * planned, *wanted how many the presents would take. "pass_plan" */
u32 gl_renderer_pass_plan(u32 period, u32 lead, u32 *phases, u32 capacity, u32 *wanted);
/* The last plan's figures (the debug server's keys are the field names). */
typedef struct GlPassPlanDiag {
    u64 plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    u32 wanted, planned;
} GlPassPlanDiag;
void gl_renderer_pass_plan_diag(GlPassPlanDiag *out);
/* Pass generations' counters; cost_us is the cost estimate, frame_images the current slot's images.
 * "pass_diag" */
typedef struct GlPassDiag {
    u64 promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents, cost_us,
        frame_images, late_presents, cost_rewarms;
} GlPassDiag;
void gl_renderer_pass_diag(GlPassDiag *out);
/* The generation textures of the three slots, and their bytes (bytes may be null).
 * "pass_image_textures" */
u32 gl_renderer_pass_image_textures(u64 *bytes);
/* The next count promoted generations are written as PNG files into dir, a folder inside the
 * captures folder; an empty dir or a count of 0 disarms. "pass_dump_arm" */
void gl_renderer_pass_dump_arm(const char *dir, u32 count);
/* Every pass refused while on (tests of the fallbacks); the backups reused instead of taken again
 * and the VRAM writes journaled during passes, ever. */
void gl_renderer_pass_force_refuse(int on);
u64 gl_renderer_pass_backups_reused(void);
u64 gl_renderer_pass_journaled(void);
/* Forgets every stereo pair and dump. */
void gl_renderer_stereo_reset(void);
/* The next count eye pairs are written as pictures into dir, a folder inside the captures folder,
 * and the capture list starts empty. */
void gl_renderer_stereo_dump_arm(const char *dir, u32 count);
/* One written eye pair: the view offsets are the left eye's, then the right eye's. */
typedef struct GlStereoCaptureRecord {
    u64 pair_id, guest_cycle;
    u32 width, height;
    s32 view_offset[2][3];
} GlStereoCaptureRecord;
/* The pairs written since the stereo dump was last armed, at most capacity, oldest first. */
u32 gl_renderer_stereo_capture_records(GlStereoCaptureRecord *out, u32 capacity);
/* The eye pair held for presentation. */
typedef struct GlStereoDiag {
    u32 valid;
    u64 pair_id, guest_cycle;
    u32 width, height, staged_mask, mode;
    u64 presents;
} GlStereoDiag;
void gl_renderer_stereo_diag(GlStereoDiag *out);
/* The clock of all pass timing: the performance counter and its frequency. */
u64 gl_renderer_perf_ticks(void);
u64 gl_renderer_perf_frequency(void);

PSX_EXTERN_C_END

#endif
