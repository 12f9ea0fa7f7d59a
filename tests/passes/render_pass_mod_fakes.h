// The recording fakes around the render-pass mod interface: the GL side of passes, pairs and plans,
// its performance clock, the host millisecond clock, the frame trace and the blending setters, all
// routed here by link wraps (tests/passes/CMakeLists.txt). One machine boot puts every fake at rest.
#pragma once

#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/psx_types.h"

struct ModFakes {
    int unavailable[4] = {0, 0, 0, 0}; // pass, stereo, local view, local pair
    int begin_ok = 1;
    int publish_ok = 1;
    int readback_ok = 1;
    u32 plan_phases[16] = {};
    u32 plan_count = 0;
    u32 plan_wanted = 0;
    int trace_enabled = 0;
    int blend_ok = 1, source_ok = 1, rate_ok = 1;
    const char *option = nullptr; // the mod option's value; null: not found
    u64 ticks = 1000;             // microseconds (the fake frequency is 1,000,000)
    u64 host_ms = 5000;
    u64 publishes = 0;
    std::vector<std::string> calls;       // GL side and blending setters, in order
    std::vector<std::string> trace;       // frame-trace calls, in order
};
ModFakes &mod_fakes();

// A fresh machine and render-pass session with every fake at rest and netplay off.
void mod_fakes_boot(CPUState &cpu);
// The frame-trace adds of stage, in order.
std::vector<u64> traced_adds(u32 stage);
