// The machine's hooks, filled by each floor above in a fixed order (see host/host_wire_machine.h).
#include "host/host_wire_machine.h"

void host_wire_machine(void)
{
    exec_wire_machine();
    states_wire_machine();
    netplay_wire_machine();
    mods_wire_machine();
    debug_wire_machine();
    passes_wire_machine();
    ui_wire_machine();
    texpacks_wire_machine();
    gl_wire_machine();
    vulkan_wire_machine();
}
