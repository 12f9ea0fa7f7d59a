// The debug server's pad words once per frame, as the host takes them: both getters with no route
// and no override (the common case, a few flag tests), and with a held override word.
#include <benchmark/benchmark.h>

#include "core/frame_count.h"
#include "debug/debug_input_route.h"
#include "debug/debug_startup.h"

namespace {

void take_frames(benchmark::State &state)
{
    for (auto _ : state) {
        ++s_frame_count;
        benchmark::DoNotOptimize(debug_server_get_input_override());
        benchmark::DoNotOptimize(debug_server_get_input_override_port2());
    }
    s_frame_count = 0;
}

void BM_PadWordsWithoutARoute(benchmark::State &state)
{
    debug_input_route_reset();
    debug_pad_overrides_edit()->input_override = -1;
    take_frames(state);
}
BENCHMARK(BM_PadWordsWithoutARoute);

void BM_PadWordsWithAHeldOverride(benchmark::State &state)
{
    debug_input_route_reset();
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    pad.input_override = 0xFFBF;
    pad.input_frames = 0;
    take_frames(state);
    pad.input_override = -1;
}
BENCHMARK(BM_PadWordsWithAHeldOverride);

} // namespace
