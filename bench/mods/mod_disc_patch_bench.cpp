// What sector patching adds to every sector the drive reads: a raw Mode 2 Form 1 sector with no
// plan installed, and one that nothing patches while 10,000 other sectors carry a write each (the
// raw pass and the user-data pass each look the LBA up in their two indexes). The sum is the cost
// above the plain read; it should stay below 100 ns.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mods/mod_plan_install.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_runtime_state.h"

namespace {

using namespace QuillfernV4;

constexpr u32 kIndexedSectors = 10000;

std::vector<u8> form1_sector()
{
    std::vector<u8> sector(2352, 0);
    sector[15] = 2;
    sector[18] = 0x08;
    sector[22] = 0x08;
    return sector;
}

void install_indexed_plan(u32 sectors)
{
    reset_runtime_state();
    RuntimeMods &s = state();
    s.initialized = true;
    s.plan.ok = true;
    s.plan.fingerprint.assign(64, 'b');
    for (u32 i = 0; i < sectors; ++i) {
        ModResolution::Write write;
        write.target = i % 2 ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
        write.offset = static_cast<u64>(2 * i + 1) * (write.target == ModPatchTarget::disc_raw ? 2352 : 2048);
        write.expected.assign(4, 0);
        write.replacement.assign(4, 1);
        s.plan.writes.push_back(write);
    }
    build_disc_indexes(s);
    mod_runtime_enable_disc_patches();
}

void patch_unlisted_sector(benchmark::State &run, u32 indexed)
{
    install_indexed_plan(indexed);
    std::vector<u8> sector = form1_sector();
    u32 lba = 0;
    for (auto _ : run) {
        mod_runtime_patch_disc_sector(lba, 1, sector.data(), 2352);
        benchmark::DoNotOptimize(sector.data());
        lba = (lba + 2) % (2 * kIndexedSectors);
    }
    reset_runtime_state();
}

void BM_PatchWithNothingIndexed(benchmark::State &run) { patch_unlisted_sector(run, 0); }
void BM_PatchAmongTenThousandIndexedSectors(benchmark::State &run) { patch_unlisted_sector(run, kIndexedSectors); }

} // namespace

BENCHMARK(BM_PatchWithNothingIndexed);
BENCHMARK(BM_PatchAmongTenThousandIndexedSectors);
