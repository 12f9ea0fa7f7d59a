// Cost of the guest clock's hot paths: the instruction charge and a catch-up with no due event.
// Run: build/bench/core/core_bench
#include <benchmark/benchmark.h>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/timers.h"

namespace {

void reset_clock()
{
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    psx_devices_mmio_sync();
}

// One-cycle charges as compiled code makes them: batched, committed every 64 cycles, with a
// catch-up every 16,384 cycles.
void BM_ChargeOneCycle(benchmark::State &state)
{
    reset_clock();
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++)
            psx_cyc_charge(1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["charges_per_second"] =
        benchmark::Counter((double)state.iterations() * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChargeOneCycle);

// Charges into the local accumulator of running compiled code.
void BM_ChargeIntoLocalAccumulator(benchmark::State &state)
{
    reset_clock();
    u32 local = 0;
    g_psx_cyc_local_acc = &local;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++)
            psx_cyc_charge(2);
        local = 0;
        benchmark::ClobberMemory();
    }
    g_psx_cyc_local_acc = nullptr;
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["charges_per_second"] =
        benchmark::Counter((double)state.iterations() * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChargeIntoLocalAccumulator);

// A device-register access a few cycles after the previous one: commit, one device step,
// horizon, with no event due.
void BM_MmioSyncNoDueEvent(benchmark::State &state)
{
    reset_clock();
    for (auto _ : state) {
        psx_cyc_charge(3);
        psx_devices_mmio_sync();
        if (interrupts_get_cycles_since_vblank() > 500000)
            interrupts_set_cycles_since_vblank(0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MmioSyncNoDueEvent);

} // namespace
