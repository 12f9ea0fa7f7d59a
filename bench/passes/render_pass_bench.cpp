// A render pass checkpoints and restores the whole guest machine around one guest draw call: with
// 2 MiB of RAM the two should cost at most three times two plain 2 MiB copies, the second eye of a
// pair (which reuses the first eye's checkpoint) far less, and an empty transaction well under
// 0.5 ms. The GL side is a fake that accepts every pass (the link wraps its entry points).
//
// The checkpoint step alone (a full one against the second eye's reuse, which should cost at most a
// tenth of it) is timed inside real transactions: from the return of the fake GL begin, after which
// the transaction checkpoints, to the entry of the guest draw function, which follows it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "exec/dirty_ram_dispatch.h"
#include "passes/render_pass.h"

#include "render_pass_bench_machine.h"

namespace {
using Clock = std::chrono::steady_clock;
Clock::time_point s_gl_begun, s_guest_entered;
} // namespace

extern "C" {
int __wrap_gl_renderer_pass_unavailable(void) { return 0; }
int __wrap_gl_renderer_stereo_unavailable(void) { return 0; }
int __wrap_gl_renderer_pass_begin(int, int, int, int, int, int, int) { return 1; }
int __wrap_gl_renderer_stereo_begin(int, int, int, int, int)
{
    s_gl_begun = Clock::now();
    return 1;
}
void __wrap_gl_renderer_pass_end(u32, int) {}
int __wrap_gl_renderer_stereo_end(int, int) { return 1; }
}

namespace {

constexpr u32 kRamBytes = 2u << 20;

int draw_nothing(CPUState *, void *, u32) { return 1; }

void BM_TwoPlainCopiesOf2MiB(benchmark::State &state)
{
    std::vector<u8> ram(kRamBytes, 1), copy(kRamBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), ram.data(), kRamBytes);
        benchmark::ClobberMemory();
        std::memcpy(ram.data(), copy.data(), kRamBytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TwoPlainCopiesOf2MiB);

// One empty pass: checkpoint, frozen empty call, restore (a full checkpoint every time).
void BM_EmptyTransaction(benchmark::State &state)
{
    CPUState cpu;
    render_pass_bench_boot(cpu);
    const RenderPassRequest request = {sizeof request, 0x8000, 0, 0, 320, 240};
    for (auto _ : state) benchmark::DoNotOptimize(render_transaction(&cpu, &request, draw_nothing, nullptr, -1));
}
BENCHMARK(BM_EmptyTransaction);

// The second eye of a pair over and over: each reuses the checkpoint of the eye before.
void BM_EyeOnTheBaselineCheckpoint(benchmark::State &state)
{
    CPUState cpu;
    render_pass_bench_boot(cpu);
    const RenderPassRequest request = {sizeof request, 0, 0, 0, 320, 240};
    render_transaction(&cpu, &request, draw_nothing, nullptr, RENDER_PASS_KIND_EYE0);
    for (auto _ : state)
        benchmark::DoNotOptimize(render_transaction(&cpu, &request, draw_nothing, nullptr, RENDER_PASS_KIND_EYE1));
    RenderStereoStats stereo;
    render_stereo_get_stats(&stereo);
    state.counters["reuses"] = static_cast<double>(stereo.checkpoint_reuses);
}
BENCHMARK(BM_EyeOnTheBaselineCheckpoint);

// Notes when the checkpoint step ended; the answer keeps (1) or discards (0) the eye.
int note_entry_then_keep(CPUState *, void *, u32)
{
    s_guest_entered = Clock::now();
    return 1;
}
int note_entry_then_discard(CPUState *, void *, u32)
{
    s_guest_entered = Clock::now();
    return 0;
}

void set_checkpoint_step_time(benchmark::State &state)
{
    state.SetIterationTime(std::chrono::duration<double>(s_guest_entered - s_gl_begun).count());
}

// A discarded eye leaves no baseline behind, so every eye takes a full checkpoint.
void BM_FullCheckpointStep(benchmark::State &state)
{
    CPUState cpu;
    render_pass_bench_boot(cpu);
    const RenderPassRequest request = {sizeof request, 0, 0, 0, 320, 240};
    for (auto _ : state) {
        render_transaction(&cpu, &request, note_entry_then_discard, nullptr, RENDER_PASS_KIND_EYE0);
        set_checkpoint_step_time(state);
    }
    RenderStereoStats stereo;
    render_stereo_get_stats(&stereo);
    state.counters["saves"] = static_cast<double>(stereo.checkpoint_saves);
    state.counters["reuses"] = static_cast<double>(stereo.checkpoint_reuses);
}
BENCHMARK(BM_FullCheckpointStep)->UseManualTime();

// A kept eye leaves its checkpoint as the baseline of the next: every eye reuses it.
void BM_BaselineReuseCheckpointStep(benchmark::State &state)
{
    CPUState cpu;
    render_pass_bench_boot(cpu);
    const RenderPassRequest request = {sizeof request, 0, 0, 0, 320, 240};
    render_transaction(&cpu, &request, note_entry_then_keep, nullptr, RENDER_PASS_KIND_EYE0);
    for (auto _ : state) {
        render_transaction(&cpu, &request, note_entry_then_keep, nullptr, RENDER_PASS_KIND_EYE1);
        set_checkpoint_step_time(state);
    }
    RenderStereoStats stereo;
    render_stereo_get_stats(&stereo);
    state.counters["saves"] = static_cast<double>(stereo.checkpoint_saves);
    state.counters["reuses"] = static_cast<double>(stereo.checkpoint_reuses);
}
BENCHMARK(BM_BaselineReuseCheckpointStep)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
