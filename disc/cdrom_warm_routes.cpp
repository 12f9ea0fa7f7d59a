// Warm routes: loading sequences known from the game's configuration (a Setloc target that arms
// a route, then the targets that follow it). While the guest seeks along an active route, plain
// data reads run at the route's own rate. This file holds the route table, the matching of Setloc
// targets against it, the pacing that the read stream asks for and the statistics.
#include <cstdio>
#include <cstring>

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

constexpr int kMaxRouteEntries = 64;
constexpr s32 kMaxSectorsPerFrame = 4096;
// The sector time of a route whose index is out of range: 32 sectors a frame.
constexpr u32 kFallbackRouteCycles = kFrameCycles / 32;

bool active_index_valid() { return s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_routes_count; }

void disarm_only()
{
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
}

void count_mismatch()
{
    ++s_warm_route_mismatches;
    warm_route_disarm();
}

int route_armed_by(s32 lba)
{
    for (int i = 0; i < s_warm_routes_count; ++i)
        if (s_warm_routes[i].arm_lba == lba)
            return i;
    return -1;
}

void arm(s32 lba)
{
    s_warm_route_armed = 1;
    s_warm_route_armed_lba = lba;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = lba;
}

// The active route sees target `lba`: the same target again, its next entry, or the end of it.
void follow_active(s32 lba)
{
    if (lba == s_warm_route_last_lba)
        return;
    if (active_index_valid()) {
        const CdromWarmRoute &route = s_warm_routes[s_warm_route_active_index];
        if (s_warm_route_next >= 0 && s_warm_route_next < route.count && route.lbas[s_warm_route_next] == lba) {
            s_warm_route_last_lba = lba;
            ++s_warm_route_next;
            return;
        }
    }
    count_mismatch();
}

// The armed drive sees its first target: the route whose first entry it is becomes active.
void activate_from_armed(s32 lba)
{
    for (int i = 0; i < s_warm_routes_count; ++i) {
        const CdromWarmRoute &route = s_warm_routes[i];
        if (route.arm_lba != s_warm_route_armed_lba || route.lbas[0] != lba)
            continue;
        ++s_warm_route_matches;
        disarm_only();
        s_warm_route_active = 1;
        s_warm_route_active_index = i;
        s_warm_route_next = 1;
        s_warm_route_last_lba = lba;
        return;
    }
    ++s_warm_route_mismatches;
    disarm_only();
}

// The route the statistics show: the active one, else the first, else none.
const CdromWarmRoute *shown_route()
{
    if (s_warm_route_active && active_index_valid())
        return &s_warm_routes[s_warm_route_active_index];
    return s_warm_routes_count > 0 ? &s_warm_routes[0] : nullptr;
}

} // namespace

int warm_route_active() { return s_warm_route_active; }

s32 warm_route_rate()
{
    return active_index_valid() ? s_warm_routes[s_warm_route_active_index].sectors_per_frame : 0;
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
    s_warm_route_last_lba = -1;
}

void warm_route_offer_target(s32 lba)
{
    if (!s_warm_route_configured || !s_warm_route_enabled)
        return;
    if (route_armed_by(lba) >= 0)
        arm(lba);
    else if (s_warm_route_active)
        follow_active(lba);
    else if (s_warm_route_armed)
        activate_from_armed(lba);
}

void reset_warm_routes()
{
    for (CdromWarmRoute &route : s_warm_routes)
        route = CdromWarmRoute{};
    s_warm_routes_count = 0;
    s_warm_route_configured = s_warm_route_enabled = 0;
    warm_route_disarm();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
}

} // namespace cdrom

using namespace cdrom;

extern "C" {

void cdrom_register_warm_route(s32 arm_lba, const s32 *lbas, s32 count, s32 sectors_per_frame)
{
    if (count < 1 || count > kMaxRouteEntries || !lbas || arm_lba < 0 || s_warm_routes_count >= kWarmRoutes)
        return;
    CdromWarmRoute &route = s_warm_routes[s_warm_routes_count++];
    route = CdromWarmRoute{};
    route.arm_lba = arm_lba;
    std::memcpy(route.lbas, lbas, sizeof(s32) * (std::size_t)count);
    route.count = count;
    const s32 rate = sectors_per_frame < kMaxSectorsPerFrame ? sectors_per_frame : kMaxSectorsPerFrame;
    route.sectors_per_frame = rate < 1 ? 1 : rate;
    s_warm_route_configured = 1;
    s_warm_route_enabled = 1;
    warm_route_disarm();
}

void cdrom_warm_route_set_enabled(int enabled)
{
    s_warm_route_enabled = enabled ? 1 : 0;
    if (!enabled)
        warm_route_disarm();
}

void cdrom_warm_route_stats_json(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    const CdromWarmRoute *route = shown_route();
    std::snprintf(buffer, (std::size_t)size,
                  "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                  "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                  "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                  s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active,
                  s_warm_routes_count, s_warm_route_active ? s_warm_route_active_index : -1,
                  route ? route->arm_lba : -1, route ? route->count : 0, s_warm_route_next,
                  route ? route->sectors_per_frame : 0, (unsigned long long)s_warm_route_matches,
                  (unsigned long long)s_warm_route_mismatches, (unsigned long long)s_warm_route_sectors,
                  (unsigned long long)s_warm_route_consumer_waits,
                  (unsigned long long)s_warm_route_consumer_wait_cycles);
}

} // extern "C"
