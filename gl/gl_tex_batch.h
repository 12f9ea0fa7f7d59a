/* The textured batch: textured primitives gathered under one key (batch class, mask-set flag,
 * sampling mode, backdrop gate, texture window, depth mode, the bank and HD textures they sample)
 * and drawn with one upload and the passes of their class when something forces them out; the
 * counters of why batches broke. Plain C. */
#ifndef PSX_GL_TEX_BATCH_H
#define PSX_GL_TEX_BATCH_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"
#include "gl/gl_core.h"

PSX_EXTERN_C_BEGIN

#define GL_TEX_CAPACITY 8190 /* vertices */
#define GL_TEX_TRI_LIMIT 8187 /* a triangle joins while at most this many are pending */

/* Why a pending textured batch was flushed before a primitive joined it. */
enum {
    GL_BREAK_RESOURCES = 0, /* bank, live-CLUT or HD texture differ, or the primitive is split */
    GL_BREAK_CLASS = 1,
    GL_BREAK_MASK_SET = 2,
    GL_BREAK_FILTER = 3,    /* sampling mode, while mask checking is on */
    GL_BREAK_GATE = 4,
    GL_BREAK_WINDOW = 5,
    GL_BREAK_FULL = 6,
    GL_BREAK_DEPTH = 7,     /* depth mode, or the 3D flag of the bloom-source pass */
    GL_BREAK_REASONS = 8
};

extern float s_tb[GL_TEX_CAPACITY * GL_TEX_VERTEX_FLOATS];
extern s32 s_tb_n;
extern s32 s_tb_semi;   /* the batch class */
extern s32 s_tb_mask;
extern s32 s_tb_filter;
extern s32 s_tb_gate;
extern s32 s_tb_twin[4]; /* mask x, mask y, offset x, offset y */
extern s32 s_tb_depth;
extern s32 s_tb_b3d;
extern GLuint s_tb_hd_tex;
extern GLuint s_tb_bank_tex;
extern s32 s_tb_bank_live_clut;

extern u64 s_batch_total;
extern u64 s_batch_reason[GL_BREAK_REASONS];
extern s32 s_twin_batching;

/* What a textured primitive brings to the batch. */
typedef struct GlTexKey {
    s32 cls, split, mask, filter, gate, depth, b3d;
    s32 twin[4];
    GLuint hd_tex, bank_tex;
    s32 bank_live_clut;
} GlTexKey;

/* The break test of an arriving primitive: the first difference from the pending batch's key
 * (resources, class, mask-set flag, sampling mode while mask checking is on, gate, window unless
 * window batching applies, depth) or a full batch counts its reason and flushes. An empty batch
 * then takes the primitive's key. */
void tex_batch_join(const GlTexKey *key);
/* Draws and empties the textured batch (it holds vertices; the caller counted its site). */
void flush_tex_batch_impl(void);
/* Flushes the textured batch when it holds vertices, counting the site. */
void flush_tex_batch_at(int site);
#define FLUSH_TEX_BATCH() flush_tex_batch_at(__LINE__)

/* Units 0 (u_vram), 1 (u_palette) and 2 (u_hd_texture: the HD texture, or the CPU-upload texture
 * when hd is 0); unit 0 is left active. */
void bind_textured_resources(GLuint vram, GLuint palette, GLuint hd);
/* Draws the bound textured vertices with the blend and mask passes of the class. primary: the
 * draw into the hi-res surface (it may leave the mask stencil invalid). */
void tex_draw_passes_ex(int count, int cls, int mask_set, int mask_check, int primary, int bloom_mode);

PSX_EXTERN_C_END

#endif
