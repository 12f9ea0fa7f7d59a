// Stand-ins for what traps, the scheduler and interrupt delivery use of later work: rewind and the
// debug server's diagnostics.

#include "debug/crash_trace.h"
#include "exec/dirty_ram_interp.h"
#include "netplay/psx_netplay.h"
#include "states/savestate.h"

void psx_crash_trace_dump(const char *, const void *) {}

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"

