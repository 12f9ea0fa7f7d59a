// What the machine calls of netplay/: whether a session or its self-check runs, the self-check's
// block-edge poll, whether the session re-simulates (the CD-ROM's traces note it), and the PC the
// rollback keeps for the GPU's present gate. The CD bisect diagnostic and the simulation tick are do-nothing stand-ins: their slots
// stay empty.
#include "core/core_hooks.h"
#include "disc/cdrom_hooks.h"
#include "gpu/gpu_hooks.h"
#include "host/host_wire_machine.h"
#include "netplay/psx_netplay.h"

void netplay_wire_machine(void)
{
    g_core_hooks.psx_netplay_active = psx_netplay_active;
    g_core_hooks.psx_selfcheck_enabled = psx_selfcheck_enabled;
    g_core_hooks.psx_selfcheck_poll = psx_selfcheck_poll;
    g_cdrom_hooks.psx_netplay_is_resimulating = psx_netplay_is_resimulating;
    g_gpu_hooks.psx_netplay_rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
}
