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

/* Nesting depth of native call units. */
extern int g_call_unit_depth;

/* Whether the shadow checker wants a native thread switch abandoned. */
int overlay_loader_shadow_native_thread_switch_bail(void);
/* Fix-ups when guest execution unwinds by longjmp out of native code. */
void overlay_loader_shadow_scheduler_escape_fixup(void);
void overlay_loader_shadow_escape_fixup(u64 epoch);
/* Guest address of the native overlay function in progress, 0 for none. */
u32 overlay_loader_get_inprogress(void);

PSX_EXTERN_C_END

#endif
