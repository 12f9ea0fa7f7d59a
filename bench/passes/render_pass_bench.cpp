// A render pass checkpoints and restores the whole guest machine around one guest draw call: with
// 2 MiB of RAM the two should cost at most three times two plain 2 MiB copies, the second eye of a
// pair (which reuses the first eye's checkpoint) far less, and an empty transaction well under
// 0.5 ms. The GL side is a fake that accepts every pass (the link wraps its entry points).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "exec/dirty_ram_dispatch.h"
#include "gpu/gpu.h"
#include "host/host_wire_machine.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "passes/render_pass.h"
#include "tests/support/bios_file.h"

extern "C" {
int __wrap_gl_renderer_pass_unavailable(void) { return 0; }
int __wrap_gl_renderer_stereo_unavailable(void) { return 0; }
int __wrap_gl_renderer_pass_begin(int, int, int, int, int, int, int) { return 1; }
int __wrap_gl_renderer_stereo_begin(int, int, int, int, int) { return 1; }
void __wrap_gl_renderer_pass_end(u32, int) {}
int __wrap_gl_renderer_stereo_end(int, int) { return 1; }
}

namespace {

constexpr u32 kRamBytes = 2u << 20;

void boot_machine(CPUState &cpu)
{
    static const std::string bios = testsupport::write_bios_file("bios_render_pass_bench", PSX_BIOS_ROM_BYTES);
    psx_mod_set_main_ram_8mb(0);
    memory_init(bios.c_str());
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    gpu_init();
    std::memset(&cpu, 0, sizeof cpu);
    memory_wire_cpu(&cpu);
    passes_wire_machine();
    render_pass_reset_session();
}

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
    boot_machine(cpu);
    const RenderPassRequest request = {sizeof request, 0x8000, 0, 0, 320, 240};
    for (auto _ : state) benchmark::DoNotOptimize(render_transaction(&cpu, &request, draw_nothing, nullptr, -1));
}
BENCHMARK(BM_EmptyTransaction);

// The second eye of a pair over and over: each reuses the checkpoint of the eye before.
void BM_EyeOnTheBaselineCheckpoint(benchmark::State &state)
{
    CPUState cpu;
    boot_machine(cpu);
    const RenderPassRequest request = {sizeof request, 0, 0, 0, 320, 240};
    render_transaction(&cpu, &request, draw_nothing, nullptr, RENDER_PASS_KIND_EYE0);
    for (auto _ : state)
        benchmark::DoNotOptimize(render_transaction(&cpu, &request, draw_nothing, nullptr, RENDER_PASS_KIND_EYE1));
    RenderStereoStats stereo;
    render_stereo_get_stats(&stereo);
    state.counters["reuses"] = static_cast<double>(stereo.checkpoint_reuses);
}
BENCHMARK(BM_EyeOnTheBaselineCheckpoint);

} // namespace

BENCHMARK_MAIN();
