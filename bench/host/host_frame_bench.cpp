// One headless host frame on the path the product takes with no window: environment switches
// cached, subsystems not yet built answering through their stand-ins, nothing presented or paced.
#include <benchmark/benchmark.h>

#include "host/host_frame.h"
#include "host/run_modes.h"

namespace {

void BM_HeadlessHostFrame(benchmark::State &state)
{
    host_frame_reset();
    g_headless = 1;
    for (auto _ : state) {
        const VBlankFrameResult r = sdl_vblank_present_body();
        benchmark::DoNotOptimize(r);
    }
    host_frame_reset();
}
BENCHMARK(BM_HeadlessHostFrame);

} // namespace
