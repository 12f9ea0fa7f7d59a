// What the machine calls of mods/: the hook context of plug-in callbacks around guest code and
// whether a host-output hook runs.
#include "core/core_hooks.h"
#include "host/host_wire_machine.h"
#include "mods/mod_runtime.h"

void mods_wire_machine(void)
{
    g_core_hooks.mod_runtime_function_entry_context_save = mod_runtime_function_entry_context_save;
    g_core_hooks.mod_runtime_function_entry_context_restore = mod_runtime_function_entry_context_restore;
    g_core_hooks.psx_mod_function_entry_active = psx_mod_function_entry_active;
    g_core_hooks.psx_mod_host_output_scope = psx_mod_host_output_scope;
}
