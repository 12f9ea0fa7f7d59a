// The reference-timing service costing the fixed scene (its sink draws nothing and charges
// nothing) against the software renderer drawing the same words at scale 1 through the ordinary
// GPU path. Both take the words through the GPU's GP0 port, as the running machine hands them.
// The costing is meant to stay within a tenth of the drawing.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/gpu/scene_words.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "states/boot_state_sections.h"
#include "states/source_gpu_runtime.h"

namespace {

s32 costing_only(const SourceGpuDispatch *) { return 0; }

void BM_ServiceCostsScene(benchmark::State &state)
{
    if (!source_gpu_runtime_active()) {
        psx_cycle_count = 0;
        g_psx_cpu_step_boundary_callback = nullptr;
        source_gpu_runtime_init();
    }
    source_gpu_runtime_set_dispatch_sink(costing_only);
    // A budget no scene exhausts, so that every command is costed as its last word arrives.
    u8 service[PSX_SOURCE_GPU_SERVICE_WIRE_BYTES];
    source_gpu_service_wire_write(service);
    service[44] = 0;
    service[45] = 0;
    service[46] = 0;
    service[47] = 0x70;
    const std::vector<u32> words = bench_scene::scene_words();
    for (auto _ : state) {
        source_gpu_service_wire_read(service, sizeof service);
        for (u32 w : words) gpu_write_gp0(w);
        benchmark::ClobberMemory();
    }
}

void BM_SoftwareDrawsScene(benchmark::State &state)
{
    g_source_gpu_runtime_on = 0;
    gr_set_backend(GR_SOFTWARE);
    gr_set_scale(1);
    gpu_init();
    const std::vector<u32> words = bench_scene::scene_words();
    for (auto _ : state) {
        for (u32 w : words) gpu_write_gp0(w);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_SoftwareDrawsScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceCostsScene)->Unit(benchmark::kMillisecond);
