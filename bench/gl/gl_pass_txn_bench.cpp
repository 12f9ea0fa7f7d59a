// A 320 x 240 render pass at 2x that draws a busy frame inside its rectangle (what a real pass
// draws), opened and closed once taking the backup and once reusing it: the reusing pair is to cost
// at most 0.3 of the taking one, and either is to stay under a tenth of a 60 Hz frame. Only the
// begin and the end are timed, each with its GL work finished; the drawing between them is the same
// on both sides and left out. Reported as the median costs of the two, their begin shares, their
// ratio and the frame share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_pass_txn.h"
#include "gl/gpu_gl_renderer.h"
#include "passes/present_passes.h"

namespace {

constexpr int kRounds = 40;
constexpr double kFrameSeconds = 1.0 / 60.0;

const gl_bench::SessionOptions kSession{
    .scale = 2, .patterned_vram = true, .whole_draw_area = true, .neutral_modulation = false, .no_hires_window = true};

using Clock = std::chrono::steady_clock;

struct PassCost {
    double begin = 0.0, end = 0.0; // seconds
    double total() const { return begin + end; }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

PassCost one_pass(int reuse)
{
    PassCost cost;
    auto start = Clock::now();
    gl_renderer_local_pair_begin(0, 0, 320, 240, reuse);
    g_gl.Finish();
    cost.begin = seconds_since(start);
    gl_bench::busy_textured_frame();
    g_gl.Finish();
    start = Clock::now();
    gl_renderer_pass_end(0, 0);
    g_gl.Finish();
    cost.end = seconds_since(start);
    return cost;
}

// The median pass by total cost: other work on the machine lands on a few rounds, not on it.
PassCost median(std::vector<PassCost> costs)
{
    std::sort(costs.begin(), costs.end(), [](const PassCost &a, const PassCost &b) { return a.total() < b.total(); });
    return costs[costs.size() / 2];
}

void BM_GlPassBeginEnd(benchmark::State &state)
{
    const gl_bench::Session session(kSession);
    if (!session.ok || gl_renderer_local_pair_unavailable() != 0) {
        state.SkipWithError("no GL session for local pairs");
        return;
    }
    std::vector<PassCost> taking_costs, reusing_costs;
    for (auto _ : state) {
        // Alternating, so that both sides meet the same machine and each begins after a discarded pass.
        for (int i = 0; i < kRounds; ++i) {
            taking_costs.push_back(one_pass(0));
            reusing_costs.push_back(one_pass(1));
        }
    }
    const PassCost taking = median(taking_costs), reusing = median(reusing_costs);
    state.counters["taking_ms"] = taking.total() * 1000.0;
    state.counters["taking_begin_ms"] = taking.begin * 1000.0;
    state.counters["reusing_ms"] = reusing.total() * 1000.0;
    state.counters["reusing_begin_ms"] = reusing.begin * 1000.0;
    state.counters["reuse_ratio"] = taking.total() > 0.0 ? reusing.total() / taking.total() : 0.0;
    state.counters["frame_share"] = taking.total() / kFrameSeconds;
}

} // namespace

BENCHMARK(BM_GlPassBeginEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
