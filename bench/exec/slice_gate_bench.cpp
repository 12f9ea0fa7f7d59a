// Cost of the slice gate that compiled code calls at the top of every block while slicing is on,
// on the default-timing path: one event query, one deliverability test, one comparison, with the
// block far from the next event and nothing pending. Run: build/bench/exec/slice_gate_bench
#include <benchmark/benchmark.h>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "exec/precise_slice.h"

namespace {

void BM_SliceGateDefaultTiming(benchmark::State &state)
{
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    psx_precise_slice_reset();
    g_psx_precise_slice = 1;
    i_stat = 0;
    i_mask = 0x7FF;
    CPUState cpu{};
    cpu.cop0[PSX_COP0_SR] = 0x401;
    u64 precise = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++)
            precise += static_cast<u64>(psx_slice_block_impl(&cpu, 0x80010000u, 10, 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["precise"] = static_cast<double>(precise);
    psx_precise_slice_reset();
}
BENCHMARK(BM_SliceGateDefaultTiming);

} // namespace
