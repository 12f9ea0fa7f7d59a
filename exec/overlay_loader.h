/* The overlay loader's hooks into the bus. Plain C. */
#ifndef PSX_OVERLAY_LOADER_H
#define PSX_OVERLAY_LOADER_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The cycle flush of the compiled overlay whose native code runs, or null. */
extern void (*g_overlay_flush_pending_cycles)(void);

void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(u32 physical, u32 size);
void overlay_loader_resync_validation_after_restore(void);

/* Guest address of the native overlay function in progress, 0 for none. */
u32 overlay_loader_get_inprogress(void);

PSX_EXTERN_C_END

#endif
