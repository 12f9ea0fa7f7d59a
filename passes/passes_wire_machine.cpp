// What the machine calls of passes/: the render passes' rules for device reads and guest stores.
#include "core/core_hooks.h"
#include "host/host_wire_machine.h"
#include "passes/render_pass.h"

void passes_wire_machine(void)
{
    g_core_hooks.render_pass_mmio_read_allowed = render_pass_mmio_read_allowed;
    g_core_hooks.render_pass_store_to = render_pass_store_to;
}
