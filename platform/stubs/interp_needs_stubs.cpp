// Stand-ins for what the interpreter calls in modules that are not built yet: mod instruction
// hooks (none armed). Each goes when its module lands.
#include "core/cpu_state.h"
#include "exec/dirty_ram_interp.h"
#include "mods/mod_runtime.h"

int g_psx_mod_instruction_hooks = 0;
void psx_mod_instruction(CPUState *, u32, u32) {}
u32 psx_mod_memory_address(CPUState *, u32, u32, u32 address) { return address; }
