/* The high-resolution window: the displayed area drawn at the output scale in tiles while VRAM
 * stays at 1x. Plain C. */
#ifndef PSX_GL_HIW_H
#define PSX_GL_HIW_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Draws the queued batches into the window's tiles and empties the queue. */
void hiw_flush_queue(void);

PSX_EXTERN_C_END

#endif
