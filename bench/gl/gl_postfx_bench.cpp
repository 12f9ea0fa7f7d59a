// Post-processing on the OpenGL table at 1280 x 960: a drawn present with bloom against the same
// present without post-processing (bloom_over_plain should stay at or below 1.5, with the marks
// together in a quarter of the picture as well as scattered over all of it), and the bloom of
// a generated frame, which reuses the quarter-size passes, against what bloom adds to a real frame
// (generated_over_real should stay at or below 1/3). Each pair is measured in one run.
#include <time.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_present_dirty.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/postfx.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double drawn_presents(int n, double *cpu)
{
    const double cpu_start = cpu_now();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) {
        s_force_present_remaining = 1;
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        g_gl.Finish();
    }
    *cpu += cpu_now() - cpu_start;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double generated_frames(int n)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) {
        postfx_present(0, 0, 0, 0, 1280, 960);
        g_gl.Finish();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The middle quarter of the presented 320 x 240 area marked the way the game marks it: an
// additive (black, so the picture is unchanged) rectangle drawn by the renderer with bloom on.
void mark_middle_quarter()
{
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.set_semi_transparency(1, 1);
    GL_BACKEND.draw_flat_triangle(80, 60, 240, 60, 80, 180, 0);
    GL_BACKEND.draw_flat_triangle(240, 60, 240, 180, 80, 180, 0);
    flush_pending_batches();
    GL_BACKEND.set_semi_transparency(0, 0);
}

// Sixteen 8 x 8 marks spread over the presented area, a 4 x 4 grid from corner to corner: their box
// is nearly the whole picture while a sixtieth of it is marked (the scattered highlights of a
// scene).
void mark_scattered()
{
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.set_semi_transparency(1, 1);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const int x = 4 + column * 100, y = 4 + row * 74;
            GL_BACKEND.draw_flat_triangle(x, y, x + 8, y, x, y + 8, 0);
            GL_BACKEND.draw_flat_triangle(x + 8, y, x + 8, y + 8, x, y + 8, 0);
        }
    flush_pending_batches();
    GL_BACKEND.set_semi_transparency(0, 0);
}

enum class Marks { None, Compact, Scattered };

void bloom_against_plain(benchmark::State &state, Marks marks)
{
    const gl_bench::Session session({.scale = 1, .window_w = 1280, .window_h = 960, .patterned_vram = true,
                                     .no_swap_wait = true, .no_hires_window = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    gl_renderer_set_bloom(1.0f);
    if (marks == Marks::Compact) mark_middle_quarter();
    if (marks == Marks::Scattered) mark_scattered();
    double plain = 0, bloom = 0, generated = 0, plain_cpu = 0, bloom_cpu = 0;
    for (auto _ : state) {
        gl_renderer_set_bloom(0.0f);
        plain += drawn_presents(10, &plain_cpu);
        gl_renderer_set_bloom(1.0f);
        bloom += drawn_presents(10, &bloom_cpu);
        generated += generated_frames(10);
    }
    gl_renderer_set_bloom(0.0f);
    state.counters["bloom_over_plain"] = bloom / plain;
    state.counters["bloom_over_plain_cpu"] = bloom_cpu / plain_cpu;
    state.counters["generated_over_real"] = bloom > plain ? generated / (bloom - plain) : 0.0;
}

// Nothing marked: bloom cannot light anything.
void BM_GlBloomAgainstPlainAndGenerated(benchmark::State &state) { bloom_against_plain(state, Marks::None); }
BENCHMARK(BM_GlBloomAgainstPlainAndGenerated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A quarter of the picture marked: every bloom pass draws.
void BM_GlBloomMarkedAgainstPlainAndGenerated(benchmark::State &state) { bloom_against_plain(state, Marks::Compact); }
BENCHMARK(BM_GlBloomMarkedAgainstPlainAndGenerated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Small marks all over the picture: their box is the whole picture.
void BM_GlBloomScatteredAgainstPlainAndGenerated(benchmark::State &state)
{
    bloom_against_plain(state, Marks::Scattered);
}
BENCHMARK(BM_GlBloomScatteredAgainstPlainAndGenerated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
