// Shared set-up of the slicing and lockstep tests: a guest machine whose "compiled code" is
// scripted C (guest_machine.h), every process-wide switch and counter of both modules reset, and
// the queries the gate makes steered through link wraps.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "../../core/clock_test_reset.h"
#include "../../support/guest_machine.h"
#include "../interp_runner.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_icache.h"
#include "exec/lockstep.h"
#include "exec/precise_slice.h"
#include "host/host_frame.h"
#include "states/source_gpu_runtime.h"

// What the wrapped queries answer; `steer_event` false forwards cycles_to_next_event.
struct SliceSteer {
    bool steer_event = false;
    u32 event = 0xFFFFFFFFu;
    u32 gpu_event = 0xFFFFFFFFu;
    u32 gpu_slice_deadline = 0xFFFFFFFFu;
    int cpu_halted = 0;
    int transfer_active = 0;
};
extern SliceSteer g_steer;

namespace slice_test {

constexpr u32 kVectorHandler = 0x80050100u;

inline void clear_switches()
{
    for (const char *name : {"PSX_PRECISE_SLICE", "PSX_PRECISE_ALWAYS", "PSX_PRECISE_MARGIN", "PSX_SLICE_GPU_DEADLINE",
                             "PSX_SLICE_BOUND", "PSX_SLICE_IRQ_HANDOFF", "PSX_SLICE_SLOT_TAKE"})
        unsetenv(name);
}

class Machine : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_switches();
        g_steer = SliceSteer();
        testsupport::boot_scripted_machine(cpu);
        reset_guest_clock_for_test();
        psx_irq_delivery_clear(1);
        psx_precise_slice_reset();
        ls_reset();
        g_source_gpu_runtime_on = 0;
        g_precise_mode = 0;
        g_psx_call_bail = 0;
        g_dirty_interp_active = 0;
        g_exec_phase = 0;
        s_frame_count = 0;
        psx_icache_reset();
        // The RAM exception vector loads the handler address into k0, as the BIOS's does.
        psx_write_word(0x80000080, 0x3C1A8005); // LUI k0,0x8005
        psx_write_word(0x80000084, 0x275A0100); // ADDIU k0,k0,0x0100
        i_stat = 0;
        i_mask = 0;
        cpu.load_fudge = PSX_LOAD_REG_NONE;
    }
    void TearDown() override
    {
        clear_switches();
        g_steer = SliceSteer();
        psx_precise_slice_reset();
        ls_reset();
        g_source_gpu_runtime_on = 0;
        g_precise_mode = 0;
        g_psx_call_bail = 0;
        s_frame_count = 0;
        i_stat = i_mask = 0;
    }
    // Turns the gate on with the given switches already in the environment.
    void gate_on()
    {
        setenv("PSX_PRECISE_SLICE", "1", 1);
        psx_precise_slice_init_from_env();
    }
    CPUState cpu{};
};

} // namespace slice_test
