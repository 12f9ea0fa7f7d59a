// What the machine calls of mods/: the hook context of plug-in callbacks around guest code,
// whether a host-output hook runs, the GPU's VBlank hooks and texture-bank questions, the plan's
// changes to the disc and the named counters of the projective path.
#include "core/core_hooks.h"
#include "disc/cdrom_hooks.h"
#include "geometry/gte_hooks.h"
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

    g_cdrom_hooks.mod_runtime_disc_extent_start = mod_runtime_disc_extent_start;
    g_cdrom_hooks.mod_runtime_disc_sector_count = mod_runtime_disc_sector_count;
    g_cdrom_hooks.mod_runtime_read_disc_extent = mod_runtime_read_disc_extent;
    g_cdrom_hooks.mod_runtime_patch_disc_sector = mod_runtime_patch_disc_sector;
    g_cdrom_hooks.mod_runtime_cdda_track_count = mod_runtime_cdda_track_count;
    g_cdrom_hooks.mod_runtime_cdda_track_start = mod_runtime_cdda_track_start;
    g_cdrom_hooks.mod_runtime_read_cdda_sector = mod_runtime_read_cdda_sector;

    g_gte_hooks.psx_mod_counter_add = psx_mod_counter_add;
}
