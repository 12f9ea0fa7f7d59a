// Set-up shared by the reference-timing tests: the GPU at power-on under a valid reference
// profile (FIFO model on), the guest clock under the test's control, the software renderer at
// scale 1, and the stand-in reference service off unless a test turns it on. Every fixture
// builds all of this itself, whatever the test before it left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_source.h"
#include "gpu/gpu_sw_renderer.h"
#include "tools/gpu_script_support/source_service_standin.h"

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
    source_standin_reset(0);
    source_standin_set_raster(0);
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
    source_standin_reset(0);
    source_standin_set_raster(0);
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

// The stand-in reference service active: words go through it to the dispatch sink.
class SourceServiceTest : public SourceFifoTest {
protected:
    void SetUp() override
    {
        source_power_on(true, 1000);
        source_standin_reset(1);
        gp0({0xE3000000u, 0xE407FFFFu});
    }
    static u16 vram_at(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
};
