/* Byte watchpoints: eight slots of a guest address, the byte last seen there and whether the slot
 * is armed. Emulation thread only. Plain C. */
#ifndef PSX_DEBUG_WATCHPOINTS_H
#define PSX_DEBUG_WATCHPOINTS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_WATCHPOINT_SLOTS 8

typedef struct PsxWatchpoint {
    u32 address;
    u8 last_value;
    u8 active;
} PsxWatchpoint;

/* Arms the first free slot; answers the slot, or -1 when every slot is armed. */
int debug_watchpoint_add(u32 address, u8 value);
/* Disarms the first armed slot (in slot order) watching the address; answers the slot or -1. */
int debug_watchpoint_remove(u32 address);
const PsxWatchpoint *debug_watchpoints(void);
void debug_watchpoints_reset(void);

PSX_EXTERN_C_END

#endif
