/* The reference-timing GPU service. Plain C. */
#ifndef PSX_SOURCE_GPU_RUNTIME_H
#define PSX_SOURCE_GPU_RUNTIME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while the reference timing mode runs. */
int source_gpu_runtime_active(void);

PSX_EXTERN_C_END

#endif
