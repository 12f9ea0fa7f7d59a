/* The overlay loader's hooks into the bus. Plain C. */
#ifndef PSX_OVERLAY_LOADER_H
#define PSX_OVERLAY_LOADER_H

#include "core/cpu_state.h"
#include "core/exec_words.h"

PSX_EXTERN_C_BEGIN

/* g_overlay_flush_pending_cycles and g_call_unit_depth are among the machine's execution words. */

void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(u32 physical, u32 size);
void overlay_loader_resync_validation_after_restore(void);

/* Whether the shadow checker wants a native thread switch abandoned. */
int overlay_loader_shadow_native_thread_switch_bail(void);
/* Fix-ups when guest execution unwinds by longjmp out of native code. */
void overlay_loader_shadow_scheduler_escape_fixup(void);
void overlay_loader_shadow_escape_fixup(u64 epoch);
/* Guest address of the native overlay function in progress, 0 for none. */
u32 overlay_loader_get_inprogress(void);

/* Runs a compiled overlay function for target (nonzero when one ran and set the PC). */
int overlay_loader_dispatch(CPUState *cpu, u32 target);
/* A native call of target from interpreted code (nonzero when an overlay function ran). */
int overlay_loader_call_native(CPUState *cpu, u32 target);
/* Whether the physical address is an exact overlay function entry. */
int overlay_loader_is_candidate(u32 physical);
/* The resident overlay CRC at a physical address, with its validity flag. */
u32 psx_overlay_resident_crc_at(u32 physical, u8 *out_ok);

PSX_EXTERN_C_END

#endif
