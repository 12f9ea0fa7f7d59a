/* What the preset stages need of the post-processing pass runner, which owns the GL side of the
 * presets. Plain C. */
#ifndef PSX_GL_POSTFX_H
#define PSX_GL_POSTFX_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Works out again which inputs (primitive mask, depth map) the enabled effects want. */
void pfx_mask_wanted_update(void);
/* Deletes a stage's programs, framebuffers and textures (when a GL context exists) and zeroes
 * their records. */
void pfx_stage_release_gl(int stage);

PSX_EXTERN_C_END

#endif
