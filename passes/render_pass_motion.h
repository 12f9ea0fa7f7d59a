/* Motion tracking for in-between frames: mod code records the transforms and vectors the game keeps
 * in guest memory during each guest frame, pairs them with the previous frame's at its end, and
 * inside a render pass writes them back (or hands them out) blended part of the way between the
 * two. Rotations blend as unit quaternions, translations and vectors linearly, 12-bit angles with
 * wrap-around. Guest memory goes through the mod runtime. Emulation thread. Plain C. */
#ifndef PSX_RENDER_PASS_MOTION_H
#define PSX_RENDER_PASS_MOTION_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The guest matrix record: rotation in 4.12 fixed point (4,096 = 1.0), row order, then the
 * translation at bytes 20, 24 and 28. */
typedef struct MotionMatrix {
    s16 m[9];
    s16 pad;
    s32 t[3];
} MotionMatrix;

/* One tracked value. Types: 1 matrix record, 2 matrix record written back by its translation only,
 * 3 three words, 4 three halfwords, 5 three 12-bit angles, 6 one word, 7 rotation only. */
typedef struct MotionEntry {
    u32 address;
    u32 key;      /* the caller's identity of the value */
    u32 sequence; /* order of tracking within the capture */
    u8 type;
    u8 pad[3];
    s32 data[9]; /* rotation (types 1, 2, 7) or the vector components */
    s32 translation[3];
} MotionEntry;

typedef struct MotionPair {
    u32 previous, current;
} MotionPair;

typedef struct MotionSet {
    u32 capacity;
    MotionEntry *captures[2];
    u32 count[2], frame[2], valid[2], sorted[2];
    u32 current;
    u32 have_previous;
    MotionPair *pairs;
    u32 pair_count;
    u32 frame_delta;
} MotionSet;

typedef struct MotionPrepareStats {
    u32 entries, pairs, rejected, unmatched, frame_delta;
} MotionPrepareStats;

/* Null when capacity is 0 or memory runs out. */
MotionSet *psx_motion_set_create(u32 capacity);
void psx_motion_set_destroy(MotionSet *set);
void psx_motion_invalidate(MotionSet *set);
void psx_motion_begin(MotionSet *set, u32 frame);
/* 1 when recorded; 0 for an unknown type, no current capture or a full one. */
int psx_motion_track(MotionSet *set, u8 type, u32 address, u32 key);
/* thresholds (may be null): [0] largest distance per guest frame (none when <= 0), [1] largest
 * rotation in radians (pi when <= 0). The number of pairs. */
u32 psx_motion_prepare(MotionSet *set, const double *thresholds, MotionPrepareStats *stats);
void psx_motion_apply(MotionSet *set, double t);
/* out: a MotionMatrix for types 1, 2 and 7, one s32 for type 6, three s32 for types 3 to 5.
 * 1 blended, 0 the current value (no pair), 0xFFFFFFFF not found. */
u32 psx_motion_blend_at(MotionSet *set, u8 type, u32 address, void *out, double t);
void psx_motion_read_matrix(u32 address, MotionMatrix *out);
void psx_motion_write_matrix(u32 address, const MotionMatrix *matrix, int write_rotation);
/* 1 when the rotation was blended; 0 leaves out = b. max_angle <= 0 means pi. */
int psx_motion_blend_matrix(const MotionMatrix *a, const MotionMatrix *b, MotionMatrix *out, double t,
                            double max_angle);
/* FNV-1a over the twelve little-endian bytes of a, b and c. */
u32 psx_motion_identity(u32 a, u32 b, u32 c);

PSX_EXTERN_C_END

#endif
