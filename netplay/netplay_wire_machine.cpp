// What the machine calls of netplay/: whether a session or its self-check runs, and the PC the
// rollback keeps for the GPU's present gate.
#include "core/core_hooks.h"
#include "gpu/gpu_hooks.h"
#include "host/host_wire_machine.h"
#include "netplay/psx_netplay.h"

void netplay_wire_machine(void)
{
    g_core_hooks.psx_netplay_active = psx_netplay_active;
    g_core_hooks.psx_selfcheck_enabled = psx_selfcheck_enabled;
    g_gpu_hooks.psx_netplay_rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
}
