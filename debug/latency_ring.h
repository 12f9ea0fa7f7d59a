/* The per-frame latency ring of the debug server. Plain C. */
#ifndef PSX_LATENCY_RING_H
#define PSX_LATENCY_RING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The present mode (effective swap interval) that the presenter runs with. */
void latency_ring_set_present_mode(int mode);
/* The backend that presents: "software", "opengl" or "vulkan". */
void latency_ring_set_backend(const char *name);

PSX_EXTERN_C_END

#endif
