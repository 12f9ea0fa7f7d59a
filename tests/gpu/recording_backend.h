// A renderer table that logs every call, for checking what the GPU hands to its renderer. It
// keeps a plain VRAM image of its own so that reads and transfers behave like a real renderer.
#pragma once

#include <string>
#include <vector>

#include "gpu/gpu_render.h"

struct RecordedCall {
    std::string name;
    std::vector<long long> args;
};

// The table; it answers for the OpenGL renderer in the test executable (see gl_backend_get).
extern GpuBackendOps g_recording_backend;
// What the test's gl_backend_get answers: the recording table unless a test sets null.
extern GpuBackendOps *g_test_gl_table;

std::vector<RecordedCall> &recorded_calls();
// The calls of one slot name, in order.
std::vector<RecordedCall> recorded(const std::string &name);
void clear_recorded_calls();
