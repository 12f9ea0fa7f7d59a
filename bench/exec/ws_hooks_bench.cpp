// The widescreen hooks of interpreted code: a BLTZ decided through the automatic-cull cache (one
// RAM read per hit), and the interpreter's checksum loop with widescreen on, where every
// instruction takes the rarely-armed path and consults the site tests (compare
// BM_InterpChecksumLoop, widescreen off), with the cull-site lists empty (argument 0) and with all
// fifteen full of sites elsewhere (argument 1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "exec/ws_interp_hooks.h"
#include "geometry/ws_config.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_backdrop.h"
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
        ws_backdrop_reset();
        ws_interp_caches_reset();
    }
    ~Machine()
    {
        ws_mode = 0;
        ws_auto_cull_on_cfg = 0;
        ws_backdrop_reset();
        gpu_ws_cull_sites_reset();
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

// Fills every cull-site list with 256 addresses spread over RAM, none in the loop's code.
void fill_cull_site_lists()
{
    u32 lists[15][WS_SITE_LIST_CAP];
    u32 seed = 12345;
    for (auto &list : lists) {
        for (u32 &pc : list) {
            do {
                seed = seed * 1664525u + 1013904223u;
                pc = 0x80000000u | ((seed >> 8) & 0x1FFFFCu);
            } while (pc >= kCode && pc < kCode + 0x100);
        }
    }
    const int n = WS_SITE_LIST_CAP;
    gpu_ws_set_cull_screen_x_sites(lists[0], n);
    gpu_ws_set_explicit_cull_sites(lists[1], n, lists[2], n, lists[3], n);
    gpu_ws_set_bias_lower_cull_sites(lists[4], n);
    gpu_ws_set_slti_lower_cull_sites(lists[5], n);
    gpu_ws_set_negsub_cull_sites(lists[6], n);
    gpu_ws_set_vxrange_cull_sites(lists[7], n);
    gpu_ws_set_depth_cull_sites(lists[8], n);
    gpu_ws_set_plane_nx_sites(lists[9], n);
    gpu_ws_set_xclip_load_sites(lists[10], n);
    gpu_ws_set_branch_cull_sites(lists[11], n, lists[12], n, lists[13], n);
    gpu_ws_set_clip_edge_x_load_sites(lists[14], n, 0);
}

// v0 = fold over the words w of [a0, a1): v0 = (v0 * 33) ^ w (as BM_InterpChecksumLoop).
void BM_InterpChecksumLoopWidescreenOn(benchmark::State &state)
{
    Machine machine;
    CPUState &cpu = machine.cpu();
    interp_test::poke_words(kCode, {lui(a0, kData >> 16), lui(a1, (kData + kDataBytes) >> 16), addu(v0, zero, zero),
                                    lw(t0, 0, a0), addiu(a0, a0, 4), sll(t1, v0, 5), addu(v0, t1, v0),
                                    xor_(v0, v0, t0), bne(a0, a1, -6), nop(), break_(0)});
    ws_mode = 1;
    if (state.range(0))
        fill_cull_site_lists();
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
BENCHMARK(BM_InterpChecksumLoopWidescreenOn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
