/* Pass generations: the images render passes make of one guest frame's in-between phases, kept in
 * three slots, promoted when their frame is shown and presented at their phases by temporal
 * blending's hold type. The GL side of a pass opens and adds to them; blending matches, promotes and
 * presents them. Everything belongs to the thread that owns the GL context. Plain C. */
#ifndef PSX_GL_PASS_GEN_H
#define PSX_GL_PASS_GEN_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"
#include "gl/gpu_gl_renderer.h"
#include "passes/render_pass.h"

PSX_EXTERN_C_BEGIN

#define GL_PASS_GEN_SLOTS 3
#define GL_PASS_GEN_IMAGES 17

typedef struct GlPassGeneration {
    s32 state;     /* 1 open, 0 free or expired */
    s32 published; /* promoted: being shown */
    u64 order;     /* rises by one per generation opened */
    u64 cycle;     /* guest cycle at opening */
    s32 src_x, src_y, src_w, src_h;     /* the captured area in VRAM pixels (wide: x is the base) */
    s32 pass_x, pass_y, pass_w, pass_h; /* the pass rectangle */
    s32 capture_w, capture_h;           /* every image's size */
    s32 source_path;                    /* 0 VRAM picture, 1 widescreen surface */
    u32 count;
    u32 anchors[GL_PASS_GEN_IMAGES];    /* 16.16 phases; image 0 at 0, ascending from image 1 */
    s32 period;                         /* guest frames the plan spans */
    s32 flip_shown;
    double base, interval;              /* ticks: phase start and period x phase length */
} GlPassGeneration;

/* The area a pass image is taken of. */
typedef struct GlPassCapture {
    s32 x, y, w, h;   /* VRAM pixels (wide: x is the base column) */
    s32 source_path;  /* 0 VRAM picture, 1 widescreen surface */
} GlPassCapture;

extern GlPassGeneration s_pgen[GL_PASS_GEN_SLOTS];
extern GLuint s_pgen_tex[GL_PASS_GEN_SLOTS][GL_PASS_GEN_IMAGES];
extern s32 s_pgen_tex_w[GL_PASS_GEN_SLOTS], s_pgen_tex_h[GL_PASS_GEN_SLOTS], s_pgen_tex_count[GL_PASS_GEN_SLOTS];
extern s32 s_pgen_current, s_pgen_write;
extern s32 s_pgen_promote; /* -1 none */
extern s32 s_pgen_flip_shown;
extern u64 s_pgen_intervals; /* guest frame intervals since the last plan */
extern RenderPassCostModel s_pgen_cost;
extern s32 s_pgen_cost_w, s_pgen_cost_h;

/* GL colour targets and generation textures the passes made, and the count at the last begin. */
extern s32 s_pass_allocs, s_pass_allocs_begin;

/* Images a slot may hold at a capture size: a quarter gigabyte for three slots, at most 17. */
u32 pass_gen_image_budget(int capture_w, int capture_h);
/* At least n textures of w x h in the slot; 0 (with the resource in diag) when refused. */
int pass_gen_reserve(int slot, u32 n, int w, int h, GlPassBeginDiag *diag);
/* Opens a generation in the slot to write (chosen among the three); 0 when refused. */
int pass_gen_open(const GlPassCapture *capture, const GlPassCapture *pass, int capture_w, int capture_h,
                  int period, GlPassBeginDiag *diag);
/* Adds the pass's picture as an image at the anchor to the slot being written. */
void pass_gen_add(const GlPassCapture *capture, u32 anchor);
/* The capture area of the picture into a texture at (0, 0). */
void pass_gen_capture_into(GLuint texture, const GlPassCapture *capture);

/* Blending's side: the generation a new frame completes, the interval count and promotion, the
 * present at a tick (1 when an image was shown), and forgetting every slot. */
void pass_gen_match_flip(s32 origin_x, s32 origin_y, int source_path, int capture_w, int capture_h);
void pass_gen_interval_begins(void);
int pass_gen_present(u64 when);
void pass_gen_forget(void);
/* The context is gone: the slots' texture names are dropped without deleting them. */
void pass_gen_forget_textures(void);

PSX_EXTERN_C_END

#endif
