// Temporal blending and pass generations: a blended present and a pass-generation present of
// 320 x 240 at 2x in a 1280 x 960 window against a plain VRAM present, each measured in the same
// run and reported as a ratio (at or below 1.5), and one plan of the passes of a guest frame
// (under 2 us). The link makes kind-0 passes available.
#include <chrono>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_interp.h"
#include "gl/gl_pass_gen.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gpu_gl_renderer.h"
#include "passes/present_passes.h"

extern "C" int __wrap_gl_renderer_pass_unavailable(void) { return 0; }

namespace {

using Clock = std::chrono::steady_clock;

int shown = 0; // generation presents that drew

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

// Blending stays configured but is off for the plain present, which it would otherwise take.
void plain_present()
{
    s_interp_on = 0;
    s_force_present_remaining = 1;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
}

// Blending of the 320 x 240 picture with two frames captured, and a promoted generation of two
// images over the same picture.
void prepare_blending_and_generation()
{
    const gl_bench::QuietStdout quiet;
    gl_renderer_set_interpolation(1, 0, 120.0, 120.0, 60.0);
    interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 0);
    interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 0);
    const GlPassCapture area{0, 0, 320, 240, 0};
    pass_gen_open(&area, &area, s_interp_w, s_interp_h, 1, nullptr);
    pass_gen_add(&area, 0x8000);
    s_pgen_current = s_pgen_write;
    s_pgen[s_pgen_current].published = 1;
    s_pgen[s_pgen_current].base = 0.0;
    s_pgen[s_pgen_current].interval = 1000.0;
}

void BM_GlBlendedAndGenerationAgainstPlainPresent(benchmark::State &state)
{
    const gl_bench::Session session(
        {.scale = 2, .window_w = 1280, .window_h = 960, .fill = 0x1234, .no_swap_wait = true, .no_hires_window = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    prepare_blending_and_generation();
    double plain = 0, blended = 0, generation = 0;
    for (auto _ : state) {
        plain += seconds_of(20, plain_present);
        s_interp_on = 1;
        blended += seconds_of(20, [] {
            interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], 0, 0.5f);
        });
        generation += seconds_of(20, [] { shown += pass_gen_present(250); });
    }
    state.counters["blended_over_plain"] = blended / plain;
    state.counters["generation_over_plain"] = generation / plain;
    if (shown == 0) state.SkipWithError("no generation image was presented");
    const gl_bench::QuietStdout quiet;
    gl_renderer_set_interpolation(0, 0, 120.0, 0.0, 60.0);
}
BENCHMARK(BM_GlBlendedAndGenerationAgainstPlainPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlPassPlan(benchmark::State &state)
{
    s_interp_source_hz = 60.0;
    s_interp_target_hz = 144.0;
    s_interp_w = 640;
    s_interp_h = 480;
    const double s = static_cast<double>(gl_renderer_perf_frequency()) / 60.0;
    const double p = static_cast<double>(gl_renderer_perf_frequency()) / 144.0;
    s_interp_schedule = FrameInterpolationSchedule{10.0 * s, 9.0 * s + p, 9.0 * s, 10.0 * s, p, 0.0, 1.0};
    u32 phases[RENDER_PASS_MAX_PHASES];
    u32 wanted = 0;
    for (auto _ : state) {
        s_interp_idle_ticks = static_cast<u64>(s / 2.0);
        pass_gen_interval_begins();
        benchmark::DoNotOptimize(gl_renderer_pass_plan(1, 0, phases, RENDER_PASS_MAX_PHASES, &wanted));
    }
    s_interp_source_hz = s_interp_target_hz = 0.0;
    present_blend_history_reset();
}
BENCHMARK(BM_GlPassPlan);

} // namespace
