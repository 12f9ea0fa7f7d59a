// Drawing frames at scale 1 over 320 x 240 on the Vulkan table under lavapipe, drawn and waited
// for, beside the same frames on the OpenGL table under llvmpipe and on the software renderer: an
// untextured one (2,000 gouraud triangles and 500 flat rectangles; "geo" counts its draws, the
// 2,000 same-state triangles and the rectangles share one) and a textured one (500 textured
// rectangles and 1,000 textured triangles from a 15-bit page over patterned VRAM; "tex" counts
// its pairs of draws). Also what appending one gouraud triangle to the geometry batch costs, and
// both scenes in one frame with and without a wide target of width 400 and margin 40 (the wide
// target may cost at most 1.4 times the frame without; "wide" counts its extra passes).
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "bench/vulkan/vk_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_sw_renderer.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

namespace {

using gl_bench::QuietStdout;

SDL_Window *vk_window()
{
    static SDL_Window *const window = vk_bench::lavapipe_window("quillfern Vulkan draw bench", 64, 64);
    return window;
}

// The scene through one table's slots.
void busy_scene(const GpuBackendOps &table)
{
    for (int i = 0; i < 2000; ++i) {
        const int x = (i * 37) % 300, y = (i * 53) % 220;
        table.draw_gouraud_triangle(x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00);
    }
    for (int i = 0; i < 500; ++i) {
        const int x = (i * 29) % 304, y = (i * 41) % 224;
        table.draw_flat_rect(x, y, 16, 16, static_cast<u16>(i * 97 & 0x7FFF));
    }
}

constexpr u16 kPage15 = 8 | 2 << 7; // x 512, 15-bit

void textured_scene(const GpuBackendOps &table)
{
    for (int i = 0; i < 500; ++i)
        table.draw_textured_rect((i * 29) % 300, (i * 41) % 220, 16, 16, (i * 7) % 240, 0, 0, 480, kPage15);
    for (int i = 0; i < 1000; ++i) {
        const int x = (i * 37) % 300, y = (i * 53) % 220;
        table.draw_textured_triangle(x, y, 0, 0, x + 20, y + 3, 20, 3, x + 5, y + 19, 5, 19, 0, 480, kPage15);
    }
}

void BM_VkBusySceneFrame(benchmark::State &state)
{
    const vk_bench::Session session(vk_window());
    if (!session.ok) {
        state.SkipWithError("no X display with Vulkan (run under xvfb-run)");
        return;
    }
    vkr::s_perf_cur = vkr::VkPerfRecord{};
    for (auto _ : state) {
        busy_scene(VK_BACKEND);
        vkr::flush_geometry();
        vkr::vk_gpu_sync_internal();
    }
    state.counters["geo"] = benchmark::Counter(vkr::s_perf_cur.geo / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_VkBusySceneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlBusySceneWithRectsFrame(benchmark::State &state)
{
    const gl_bench::Session session({.scale = 1, .whole_draw_area = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        busy_scene(GL_BACKEND);
        FLUSH_FLAT_BATCH();
        g_gl.Finish();
    }
}
BENCHMARK(BM_GlBusySceneWithRectsFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SwBusySceneFrame(benchmark::State &state)
{
    std::vector<u16> vram(1024 * 512, 0);
    sw_renderer_init(vram.data());
    sw_set_draw_area(0, 0, 1023, 511);
    for (auto _ : state) {
        busy_scene(SW_BACKEND);
        benchmark::DoNotOptimize(vram.data());
    }
    sw_renderer_init(nullptr);
}
BENCHMARK(BM_SwBusySceneFrame)->Unit(benchmark::kMillisecond);

void BM_VkTexturedSceneFrame(benchmark::State &state)
{
    const vk_bench::Session session(vk_window(), true);
    if (!session.ok) {
        state.SkipWithError("no X display with Vulkan (run under xvfb-run)");
        return;
    }
    vkr::s_perf_cur = vkr::VkPerfRecord{};
    for (auto _ : state) {
        textured_scene(VK_BACKEND);
        vkr::flush_tex_batch();
        vkr::vk_gpu_sync_internal();
    }
    state.counters["tex"] = benchmark::Counter(vkr::s_perf_cur.tex / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_VkTexturedSceneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlTexturedSceneFrame(benchmark::State &state)
{
    const gl_bench::Session session(
        {.scale = 1, .patterned_vram = true, .whole_draw_area = true, .neutral_modulation = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        textured_scene(GL_BACKEND);
        flush_pending_batches();
        g_gl.Finish();
    }
}
BENCHMARK(BM_GlTexturedSceneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SwTexturedSceneFrame(benchmark::State &state)
{
    std::vector<u16> vram(1024 * 512, 0);
    gl_bench::fill_patterned(vram);
    sw_renderer_init(vram.data());
    sw_set_draw_area(0, 0, 1023, 511);
    sw_set_color_modulation(128, 128, 128, 0);
    for (auto _ : state) {
        textured_scene(SW_BACKEND);
        benchmark::DoNotOptimize(vram.data());
    }
    sw_renderer_init(nullptr);
}
BENCHMARK(BM_SwTexturedSceneFrame)->Unit(benchmark::kMillisecond);

void BM_VkBothScenesFrame(benchmark::State &state)
{
    const vk_bench::Session session(vk_window(), true);
    if (!session.ok) {
        state.SkipWithError("no X display with Vulkan (run under xvfb-run)");
        return;
    }
    if (state.range(0)) {
        vkb_wide_configure(400, 40);
        vkb_wide_set_target(0);
    }
    vkr::s_perf_cur = vkr::VkPerfRecord{};
    for (auto _ : state) {
        busy_scene(VK_BACKEND);
        textured_scene(VK_BACKEND);
        vkr::flush_tex_batch();
        vkr::vk_gpu_sync_internal();
    }
    state.counters["wide"] = benchmark::Counter(vkr::s_perf_cur.wide / static_cast<double>(state.iterations()));
    vkb_wide_configure(0, 0);
}
BENCHMARK(BM_VkBothScenesFrame)->ArgName("wide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VkAppendGouraudTriangle(benchmark::State &state)
{
    const vk_bench::Session session(vk_window());
    if (!session.ok) {
        state.SkipWithError("no X display with Vulkan (run under xvfb-run)");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        if (vkr::s_vbase + vkr::s_vcount + 3 > vkr::kGeoVertices) {
            state.PauseTiming();
            vkr::flush_geometry();
            vkr::vk_gpu_sync_internal();
            state.ResumeTiming();
        }
        const int x = (i * 37) % 300, y = (i * 53) % 220;
        vkb_draw_gouraud_triangle(x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00);
        ++i;
    }
    vkr::flush_geometry();
    vkr::vk_gpu_sync_internal();
}
BENCHMARK(BM_VkAppendGouraudTriangle)->Unit(benchmark::kNanosecond);

} // namespace
