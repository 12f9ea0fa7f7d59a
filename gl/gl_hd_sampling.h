/* Replacement images in the textured program: how a primitive carrying an HD image (bound to
 * u_hd_texture) takes its colour and STP bit from it, per HD mode. GLSL that the textured fragment
 * stage includes after its sampling modes and before its main. Plain C. */
#ifndef PSX_GL_HD_SAMPLING_H
#define PSX_GL_HD_SAMPLING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Defines has_hd() (the primitive carries an image: its native extent is not empty) and
 * sample_hd(uv, dx, dy, out colour, out stp), which discards what the mode makes transparent. */
const char *gl_hd_sampling_glsl(void);

PSX_EXTERN_C_END

#endif
