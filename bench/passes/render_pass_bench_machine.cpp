/*
 * Powers the machine on, then ties the caller's CPU state to it and resets the pass session.
 */
#include "render_pass_bench_machine.h"

#include <cstring>
#include <string>

#include "core/memory.h"
#include "host/host_wire_machine.h"
#include "passes/render_pass.h"
#include "tests/support/bios_file.h"
#include "tests/support/powered_machine.h"

void render_pass_bench_boot(CPUState &cpu)
{
    // Static, so repeated boots in one process reuse one file.
    static const std::string bios = testsupport::write_bios_file("bios_render_pass_bench", PSX_BIOS_ROM_BYTES);
    psx_mod_set_main_ram_8mb(0);
    testsupport::power_on_machine(bios.c_str());
    // Cleared before the wiring, which a later clear could wipe.
    std::memset(&cpu, 0, sizeof cpu);
    memory_wire_cpu(&cpu);
    passes_wire_machine();
    render_pass_reset_session();
}
