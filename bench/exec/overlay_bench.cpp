// Cost of the interrupt check that compiled overlay code makes at every check point, on its
// common path: no enabled interrupt pending. Run: build/bench/exec/overlay_bench
#include <benchmark/benchmark.h>

#include "core/interrupts.h"
#include "exec/overlay_abi.h"

namespace {

void BM_CheckPointNothingPending(benchmark::State &state)
{
    overlay_loader_reset_irq_checks();
    i_stat = 0;
    i_mask = 0x7FF;
    CPUState cpu{};
    cpu.cop0[PSX_COP0_SR] = 0x401;
    const OverlayCallbacks *table = overlay_loader_callbacks();
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++)
            table->ci_wrapper(&cpu);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    overlay_loader_reset_irq_checks();
}
BENCHMARK(BM_CheckPointNothingPending);

} // namespace
