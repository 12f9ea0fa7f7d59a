// Stand-ins for the parts of guest code execution that are not built yet: the overlay loader and
// the interpreter report.
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"

void (*g_overlay_flush_pending_cycles)(void) = nullptr;
void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(u32, u32) {}
void overlay_loader_resync_validation_after_restore(void) {}

void dirty_ram_pc_table_game_load(void) {}

int overlay_loader_dispatch(CPUState *, u32) { return 0; }
int overlay_loader_call_native(CPUState *, u32) { return 0; }
int overlay_loader_is_candidate(u32) { return 0; }
u32 psx_overlay_resident_crc_at(u32, u8 *out_ok)
{
    if (out_ok)
        *out_ok = 0;
    return 0;
}
int overlay_fp_enabled(void) { return 0; }
void overlay_regs_snap(CPUState *) {}
void overlay_fp_log(CPUState *, u32, int) {}

int (*g_psx_func_override_hook)(CPUState *, u32) = nullptr;
void dirty_ram_dispatch_site_note(u32) {}
