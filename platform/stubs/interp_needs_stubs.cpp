// Stand-ins for what the interpreter calls in modules that are not built yet: mod hooks and
// immediates (none armed) and widescreen branch rules (no margin). Each goes when its module
// lands.
#include "core/cpu_state.h"
#include "exec/dirty_ram_interp.h"
#include "exec/mod_immediate.h"
#include "mods/mod_runtime.h"

int g_psx_mod_instruction_hooks = 0;
void psx_mod_instruction(CPUState *, u32, u32) {}
u32 psx_mod_memory_address(CPUState *, u32, u32, u32 address) { return address; }

int g_psx_mod_immediate_live = 0;
u32 psx_mod_immediate_patch(u32, u32 word) { return word; }

int dirty_ram_bltz_taken(u32, u32, u32 value) { return static_cast<s32>(value) < 0; }
