// Presentation cost: a 320 x 240 VRAM present at scale 2 in a 1280 x 960 window through the Vulkan
// renderer (lavapipe) against the OpenGL renderer's (llvmpipe) in the same run, reported as
// vk_over_gl (should stay at or below 1.5); and CPU presents of an unchanged size, whose
// allocations per frame (alloc_per_frame) should be 0.
#include <chrono>
#include <vector>

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "bench/vulkan/vk_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_present_dirty.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPresents = 20;

SDL_Window *present_bench_window()
{
    // Created once on first use and shared by both Vulkan benchmarks below; a null result is kept
    // too, so a failed creation is not tried again.
    static SDL_Window *const window = vk_bench::lavapipe_window("quillfern Vulkan present bench", 1280, 960);
    return window;
}

double gl_present_seconds(bool *ok)
{
    // The session is built before the clock is read and torn down after the elapsed time is
    // computed, so neither start-up nor shutdown enters the result.
    const gl_bench::Session session(
        {.scale = 2, .window_w = 1280, .window_h = 960, .fill = 0x1234, .no_swap_wait = true, .no_hires_window = true});
    *ok = session.ok;
    if (!session.ok) return 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kPresents; ++i) {
        s_force_present_remaining = 1;
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        // Waits for the GL work inside the timed span, matching the queue wait in the Vulkan loop.
        g_gl.Finish();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// On success the caller must pair this with vk_stop(); on failure the software backend is already
// selected again, so there is nothing to undo.
bool vk_start(void)
{
    SDL_Window *window = present_bench_window();
    if (!window) return false;
    gr_set_backend(GR_VULKAN);
    vkb_set_scale(2);
    gpu_init();
    vk_renderer_set_present_mode(0);
    if (!vk_renderer_init_context(window)) {
        gr_set_backend(GR_SOFTWARE);
        return false;
    }
    // Same area and colour value as the OpenGL session's fill, so both sides present equal
    // content.
    vkb_fill_rect(0, 0, 320, 240, 0x1234);
    return true;
}

void vk_stop(void)
{
    vk_renderer_shutdown();
    gr_set_backend(GR_SOFTWARE);
}

double vk_present_seconds(void)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kPresents; ++i) {
        vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
        // Without this wait the clock could stop while submitted work is still running.
        vkr::p_vkQueueWaitIdle(vkr::s_queue);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_VkPresentAgainstGl(benchmark::State &state)
{
    double gl = 0, vk = 0;
    // The framework's own time includes starting and stopping both renderers, so the counters use
    // the separately clocked sums instead.
    for (auto _ : state) {
        bool gl_ok = false;
        gl += gl_present_seconds(&gl_ok);
        if (!gl_ok || !vk_start()) {
            state.SkipWithError("no X display with OpenGL and Vulkan (run under xvfb-run)");
            return;
        }
        vk += vk_present_seconds();
        vk_stop();
    }
    // Both sums cover the same number of presents, so the iteration count cancels out: 0.30 s over
    // 0.25 s gives 1.2.
    state.counters["vk_over_gl"] = vk / gl;
    // Three iterations of 20 presents make 60, so a total of 0.3 s reports 5 ms.
    state.counters["vk_ms_per_present"] = vk * 1000.0 / (kPresents * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_VkPresentAgainstGl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_VkCpuPresentOfUnchangedSize(benchmark::State &state)
{
    if (!vk_start()) {
        state.SkipWithError("no X display with Vulkan (run under xvfb-run)");
        return;
    }
    const std::vector<u32> picture(320 * 240, 0xFF204060u);
    // One present ahead of the count keeps first-use allocations for this size out of the average.
    vk_renderer_present_cpu(picture.data(), 320, 240, 0, 0);
    const u32 first = vkr::s_perf_head;
    for (auto _ : state) vk_renderer_present_cpu(picture.data(), 320, 240, 0, 0);
    u32 allocs = 0;
    // The head is a running count, reduced modulo the ring size only to pick a slot.
    for (u32 i = first; i < vkr::s_perf_head; ++i) allocs += vkr::s_perf_ring[i % vkr::kPerfRing].alloc;
    state.counters["alloc_per_frame"] = static_cast<double>(allocs) / static_cast<double>(vkr::s_perf_head - first);
    vk_stop();
}
BENCHMARK(BM_VkCpuPresentOfUnchangedSize)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
