/* The end of every present: the overlays composed over the finished picture, screenshots, the
 * real-frame keep, the swap (directly or through the present thread), the held last frame, the
 * bezel and the swap interval with its vsync fallback. Everything here belongs to the thread that
 * owns the GL context, except the present-thread callbacks (the present thread) and the swap-gap
 * histogram (atomic). Plain C. */
#ifndef PSX_GL_SWAP_H
#define PSX_GL_SWAP_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- Overlays ---- */
enum { GL_OV_OSD = 0, GL_OV_VOLUME = 1, GL_OV_REWIND = 2, GL_OV_MENU = 3, GL_OV_REC = 4, GL_OV_COUNT = 5 };

/* The overlays a replayed present record carries to the render thread (filled by the record's
 * replay, cleared after the present): while in_use, the render thread's swap shows these instead
 * of asking the overlay services. */
typedef struct GlOverlaySnapshot {
    s32 in_use;
    s32 needs_present;
    const u32 *pixels[GL_OV_COUNT]; /* ARGB, rows top first */
    s32 w[GL_OV_COUNT], h[GL_OV_COUNT];
    float slide; /* the rewind panel's */
} GlOverlaySnapshot;
extern GlOverlaySnapshot s_rth_ov;

/* Where an overlay image goes in a W x H window (x, y from the top-left). */
typedef struct GlOverlayRect {
    s32 x, y, w, h;
} GlOverlayRect;
/* The OSD scale for a window height: 1 below 480, else H / 480 capped at 8 (the margin is 8 x). */
int gl_osd_scale(int win_h);
/* The destination of overlay image `slot` of w x h (slide: the rewind panel's, 0..1). */
GlOverlayRect gl_overlay_place(int slot, int w, int h, int win_w, int win_h, float slide);
/* Draws an ARGB image squeezed into the window rectangle (clipped at the right and bottom edges),
 * replacing the window pixels (no blending). */
void gl_draw_osd_image(const u32 *pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y, int win_w,
                       int win_h);
/* Nonzero while an overlay must be shown, so that no present is skipped. */
int ov_needs_present(void);

/* ---- The swap ---- */
/* Overlays, screenshots and the real-frame keep, then gl_swap_now. */
void gl_swap_with_osd(void);
/* Counts and times the swap, then gl_present_swap. */
void gl_swap_now(void);
/* Through the present thread while it runs, else gl_window_swap. */
void gl_present_swap(void);
/* The window's own swap, with telemetry, the vsync fallback and swap timing. */
void gl_window_swap(void);
extern u64 s_swaps_total;
extern u64 s_rthf_swap_ns;
extern double s_fg_swap_ema;
/* The renderer's vsync fallback: slow swaps counted (never reset) and whether it turned vsync off. */
extern s32 s_gl_slow_swaps, s_gl_vsync_disabled;
/* Bumped at every interval change, so the present thread applies it on its own context; the
 * generation the present context last applied (-1 after binding). */
extern s32 s_pt_interval_gen, s_ptp_interval_gen;
/* The real frame kept for frame generation instead of being swapped. */
extern s32 s_fg_real_kept;
extern GLuint s_fg_real_tex, s_fg_real_fbo;
extern s32 s_fg_real_w, s_fg_real_h;
/* Deletes the real-frame surface (frame generation turned off). */
void gl_swap_drop_real_keep(void);
/* Tests: the performance counter and its frequency the swap is timed with (null: SDL's). */
void gl_swap_set_clock(u64 (*counter)(void), u64 frequency);
/* Tests: the environment settings of the swap (timing, screenshots) are read again at the next
 * swap, and a burst under way is dropped. */
void gl_swap_forget_settings(void);

/* ---- Screenshots ---- */
/* Serves a pending screenshot request (or the burst under way) from the window picture. */
void gl_shots_serve(void);
/* Frees what a burst under way holds (shutdown, tests). */
void gl_shots_reset(void);

/* ---- The held last frame ---- */
enum { GL_HOLD_NONE = 0, GL_HOLD_WINDOW = 1, GL_HOLD_NATIVE = 2 };
typedef struct GlHoldImage {
    GLuint tex;
    s32 w, h;
} GlHoldImage;
extern s32 s_hold_kind;
extern GlHoldImage s_hold_image; /* what is re-presented */
extern s32 s_hold_force_4_3, s_hold_linear;
/* The texture and framebuffer captures write into. */
extern GLuint s_hold_tex, s_hold_fbo;
extern s32 s_hold_tw, s_hold_th;
/* The bezel drawn around a letterboxed picture (0: none). */
extern GLuint s_bezel_tex;
/* Copies the window picture into the held frame (kind 1). */
void hold_capture_drawable(void);
/* Captures a rectangle (native units) of a framebuffer at the output scale (kind 2). */
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_43, int smooth);
/* Deletes the hold and bezel objects (the context is going). */
void hold_forget_objects(void);
/* Deletes every object of the swap side, the held frame's and the bezel included. */
void swap_forget_objects(void);

/* ---- The present thread's drawing side and callbacks ---- */
extern s32 s_pt_on, s_pt_want, s_pt_slots;
/* Set while the present thread runs on a software rasteriser: each swap is awaited. */
extern s32 s_pt_await_swaps;
extern void *s_pt_ctx;
extern GLenum s_pt_format;
/* Binding framebuffer 0 while the present thread runs binds the current slot instead. */
void gl_bind_fb_redirect(GLenum target, GLuint framebuffer);
/* The current slot's framebuffer at the window size (made or re-made); 0 without a current slot. */
GLuint pt_target_fbo(void);
s32 pt_cb_ctx(void *user, s32 bind);
u64 pt_cb_present(void *user, u32 slot, u64 payload);
void pt_cb_dispose(void *user, u64 result);
/* What the render thread's start does for the present thread: the shared context, the slot format
 * (RGB8 when the window's back buffer has no alpha) and the thread with these callbacks. 1 when it
 * runs (s_pt_on set); 0 leaves nothing behind and the main context current. */
int pt_begin(int slots);
/* Stops the present thread and frees its objects; the main context is current again. */
void pt_end(void);
/* 1 for the GL_RENDERER names of Mesa's software rasterisers (llvmpipe, softpipe, the classic
 * "Software Rasterizer"); 0 for anything else and for null. */
int gl_renderer_name_is_software(const char *renderer);

PSX_EXTERN_C_END

#endif
