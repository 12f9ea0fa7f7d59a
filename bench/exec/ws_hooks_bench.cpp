// The widescreen hooks of interpreted code: a BLTZ decided through the automatic-cull cache (one
// RAM read per hit), and the interpreter's checksum loop with widescreen on, where every
// instruction takes the rarely-armed path and consults the site tests (compare
// BM_InterpChecksumLoop, widescreen off).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "exec/ws_interp_hooks.h"
#include "geometry/ws_config.h"
#include "platform/ws_site_standins.h"
#include "tests/exec/interp_runner.h"

namespace {

using namespace mips;

constexpr u32 kCode = 0x80010000u;
constexpr u32 kData = 0x80100000u;
constexpr u32 kDataBytes = 64u * 1024u;

class Machine {
public:
    Machine()
    {
        const std::string cwd = std::filesystem::current_path().string();
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        bios_ = std::filesystem::absolute(testsupport::write_bios_file("psx_ws_bench_bios", PSX_BIOS_ROM_BYTES)).string();
        std::filesystem::current_path(cwd);
        interp_test::reset_machine(cpu_, bios_);
        psx_cycles_reset_for_boot();
        psx_icache_reset();
        interrupts_init();
        ws_standin_reset();
        ws_interp_caches_reset();
    }
    ~Machine()
    {
        ws_mode = 0;
        ws_auto_cull_on_cfg = 0;
        ws_standin_reset();
        std::remove(bios_.c_str());
    }
    CPUState &cpu() { return cpu_; }

private:
    std::string bios_;
    CPUState cpu_{};
};

// A cached answer costs one RAM read (the word at the PC) and three compares; the stand-in
// detectors are not reached after the first call.
void BM_WsCullSiteCacheHit(benchmark::State &state)
{
    Machine machine;
    interp_test::poke_words(kCode, {slti(t0, t1, 320)});
    for (auto _ : state)
        benchmark::DoNotOptimize(ws_cull_site(kCode));
}
BENCHMARK(BM_WsCullSiteCacheHit);

void BM_WsBackdropSiteCacheHit(benchmark::State &state)
{
    Machine machine;
    constexpr u32 r11 = 11, r12 = 12, r13 = 13;
    interp_test::poke_words(kCode, {lui(t2, 0x1F80), lh(t1, 0x176, t2), lui(r11, 0x6666), ori(r11, r11, 0x6667),
                                    mult(r11, t1), mfhi(r12), sra(r13, r12, 5), addiu(a0, r13, -2),
                                    addiu(a1, r13, 22)});
    s32 span = 0;
    int kind = 0;
    for (auto _ : state) {
        kind = ws_backdrop_site(kCode + 28, &span);
        benchmark::DoNotOptimize(kind);
    }
    if (kind != 1 || span != 24)
        state.SkipWithError("the column computation was not classified");
}
BENCHMARK(BM_WsBackdropSiteCacheHit);

// v0 = fold over the words w of [a0, a1): v0 = (v0 * 33) ^ w (as BM_InterpChecksumLoop).
void BM_InterpChecksumLoopWidescreenOn(benchmark::State &state)
{
    Machine machine;
    CPUState &cpu = machine.cpu();
    interp_test::poke_words(kCode, {lui(a0, kData >> 16), lui(a1, (kData + kDataBytes) >> 16), addu(v0, zero, zero),
                                    lw(t0, 0, a0), addiu(a0, a0, 4), sll(t1, v0, 5), addu(v0, t1, v0),
                                    xor_(v0, v0, t0), bne(a0, a1, -6), nop(), break_(0)});
    ws_mode = 1;
    u64 instructions = 0;
    for (auto _ : state) {
        const interp_test::RunResult run = interp_test::run_straight_until(cpu, kCode, kCode + 40, ~0ull);
        if (run.stop != interp_test::Stop::Returned) {
            state.SkipWithError("the guest loop did not end");
            break;
        }
        instructions += run.instructions;
    }
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpChecksumLoopWidescreenOn)->Unit(benchmark::kMillisecond);

} // namespace
