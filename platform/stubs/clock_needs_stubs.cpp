// Stand-ins for what the guest clock, the interrupt controller and the root counters call but
// is built elsewhere later: the devices' catch-up and event queries, interrupt
// delivery state and diagnostics hooks. Each answers "nothing due / not active
// / 0" and goes when its module lands.
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"
#include "gpu/gpu.h"

void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
