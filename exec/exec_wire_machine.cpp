// What the machine calls of exec/: the lockstep checkers and the data-shard recorder.
#include "core/core_hooks.h"
#include "core/data_shards.h"
#include "exec/lockstep.h"
#include "host/host_wire_machine.h"

void exec_wire_machine(void)
{
    g_core_hooks.ls_read_hook = ls_read_hook;
    g_core_hooks.ls_write_hook = ls_write_hook;
    g_core_hooks.ls_shadow_record_unreplayable = ls_shadow_record_unreplayable;
    g_core_hooks.ds_note_read = ds_note_read;
    g_core_hooks.ds_note_write = ds_note_write;
    g_core_hooks.ds_note_dma_write = ds_note_dma_write;
}
