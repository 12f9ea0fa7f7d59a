// What the machine calls of states/: the save-state and rewind polls of the interrupt check, the
// save-state slots' disc scope, and the reference-timing GPU service behind the machine's port.
#include "core/core_hooks.h"
#include "core/reference_gpu_port.h"
#include "disc/cdrom_hooks.h"
#include "host/host_wire_machine.h"
#include "states/savestate.h"
#include "states/source_gpu_runtime.h"

void states_wire_machine(void)
{
    g_core_hooks.savestate_pending = savestate_pending;
    g_core_hooks.savestate_poll = savestate_poll;
    g_core_hooks.psx_rewind_poll = psx_rewind_poll;
    g_cdrom_hooks.savestate_set_disc_scope = savestate_set_disc_scope;

    PsxReferenceGpuPort &port = g_reference_gpu_port;
    port.source_gpu_runtime_advance = source_gpu_runtime_advance;
    port.source_gpu_runtime_cycles_to_event = source_gpu_runtime_cycles_to_event;
    port.source_gpu_runtime_dma_write = source_gpu_runtime_dma_write;
    port.source_gpu_runtime_gp0 = source_gpu_runtime_gp0;
    port.source_gpu_runtime_gp1 = source_gpu_runtime_gp1;
    port.source_gpu_runtime_read = source_gpu_runtime_read;
    port.source_gpu_runtime_ready = source_gpu_runtime_ready;
    port.source_gpu_runtime_status_bits = source_gpu_runtime_status_bits;
    port.source_gpu_runtime_set_dispatch_sink = source_gpu_runtime_set_dispatch_sink;
    port.source_gpu_runtime_copy = source_gpu_runtime_copy;
    port.source_gpu_runtime_snapshot_bytes = source_gpu_runtime_snapshot_bytes;
    port.source_gpu_runtime_snapshot_write = source_gpu_runtime_snapshot_write;
    port.source_gpu_runtime_snapshot_read = source_gpu_runtime_snapshot_read;
}
