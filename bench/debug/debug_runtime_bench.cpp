// The debug server's runtime hooks once per frame and once per dispatch: the frame recorder alone,
// with four memory snapshots and with the display ring's 1 MiB VRAM copy, and the dispatch break
// with nothing armed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "core/frame_count.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "gpu/gpu.h"

namespace {

CPUState s_cpu;

void start_recorder(bool display_ring, bool snapshots)
{
    if (display_ring)
        unsetenv("PSX_DISPLAY_RING");
    else
        setenv("PSX_DISPLAY_RING", "0", 1);
    debug_runtime_reset();
    debug_startup_rings();
    gpu_init();
    gpu_write_gp1(0x03000000u); // display on
    debug_server_set_cpu(&s_cpu);
    for (int slot = 0; slot < PSX_SNAPSHOT_SLOTS; ++slot) debug_snapshot_slot_set(slot, snapshots ? 1 : 0, 0x80010000u + 0x1000u * slot);
    // As a client's display-history question would; without one the ring copies nothing.
    if (display_ring)
        debug_display_ring_start();
    s_frame_count = 0;
}

void stop_recorder(void)
{
    debug_runtime_reset();
    unsetenv("PSX_DISPLAY_RING");
    s_frame_count = 0;
}

void BM_RecordFrameWithoutDisplayRing(benchmark::State &state)
{
    start_recorder(false, false);
    for (auto _ : state) {
        debug_server_record_frame();
        ++s_frame_count;
    }
    stop_recorder();
}
BENCHMARK(BM_RecordFrameWithoutDisplayRing);

// Four active memory snapshots of 128 RAM bytes each.
void BM_RecordFrameWithSnapshots(benchmark::State &state)
{
    start_recorder(false, true);
    for (auto _ : state) {
        debug_server_record_frame();
        ++s_frame_count;
    }
    stop_recorder();
}
BENCHMARK(BM_RecordFrameWithSnapshots);

// Each frame copies the GPU's VRAM into the next of the 64 slots, once a client has asked.
void BM_RecordFrameWithDisplayRing(benchmark::State &state)
{
    start_recorder(true, false);
    for (auto _ : state) {
        debug_server_record_frame();
        ++s_frame_count;
    }
    stop_recorder();
}
BENCHMARK(BM_RecordFrameWithDisplayRing)->Unit(benchmark::kMicrosecond);

void BM_DirtyBreakNothingArmed(benchmark::State &state)
{
    debug_runtime_reset();
    std::memset(&g_cyc_watch, 0, sizeof g_cyc_watch);
    u32 target = 0x80010000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(debug_server_dirty_break_maybe_pause(target, &s_cpu));
        target += 4;
    }
}
BENCHMARK(BM_DirtyBreakNothingArmed);

} // namespace
