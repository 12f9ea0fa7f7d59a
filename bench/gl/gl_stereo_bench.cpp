// Stereo pairs: a side-by-side present of a published 320 x 240 pair at 2x in a 1280 x 960 window
// against a plain VRAM present of the same picture, measured in the same run and reported as a ratio
// (at or below 1.5), and the read-back of a staged 320 x 240 pair (under a tenth of a 60 Hz frame,
// 1.67 ms).
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "core/psx_cycles.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gpu_gl_renderer.h"
#include "passes/present_passes.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Present>
double seconds_of(int n, Present present)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) {
        present();
        g_gl.Finish();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool stage_pair()
{
    gl_renderer_stereo_stage_reset();
    for (int eye = 0; eye < 2; ++eye) {
        if (gl_renderer_stereo_begin(0, 0, 320, 240, 0) != 1) return false;
        if (gl_renderer_stereo_end(eye, 1) != 1) return false;
    }
    return true;
}

// Both pairs staged and one published now: the other keeps its mask for read-backs.
bool publish_pair()
{
    return stage_pair() && gl_renderer_stereo_publish(1, psx_get_cycle_count(), nullptr) == 1 && stage_pair() &&
           gl_renderer_stereo_publish(2, psx_get_cycle_count(), nullptr) == 1;
}

void present()
{
    s_force_present_remaining = 1;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
}

void BM_GlStereoPairAgainstPlainPresent(benchmark::State &state)
{
    const gl_bench::Session session(
        {.scale = 2, .window_w = 1280, .window_h = 960, .fill = 0x1234, .no_swap_wait = true, .no_hires_window = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    if (!publish_pair() || gl_renderer_stereo_set_presentation(1) != 1) {
        state.SkipWithError("no stereo pair could be published");
        return;
    }
    double plain = 0, pair = 0;
    for (auto _ : state) {
        s_stereo_mode = 0;
        plain += seconds_of(20, present);
        s_stereo_mode = 1;
        pair += seconds_of(20, present);
    }
    GlStereoDiag diag{};
    gl_renderer_stereo_diag(&diag);
    if (diag.presents == 0) state.SkipWithError("the pair was never presented");
    state.counters["pair_over_plain"] = pair / plain;
    gl_renderer_stereo_reset();
}
BENCHMARK(BM_GlStereoPairAgainstPlainPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlStereoReadbackPair(benchmark::State &state)
{
    const gl_bench::Session session({.scale = 2, .fill = 0x1234});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    if (!publish_pair()) {
        state.SkipWithError("no stereo pair could be staged");
        return;
    }
    std::vector<u8> out(320u * 240u * 8u);
    for (auto _ : state) benchmark::DoNotOptimize(gl_renderer_stereo_stage_readback_pair(320, 240, out.data()));
    gl_renderer_stereo_reset();
}
BENCHMARK(BM_GlStereoReadbackPair)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
