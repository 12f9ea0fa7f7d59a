// Set-up shared by the reference-timing tests: the GPU at power-on under a valid reference
// profile (FIFO model on), the guest clock under the test's control, the software renderer at
// scale 1, and the reference-timing service off unless a test turns it on. Every fixture builds
// all of this itself, whatever the test before it left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_source.h"
#include "gpu/gpu_sw_renderer.h"
#include "states/source_gpu_runtime.h"
#include "tools/gpu_script_support/script.h"

inline void source_set_cycle(u64 cycle)
{
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cycle_count = cycle;
}

// Power-on with the model switched by the environment as a run would have it, then the variables
// are removed again so that no other test sees them.
inline void source_power_on(bool model_on, u64 cycle)
{
    gpu_script::stop_reference();
    source_set_cycle(cycle);
    gr_set_backend(GR_SOFTWARE);
    gr_set_scale(1);
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(0, 1.0f, 1.0f, 1.0f);
    gpu_set_power_on_video_mode(0);
    if (model_on) {
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
        setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
    }
    gpu_init();
    unsetenv("PSX_GPU_DMA_MODEL");
    unsetenv("PSX_INPUT_ROUTE_FILE");
}

inline void source_power_off(void)
{
    gpu_script::stop_reference();
    source_set_cycle(0);
    gr_set_backend(GR_SOFTWARE);
    gr_set_scale(1);
    gpu_init();
}

class SourceFifoTest : public ::testing::Test {
protected:
    void SetUp() override { source_power_on(true, 1000); }
    void TearDown() override { source_power_off(); }

    static void gp0(std::initializer_list<u32> words)
    {
        for (u32 w : words) gpu_write_gp0(w);
    }
    // Whole VRAM as the draw area; both are free commands.
    static void full_draw_area() { gp0({0xE3000000u, 0xE407FFFFu}); }
};

// The interrupt controller's reference raster (the "ISR1" tail of the GPU section) on or off, as
// the route's field model chooses it when the controller starts.
inline void source_raster_profile(bool on)
{
    if (on) {
        setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
        setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster", 1);
    }
    testing::internal::CaptureStderr(); // the profile announces itself
    interrupts_init();
    testing::internal::GetCapturedStderr();
    unsetenv("PSX_INPUT_ROUTE_FILE");
    unsetenv("PSX_INPUT_ROUTE_FIELD_MODEL");
}

// The sink's extra cost of each command the service dispatched, in order.
inline std::vector<s32> g_source_sink_costs;

inline s32 source_recording_sink(const SourceGpuDispatch *command)
{
    const s32 cost = gpu_source_dispatch(command);
    g_source_sink_costs.push_back(cost);
    return cost;
}

// The reference-timing service on at the fixture's cycle, in its cold state, handing commands to
// the GPU through a sink that records their costs.
inline void source_service_on(u64 cycle)
{
    gpu_script::start_reference();
    source_set_cycle(cycle);
    g_source_sink_costs.clear();
    source_gpu_runtime_set_dispatch_sink(source_recording_sink);
}

// The service active: each word goes to it, and guest time passes until it has taken the
// commands it holds whole.
class SourceServiceTest : public SourceFifoTest {
protected:
    void SetUp() override
    {
        source_power_on(true, 1000);
        source_service_on(1000);
        gp0({0xE3000000u, 0xE407FFFFu});
    }
    static void gp0(std::initializer_list<u32> words)
    {
        for (u32 w : words) {
            gpu_write_gp0(w);
            gpu_script::let_reference_queue_drain();
        }
    }
    static s64 total_cost()
    {
        s64 sum = 0;
        for (s32 c : g_source_sink_costs) sum += c;
        return sum;
    }
    static s32 last_cost() { return g_source_sink_costs.empty() ? 0 : g_source_sink_costs.back(); }
    static u16 vram_at(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
};
