#include "render_pass_bench_machine.h"

#include <cstring>
#include <string>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "host/host_wire_machine.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "passes/render_pass.h"
#include "tests/support/bios_file.h"

void render_pass_bench_boot(CPUState &cpu)
{
    static const std::string bios = testsupport::write_bios_file("bios_render_pass_bench", PSX_BIOS_ROM_BYTES);
    psx_mod_set_main_ram_8mb(0);
    memory_init(bios.c_str());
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
    std::memset(&cpu, 0, sizeof cpu);
    memory_wire_cpu(&cpu);
    passes_wire_machine();
    render_pass_reset_session();
}
