// Motion tracking runs on the emulation thread once per guest frame: tracking and preparing 2,000
// values must stay well under the 100 us the preparation is allowed. Guest memory is a stand-in
// here (the link routes the mod runtime's reads to it): values that drift a little each frame.
#include <benchmark/benchmark.h>

#include "passes/render_pass_motion.h"

namespace {
u32 g_frame = 0;
}

extern "C" {
u16 __wrap_psx_mod_read_half(u32 address) { return static_cast<u16>(address * 7u + g_frame); }
u32 __wrap_psx_mod_read_word(u32 address) { return address * 13u + g_frame; }
}

namespace {

// One guest frame: a new capture of 2,000 values (every fourth a matrix, the rest vectors, tracked
// in an order unlike their addresses) and their pairing with the frame before.
void BM_MotionTrackAndPrepare2000(benchmark::State &state)
{
    MotionSet *set = psx_motion_set_create(2000);
    const double thresholds[2] = {1000.0, 0.0};
    u32 pairs = 0;
    for (auto _ : state) {
        psx_motion_begin(set, ++g_frame);
        for (u32 i = 0; i < 2000; ++i) {
            const u32 slot = (i * 7919u) % 2000u;
            psx_motion_track(set, slot % 4 ? 3 : 1, 0x80100000u + 32u * slot, slot);
        }
        pairs = psx_motion_prepare(set, thresholds, nullptr);
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs"] = pairs;
    psx_motion_set_destroy(set);
}
BENCHMARK(BM_MotionTrackAndPrepare2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
