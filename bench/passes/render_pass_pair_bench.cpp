// A stereo pair through the mod interface: the pair driver's own work around its two eye
// transactions (checks, budget, shed policy, trace and publication, with the transactions stubbed
// out) should stay under 5 us, and a whole pair of empty eyes should cost at most 2.1 times one pass
// of the same scene, the second eye reusing the first eye's checkpoint. The GL side is a fake that
// accepts every pass and publishes every pair (the link wraps its entry points, and the eye
// transactions for the driver-alone case).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "passes/render_pass.h"

#include "render_pass_bench_machine.h"

namespace {
bool s_transactions_stubbed;
} // namespace

extern "C" {
int __wrap_gl_renderer_pass_unavailable(void) { return 0; }
int __wrap_gl_renderer_stereo_unavailable(void) { return 0; }
int __wrap_gl_renderer_pass_begin(int, int, int, int, int, int, int) { return 1; }
int __wrap_gl_renderer_stereo_begin(int, int, int, int, int) { return 1; }
void __wrap_gl_renderer_pass_end(u32, int) {}
int __wrap_gl_renderer_stereo_end(int, int) { return 1; }
int __wrap_gl_renderer_stereo_publish(u64, u64, const s32 *) { return 1; }
int __real_render_transaction(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user,
                              int kind);
int __wrap_render_transaction(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user,
                              int kind)
{
    return s_transactions_stubbed ? 1 : __real_render_transaction(cpu, request, fn, user, kind);
}
}

namespace {

int draw_nothing(CPUState *, void *, u32) { return 1; }

void run_pairs(benchmark::State &state, bool stubbed)
{
    CPUState cpu;
    render_pass_bench_boot(cpu);
    s_transactions_stubbed = stubbed;
    const RenderPassRequest r = {16, 2, 0, 0, 320, 240};
    for (auto _ : state) benchmark::DoNotOptimize(psx_mod_render_stereo(&cpu, &r, draw_nothing, nullptr));
    s_transactions_stubbed = false;
    RenderStereoStats stats;
    render_stereo_get_stats(&stats);
    if (stats.pairs != stats.attempts) state.SkipWithError("a pair was not published");
}

void BM_PairDriverAlone(benchmark::State &state) { run_pairs(state, true); }
BENCHMARK(BM_PairDriverAlone);

void BM_StereoPairOfEmptyEyes(benchmark::State &state) { run_pairs(state, false); }
BENCHMARK(BM_StereoPairOfEmptyEyes);

void BM_OnePassOfTheSameScene(benchmark::State &state)
{
    CPUState cpu;
    render_pass_bench_boot(cpu);
    const RenderPassRequest r = {16, 0x8000, 0, 0, 320, 240};
    for (auto _ : state) benchmark::DoNotOptimize(psx_mod_render_pass(&cpu, &r, draw_nothing, nullptr));
}
BENCHMARK(BM_OnePassOfTheSameScene);

} // namespace

BENCHMARK_MAIN();
