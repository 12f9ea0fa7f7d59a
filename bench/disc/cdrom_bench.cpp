// The CD-ROM controller's two hottest paths: a guest read of the status port (which also writes
// a trace record) and the scheduler's question whether anything is due, with nothing due.
#include <benchmark/benchmark.h>

#include "core/psx_cycles.h"
#include "disc/cdrom.h"

namespace {

void BM_StatusPortRead(benchmark::State &state)
{
    psx_cycles_reset_for_boot();
    cdrom_init(nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cdrom_read(0x1F801800));
        ++psx_cycle_count;
    }
}
BENCHMARK(BM_StatusPortRead);

void BM_CyclesToIrqWithNothingDue(benchmark::State &state)
{
    psx_cycles_reset_for_boot();
    cdrom_init(nullptr);
    u32 mask = 0xFFFFFFFFu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mask);
        benchmark::DoNotOptimize(cdrom_cycles_to_irq(mask));
    }
}
BENCHMARK(BM_CyclesToIrqWithNothingDue);

} // namespace
