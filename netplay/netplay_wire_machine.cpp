// What the machine calls of netplay/: whether a session or its self-check runs.
#include "core/core_hooks.h"
#include "host/host_wire_machine.h"
#include "netplay/psx_netplay.h"

void netplay_wire_machine(void)
{
    g_core_hooks.psx_netplay_active = psx_netplay_active;
    g_core_hooks.psx_selfcheck_enabled = psx_selfcheck_enabled;
}
