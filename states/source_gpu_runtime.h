/* The reference-timing GPU service. Plain C. */
#ifndef PSX_SOURCE_GPU_RUNTIME_H
#define PSX_SOURCE_GPU_RUNTIME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while the reference timing mode runs. Read at every interpreted instruction and bus
 * access, so the answer is a flag the service keeps, not a call. */
extern int g_source_gpu_runtime_on;
static inline int source_gpu_runtime_active(void) { return g_source_gpu_runtime_on; }

/* Brings the reference-timing service up to the committed guest cycle. */
void source_gpu_runtime_advance(void);
/* Cycles until the service's next event (0xFFFFFFFF while it is off). */
u32 source_gpu_runtime_cycles_to_event(void);
void source_gpu_runtime_gp0(u32 word);
void source_gpu_runtime_gp1(u32 word);
void source_gpu_runtime_read(void);
/* GPUSTAT bits 25-28 as the service models them. */
u32 source_gpu_runtime_status_bits(void);
/* -2 off; 1 ready for the next linked-list word; 0 busy. */
int source_gpu_runtime_ready(void);

PSX_EXTERN_C_END

#endif
