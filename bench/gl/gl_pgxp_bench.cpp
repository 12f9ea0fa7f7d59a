// A batch of depth-tested 3D triangles against the same batch untested (its one extra draw is the
// depth-only pass), at output scale 1 and 4: the depth-tested frame should cost at most 2.2 times
// the untested one. The triangles are precise, carry SZ in the tested range without jumps, and no
// triangle log is set, so no file-system call is made per triangle.
#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_render_state.h"
#include "gl/gpu_gl_renderer.h"

namespace {

void depth_triangle(int i)
{
    const int x = (i * 37) % 300;
    const int y = (i * 53) % 220;
    s_pc_valid = 1;
    const float xs[3] = {x + 0.25f, x + 20.5f, x + 5.0f};
    const float ys[3] = {y + 0.5f, y + 3.25f, y + 19.0f};
    for (int k = 0; k < 3; ++k) {
        s_pc_x[k] = xs[k];
        s_pc_y[k] = ys[k];
    }
    const float z = 2000.0f + static_cast<float>(i % 64);
    GL_BACKEND.set_depth_triangle(1, z, z + 10.0f, z + 20.0f);
    GL_BACKEND.draw_gouraud_triangle(x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00);
}

// Arg 0: scale; arg 1: depth testing on.
void BM_GlDepthTestedBatch(benchmark::State &state)
{
    const gl_bench::Session session({.scale = static_cast<int>(state.range(0)), .whole_draw_area = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    gl_renderer_set_pgxp_depth(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) depth_triangle(i);
        FLUSH_FLAT_BATCH();
        g_gl.Finish();
    }
    gl_renderer_set_pgxp_depth(0);
}
BENCHMARK(BM_GlDepthTestedBatch)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
