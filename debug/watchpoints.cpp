// Byte watchpoint slots.
#include "debug/watchpoints.h"

#include <cstring>

namespace {

// Keeps a fixed table of watch slots that starts zeroed, hence disarmed; adding fills the first
// free slot and removing clears only its active flag.
PsxWatchpoint s_watchpoints[PSX_WATCHPOINT_SLOTS];

} // namespace

int debug_watchpoint_add(u32 address, u8 value)
{
    for (int i = 0; i < PSX_WATCHPOINT_SLOTS; ++i) {
        if (s_watchpoints[i].active) continue;
        // Duplicates are not looked for: an address added twice holds two slots and needs two
        // removals.
        s_watchpoints[i] = {address, value, 1};
        return i;
    }
    return -1;
}

int debug_watchpoint_remove(u32 address)
{
    for (int i = 0; i < PSX_WATCHPOINT_SLOTS; ++i) {
        if (!s_watchpoints[i].active || s_watchpoints[i].address != address) continue;
        s_watchpoints[i].active = 0;
        return i;
    }
    return -1;
}

const PsxWatchpoint *debug_watchpoints(void) { return s_watchpoints; }

void debug_watchpoints_reset(void) { std::memset(s_watchpoints, 0, sizeof s_watchpoints); }
