// Cost of the overlay dispatcher on the paths every jump into RAM code takes: a valid compiled
// candidate dispatched again (index probe and page-generation sum, no CRC) and a miss answered
// from the miss cache; and the guest checksum routine of the overlay guest test run natively
// against the same routine interpreted. Run: build/bench/exec/overlay_dispatch_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "disc/crc32.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_loading.h"
#include "tests/exec/interp_runner.h"
#include "tests/exec/overlay/overlay_cache_tree.h"

namespace {

using namespace mips;

constexpr u32 kRoutine = 0x80100000u;
constexpr u32 kData = 0x80180000u;
// The routine's jr ra goes here. The interpreted run ends when control reaches this address, so
// the fixture puts no code at it.
constexpr u32 kReturn = 0x80170000u;
constexpr u32 kWords = 64;

// tests/guest/overlay_checksum.S: v0 = sum of (word ^ index) over a1 words at a0.
const std::vector<u32> kChecksum = {
    addu(v0, zero, zero), beq(a1, zero, 7), addu(t0, zero, zero), lw(t1, 0, a0), addiu(a0, a0, 4),
    xor_(t1, t1, t0),     addiu(t0, t0, 1), bne(t0, a1, -5),      addu(v0, v0, t1), jr(ra),
    nop(),                nop(),
};

// A machine with the checksum routine in RAM and its compiled library loaded. The loader is reset
// without an instance argument, so its state is shared by the process, and each benchmark builds
// its own object to start from a reset loader.
class LoadedOverlay {
public:
    LoadedOverlay()
    {
        // absolute() resolves a relative path against the current directory, so it has to run
        // before the old directory is restored.
        const std::string cwd = std::filesystem::current_path().string();
        std::filesystem::current_path(tree_.root());
        bios_ = std::filesystem::absolute(testsupport::write_bios_file("psx_bench_bios", PSX_BIOS_ROM_BYTES)).string();
        std::filesystem::current_path(cwd);
        overlay_loader_reset_all();
        interp_test::reset_machine(cpu_, bios_);
        psx_cycles_reset_for_boot();
        psx_icache_reset();
        interp_test::poke_words(kRoutine, kChecksum);
        for (u32 i = 0; i < kWords; ++i)
            psx_write_word(kData + 4 * i, i * 0x9E3779B1u + 0x1234u);
        const u32 bytes = u32(kChecksum.size() * 4);
        // Taken from RAM, so the routine must already be poked in. The mask turns the guest
        // address into an offset into the 2 MiB of RAM: 0x80100000 becomes 0x100000. The length is
        // 12 instructions of 4 bytes, 48 in all, which the manifest's R line gives in hex as 30.
        const u32 crc = ~crc32_update(0xFFFFFFFFu, memory_get_ram_ptr() + (kRoutine & 0x1FFFFFu), bytes);
        const std::string lib = tree_.library(OVERLAY_CHECKSUM_SO, "cache/80100000_00000001.so");
        char manifest[96];
        std::snprintf(manifest, sizeof manifest, "F %08X %08X\nR %08X %X\n", kRoutine, crc, kRoutine, bytes);
        tree_.file("cache/80100000_00000001.ranges", manifest);
        overlay_loader_init(tree_.root().c_str(), "BENCH", 1);
        loaded_ = load_one_dll_impl(lib.c_str(), nullptr) == 1;
    }
    // The body runs before the members are destroyed, so the loader is reset while tree_ still
    // exists.
    ~LoadedOverlay() { overlay_loader_reset_all(); }

    bool loaded() const { return loaded_; }
    CPUState &cpu() { return cpu_; }
    // Needed before every full run: the routine advances a0 by 4 per word, so after 64 words it
    // points at 0x80180100, past the data.
    void set_call(u32 words)
    {
        cpu_.gpr[a0] = kData;
        cpu_.gpr[a1] = words;
        cpu_.gpr[ra] = kReturn;
    }

private:
    overlaytest::CacheTree tree_;
    std::string bios_;
    CPUState cpu_{};
    bool loaded_ = false;
};

u64 native_dispatches()
{
    OverlayDispatchStats s;
    overlay_loader_dispatch_stats(&s);
    return s.native_dispatches;
}

void BM_DispatchValidCandidate(benchmark::State &state)
{
    LoadedOverlay overlay;
    CPUState &cpu = overlay.cpu();
    // With a count of zero the routine's beq goes straight to jr ra, so the loop times the
    // dispatch and hardly any guest work.
    overlay.set_call(0);
    if (!overlay.loaded() || !overlay_loader_dispatch(&cpu, kRoutine)) {
        state.SkipWithError("the compiled routine was not dispatched");
        return;
    }
    for (auto _ : state) {
        cpu.gpr[a1] = 0;
        benchmark::DoNotOptimize(overlay_loader_dispatch(&cpu, kRoutine));
    }
    state.counters["native"] = double(native_dispatches());
}
BENCHMARK(BM_DispatchValidCandidate);

void BM_DispatchCachedMiss(benchmark::State &state)
{
    LoadedOverlay overlay;
    CPUState &cpu = overlay.cpu();
    const u32 target = 0x80140000u; // no compiled code there
    // The first miss is taken outside the timed loop, so that the timed ones repeat a target
    // already looked up.
    overlay_loader_dispatch(&cpu, target);
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay_loader_dispatch(&cpu, target));
    if (overlay_loader_last_miss_reason() != 0)
        state.SkipWithError("the miss was not answered from the miss cache");
}
BENCHMARK(BM_DispatchCachedMiss);

void BM_ChecksumNative(benchmark::State &state)
{
    LoadedOverlay overlay;
    CPUState &cpu = overlay.cpu();
    for (auto _ : state) {
        overlay.set_call(kWords);
        cpu.pc = 0;
        if (!overlay_loader_call_native(&cpu, kRoutine)) {
            state.SkipWithError("the compiled routine did not run");
            break;
        }
        benchmark::DoNotOptimize(cpu.gpr[v0]);
    }
    // Items are data words, not instructions, so this rate compares directly with the interpreted
    // benchmark's.
    state.SetItemsProcessed(state.iterations() * kWords);
}
BENCHMARK(BM_ChecksumNative);

void BM_ChecksumInterpreted(benchmark::State &state)
{
    LoadedOverlay overlay;
    CPUState &cpu = overlay.cpu();
    overlay.set_call(kWords);
    overlay_loader_call_native(&cpu, kRoutine);
    // One compiled run gives the reference for every iteration. The routine only reads its data,
    // so each run over the same words must give the same sum.
    const u32 native = cpu.gpr[v0];
    for (auto _ : state) {
        overlay.set_call(kWords);
        const interp_test::RunResult run = interp_test::run_straight_until(cpu, kRoutine, kReturn, ~0ull);
        if (run.stop != interp_test::Stop::Returned || cpu.gpr[v0] != native) {
            state.SkipWithError("the interpreted routine did not compute what the compiled one did");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWords);
}
BENCHMARK(BM_ChecksumInterpreted);

} // namespace
