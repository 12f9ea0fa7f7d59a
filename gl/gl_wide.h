/* The widescreen surfaces of the OpenGL renderer: up to four wide RGBA8 surfaces at the output
 * scale, one per displayed frame buffer (keyed by the buffer's VRAM x, its base), into which every
 * primitive is drawn a second time with the 4:3 canvas in the middle and the side margins holding
 * what lies beyond its edges. Also the per-surface stale-stencil rectangles, the backdrop x-stretch
 * and the fast mode that copies the canvas from the hi-res surface instead of drawing it twice.
 * Everything here belongs to the thread that owns the context. Plain C.
 *
 * Geometry in native pixels: VRAM row y is wide row y; VRAM column x is wide column
 * x + g_gl_wide_off + s_gl_view_shift - base, so the canvas occupies wide columns O .. W - O.
 * (The software renderer's wide surfaces keep their own g_wide_* state beside these.) */
#ifndef PSX_GL_WIDE_H
#define PSX_GL_WIDE_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define GL_WIDE_SLOTS 4

extern s32 g_gl_wide_w;        /* wide width W (0: no widescreen) */
extern s32 g_gl_wide_off;      /* side offset O: the width of each margin */
extern u32 g_gl_wide_cur;      /* framebuffer of the current target (0: none) */
extern s32 g_gl_wide_cur_base; /* base of the current target */
/* The local view: enabled flag, extra x shift of the canvas, columns kept out at each edge (all
 * 0 while disabled). */
extern s32 s_gl_view_enabled, s_gl_view_shift, s_gl_view_pad_left, s_gl_view_pad_right;

extern GLuint s_wide_fbo[GL_WIDE_SLOTS], s_wide_tex[GL_WIDE_SLOTS], s_wide_rb[GL_WIDE_SLOTS];
extern s32 s_wide_base[GL_WIDE_SLOTS]; /* -1: free */
extern s32 s_wide_as[GL_WIDE_SLOTS];   /* the scale it was allocated at */
extern s32 s_dyn_wide_y0[GL_WIDE_SLOTS], s_dyn_wide_y1[GL_WIDE_SLOTS];
/* Stale-stencil rectangles, wide-local native pixels, half-open (empty when x0 >= x1 or
 * y0 >= y1): where stencil bit 0 may disagree with alpha. */
extern s32 s_wst_x0[GL_WIDE_SLOTS], s_wst_y0[GL_WIDE_SLOTS], s_wst_x1[GL_WIDE_SLOTS], s_wst_y1[GL_WIDE_SLOTS];
extern u64 s_wst_rebuilds, s_wst_deferred, s_wst_px;

extern s32 s_wide_fast;
extern s32 s_wide_refused_logged;
extern u64 s_wide_triangle_recovery_count;
extern s32 s_bdg_applied;  /* backdrop stretches applied with a factor other than 1 */
/* The wide target, its base, the wide width and the side offset at the last stretch applied. */
extern s32 s_bdg_cur, s_bdg_base, s_bdg_w, s_bdg_off;
extern s32 s_wide_suppress; /* the flat flush skips its wide pass (a full-width fill draws its own) */
extern s32 s_bd_gate;       /* the gate of the batch being drawn */
extern u64 s_cw_fbo_creates, s_cw_wide_cfgs, s_cw_wide_sets, s_cw_wide_clears;
extern double s_cw_wide_ms;

/* The backdrop gate's slack in native pixels (24 at start-up), which only this renderer reads (the
 * textured-edge factor, g_ws_tex_edge_pct, is native-wide's). */
extern s32 g_ws_bd_phase_thresh;

/* ---- Slots of GL_BACKEND ---- */
void glb_wide_configure(int width, int offset);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void glb_wide_set_target(int base);
void glb_wide_disable_target(void);
void glb_wide_clear(int base, int y, int h, u16 colour);
void glb_wide_clear_margins(int base, int y, int h, u16 colour, int flags);
void glb_wide_feedback_rect(int source_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                            int raw, int semi_mode);
int glb_wide_dump_full(void *out, int capacity, int *out_w, int *out_h, int base);
/* Rows y .. y + h of a wide surface at the output scale as 0xFFRRGGBB pixels, pitch bytes apart;
 * the pixels written, 0 when there is no such surface or no rows. */
int glb_render_wide_display(u32 *out, int pitch, int base, int y, int h);

/* ---- Helpers of the drawing code ---- */
/* The framebuffer of base's surface, allocating it in a free slot; 0 when refused. */
u32 wide_fbo_for(int base);
/* A surface at the scale; 1 with the three names set, 0 with nothing left behind. */
int wide_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo);
/* Frees every surface (the wide queue drained first); no target afterwards. */
void wide_free_all(void);
/* The slot of a base or of a framebuffer, -1 when none. */
int wide_slot_of_base(int base);
int wide_slot_of_fbo(u32 fbo);
/* Binds the current target for a redraw at the x offset with the program's u_xoff and u_xhalf
 * locations, and back to the hi-res surface afterwards. */
void wide_target_begin(int x_offset, GLint loc_xoff, GLint loc_xhalf);
void wide_target_end(GLint loc_xoff, GLint loc_xhalf);
/* The band scissor: columns x .. x + w, rows from the draw area cut to a render pass. */
void wide_band_scissor_x(int x, int w);
/* The backdrop x-stretch of a gate: the factor (negative: only beyond the canvas edges) and its
 * centre; factor 1 and centre 0 when it does not apply. */
void wide_bd_scale(int gate, float *factor, float *centre);
/* Sets u_xscale and u_xcenter for s_bd_gate. */
void wide_set_bd_scale(GLint loc_xscale, GLint loc_xcenter);
/* x through a stretch, as the drawing programs move it. */
float wide_stretch_x(float x, float factor, float centre);
/* Before a mask-checked draw into the target: the stale stencil rebuilt when it matters. */
void wide_stencil_ready(void);
/* PSX_GL_WIDE_STENCIL_FULL begins with "1" (read once): stale wide stencil is rebuilt over the
 * whole surface, never lazily. */
int wide_stencil_full_wanted(void);
/* Rebuilds stencil bit 0 of a slot over its stale rectangle; fast: only the margins now. */
void wst_rebuild(int slot, int fast);
/* Grows a slot's stale rectangle (wide-local, half-open), clipped to the surface. */
void wide_stale_grow(int slot, int x0, int y0, int x1, int y1);
/* 1 when the fast mode applies now (on, no local viewport, no full composite, no local view). */
int wide_fast_applies(void);
/* 1 when x0 .. x1 lies wholly in the current target's canvas while the fast mode applies. */
int mirror_x_center_only(int x0, int x1);
/* Copies the canvas from the hi-res surface onto a wide surface (fast mode). */
void wide_blit_center(u32 dst_fbo, int base);
/* Whether a flushed batch (flat or textured, with the x and y range of its vertices) wants the
 * wide pass: a target is current, the pass is not ablated and the fast mode does not mirror it
 * from the canvas. Growing the target's stale stencil to the batch when mask checking is off. */
int wide_pass_wanted(int textured, int gate, float min_x, float max_x, float min_y, float max_y);
/* PSX_GL_WIDE_QUEUE (read once) does not begin with "0" and the wide pass is not ablated: the
 * wide pass of triangle batches is queued and drawn at the next drain. */
int wide_queue_allowed(void);
/* The wide pass of a flushed batch whose vertices are still bound, drawn now. draw runs the draw
 * calls on the bound wide target. */
void wide_pass_after_flush(int textured, int gate, int depth, int count, void (*draw)(int count));
/* The backdrop gate of a primitive with these x coordinates (textured or not). */
int bd_prim_gate(const int *xs, int n, int textured);
/* Stencil bit 0 of every wide surface rebuilt (whole when full, else over the stale rectangles;
 * fast tells whether the fast mode applies). */
void wide_rebuild_stencils(int whole, int full, int fast);
/* Forgets the table and the current target (the objects went with the context). */
void wide_forget_objects(void);

PSX_EXTERN_C_END

#endif
