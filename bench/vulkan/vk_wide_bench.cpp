// One GPU script frame through the GPU device on the Vulkan table under lavapipe, with and without
// a wide target of width 400 and margin 40: a background fill, a texture upload and 50 rounds of
// triangles, lines, rectangles and sprites reaching into both margins, drawn and waited for. The
// wide target adds one pass per batch ("wide"); the frame with it may cost at most 1.4 times the
// frame without.
#include <vector>

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "bench/vulkan/vk_bench_window.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tools/gpu_script_support/script.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

namespace {

using gpu_script::Command;
using Script = std::vector<Command>;

SDL_Window *wide_bench_window()
{
    static SDL_Window *const window = vk_bench::lavapipe_window("quillfern Vulkan wide bench", 64, 64);
    return window;
}

u32 xy(int x, int y) { return (static_cast<u32>(y) & 0x7FF) << 16 | (static_cast<u32>(x) & 0x7FF); }
void add(Script &s, std::initializer_list<u32> words)
{
    for (u32 w : words) s.push_back(Command{false, w});
}

Script set_up()
{
    Script s;
    add(s, {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u, 0xE6000000u, 0xE1000104u});
    add(s, {0xA0000000u, xy(256, 0), xy(32, 32)});
    for (int i = 0; i < 32 * 32 / 2; ++i) add(s, {0x80008000u | static_cast<u32>(i * 2654435761u & 0x7FFF7FFFu)});
    return s;
}

Script frame()
{
    Script s;
    add(s, {0x02302010u, xy(0, 0), xy(320, 240)});
    for (int round = 0; round < 50; ++round) {
        const int dx = (round * 7) % 40 - 20, dy = (round * 13) % 200;
        add(s, {0x200000F8u, xy(-30 + dx, 10 + dy), xy(350 + dx, 20 + dy), xy(100 + dx, 40 + dy)});
        add(s, {0x30F80000u, xy(-35 + dx, dy), 0x0000F800u, xy(355 + dx, 10 + dy), 0x000000F8u, xy(160 + dx, 40 + dy)});
        add(s, {0x40F8F8F8u, xy(-38, dy), xy(357, dy + 30)});
        add(s, {0x6000F8F8u, xy(300 + dx, dy), xy(50, 20)});
        add(s, {0x65000000u, xy(-16 + dx, dy), 0, xy(32, 32)});
        add(s, {0x65000000u, xy(310 + dx, dy), 0, xy(32, 32)});
    }
    return s;
}

void BM_VkScriptFrameWithWideTarget(benchmark::State &state)
{
    SDL_Window *window = wide_bench_window();
    if (!window) {
        state.SkipWithError("no X display with Vulkan (run under xvfb-run)");
        return;
    }
    {
        const gl_bench::QuietStdout quiet;
        gr_set_backend(GR_VULKAN);
        vkb_set_scale(1);
        gpu_init();
        if (!vk_renderer_init_context(window)) {
            state.SkipWithError("the Vulkan renderer did not start");
            return;
        }
    }
    gpu_script::run(set_up());
    if (state.range(0)) {
        gr_wide_configure(400, 40);
        gr_wide_set_target(0);
    }
    const Script script = frame();
    vkr::s_perf_cur = vkr::VkPerfRecord{};
    for (auto _ : state) {
        gpu_script::run(script);
        vkr::flush_cpu_upload();
        vkr::flush_tex_batch();
        vkr::flush_geometry();
        vkr::vk_gpu_sync_internal();
    }
    state.counters["wide"] = benchmark::Counter(vkr::s_perf_cur.wide / static_cast<double>(state.iterations()));
    const gl_bench::QuietStdout quiet;
    gr_wide_configure(0, 0);
    vk_renderer_shutdown();
    gr_set_backend(GR_SOFTWARE);
}
BENCHMARK(BM_VkScriptFrameWithWideTarget)->ArgName("wide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
