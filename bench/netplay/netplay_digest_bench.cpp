// Cost of the digests a peer takes every frame on a 2 MiB machine: the core digest (registers,
// clock, counters, 2 MiB RAM, dirty bitmap) plus the GPU-and-VRAM digest (1 MiB VRAM), against
// crc32_compute over a 3 MiB buffer (target: at most 1.2x). Both passes are single reads of their
// bytes; the digests add only the small register and section writes.
// Run: build/bench/netplay/netplay_digest_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "disc/crc32.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "netplay/netplay_state_digest.h"
#include "tests/support/powered_machine.h"

namespace {

constexpr size_t kVramBytes = 1024 * 512 * 2;

// A powered-on 2 MiB machine with patterned RAM and VRAM.
CPUState &machine()
{
    static CPUState cpu;
    static bool booted = false;
    if (booted) return cpu;
    char dir[] = "/tmp/netplay_digest_bench.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string bios = std::string(dir) + "/bios.bin";
    std::vector<u8> rom(PSX_BIOS_ROM_BYTES);
    FILE *f = std::fopen(bios.c_str(), "wb");
    if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size() || std::fclose(f) != 0) std::abort();
    testsupport::power_on_machine(bios.c_str());
    std::remove(bios.c_str());
    rmdir(dir);
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < memory_get_ram_bytes(); ++i) ram[i] = static_cast<u8>(i * 7 + (i >> 13));
    u16 *vram = gpu_get_vram();
    for (u32 i = 0; i < kVramBytes / 2; ++i) vram[i] = static_cast<u16>(i * 11);
    for (u32 i = 0; i < 32; ++i) cpu.gpr[i] = i * 0x01010101u;
    booted = true;
    return cpu;
}

void BM_CoreAndAvDigest(benchmark::State &state)
{
    const CPUState &cpu = machine();
    for (auto _ : state) {
        benchmark::DoNotOptimize(netplay_core_digest(&cpu));
        benchmark::DoNotOptimize(netplay_av_digest());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(memory_get_ram_bytes() + kVramBytes));
}
BENCHMARK(BM_CoreAndAvDigest);

void BM_Crc32Compute3MiB(benchmark::State &state)
{
    machine();
    std::vector<u8> bytes(memory_get_ram_bytes() + kVramBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 7 + (i >> 13));
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Crc32Compute3MiB);

} // namespace
