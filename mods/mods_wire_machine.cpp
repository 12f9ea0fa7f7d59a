// What the machine calls of mods/: the hook context of plug-in callbacks around guest code,
// whether a host-output hook runs, and the GPU's VBlank hooks and texture-bank questions.
#include "core/core_hooks.h"
#include "gpu/gpu_hooks.h"
#include "host/host_wire_machine.h"
#include "mods/mod_runtime.h"

void mods_wire_machine(void)
{
    g_core_hooks.mod_runtime_function_entry_context_save = mod_runtime_function_entry_context_save;
    g_core_hooks.mod_runtime_function_entry_context_restore = mod_runtime_function_entry_context_restore;
    g_core_hooks.psx_mod_function_entry_active = psx_mod_function_entry_active;
    g_core_hooks.psx_mod_host_output_scope = psx_mod_host_output_scope;

    g_gpu_hooks.mod_runtime_on_vblank = mod_runtime_on_vblank;
    g_gpu_hooks.mod_texture_packet_bank = mod_texture_packet_bank;
    g_gpu_hooks.mod_texture_packet_precision = mod_texture_packet_precision;
}
