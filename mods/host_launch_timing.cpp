/*
 * A scope takes its id from the ring when it opens, fills its own record while the timed work
 * runs, and stores that record when it is destroyed. The ring therefore holds finished steps in
 * closing order, with a nested step ahead of the one around it. A thread-local value hands the
 * open scope to the next constructor, so scopes on a thread must close in the reverse of their
 * opening order. The ring's mutex guards its ids, slots and counters between threads.
 */
#include "mods/host_launch_timing.h"

#include <algorithm>
#include <cstring>

#include "core/psx_clock.h"

namespace QuillfernV4 {

namespace {

// Division drops the remainder, so a very short step can be recorded with duration 0.
u64 now_us() { return psx_monotonic_ns() / 1000u; }

// Copies at most 63 characters; true when the label was longer.
bool copy_label(char (&to)[64], const char *from)
{
    if (!from)
        return false;
    // The scan stops at 64, so a label of 64 or more characters yields 64: 63 are kept and true is
    // returned.
    const std::size_t length = strnlen(from, sizeof to);
    const std::size_t kept = std::min(length, sizeof to - 1);
    std::memcpy(to, from, kept);
    to[kept] = '\0';
    return length > kept;
}

} // namespace

thread_local HostLaunchTimingScope::Parent HostLaunchTimingScope::t_current_parent;

u64 HostLaunchTimingRing::open_scope()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ++next_scope_id_;
}

void HostLaunchTimingRing::store(HostLaunchTimingRecord record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const u64 n = records_written_;
    records_written_ = n + 1;
    record.seq = n + 1;
    // The 257th record has n = 256 and lands in slot 0, over the oldest.
    slots_[n % kSlots] = record;
}

u32 HostLaunchTimingRing::snapshot(HostLaunchTimingRecord *out, u32 capacity, u64 *total, u64 *overwritten)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (total)
        *total = records_written_;
    if (overwritten)
        *overwritten = records_written_ > kSlots ? records_written_ - kSlots : 0;
    if (!out)
        return 0;
    const u32 n = static_cast<u32>(std::min<u64>({capacity, records_written_, kSlots}));
    // With 300 records written and n = 10, this reads slots 34 to 43.
    for (u32 i = 0; i < n; ++i)
        out[i] = slots_[(records_written_ - n + i) % kSlots];
    return n;
}

void HostLaunchTimingRing::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(std::begin(slots_), std::end(slots_), HostLaunchTimingRecord{});
    next_scope_id_ = 0;
    records_written_ = 0;
}

HostLaunchTimingRing &host_launch_timing_ring()
{
    static HostLaunchTimingRing ring;
    return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char *package, const char *feature,
                                             HostLaunchTimingRing &ring)
    : ring_(ring), record_{}, saved_parent_(t_current_parent)
{
    record_.scope_id = ring_.open_scope();
    // Ids are unique only within a ring, so a scope of another ring is not taken as parent.
    record_.parent_id = saved_parent_.ring == &ring_ ? saved_parent_.scope_id : 0;
    record_.stage = static_cast<u32>(stage);
    record_.start_us = now_us();
    const bool package_cut = copy_label(record_.package, package);
    const bool feature_cut = copy_label(record_.feature, feature);
    record_.labels_truncated = package_cut || feature_cut;
    t_current_parent = Parent{&ring_, record_.scope_id};
}

HostLaunchTimingScope::~HostLaunchTimingScope()
{
    // Read before store() takes the lock, so waiting for it is not counted.
    record_.duration_us = now_us() - record_.start_us;
    t_current_parent = saved_parent_;
    ring_.store(record_);
}

} // namespace QuillfernV4

u32 host_launch_timing_snapshot(HostLaunchTimingRecord *out, u32 capacity, u64 *total, u64 *overwritten)
{
    return QuillfernV4::host_launch_timing_ring().snapshot(out, capacity, total, overwritten);
}

const char *host_launch_timing_stage_name(u32 stage)
{
    static const char *const kNames[] = {
        "provider_commit", "runtime_commit",   "commit",          "disc_hash",        "prepare_resources",
        "media_provider",  "resolve",          "overlay_verify",  "derived_disc",     "save_state",
        "build_disc_index", "overlay_worker",  "overlay_join",    "plugin_activation", "plugin_callback",
        "provider_netplay_commit",
    };
    return stage < sizeof kNames / sizeof kNames[0] ? kNames[stage] : "unknown";
}
