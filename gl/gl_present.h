/* What the renderer's presentation files share: the settings, the presentation memory, the present
 * ring and probes, the pure fitting rules and the drawing helpers the swap and frame blending use
 * too. Everything here belongs to the thread that owns the GL context. Plain C. */
#ifndef PSX_GL_PRESENT_H
#define PSX_GL_PRESENT_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"
#include "gl/gl_presentation.h"

PSX_EXTERN_C_BEGIN

/* ---- Settings (changed only through the setters) ---- */
extern s32 s_aspect_num, s_aspect_den;
extern float s_present_gamma;
extern s32 s_scanline_on;
extern float s_scanline_strength;
extern s32 s_fmv_filter_cfg; /* 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic */
extern s32 s_fmv_chroma;
extern s32 s_present_d24;
extern u64 s_fmv_chroma_frames;

/* ---- Presentation memory ---- */
extern GLuint s_fmvhd_tex;
extern s32 s_fmvhd_w, s_fmvhd_h;
extern u64 s_fmvhd_serial;
extern s32 s_last_dx, s_last_dy, s_last_dw, s_last_dh; /* the last present's source rectangle */
extern u64 s_probe_skip, s_probe_swap;
/* The last VRAM present relative to the display origin; written off the render thread only. */
extern s32 s_present_crop_dx, s_present_crop_dy, s_present_crop_w, s_present_crop_h;
extern s32 s_native_surface_enabled;
extern s32 s_native_surface_pending;
extern s32 s_native_surface_rect[4];
extern GlPresentRecord s_pres_ring[GL_PRES_RING_ENTRIES];
extern u64 s_pres_seq;

/* ---- Fitting (pure) ---- */
typedef struct GlViewport {
    s32 x, y, w, h;
} GlViewport;
/* The picture at num:den centred in a W x H window (truncating integer arithmetic). */
GlViewport present_fit_aspect(int win_w, int win_h, int num, int den);
/* The same at 4:3. */
GlViewport present_fit_43(int win_w, int win_h);
/* A CPU picture of 1..191 lines is a part of a 240-line frame: the viewport's height scaled by
 * height / 240 (at least 1), centred in the fitted one. Other heights keep the viewport. */
GlViewport present_fit_short_picture(GlViewport fitted, int height);
/* Only the left crop_w of width columns shown: the viewport narrowed at the same left edge (at least
 * 1 wide); *right_edge becomes crop_w / width (1 without a crop). */
GlViewport present_fit_crop(GlViewport fitted, int width, int crop_w, float *right_edge);
/* A frame of its own aspect (movie frames): width-fitted, or height-fitted and centred when
 * taller than the window. */
GlViewport present_fit_frame(int win_w, int win_h, int frame_w, int frame_h);
/* Area resolving: a picture at scale > 1 minified by more than 1.25 on an axis. */
int present_area_mode(int scale, int src_w, int src_h, int vp_w, int vp_h);
/* The present gamma a request gives (0.5..3.0; non-finite and near 1 give 1). */
float present_gamma_normalise(float gamma);

/* ---- Drawing ---- */
/* Draws a texture (source rectangle in native units; texture size in native units; scale =
 * texels per native unit) into the viewport of the default framebuffer with the present program.
 * vram_rows: row 0 is the top of the picture (VRAM), else the bottom (GL images); with_gamma
 * applies the present gamma. */
void present_target_quad(GLuint tex, int src_x, int src_y, int src_w, int src_h, int smooth, float tex_w, float tex_h,
                         int vp_x, int vp_y, int vp_w, int vp_h, int vram_rows, int with_gamma, int scale);
/* The scanline uniforms of a program for a picture of src_lines shown vp_h pixels high. */
void present_set_scanline(GLint on_loc, GLint strength_loc, GLint lines_loc, GLint scale_loc, int src_lines,
                          int vp_h, float lines);
/* The filter uniforms of the CPU-image path. */
void present_set_sharp(int mode, int tex_w, int tex_h, int vp_w, int vp_h);
/* Draws a whole texture (row 0 at the top) into the viewport of the default framebuffer, unfiltered
 * by the program and without gamma: images that are shown as they are. */
void present_plain_image(GLuint tex, int vp_x, int vp_y, int vp_w, int vp_h);
/* Draws the bezel over the whole window (before a letterboxed picture). */
void present_bezel(int win_w, int win_h);
/* Clears the whole window to opaque black with the scissor off (default framebuffer bound). */
void present_clear_window(int win_w, int win_h);
/* Scissor, blending and stencil off, every colour channel written: what a picture is drawn with. */
void present_plain_state(void);
/* The window's size in pixels. */
void present_window_size(int *w, int *h);

/* ---- Records, probes and the dirty map ---- */
/* Appends a present record (and runs what every record does first: telemetry, post-processing,
 * the local pair's shared region, the native-surface hand-off). */
void pres_record(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh);
/* The extra word of a GPU timeline present event: x | y << 16. */
u32 present_timeline_extra(int x, int y);
/* Per-present bookkeeping of drawn and skipped presents alike. */
void gl_perf_present_enter(void);
/* The tiles of a native rectangle (clipped) cleared / tested in the dirty map. */
void present_dirty_clear_rect(int x, int y, int w, int h);
int present_dirty_any(int x, int y, int w, int h);
/* Dirty rows y >> 4 .. (y + h - 1) >> 4 cleared / tested whole. */
void present_dirty_clear_rows(int y, int h);
int present_dirty_rows_any(int y, int h);
/* The end of every present that draws: record, GPU timeline event "present" with that value
 * (none when 0), held-frame capture, swap, counters, and the path of the last present. */
void present_common_tail(int kind, int timeline, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh);
/* The render pass's presents: the VRAM and wide presents without the movie matcher's reset. */
void present_vram_impl(int x, int y, int w, int h, int smooth, int force_43);
int present_wide_fbo_impl(int base_x, int y, int h, int smooth);
/* The VR desktop mirror for a PSX_VR_DESKTOP_MIRROR text: 0 both eyes, 1 left, 2 both side by side,
 * 3 right. */
int present_vr_mirror_mode(const char *text);
/* Context set-up and shutdown: presentation forgets its textures and last picture. */
void present_forget_objects(void);
/* Forgets the frame-blending history (a new picture source). */
void present_blend_history_reset(void);
/* Drops the held last frame. */
void present_hold_drop(void);

PSX_EXTERN_C_END

#endif
