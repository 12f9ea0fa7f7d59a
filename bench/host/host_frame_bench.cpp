// One headless host frame on the path the product takes with no window: environment switches
// cached, subsystems not yet built answering through their stand-ins, nothing presented or paced.
#include <benchmark/benchmark.h>

#include "host/host_frame.h"
#include "host/run_modes.h"
#include "host/runtime_perf.h"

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

// The runtime performance steps of a frame with the diagnostics off (after the first frame read the
// environment): one flag test each.
void BM_RuntimePerfStepsOff(benchmark::State &state)
{
    runtime_perf_reset();
    runtime_perf_frame_begin();
    for (auto _ : state) {
        runtime_perf_frame_begin();
        runtime_perf_diag_tick();
        benchmark::DoNotOptimize(runtime_perf_enabled());
    }
    runtime_perf_reset();
}
BENCHMARK(BM_RuntimePerfStepsOff);

} // namespace
