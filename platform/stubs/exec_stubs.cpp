// Stand-ins for the parts of guest code execution that are not built yet: the overlay fingerprint
// log and the interpreter report.
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"

void dirty_ram_pc_table_game_load(void) {}

int overlay_fp_enabled(void) { return 0; }
void overlay_regs_snap(CPUState *) {}
void overlay_fp_log(CPUState *, u32, int) {}

int (*g_psx_func_override_hook)(CPUState *, u32) = nullptr;
void dirty_ram_dispatch_site_note(u32) {}
