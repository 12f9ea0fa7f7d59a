// A 320 x 240 render pass at 2x opened and closed with nothing drawn, once taking the backup and
// once reusing it: the reusing pair is to cost at most 0.3 of the taking one, and either is to stay
// under a tenth of a 60 Hz frame. Reported as the two costs, their ratio and the frame share.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_pass_txn.h"
#include "gl/gpu_gl_renderer.h"
#include "passes/present_passes.h"

namespace {

constexpr int kRounds = 20;
constexpr double kFrameSeconds = 1.0 / 60.0;

const gl_bench::SessionOptions kSession{
    .scale = 2, .patterned_vram = true, .whole_draw_area = true, .neutral_modulation = false, .no_hires_window = true};

// Seconds per begin and end, with the GL work finished.
double pass_seconds(int reuse)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        gl_renderer_local_pair_begin(0, 0, 320, 240, reuse);
        gl_renderer_pass_end(0, 0);
        g_gl.Finish();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void BM_GlPassBeginEnd(benchmark::State &state)
{
    const gl_bench::Session session(kSession);
    if (!session.ok || gl_renderer_local_pair_unavailable() != 0) {
        state.SkipWithError("no GL session for local pairs");
        return;
    }
    double taking = 0.0, reusing = 0.0;
    for (auto _ : state) {
        taking = pass_seconds(0);
        reusing = pass_seconds(1);
    }
    state.counters["taking_ms"] = taking * 1000.0;
    state.counters["reusing_ms"] = reusing * 1000.0;
    state.counters["reuse_ratio"] = taking > 0.0 ? reusing / taking : 0.0;
    state.counters["frame_share"] = taking / kFrameSeconds;
}

} // namespace

BENCHMARK(BM_GlPassBeginEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
