// Cost of the state blob on a 2 MiB machine with the stand-in device sections, each beside the
// plain work it is measured against: a raw capture with at most 16 dirty VRAM rows against a
// memcpy of the blob's length (target: at most 1.5x), a compressed save into memory against zlib
// compress2 at level 1 of the same payloads (1.3x), and a raw load against a memcpy (3x).
// A whole quick save (request, poll, renamed ".pst" and thumbnail) is measured against
// boot_state_save of the same machine (1.3x), and a quick load (rollback, checked load, resync,
// resume) against a raw capture plus boot_state_load of the same file (1.3x).
// Run: build/bench/states/states_bench
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_le.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "core/psx_scheduler.h"
#include "states/boot_state.h"
#include "states/savestate.h"
#include "tests/states/blob_machine.h"

namespace {

constexpr u32 kBios = 0xB105C0DEu;
constexpr u32 kEntry = 0x80010000u;

CPUState &machine()
{
    static CPUState cpu;
    static bool booted = false;
    if (booted)
        return cpu;
    char dir[] = "/tmp/states_bench.XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    const std::string bios = std::string(dir) + "/bios.bin";
    std::vector<u8> rom(PSX_BIOS_ROM_BYTES);
    FILE *f = std::fopen(bios.c_str(), "wb");
    if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size() || std::fclose(f) != 0)
        std::abort();
    blobtest::power_on(bios.c_str());
    std::remove(bios.c_str());
    rmdir(dir);
    memory_wire_cpu(&cpu);
    // Guest-like contents: compressible but not uniform.
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < memory_get_ram_bytes(); ++i)
        ram[i] = static_cast<u8>((i >> 3) * 31u ^ (i & 0x40 ? 0 : i));
    std::vector<u16> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = static_cast<u16>((i / 7) & 0x7FFF);
    gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
    gpu_vram_dirty_set_tracking(1);
    booted = true;
    return cpu;
}

void dirty_sixteen_rows(u32 round)
{
    u16 px[64];
    for (u32 i = 0; i < 64; ++i)
        px[i] = static_cast<u16>(round + i);
    gr_vram_transfer_in(0, static_cast<int>((round * 16) % 496), 64, 16, px);
}

std::vector<u8> raw_blob(void)
{
    u8 *buf = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer_raw(&machine(), kBios, kEntry, &buf, &len))
        std::abort();
    std::vector<u8> v(buf, buf + len);
    std::free(buf);
    return v;
}

void BM_CaptureRaw16DirtyRows(benchmark::State &state)
{
    CPUState &cpu = machine();
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    boot_state_capture_raw(&cpu, kBios, kEntry, &buf, &cap, &len);
    u32 round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dirty_sixteen_rows(++round);
        state.ResumeTiming();
        if (!boot_state_capture_raw(&cpu, kBios, kEntry, &buf, &cap, &len))
            state.SkipWithError("capture failed");
        benchmark::DoNotOptimize(buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
    std::free(buf);
}
BENCHMARK(BM_CaptureRaw16DirtyRows)->Unit(benchmark::kMicrosecond);

void BM_MemcpyBlobLength(benchmark::State &state)
{
    const std::vector<u8> blob = raw_blob();
    std::vector<u8> copy(blob.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), blob.data(), blob.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
}
BENCHMARK(BM_MemcpyBlobLength)->Unit(benchmark::kMicrosecond);

void BM_SaveBufferCompressed(benchmark::State &state)
{
    CPUState &cpu = machine();
    for (auto _ : state) {
        u8 *buf = nullptr;
        size_t len = 0;
        if (!boot_state_save_buffer(&cpu, kBios, kEntry, &buf, &len))
            state.SkipWithError("save failed");
        std::free(buf);
    }
}
BENCHMARK(BM_SaveBufferCompressed)->Unit(benchmark::kMillisecond);

// zlib level 1 over the payloads the compressed writer packs (those of 256 bytes or more).
void BM_Compress2SamePayloads(benchmark::State &state)
{
    const std::vector<u8> blob = raw_blob();
    std::vector<std::pair<const u8 *, size_t>> payloads;
    for (size_t off = BOOT_STATE_HEADER_BYTES; off < blob.size();) {
        const u64 n = psx_le64_get(blob.data() + off + 8);
        if (n >= 256)
            payloads.emplace_back(blob.data() + off + 16, n);
        off += 16 + n;
    }
    std::vector<u8> out(compressBound(8u << 20));
    for (auto _ : state) {
        for (const auto &[data, n] : payloads) {
            uLongf packed = out.size();
            compress2(out.data(), &packed, data, n, 1);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Compress2SamePayloads)->Unit(benchmark::kMillisecond);

void BM_LoadRaw(benchmark::State &state)
{
    CPUState &cpu = machine();
    const std::vector<u8> blob = raw_blob();
    std::fflush(stderr);
    FILE *quiet = std::freopen("/dev/null", "w", stderr); // one timing line per load
    for (auto _ : state)
        if (!boot_state_load_buffer_quiet(blob.data(), blob.size(), kBios, kEntry, &cpu))
            state.SkipWithError("load failed");
    (void)quiet;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
}
BENCHMARK(BM_LoadRaw)->Unit(benchmark::kMicrosecond);

// The save-slot folder, removed at exit. A plain array: a static string would be destroyed before
// the exit handler that reads it, which would then remove nothing.
char s_slot_dir[] = "/tmp/states_bench_slots.XXXXXX";

void remove_slot_dir(void)
{
    std::error_code ignored;
    std::filesystem::remove_all(s_slot_dir, ignored);
}

std::string bench_dir(void)
{
    static const bool made = [] {
        if (!mkdtemp(s_slot_dir))
            std::abort();
        std::atexit(remove_slot_dir);
        return true;
    }();
    (void)made;
    return s_slot_dir;
}

void configure_slots(void)
{
    machine();
    savestate_reset_for_tests();
    savestate_configure(bench_dir().c_str(), kBios, kEntry, "", 0);
}

void BM_BootStateSaveFile(benchmark::State &state)
{
    CPUState &cpu = machine();
    const std::string path = bench_dir() + "/plain.pst";
    for (auto _ : state)
        if (!boot_state_save(&cpu, kBios, kEntry, path.c_str()))
            state.SkipWithError("save failed");
}
BENCHMARK(BM_BootStateSaveFile)->Unit(benchmark::kMillisecond);

void BM_QuickSave(benchmark::State &state)
{
    configure_slots();
    CPUState &cpu = machine();
    cpu.pc = 0x80010000u;
    std::fflush(stderr);
    FILE *quiet = std::freopen("/dev/null", "w", stderr); // one line per save
    for (auto _ : state) {
        savestate_request_save(SAVESTATE_QUICK_SLOT);
        savestate_poll(&cpu, cpu.pc);
    }
    (void)quiet;
}
BENCHMARK(BM_QuickSave)->Unit(benchmark::kMillisecond);

// A quick slot holding a state of the machine, with stderr silenced (one line per load); returns
// the machine.
CPUState &machine_with_quick_slot(char *path, size_t size)
{
    configure_slots();
    CPUState &cpu = machine();
    cpu.pc = 0x80010000u;
    savestate_slot_path(SAVESTATE_QUICK_SLOT, path, size);
    boot_state_save(&cpu, kBios, kEntry, path);
    std::fflush(stderr);
    (void)std::freopen("/dev/null", "w", stderr);
    return cpu;
}

void BM_RawCapturePlusBootStateLoad(benchmark::State &state)
{
    char path[1024];
    CPUState &cpu = machine_with_quick_slot(path, sizeof path);
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    for (auto _ : state) {
        boot_state_capture_raw(&cpu, kBios, kEntry, &buf, &cap, &len);
        if (!boot_state_load(path, kBios, kEntry, &cpu))
            state.SkipWithError("load failed");
    }
    std::free(buf);
}
BENCHMARK(BM_RawCapturePlusBootStateLoad)->Unit(benchmark::kMillisecond);

// The poll ends a load by jumping back into the scheduler loop; here the loop is this function.
void BM_QuickLoad(benchmark::State &state)
{
    char path[1024];
    CPUState &cpu = machine_with_quick_slot(path, sizeof path);
    for (auto _ : state) {
        savestate_request_load(SAVESTATE_QUICK_SLOT);
        if (setjmp(g_scheduler_jmpbuf) == 0)
            savestate_poll(&cpu, cpu.pc);
        if (!savestate_take_load_completed())
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_QuickLoad)->Unit(benchmark::kMillisecond);

} // namespace
