/* The post-processing pass runner: after a picture is drawn into the window and before the
 * overlays, it runs the preset stages (bloom, the user preset, FXAA) over the drawn viewport in
 * place, compiling each parsed chain's passes on first use. Two optional inputs come from the
 * renderer's surfaces: the primitive mask (pixels marked in stencil bit 1 while drawing) and the
 * depth map. Also the bloom and post anti-aliasing settings, and the mark state the primitive
 * drawing reads. Plain C. */
#ifndef PSX_GL_POSTFX_H
#define PSX_GL_POSTFX_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The primitive mask is wanted: primitive drawing marks stencil bit 1 for it. */
extern s32 s_bcls_on;
/* The depth map is wanted. */
extern s32 s_pfx_depth_on;
/* 1 (the default): the mask is read and the built-in bloom drawn only where marks can be (none:
 * not at all); 0 reads and draws them whole (the same pixels, kept to compare against). */
extern s32 s_pfx_limit_on;

/* What gl_renderer_bloom_debug reports; the timing fields stay 0 (bloom is not timed). */
typedef struct GlBloomDebug {
    float strength;
    float threshold;
    u64 runs;
    u64 cpu_samples;
    double cpu_avg_us;
    double gpu_avg_us;
    u64 gpu_samples;
    u64 reused;
} GlBloomDebug;

/* 1 when any stage would run on a present: bloom above 0, a user preset, or post AA 1 or 2. */
int postfx_wanted(void);
/* Runs the stages over the viewport (window pixels). native: the picture was just rendered from
 * a surface, so the mask and depth inputs are built fresh; real: a real frame (0: generated). */
void postfx_present(int native, int real, int x, int y, int w, int h);
/* Remembers the surface a present just drew from (rectangle and texture size in native units) as
 * the source of the mask and depth inputs; forgets the previous source and centre. */
void postfx_note_source(u32 fbo, u32 tex, int x, int y, int w, int h, float tex_w, float tex_h);
/* The 4:3 centre of a wide picture as it lies in the hi-res surface (native units against a
 * texture of tex_w x tex_h), shown over the viewport columns from fraction x0 to x1. */
void postfx_note_centre(int x, int y, int w, int h, float tex_w, float tex_h, float x0, float x1);

/* Works out again which inputs (primitive mask, depth map) the enabled effects want. */
void pfx_mask_wanted_update(void);
/* Deletes a stage's programs, framebuffers and textures (when a GL context exists) and zeroes
 * their records. */
void pfx_stage_release_gl(int stage);
/* Deletes every post-processing GL object (the context is going away). */
void postfx_release_gl(void);

/* Settings: bloom strength 0..2 (PSX_BLOOM, when set, replaces the argument), the bloom debug
 * view, and post anti-aliasing (0 off, 1 FXAA, 2 high-quality FXAA). */
void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom(void);
void gl_renderer_bloom_debug(float strength, float threshold, GlBloomDebug *out);
int gl_renderer_set_post_aa(u32 mode);
int gl_renderer_post_aa(void);
u64 gl_renderer_post_aa_passes(void);
/* Always 0: FXAA is not timed. */
u64 gl_renderer_post_aa_gpu_us(void);
/* Pass programs built so far. */
u64 gl_renderer_post_builds(void);

PSX_EXTERN_C_END

#endif
