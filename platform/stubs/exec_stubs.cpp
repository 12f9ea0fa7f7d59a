// Stand-ins for the parts of guest code execution that are not built yet: the interpreter report.
#include "exec/dirty_ram_interp.h"

void dirty_ram_pc_table_game_load(void) {}


int (*g_psx_func_override_hook)(CPUState *, u32) = nullptr;
void dirty_ram_dispatch_site_note(u32) {}
