// The CD-ROM controller's two hottest paths: a guest read of the status port (which also writes
// a trace record) and the scheduler's question whether anything is due, with nothing due; and its
// save-state section, written and read every frame by rewind and netplay.
#include <benchmark/benchmark.h>

#include <vector>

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

// The drive's save-state section, written as rewind and the netplay digests write it every
// frame, and read back as a rewind step reads it.
void BM_SnapshotWrite(benchmark::State &state)
{
    psx_cycles_reset_for_boot();
    cdrom_init(nullptr);
    std::vector<u8> section(cdrom_snapshot_bytes());
    for (auto _ : state) {
        cdrom_snapshot_write(section.data());
        benchmark::DoNotOptimize(section.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)section.size());
}
BENCHMARK(BM_SnapshotWrite);

void BM_SnapshotRead(benchmark::State &state)
{
    psx_cycles_reset_for_boot();
    cdrom_init(nullptr);
    std::vector<u8> section(cdrom_snapshot_bytes());
    cdrom_snapshot_write(section.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(cdrom_snapshot_read(section.data(), (u32)section.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)section.size());
}
BENCHMARK(BM_SnapshotRead);

} // namespace
