// The reference-timing service's CPU step boundary on its common path (service on, no frame
// return pending, no terminal frame, the CPU not held, no handoff due), to set beside the
// interpreter's time per instruction in the same run: the boundary runs before every instruction.
#include <benchmark/benchmark.h>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "states/source_cpu_boundary.h"
#include "states/source_gpu_runtime.h"

namespace {

// The service starts cold once per process, at cycle 0 with no boundary owner.
void start_service_once()
{
    if (source_gpu_runtime_active())
        return;
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cycle_count = 0;
    g_psx_cpu_step_boundary_callback = nullptr;
    source_gpu_runtime_init();
}

void BM_CpuBoundaryNothingDue(benchmark::State &state)
{
    start_service_once();
    CPUState cpu{};
    cpu.load_absorb_which = 32;
    u32 pc = 0x80010000u;
    for (auto _ : state) {
        cpu_boundary(&cpu, pc, psx_cycle_count);
        pc = pc == 0x80010ffcu ? 0x80010000u : pc + 4;
        benchmark::DoNotOptimize(cpu);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CpuBoundaryNothingDue);

} // namespace
