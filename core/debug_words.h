/* Words the machine keeps for the debug server: the CPU it watches, the RAM read watch switch and
 * the PCs guest code publishes. Plain C. */
#ifndef PSX_DEBUG_WORDS_H
#define PSX_DEBUG_WORDS_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The CPU registered with the debug server (null until one is). */
extern CPUState *debug_cpu_ptr;
extern int g_ram_read_watch_active;
/* PC of the last guest store and the guest function last entered, published by guest code. */
extern u32 g_debug_last_store_pc;
extern u32 g_debug_current_func_addr;

/* GPR 31 of the registered CPU, or 0 when none is registered. */
u32 debug_guest_ra(void);

PSX_EXTERN_C_END

#endif
