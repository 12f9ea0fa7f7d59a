// Shared set-up of the GPU tests: the GPU at power-on with the recording renderer active.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "recording_backend.h"

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_test_gl_table = &g_recording_backend;
        gr_set_backend(GR_OPENGL);
        gpu_init();
        clear_recorded_calls();
    }

    static void gp0(std::initializer_list<u32> words)
    {
        for (u32 w : words) gpu_write_gp0(w);
    }

    static u16 vram_at(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
};

// The GPU at power-on with the software renderer drawing into VRAM.
class GpuSoftwareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gr_set_backend(GR_SOFTWARE);
        gpu_init();
    }

    static void gp0(std::initializer_list<u32> words)
    {
        for (u32 w : words) gpu_write_gp0(w);
    }

    static u16 vram_at(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
};

