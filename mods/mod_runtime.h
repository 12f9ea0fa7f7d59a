/* The mod runtime's hooks into the GPU. Plain C. */
#ifndef PSX_MOD_RUNTIME_H
#define PSX_MOD_RUNTIME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The mod texture bank of a packet in the low 16 bits (0 none). */
u32 mod_texture_packet_bank(u32 source_address, const u32 *words, int count);
/* Non-zero when a mod supplies perspective weights q[3] and vertex positions xy[6]. */
int mod_texture_packet_precision(u32 source_address, float q[3], float xy[6]);
/* Counts the VBlank and runs the VBlank hooks of a committed plan. */
void mod_runtime_on_vblank(void);

PSX_EXTERN_C_END

#endif
