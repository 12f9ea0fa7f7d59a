// Stand-ins for what the interpreter calls in modules that are not built yet: PGXP's CPU hooks
// (do nothing) and mod instruction hooks (none armed).
// Each goes when its module lands.
#include "core/cpu_state.h"
#include "exec/dirty_ram_interp.h"
#include "geometry/pgxp.h"
#include "mods/mod_runtime.h"

void psx_pgxp_load(CPUState *, u32, u32, u32) {}
void psx_pgxp_store(CPUState *, u32, u32, u32) {}
void psx_pgxp_alu(CPUState *, u32, u32, u32, u32) {}
void psx_pgxp_muldiv(CPUState *, u32, u32, u32, u32, u32) {}
void psx_pgxp_cop2(CPUState *, u32, u32, u32) {}

int g_psx_mod_instruction_hooks = 0;
void psx_mod_instruction(CPUState *, u32, u32) {}
u32 psx_mod_memory_address(CPUState *, u32, u32, u32 address) { return address; }
