// The console as at power-on for benchmarks and state tests: fresh memory holding this BIOS image,
// every device reset, the drive empty. Callers choose the RAM size before and wire their CPU after.
#pragma once

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"

namespace testsupport {

inline void power_on_machine(const char *bios_path)
{
    memory_init(bios_path);
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    gpu_init();
}

} // namespace testsupport
