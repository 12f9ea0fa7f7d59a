// Stand-in for native function overrides, until they are built: no override is installed.
#include "exec/dirty_ram_interp.h"

int (*g_psx_func_override_hook)(CPUState *, u32) = nullptr;
