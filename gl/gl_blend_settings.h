/* The colour settings every drawing program reads (the accurate colour basis, dithering, texture
 * level of detail), the appliers that hand them to the programs, and the PS1 blend modes. The
 * public setters are in gl/gpu_gl_renderer.h. Plain C. */
#ifndef PSX_GL_BLEND_SETTINGS_H
#define PSX_GL_BLEND_SETTINGS_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern s32 s_accurate_blend; /* 1: colours in the k * 8 / 255 basis, blend constants 128/255, 64/255 */
extern s32 s_dither_mode;    /* 0 off, 1 at native resolution, 2 at internal resolution */
extern s32 s_tex_lod;        /* level-of-detail sampling */
extern s32 s_tex_aniso;      /* 1..16 */
extern s32 s_stencil_valid;  /* stencil bit 0 equals the mask bit everywhere on the hi-res surface */

/* Uniform locations, looked up by name on first use; -1 until then. */
extern GLint s_uAccurate, s_geo_uAccurate, s_geo_uDither, s_tex_uDither, s_uAniso;

/* Forgets the locations (new programs). */
void blend_settings_forget_locations(void);
/* Each sets its uniform in the programs that have it and makes the program that was current
 * current again. */
void dither_apply_uniforms(void);
void accurate_apply_uniforms(void);
void lod_apply_uniforms(void);
/* Fixed-function blending for PS1 mode (mode & 3): B/2 + F/2, B + F, B - F, B + F/4; the alpha
 * always takes the source's (the incoming mask bit). */
void apply_psx_blend(int mode);

PSX_EXTERN_C_END

#endif
