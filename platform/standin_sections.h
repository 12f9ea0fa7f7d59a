// Seams of the state-section stand-ins (platform/stubs/*_section_stubs.cpp), for tests: the mod
// snapshot registry's answers.
#pragma once

#include <vector>

#include "core/psx_types.h"

// The mod snapshot registry: ready flag, what a capture gives (empty: nothing), whether a capture
// fails, the running layout cookie and the older cookies it still accepts.
struct StandinModSnapshot {
    int ready = 1;
    int capture_fails = 0;
    std::vector<u8> capture;
    u32 layout_cookie = 0;
    std::vector<u32> older_cookies;
    // Counters of what the blob did with it.
    int reads = 0;
    int notifies = 0;
};
StandinModSnapshot &standin_mod_snapshot();
// Back to the defaults above: ready, empty capture, cookie 0.
void standin_mod_snapshot_reset();
