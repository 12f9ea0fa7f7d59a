// Runs a PS-X EXE on the guest machine with the interpreter-only BIOS backend: the program runs
// from its entry until it returns (PC 0) or a frame limit is reached.
#pragma once

#include <string>

#include "core/psx_types.h"

namespace QuillfernV4 {

struct GuestRunOptions {
    std::string exe_path;
    std::string bios_path; // empty: a zero-filled ROM file of ours in a temporary folder
    u64 frame_limit = 0;   // 0: no limit
    std::string disc_path; // empty: an empty drive
};

struct GuestRunResult {
    bool started = false;  // false: the program could not be loaded (error says why)
    bool frame_limit_reached = false;
    u32 status = 0;        // the guest's v0 when its entry returned
    u64 frames = 0;
    std::string error;
};

GuestRunResult run_guest_program(const GuestRunOptions &options);

} // namespace QuillfernV4
