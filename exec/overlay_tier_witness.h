/* The overlay tier witness: while a replay (holder 0) or a netplay session (holder 1) holds it,
 * native execution is off, nothing is admitted or dispatched natively, and anything that
 * contradicts the interpreter-only tier is recorded with where it was first seen. Emulation
 * thread. Plain C. */
#ifndef PSX_OVERLAY_TIER_WITNESS_H
#define PSX_OVERLAY_TIER_WITNESS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum { OVERLAY_TIER_REPLAY = 0, OVERLAY_TIER_NETPLAY = 1 };

/* Violation bits. */
enum {
    OVERLAY_TIER_V_NATIVE_ON = 1,
    OVERLAY_TIER_V_CANDIDATES = 2,
    OVERLAY_TIER_V_LIBRARIES = 4,
    OVERLAY_TIER_V_NATIVE_CALLS = 8,
};

typedef struct OverlayTierWitness {
    u32 holders[2];
    u32 native_exec;
    u32 load_frozen;
    u32 candidates, libraries;
    u64 native_entries;
    u64 intervals;
    u64 admission_checks, blocked_admissions;
    u64 dispatch_checks, blocked_dispatches;
    u64 blocked_flag_changes;
    u64 begin_frame, begin_cycle;
    u64 end_frame, end_cycle;
    u64 begin_native_entries, end_native_entries;
    u32 begin_candidates, end_candidates;
    u32 begin_libraries, end_libraries;
    u64 first_violation_frame, first_violation_cycle;
    u32 first_violation_pc;
    u32 violations;
    u32 overflow;
} OverlayTierWitness;

int overlay_loader_tier_hold(u32 holder);
void overlay_loader_tier_release(u32 holder);
void overlay_loader_tier_witness(OverlayTierWitness *out);
/* The "overlay-tier-witness-v1" report; its length, or 0 and an empty string when it does not fit. */
int overlay_loader_tier_witness_json(char *buffer, int size);

/* ---- Used inside the loader ---- */
int overlay_tier_held(void);
void overlay_tier_check(u32 address);
/* A refused admission while held: the check, an admission check and a blocked admission. */
void overlay_tier_note_blocked_admission(void);
/* A refused native dispatch while held. */
void overlay_tier_note_blocked_dispatch(u32 physical);
void overlay_tier_note_blocked_flag_change(void);
void overlay_tier_note_overflow(void);
/* No hold, every counter and the first violation cleared (part of overlay_loader_reset_all). */
void overlay_tier_reset(void);

PSX_EXTERN_C_END

#endif
