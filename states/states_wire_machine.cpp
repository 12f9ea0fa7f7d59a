// What the machine calls of states/: the save-state and rewind polls of the interrupt check.
#include "core/core_hooks.h"
#include "host/host_wire_machine.h"
#include "states/savestate.h"

void states_wire_machine(void)
{
    g_core_hooks.savestate_pending = savestate_pending;
    g_core_hooks.savestate_poll = savestate_poll;
    g_core_hooks.psx_rewind_poll = psx_rewind_poll;
}
