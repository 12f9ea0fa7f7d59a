/* The high-resolution window: the displayed area drawn at the output scale in tiles while VRAM
 * stays at 1x. Plain C. */
#ifndef PSX_GL_HIW_H
#define PSX_GL_HIW_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Draws the queued batches into the window's tiles and empties the queue. */
void hiw_flush_queue(void);
/* Binds the hi-res surface as the target: viewport the whole surface, scissor on; with the flag
 * the scissor is the draw area (cut to a render pass's rectangle) at the hi-res scale. */
void hr_begin(int scissor);

PSX_EXTERN_C_END

#endif
