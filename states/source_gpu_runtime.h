/* The reference-timing GPU service. Plain C. */
#ifndef PSX_SOURCE_GPU_RUNTIME_H
#define PSX_SOURCE_GPU_RUNTIME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while the reference timing mode runs. */
int source_gpu_runtime_active(void);

/* Brings the reference-timing service up to the committed guest cycle. */
void source_gpu_runtime_advance(void);
/* Cycles until the service's next event (0xFFFFFFFF while it is off). */
u32 source_gpu_runtime_cycles_to_event(void);

PSX_EXTERN_C_END

#endif
