/* The machine's side of the reference-timing GPU service: the switch it reads at every
 * interpreted instruction and bus access, and the commands the service hands the GPU. The
 * service itself is above (states/source_gpu_runtime.h). Plain C. */
#ifndef PSX_REFERENCE_GPU_PORT_H
#define PSX_REFERENCE_GPU_PORT_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while the reference timing mode runs. Read at every interpreted instruction and bus
 * access, so the answer is a flag the service keeps, not a call. */
extern int g_source_gpu_runtime_on;
static inline int source_gpu_runtime_active(void) { return g_source_gpu_runtime_on; }

/* A command the service has decided to run, handed to the GPU's dispatch sink. Kinds: 1 a whole
 * command (polyline segments as two-vertex lines), 2 the first triangle of a quad, 3 its second
 * triangle, 4 one raw GP0 word (CPU-to-VRAM data). */
typedef struct SourceGpuDispatch {
    u32 kind;
    u32 word_count;
    u32 words[12];
} SourceGpuDispatch;
/* Draws the command; returns the GPU ticks its texture fetches cost (taken from the budget). */
typedef s32 (*SourceGpuDispatchSink)(const SourceGpuDispatch *command);

PSX_EXTERN_C_END

#endif
