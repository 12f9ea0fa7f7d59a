// Making the OpenGL context and the whole pipeline at internal scale 4 (a 4096 x 2048 hi-res
// surface with its depth-stencil buffer, cleared), then releasing it: what the player waits for at
// start. And reading a 16 x 16 stale rectangle back into the CPU copy, with the words the read-back
// asked of GL counted through the entry-point table. Needs an X display (run under xvfb-run; Mesa's
// llvmpipe).
#include <benchmark/benchmark.h>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gpu_gl_renderer.h"
#include "bench/gl/gl_bench_window.h"

namespace {

void BM_GlInitContextScale4(benchmark::State &state)
{
    gl_bench::run_init_context(state, 4);
}
BENCHMARK(BM_GlInitContextScale4)->Unit(benchmark::kMillisecond)->Iterations(5);

PFNGLREADPIXELSPROC s_real_read_pixels = nullptr;
long s_words_read = 0;

void APIENTRY counted_read_pixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void *out)
{
    s_words_read += static_cast<long>(w) * h;
    s_real_read_pixels(x, y, w, h, format, type, out);
}

void BM_GlReadBackStale16x16(benchmark::State &state)
{
    const gl_bench::Session session({.scale = 1});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    s_real_read_pixels = g_gl.ReadPixels;
    g_gl.ReadPixels = counted_read_pixels;
    s_words_read = 0;
    for (auto _ : state) {
        s_cpu_dirty = GlRect{100, 100, 115, 115, 1};
        s_gpu_dirty = 1;
        ensure_cpu();
    }
    state.counters["words_per_readback"] =
        benchmark::Counter(static_cast<double>(s_words_read) / static_cast<double>(state.iterations()));
    g_gl.ReadPixels = s_real_read_pixels;
}
BENCHMARK(BM_GlReadBackStale16x16)->Unit(benchmark::kMicrosecond);

} // namespace
