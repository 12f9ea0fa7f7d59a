/* The sampling modes of the textured program: nearest, bilinear with cut-out weights, stable
 * supersampling, edge-directed smoothing and level-of-detail sampling, as GLSL that the textured
 * fragment stage includes after its texel fetch (texel_at, in_basis and the flat per-primitive
 * inputs) and before its main. Plain C. */
#ifndef PSX_GL_TEX_SAMPLING_H
#define PSX_GL_TEX_SAMPLING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Defines sample_texel(uv, dx, dy, out colour, out stp): the texel colour in the surface basis and
 * its STP bit at texture coordinate uv with screen derivatives dx, dy; discards transparent texels. */
const char *gl_tex_sampling_glsl(void);

PSX_EXTERN_C_END

#endif
