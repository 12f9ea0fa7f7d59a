// Warm routes: loading sequences known from the game's configuration (a Setloc target that arms
// a route, then the targets that follow it). While the guest seeks along an active route, plain
// data reads run at the route's own rate. This file holds the route table and the pacing that
// the read stream asks for; nothing registers a route yet, so none is ever active.
#include "disc/cdrom_internal.h"

namespace cdrom {

CdromWarmRoute s_warm_routes[kWarmRoutes];
s32 s_warm_routes_count = 0;
s32 s_warm_route_configured = 0;
s32 s_warm_route_enabled = 0;
s32 s_warm_route_armed = 0;
s32 s_warm_route_armed_lba = -1;
s32 s_warm_route_active = 0;
s32 s_warm_route_active_index = -1;
s32 s_warm_route_next = 0;
s32 s_warm_route_last_lba = -1;
u64 s_warm_route_matches = 0;
u64 s_warm_route_mismatches = 0;
u64 s_warm_route_sectors = 0;
u64 s_warm_route_consumer_waits = 0;
u64 s_warm_route_consumer_wait_cycles = 0;

namespace {

// The sector time of a route whose index is out of range: 32 sectors a frame.
constexpr u32 kFallbackRouteCycles = kFrameCycles / 32;

} // namespace

int warm_route_active() { return s_warm_route_active; }

s32 warm_route_rate()
{
    const s32 i = s_warm_route_active_index;
    return i >= 0 && i < s_warm_routes_count ? s_warm_routes[i].sectors_per_frame : 0;
}

u32 warm_route_sector_cycles()
{
    const s32 rate = warm_route_rate();
    const u32 cycles = rate > 0 ? kFrameCycles / (u32)rate : kFallbackRouteCycles;
    return cycles < kMinimumDelay ? kMinimumDelay : cycles;
}

void warm_route_disarm()
{
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
}

void reset_warm_routes()
{
    for (CdromWarmRoute &route : s_warm_routes)
        route = CdromWarmRoute{};
    s_warm_routes_count = 0;
    s_warm_route_configured = s_warm_route_enabled = 0;
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
}

} // namespace cdrom
