/* The root counters. Plain C. */
#ifndef PSX_TIMERS_H
#define PSX_TIMERS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

u32 timers_read(u32 address);
void timers_write(u32 address, u32 value);

PSX_EXTERN_C_END

#endif
