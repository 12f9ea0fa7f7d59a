// What the machine calls of exec/: the lockstep checkers, the data-shard recorder and the overlay
// loader's shadow checker.
#include "core/core_hooks.h"
#include "core/data_shards.h"
#include "exec/lockstep.h"
#include "exec/overlay_loader.h"
#include "host/host_wire_machine.h"

void exec_wire_machine(void)
{
    g_core_hooks.ls_read_hook = ls_read_hook;
    g_core_hooks.ls_write_hook = ls_write_hook;
    g_core_hooks.ls_shadow_record_unreplayable = ls_shadow_record_unreplayable;
    g_core_hooks.ds_note_read = ds_note_read;
    g_core_hooks.ds_note_write = ds_note_write;
    g_core_hooks.ds_note_dma_write = ds_note_dma_write;
    g_core_hooks.ls_note_exception_entry = ls_note_exception_entry;
    g_core_hooks.overlay_loader_shadow_native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;
    g_core_hooks.overlay_loader_shadow_escape_fixup = overlay_loader_shadow_escape_fixup;
    g_core_hooks.overlay_loader_shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
    g_core_hooks.ds_note_thread_switch = ds_note_thread_switch;
}
