// Bringing the Vulkan renderer up and down on Mesa's lavapipe (instance, device, swapchain, VRAM
// image, render targets, pipeline objects), beside the OpenGL renderer's start-up on llvmpipe in
// the same run, at internal scales 1 and 4; and a pipeline request that the cache answers. Needs
// an X display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "bench/vulkan/vk_bench_window.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gpu_gl_renderer.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

namespace {

using gl_bench::QuietStdout;

SDL_Window *vk_window()
{
    static SDL_Window *const window = vk_bench::lavapipe_window("quillfern Vulkan bench", 64, 64);
    return window;
}

void BM_VkInitContext(benchmark::State &state)
{
    SDL_Window *window = vk_window();
    if (!window) {
        state.SkipWithError("no X display with Vulkan (run under xvfb-run)");
        return;
    }
    const QuietStdout quiet;
    for (auto _ : state) {
        vkb_set_scale(static_cast<int>(state.range(0)));
        if (!vk_renderer_init_context(window)) {
            state.SkipWithError("the renderer did not start");
            break;
        }
        vk_renderer_shutdown();
    }
    vkb_set_scale(1);
}
BENCHMARK(BM_VkInitContext)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GlInitContext(benchmark::State &state)
{
    gl_bench::run_init_context(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_GlInitContext)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VkGetPipelineCached(benchmark::State &state)
{
    const vk_bench::Session session(vk_window());
    if (!session.ok || !vkr::get_pipeline(1, 2, 2, 0)) {
        state.SkipWithError("no X display with Vulkan (run under xvfb-run), or the renderer did not start");
        return;
    }
    // The same key every time: a cache hit.
    for (auto _ : state) benchmark::DoNotOptimize(vkr::get_pipeline(1, 2, 2, 0));
}
BENCHMARK(BM_VkGetPipelineCached);

// A full read-back: all of VRAM packed and 1 MiB downloaded into the CPU copy, on lavapipe and,
// beside it, the OpenGL renderer's read-back of all of VRAM on llvmpipe.
void BM_VkFullReadback(benchmark::State &state)
{
    const vk_bench::Session session(vk_window());
    if (!session.ok) {
        state.SkipWithError("no X display with Vulkan (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        vkr::s_gpu_dirty = 1;
        vk_renderer_sync_cpu();
    }
}
BENCHMARK(BM_VkFullReadback)->Unit(benchmark::kMicrosecond);

void BM_GlFullReadback(benchmark::State &state)
{
    const gl_bench::Session session({.scale = 1});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        s_pack_dirty = GlRect{0, 0, 1023, 511, 1};
        s_cpu_dirty = GlRect{};
        s_gpu_dirty = 1;
        gl_renderer_sync_cpu();
    }
}
BENCHMARK(BM_GlFullReadback)->Unit(benchmark::kMicrosecond);

// 64 queued rectangles flushed: one staging pair and one render pass (perf record: upload 1,
// blit 64).
void BM_VkFlush64Rectangles(benchmark::State &state)
{
    const vk_bench::Session session(vk_window());
    if (!session.ok) {
        state.SkipWithError("no X display with Vulkan (run under xvfb-run)");
        return;
    }
    vkr::s_perf_cur = vkr::VkPerfRecord{};
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) vkr::up_add(i * 16, i * 8, i * 16 + 7, i * 8 + 7);
        vkr::flush_cpu_upload();
        vkr::vk_gpu_sync_internal();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["upload"] = benchmark::Counter(vkr::s_perf_cur.upload / n);
    state.counters["blit"] = benchmark::Counter(vkr::s_perf_cur.blit / n);
}
BENCHMARK(BM_VkFlush64Rectangles)->Unit(benchmark::kMicrosecond);

} // namespace
