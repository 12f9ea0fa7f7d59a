/*
 * Rebuilds the whole test machine in place: the BIOS image is written once per process and loaded
 * again on each boot, the devices are initialised, the guest script is replaced by a fresh one,
 * and the render-pass session is reset last.
 */
#include "render_pass_machine.h"

#include <cstring>
#include <string>

#include "../support/guest_machine.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "gpu/gpu.h"
#include "host/host_wire_machine.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "passes/render_pass.h"
#include "states/boot_state.h"

void render_pass_test_boot(CPUState &cpu)
{
    static const std::string bios = testsupport::write_bios_file("bios_render_pass", PSX_BIOS_ROM_BYTES);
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
    testsupport::scripted_guest() = testsupport::ScriptedGuest();
    psx_bios_activate(&testsupport::scripted_backend());
    // Zeroing has to come before memory_wire_cpu, or it would wipe whatever the wiring puts into
    // the CPU state.
    std::memset(&cpu, 0, sizeof cpu);
    memory_wire_cpu(&cpu);
    dirty_ram_dispatch_reset();
    dirty_ram_ld_delay_discard();
    passes_wire_machine();
    boot_state_set_disc(nullptr, nullptr);
    render_pass_reset_session();
}
