// Stand-ins for what traps, the scheduler and interrupt delivery use of later work: the rollback
// self-check, rewind and the debug server's diagnostics.

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "netplay/psx_netplay.h"
#include "states/savestate.h"

int psx_selfcheck_enabled(void) { return 0; }
void psx_selfcheck_poll(CPUState *, u32) {}
int psx_selfcheck_resim_active(void) { return 0; }


void debug_server_log_thread_event(u32, CPUState *, u32, u32, u32) {}
void debug_server_log_restore_event(u32, u32, u32) {}
void psx_unknown_dispatch_record(u32, u32, u32, u32, u32) {}
void psx_crash_trace_dump(const char *, const void *) {}
u64 crash_trace_dispatch_seq_get(void) { return 0; }
u32 crash_trace_dispatch_ring_get(u32) { return 0; }

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"


void debug_server_wait_if_paused(void) {}
