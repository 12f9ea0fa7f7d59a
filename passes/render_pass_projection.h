/* Projection capture and replay for in-between frames: during each real guest frame every RTPS and
 * RTPT is recorded with the rotation and translation it projected with; at the end of the frame
 * each record is paired with the same command of the previous frame. Inside a render pass the
 * frame's drawing runs again, and every command that matches a paired record projects with the
 * blend of the two frames' matrices at the pass's phase, for that command only. Any number of
 * histories may exist; at most one is active (has the GTE's projection hook) at a time.
 * Emulation thread. Plain C. */
#ifndef PSX_RENDER_PASS_PROJECTION_H
#define PSX_RENDER_PASS_PROJECTION_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The records per frame a history can hold at most. */
#define PSX_PROJECTION_MAX_CAPACITY 262144u

typedef struct ProjectionHistory ProjectionHistory;

typedef struct ProjectionStats {
    u32 captured;  /* records of the last captured frame */
    u32 matched;   /* paired with the previous frame and blendable */
    u32 changed;   /* of those, with a matrix that moved */
    u32 unmatched; /* no partner in the previous frame (or pairing was not possible) */
    u32 rejected;  /* paired, but moved too far to blend */
    u32 overflow;  /* commands past the capacity; such a frame is never used for pairing */
    u32 replayed;  /* commands given a blended matrix in the current replay */
} ProjectionStats;

/* Null when capacity is 0 or above PSX_PROJECTION_MAX_CAPACITY, or memory runs out. All the
 * memory a history uses is taken here: capturing and replaying never allocate. */
ProjectionHistory *psx_projection_create(u32 capacity);
void psx_projection_destroy(ProjectionHistory *history);
/* Forgets both frames, the counters and the flags; the replay phase stays. */
void psx_projection_invalidate(ProjectionHistory *history);
/* Invalidates every history and removes the GTE's projection hook: after a state load and when
 * mod plug-ins are activated. */
void psx_projection_reset_session(void);

/* Outside render passes only. */
void psx_projection_capture_begin(ProjectionHistory *history);
/* frames: guest frames since the previous capture (pairs only for 1 ... 8); max_speed: the largest
 * translation change per frame, in GTE translation units. */
void psx_projection_capture_end(ProjectionHistory *history, u32 frames, u32 max_speed);

/* Inside a render pass only; the phase is alpha_q16 / 65,536, at most 1. */
void psx_projection_replay_begin(ProjectionHistory *history, u32 alpha_q16);
void psx_projection_replay_end(ProjectionHistory *history);

/* All zero for a null history; a null out is ignored. */
void psx_projection_stats(const ProjectionHistory *history, ProjectionStats *out);

/* What the GTE's projection hook runs before RTPS and RTPT: 1 when it loaded a blended rotation
 * and translation into control registers 0-7 for this command (the GTE restores the guest's own
 * afterwards), else 0. */
int psx_projection_command(CPUState *cpu, u32 instruction);

PSX_EXTERN_C_END

#endif
