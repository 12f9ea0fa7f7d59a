/* The freeze detector's decisions: when a wedge deserves a dump, what kind of wedge a run of
 * heartbeat samples shows, how many distinct guest functions a window ran, and the dump file's
 * name. Pure functions over caller-owned records; nothing here samples or writes. Plain C. */
#ifndef PSX_FREEZE_POLICY_H
#define PSX_FREEZE_POLICY_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Wedge kinds, as written in a dump's "wedge_kind". */
enum {
    FREEZE_WEDGE_NONE = 0,
    FREEZE_WEDGE_HARD = 1,
    FREEZE_WEDGE_REENTRY_STORM = 2,
    FREEZE_WEDGE_SLOW_FRAMES = 3,
    FREEZE_WEDGE_FATAL = 4,
    FREEZE_WEDGE_SPIN = 5
};

/* "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze", else "unknown". */
const char *freeze_wedge_kind_name(u32 kind);

/* Kind 1 is the hard class; 2, 3 and 5 share the other class; 4 never dumps through here. */
typedef struct FreezeDumpPolicy {
    u32 dumps_written;
    u32 dumps_failed;
    u32 dumps_suppressed;
    u32 quiet_count;
    u32 episode_kind;
    u32 pending_kind;
    u32 fail_streak_other, fail_streak_hard;
    u32 done_other, done_hard;
    u32 episode_active;
    u32 healthy_count;
    u32 rearmed_other, rearmed_hard;
} FreezeDumpPolicy;

/* One heartbeat sample: progress grows while the guest gets on, activity counts work done, and
 * the two state words stay equal while the guest spins in one place. */
typedef struct FreezeHeartbeatSample {
    u64 progress;
    u64 activity;
    u64 state_a;
    u64 state_b;
} FreezeHeartbeatSample;

typedef struct FreezeDistinctSet {
    u32 values[9];
    u32 count;
} FreezeDistinctSet;

/* 0 for a record that is not available; *skip set asks to pass over an available one. */
typedef int (*FreezeFnReader)(u64 index, u32 *function, u32 *skip);
/* Non-zero refuses a spin-freeze verdict. */
typedef int (*FreezeSpinVeto)(u32 span_plus_one, u32 n, int diversity_minus_nine);

/* 1 when "psx_freeze_dump_<backend>_<seconds>_<sequence>.json" fits in buf with its NUL. */
int freeze_dump_format_path(char *buf, size_t size, const char *backend, long long seconds, u32 sequence);

/* 1 when a dump of this kind should be written now. */
int freeze_dump_policy_observe(FreezeDumpPolicy *p, u32 kind, int paused);
/* The outcome of the dump asked for by the last observe that answered 1. */
void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int written);

/* 1 once the set holds nine distinct values. */
int freeze_distinct_add(FreezeDistinctSet *s, u32 value);
/* Distinct functions among records [max(begin, floor), end), at most 9; -1 when none was usable. */
int freeze_window_fn_diversity(u64 begin, u64 end, u64 floor, FreezeFnReader reader);
/* Wedge kind 0, 1, 2, 3 or 5 shown by samples[0..n); veto may be null. */
u32 freeze_wedge_classify(const FreezeHeartbeatSample *samples, u32 n, int diversity, FreezeSpinVeto veto);

PSX_EXTERN_C_END

#endif
