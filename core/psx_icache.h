/* The instruction-cache model. Plain C. */
#ifndef PSX_ICACHE_H
#define PSX_ICACHE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A store made while SR's isolate-cache bit is set. */
void psx_icache_isc_store(u32 cache_control, u32 address, u32 value);
void psx_icache_attach_ram(const u8 *ram, u32 size);

PSX_EXTERN_C_END

#endif
