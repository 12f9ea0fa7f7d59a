#include "tests/states/source_gpu_fixture.h"

#include <cstdio>

namespace sgt {

Log g_log;
Raster g_cold_raster;
Service g_cold_service;

s32 fake_sink(const SourceGpuDispatch *record)
{
    g_log.calls.push_back({record->kind, std::vector<u32>(record->words, record->words + record->word_count)});
    g_log.events.push_back("sink " + std::to_string(record->kind));
    return g_log.extra_cost;
}

void reset_service()
{
    static bool started = false;
    set_cycle(0);
    i_mask = 0;
    if (!started) {
        g_psx_cpu_step_boundary_callback = nullptr;
        source_gpu_runtime_init();
        g_cold_raster = live_raster();
        g_cold_service = live_service();
        started = true;
    }
    EXPECT_TRUE(install(g_cold_raster, g_cold_raster));
    EXPECT_TRUE(install(g_cold_service));
    source_gpu_runtime_set_dispatch_sink(fake_sink);
    g_log = Log{};
}

} // namespace sgt

// The DMA controller's reference models are served by DMA steps; the log shows when, and where
// the GPU step had already moved gpu_due to.
extern "C" void __real_dma_source_gpu_service_at(u64 cycle);
extern "C" void __wrap_dma_source_gpu_service_at(u64 cycle)
{
    const sgt::Service s = sgt::live_service();
    sgt::g_log.events.push_back("dma " + std::to_string(cycle) + " gpu_due " + std::to_string(s.get64(sgt::kGpuDue)));
    __real_dma_source_gpu_service_at(cycle);
}
