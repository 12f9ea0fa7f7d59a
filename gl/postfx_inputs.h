/* The two optional inputs of the post-processing passes, built from the surface the picture was
 * presented from: the primitive mask (1 where stencil bit 1 marks a bloom-source primitive) and
 * the depth map (PGXP screen depth), each at the viewport size. Plain C. */
#ifndef PSX_GL_POSTFX_INPUTS_H
#define PSX_GL_POSTFX_INPUTS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Makes the mask ready for a viewport of w x h: rebuilt from the noted source on a native present,
 * else the last one kept. 1 when a valid mask exists. */
int pfx_build_mask(int native, int w, int h);
/* The same for the depth map. */
int pfx_build_depth(int native, int w, int h);
u32 pfx_mask_texture(void);
u32 pfx_depth_texture(void);
/* The box outside which the current mask holds no mark, from the renderer's record of the marks
 * (x0, y0, x1, y1 in mask texels, bottom row first; empty when x1 <= x0: no mark at all): 1 when
 * known, 0 when there is none to limit drawing to. */
int pfx_mask_marks_box(int box[4]);
/* The boxes whose union that is (the marks of the source and of the centre, as the renderer keeps
 * them; they may overlap): their count, at most PFX_MARK_BOXES (0: no mark at all), or -1 when
 * not known. */
#define PFX_MARK_BOXES 32
int pfx_mask_marks_boxes(int boxes[][4]);
/* Changes whenever the mask is built anew (never 0). */
u32 pfx_mask_build(void);
/* The noted source and centre describe one present only. */
void pfx_forget_sources(void);
void pfx_inputs_release_gl(void);

PSX_EXTERN_C_END

#endif
