// What the machine calls of exec/: the lockstep checkers, the data-shard recorder, the overlay
// loader with its shadow checker (which precise culling keeps out of) and DMA capture, and the
// interpreter's restore bookkeeping.
#include "core/core_hooks.h"
#include "core/data_shards.h"
#include "exec/dirty_ram_interp.h"
#include "exec/lockstep.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shadow.h"
#include "geometry/gte_hooks.h"
#include "host/host_wire_machine.h"

// Plugs this module's functions into the hook tables through which the machine core and the
// geometry code call out, so that neither has to name them directly. It is a run of plain
// assignments: nothing is called, the order among them does not matter, and running it again
// stores the same pointers. Until it has run, calls made through the tables do not arrive at these
// functions, so it belongs before the machine executes guest code.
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
    g_core_hooks.overlay_capture_before_dma = overlay_capture_before_dma;
    g_core_hooks.overlay_capture_on_dma = overlay_capture_on_dma;
    g_core_hooks.overlay_loader_get_inprogress = overlay_loader_get_inprogress;
    g_core_hooks.overlay_loader_note_code_write = overlay_loader_note_code_write;
    g_core_hooks.overlay_loader_active_write_check = overlay_loader_active_write_check;
    g_core_hooks.overlay_loader_resync_validation_after_restore = overlay_loader_resync_validation_after_restore;
    g_core_hooks.dirty_ram_irq_ambient_resync_after_restore = dirty_ram_irq_ambient_resync_after_restore;
    // This pointer goes into the geometry code's own table, not into g_core_hooks.
    g_gte_hooks.psx_overlay_shadow_diff_active = psx_overlay_shadow_diff_active;
}
