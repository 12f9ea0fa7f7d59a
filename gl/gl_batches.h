/* The pending batches of primitives. Plain C. */
#ifndef PSX_GL_BATCHES_H
#define PSX_GL_BATCHES_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Draws whatever the flat and then the textured batch hold: anything that reads, writes or
 * re-targets the hi-res surface outside the batches calls this first. */
void flush_pending_batches(void);

PSX_EXTERN_C_END

#endif
