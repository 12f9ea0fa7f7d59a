// What the machine calls of passes/: the render passes' rules for device reads and guest stores,
// and frame generation's questions of each triangle.
#include "core/core_hooks.h"
#include "gpu/gpu_hooks.h"
#include "host/host_wire_machine.h"
#include "passes/frame_gen.h"
#include "passes/render_pass.h"

void passes_wire_machine(void)
{
    g_core_hooks.render_pass_mmio_read_allowed = render_pass_mmio_read_allowed;
    g_core_hooks.render_pass_store_to = render_pass_store_to;
    g_gpu_hooks.gl_renderer_frame_generation = gl_renderer_frame_generation;
    g_gpu_hooks.gl_renderer_fg_source = gl_renderer_fg_source;
}
