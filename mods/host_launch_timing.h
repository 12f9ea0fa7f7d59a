// Launch timing: how long each step of launching a game took, recorded by scoped timers into one
// process-wide ring of the newest 256 records, which the debug server reads.
#pragma once

#include <mutex>

#include "core/psx_types.h"

extern "C" {

// One finished step. The labels are NUL-terminated, at most 63 characters kept.
typedef struct HostLaunchTimingRecord {
    u64 seq;       // 1-based number of the record in storing order
    u64 scope_id;  // handed out when the scope opened: 1, 2, 3, ... per ring
    u64 parent_id; // the scope open on the same thread when this one opened, 0 for none
    u64 start_us;  // steady clock at opening
    u64 duration_us;
    u32 stage; // a HostLaunchStage
    u32 ok;    // 1 when the owner marked the step successful
    char package[64];
    char feature[64];
    bool labels_truncated;
} HostLaunchTimingRecord;

// Copies the min(capacity, stored, 256) newest records of the process's ring, oldest first, and
// returns how many (0 when out is null). total: records ever stored; overwritten: those lost to
// the ring's size. Each out pointer may be null.
u32 host_launch_timing_snapshot(HostLaunchTimingRecord *out, u32 capacity, u64 *total, u64 *overwritten);
// The stage's name; "unknown" for a value no stage has.
const char *host_launch_timing_stage_name(u32 stage);
}

namespace QuillfernV4 {

enum class HostLaunchStage : u32 {
    provider_commit = 0,
    runtime_commit = 1,
    commit = 2,
    disc_hash = 3,
    prepare_resources = 4,
    media_provider = 5,
    resolve = 6,
    overlay_verify = 7,
    derived_disc = 8,
    save_state = 9,
    build_disc_index = 10,
    overlay_worker = 11,
    overlay_join = 12,
    plugin_activation = 13,
    plugin_callback = 14,
    provider_netplay_commit = 15,
};

class HostLaunchTimingRing {
public:
    static constexpr u32 kSlots = 256;

    u64 open_scope();
    void store(HostLaunchTimingRecord record);
    u32 snapshot(HostLaunchTimingRecord *out, u32 capacity, u64 *total, u64 *overwritten);
    // Forgets every record and starts the ids again at 1.
    void reset();

private:
    std::mutex mutex_;
    HostLaunchTimingRecord slots_[kSlots] = {};
    u64 next_scope_id_ = 0;
    u64 records_written_ = 0;
};

// The one ring of the process.
HostLaunchTimingRing &host_launch_timing_ring();

// Times one launch stage from construction to destruction. Scopes opened while another is open on
// the same thread (and the same ring) record it as their parent.
class HostLaunchTimingScope {
public:
    explicit HostLaunchTimingScope(HostLaunchStage stage, const char *package = nullptr,
                                   const char *feature = nullptr, HostLaunchTimingRing &ring = host_launch_timing_ring());
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope &) = delete;
    HostLaunchTimingScope &operator=(const HostLaunchTimingScope &) = delete;

    void set_ok(bool ok) { record_.ok = ok ? 1u : 0u; }
    u64 scope_id() const { return record_.scope_id; }

private:
    struct Parent {
        HostLaunchTimingRing *ring = nullptr;
        u64 scope_id = 0;
    };
    HostLaunchTimingRing &ring_;
    HostLaunchTimingRecord record_;
    Parent saved_parent_;
    static thread_local Parent t_current_parent;
};

} // namespace QuillfernV4
