/* Idle skip: what the host shell hands the idle-loop detector at start-up. Plain C. */
#ifndef PSX_IDLE_SKIP_H
#define PSX_IDLE_SKIP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef void (*PsxIdleSkipHostWriter)(u32 address, u32 value);

/* The host's 32-bit guest store through which skipped loops are written. */
void psx_idle_skip_set_host_writer(PsxIdleSkipHostWriter writer);
/* The bus variables that show the last guest store; null pointers select private defaults. */
void psx_idle_skip_set_store_tracker(s32 *tracking, u32 *last_address, u32 *last_value);
/* At most 16 store-counter sites; a null list or a negative count clears them. */
void psx_idle_skip_set_store_counter_sites(const u32 *sites, int count);

PSX_EXTERN_C_END

#endif
