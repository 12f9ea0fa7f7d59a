// The link wraps that steer what the gate asks of the event queue, the reference GPU runtime and
// the DMA source models.
#include "slice_machine.h"

SliceSteer g_steer;

extern "C" u32 __real_cycles_to_next_event(void);
extern "C" u32 __wrap_cycles_to_next_event(void)
{
    return g_steer.steer_event ? g_steer.event : __real_cycles_to_next_event();
}
extern "C" u32 __wrap_source_gpu_runtime_cycles_to_event(void) { return g_steer.gpu_event; }
extern "C" u32 __wrap_source_gpu_runtime_cycles_to_slice_deadline(void) { return g_steer.gpu_slice_deadline; }
extern "C" void __wrap_source_gpu_runtime_advance(void) {}
extern "C" int __wrap_dma_cpu_source_halted(void) { return g_steer.cpu_halted; }
extern "C" int __wrap_dma_source_transfer_active(void) { return g_steer.transfer_active; }
