// Stand-ins for the parts of guest code execution that are not built yet: the overlay fingerprint
// log and native function overrides.
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"

int overlay_fp_enabled(void) { return 0; }
void overlay_regs_snap(CPUState *) {}
void overlay_fp_log(CPUState *, u32, int) {}

int (*g_psx_func_override_hook)(CPUState *, u32) = nullptr;
