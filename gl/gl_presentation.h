/* How the OpenGL renderer shows a frame in the window: the present entries the host's present pump
 * calls once per guest frame, the presentation settings, and the ring of present records and the
 * probes that the debug server reads. Every entry takes the render thread first when it runs
 * (under the name given beside it). Plain C. */
#ifndef PSX_GL_PRESENTATION_H
#define PSX_GL_PRESENTATION_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define GL_PRES_RING_ENTRIES 4096u

/* What a present record shows. */
enum {
    GL_PRES_VRAM = 0,
    GL_PRES_WIDE = 1,
    GL_PRES_CPU_IMAGE = 2,
    GL_PRES_BLANK = 3,
    GL_PRES_INTERPOLATED = 4,
    GL_PRES_STEREO = 5
};

/* One present. The pixel fields are filled only while PSX_GL_PRESENT_PROBE starts with "1". */
typedef struct GlPresentRecord {
    u32 frame;  /* low 32 bits of the host's frame count */
    u32 ticks;  /* SDL milliseconds */
    u8 kind;    /* GL_PRES_ */
    u8 centre_rgb[3]; /* window pixel at the viewport centre */
    u16 gl_error;
    s16 src_x, src_y, src_w, src_h; /* VRAM or surface coordinates; 0 for blank */
    s16 vp_x, vp_y, vp_w, vp_h;     /* where it was drawn in the window */
    u8 surface_rgb[3]; /* hi-res surface pixel at the source centre (VRAM presents) */
    u8 surface_valid;
} GlPresentRecord;

/* ---- Present entries (emulation thread, or the render thread replaying them) ---- */
/* A rectangle of VRAM in native pixels, drawn from the hi-res surface; smooth = linear filtering;
 * force_43 fits at 4:3 instead of the display aspect. Skipped when nothing on it changed. */
void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_43);
/* A wide surface by its base x: 1 when presented or skipped as unchanged, 0 when there is no such
 * surface (the host then presents another way). */
int gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth);
/* A CPU picture of 0xAARRGGBB words (rows top first, packed), or the high-definition movie frame
 * that replaces it; crop_w > 0 shows only the left crop_w columns. The seven values after it place
 * the picture in the movie being played (guest cycles, frame count, movie timeline epoch, CD
 * stream generation, stream start sector, delivered sector, MDEC decode count). "present" */
void gl_renderer_present(const u32 *pixels, int width, int height, int smooth, int force_43, int crop_w,
                         u64 cycles, u64 frame, u32 epoch, u32 generation, u32 start_lba, u32 delivered_lba,
                         u64 decodes);
/* gl_renderer_present_blank: see gpu_gl_renderer.h. "present_blank" */

/* ---- Settings ---- */
/* The display aspect of fitting; a value <= 0 gives 4:3. "set_display_aspect" */
void gl_renderer_set_display_aspect(int num, int den);
/* Scanlines on/off with a strength clamped to 0..1 ("set_scanlines"); the getter answers the flag
 * and the strength (out may be null). */
int gl_renderer_get_scanlines(float *strength);
/* Present gamma 0.5..3.0 (non-finite 1.0, within 0.005 of 1 is 1). A change redraws the picture. */
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma(void);
/* Filter of CPU pictures: 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic; above 3 ignored. */
void gl_renderer_set_fmv_filter(u32 filter);
/* Chroma smoothing of 24-bit pictures: answers the stored 0/1. */
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing(void);
/* Presents drawn with chroma smoothing. */
u64 gl_renderer_fmv_chroma_frames(void);
/* The host says before each CPU picture whether the display is in 24-bit mode. */
void gl_renderer_note_present_depth24(int on);
/* The movie-frame service's diagnostics (a JSON fragment). */
void gl_renderer_fmv_hd_debug_json(char *buf, int size);

/* ---- Swap, bezel and present thread ---- */
/* The bezel behind letterboxed pictures from RGBA bytes: 1 when set, or removed for null pixels or a
 * size <= 0 (also without a context); 0 without a context or ready surfaces. "set_bezel" */
int gl_renderer_set_bezel(const u8 *rgba, int width, int height);
int gl_renderer_has_bezel(void);
/* -2 without a context or when the driver cannot be asked; the stored interval while the present
 * thread runs; else the driver's. "get_swap_interval" */
int gl_renderer_get_swap_interval(void);
/* The wish for a present thread and its slots (clamped to 2..4), for the next render-thread start. */
void gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_present_thread_active(void);
/* The present thread's statistics as JSON members (no braces); answers the formatted length. */
int gl_renderer_present_thread_json(char *buf, u64 size);

/* ---- Diagnostics ---- */
/* Records ever written. */
u64 gl_renderer_pres_total(void);
/* The record of that sequence: 1, or 0 when not yet written or already overwritten. */
int gl_renderer_pres_get(u64 sequence, GlPresentRecord *out);
/* Hands out and zeroes the skipped, swapped and dirty-mark counters; forced is the count of presents
 * that may not be skipped (left as it is). Each pointer may be null. */
void gl_renderer_present_probe_take(u64 *skipped, u64 *swapped, u64 *dirty_marks, u32 *forced);
/* 1 when a tile of the rectangle (clipped to VRAM) changed since it was last shown; 0 when none
 * did, the clipped rectangle is empty or the surfaces are not ready. */
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);

PSX_EXTERN_C_END

#endif
