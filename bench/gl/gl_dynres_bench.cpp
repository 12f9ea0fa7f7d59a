// A dynamic-resolution step pair 4x -> 2x -> 4x with two kept rectangles (the 320 x 240 display
// and the whole drawing area beside it) and one 426-column wide surface, against the busy textured
// frame (2,000 gouraud triangles and 500 textured rectangles) at 4x: the pair is to cost at most
// three such frames. The walk through every level reports each of its steps beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iterator>
#include <string>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_hiw.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"

namespace {

constexpr int kWide = 426;
constexpr int kOffset = 53;
constexpr int kBusyFrames = 5;

// A 320 x 240 NTSC display at VRAM (0, 0).
void show_display()
{
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x06C60260);
    gpu_write_gp1(0x07040010);
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double busy_frame_seconds()
{
    gl_bench::busy_textured_frame();
    g_gl.Finish();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBusyFrames; ++i) {
        gl_bench::busy_textured_frame();
        g_gl.Finish();
    }
    return seconds_since(start) / kBusyFrames;
}

const gl_bench::SessionOptions kSession{
    .scale = 4, .patterned_vram = true, .whole_draw_area = true, .neutral_modulation = true, .no_hires_window = true};

// The display shown and the busy frame timed at 4x (busy), then the wide surface given the scene
// too, its queued wide pass drawn before the steps; false (the benchmark skipped) without a 4x
// session that can step.
bool start_scene(benchmark::State &state, const gl_bench::Session &session, double *busy)
{
    if (!session.ok || gl_renderer_dynamic_resolution_ceiling() != 4) {
        state.SkipWithError("no X display with OpenGL at 4x with dynamic resolution (run under xvfb-run)");
        return false;
    }
    show_display();
    *busy = busy_frame_seconds();
    GL_BACKEND.wide_configure(kWide, kOffset);
    GL_BACKEND.wide_set_target(0);
    gl_bench::busy_textured_frame();
    hiw_flush_queue();
    g_gl.Finish();
    return true;
}

void BM_GlDynresStepPair(benchmark::State &state)
{
    gl_renderer_set_dynamic_resolution(1);
    {
        const gl_bench::Session session(kSession);
        double busy = 0.0;
        if (!start_scene(state, session, &busy)) {
            gl_renderer_set_dynamic_resolution(0);
            return;
        }
        double pairs = 0.0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            gl_renderer_step_internal_scale_now(2);
            gl_renderer_step_internal_scale_now(4);
            g_gl.Finish();
            pairs += seconds_since(start);
        }
        GlDynresStats stats{};
        gl_renderer_dynres_stats(&stats);
        GL_BACKEND.wide_configure(0, 0);
        state.counters["rects_kept"] = stats.rects_kept;
        state.counters["wide_reallocs"] = static_cast<double>(stats.wide_reallocs);
        state.counters["busy_frame_ms"] = busy * 1000.0;
        if (state.iterations() > 0 && busy > 0.0)
            state.counters["pair_over_busy_frame"] = pairs / static_cast<double>(state.iterations()) / busy;
    }
    gl_renderer_set_dynamic_resolution(0);
}
BENCHMARK(BM_GlDynresStepPair)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same scene walked through every level, 4x -> 3x -> 2x -> 1x and back up: each step against
// the busy frame at 4x, and the whole walk of six steps.
void BM_GlDynresWalkThroughTheLevels(benchmark::State &state)
{
    constexpr int kWalk[] = {3, 2, 1, 2, 3, 4};
    gl_renderer_set_dynamic_resolution(1);
    {
        const gl_bench::Session session(kSession);
        double busy = 0.0;
        if (!start_scene(state, session, &busy)) {
            gl_renderer_set_dynamic_resolution(0);
            return;
        }
        double steps[std::size(kWalk)] = {};
        for (auto _ : state) {
            for (size_t i = 0; i < std::size(kWalk); ++i) {
                const auto start = std::chrono::steady_clock::now();
                gl_renderer_step_internal_scale_now(kWalk[i]);
                g_gl.Finish();
                steps[i] += seconds_since(start);
            }
        }
        GL_BACKEND.wide_configure(0, 0);
        state.counters["busy_frame_ms"] = busy * 1000.0;
        const double n = static_cast<double>(state.iterations());
        if (n > 0 && busy > 0.0) {
            double walk = 0.0;
            for (size_t i = 0; i < std::size(kWalk); ++i) {
                const int from = i == 0 ? 4 : kWalk[i - 1];
                const std::string name = "step_" + std::to_string(from) + "_to_" + std::to_string(kWalk[i]);
                state.counters[name + "_over_busy_frame"] = steps[i] / n / busy;
                walk += steps[i] / n;
            }
            state.counters["walk_over_busy_frame"] = walk / busy;
        }
    }
    gl_renderer_set_dynamic_resolution(0);
}
BENCHMARK(BM_GlDynresWalkThroughTheLevels)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
