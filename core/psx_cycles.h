/* Guest time: cycle accounting and device catch-up. Plain C. */
#ifndef PSX_CYCLES_H
#define PSX_CYCLES_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Set by a render-pass freeze; the bus and devices read it. */
extern s32 g_psx_render_pass_active;

/* Flushes pending cycles and makes every device exact at the current cycle. */
void psx_devices_mmio_sync(void);

/* The current guest cycle count, including cycles that compiled code has not charged yet. */
u64 psx_get_cycle_count(void);

PSX_EXTERN_C_END

#endif
