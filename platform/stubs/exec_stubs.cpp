// Stand-ins for the parts of guest code execution that are not built yet: the lockstep checkers,
// the overlay fingerprint log and the interpreter report.
#include "exec/dirty_ram_interp.h"
#include "exec/lockstep.h"
#include "exec/overlay_loader.h"

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
u32 g_ls_shadow_mmio_watch = 0;
u32 ls_read_hook(u32, u32, u32 value) { return value; }
void ls_write_hook(u32, u32, u32) {}
void ls_shadow_record_unreplayable(void) {}


void dirty_ram_pc_table_game_load(void) {}

int overlay_fp_enabled(void) { return 0; }
void overlay_regs_snap(CPUState *) {}
void overlay_fp_log(CPUState *, u32, int) {}

int (*g_psx_func_override_hook)(CPUState *, u32) = nullptr;
void dirty_ram_dispatch_site_note(u32) {}
