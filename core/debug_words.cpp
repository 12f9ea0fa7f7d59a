// The debug server's words on the machine (see core/debug_words.h).
#include "core/debug_words.h"

CPUState *debug_cpu_ptr = nullptr;
int g_ram_read_watch_active = 0;
u32 g_debug_last_store_pc = 0;
u32 g_debug_current_func_addr = 0;

u32 debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
