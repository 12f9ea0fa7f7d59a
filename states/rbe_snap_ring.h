/* A bounded set of state blobs in memory, each under a 32-bit tick; when full, the smallest tick
 * makes room. Captures fill a spare buffer and trade it with the receiving slot, so a steady
 * stream of captures allocates nothing once every buffer has reached its size. While the ring
 * fills, every capture needs a new buffer: after a capture of a large blob, a worker thread makes
 * the buffers the rest of the fill will need, every page already written, so those captures cost
 * what steady ones do. Emulation thread only (the worker touches only its own buffers). Plain C. */
#ifndef PSX_RBE_SNAP_RING_H
#define PSX_RBE_SNAP_RING_H

#include <stddef.h>

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

#define RBE_SNAP_RING_DEFAULT_DEPTH 40u
#define RBE_SNAP_RING_MAX_DEPTH 512u

typedef struct RbeSnapSlot {
    u32 used;
    u32 tick;
    u8 *buffer;
    u64 size;
    u64 capacity;
} RbeSnapSlot;

/* Buffers made ready off the capturing thread for the captures that fill the ring. */
struct RbeSnapPrefill;

typedef struct RbeSnapRing {
    RbeSnapSlot *slots;
    u32 depth;
    u32 count;
    u32 next;
    RbeSnapSlot spare;
    struct RbeSnapPrefill *prefill;
} RbeSnapRing;

typedef struct RbeSnapOps {
    void *user;
    /* Makes a heap blob for the tick. */
    int (*save)(void *user, u32 tick, u8 **out, size_t *out_len);
    /* Applies a blob. */
    int (*load)(void *user, u32 tick, const u8 *blob, size_t len);
} RbeSnapOps;

/* Writes a blob into *buffer (reallocating it and *capacity when needed); the contract of
 * boot_state_capture_raw. */
typedef int (*RbeSnapCaptureFn)(void *user, u32 tick, u8 **buffer, size_t *capacity, size_t *out_len);

/* Depth 0 means 40; depths above 512 are cut to 512. Null when memory runs out. */
RbeSnapRing *rbe_snap_ring_create(u32 depth);
void rbe_snap_ring_destroy(RbeSnapRing *ring);
void rbe_snap_ring_clear(RbeSnapRing *ring);
u32 rbe_snap_ring_depth(const RbeSnapRing *ring);
u32 rbe_snap_ring_count(const RbeSnapRing *ring);
int rbe_snap_ring_has(const RbeSnapRing *ring, u32 tick);
/* Takes ownership of a heap blob (nothing is taken on failure). */
int rbe_snap_ring_store(RbeSnapRing *ring, u32 tick, u8 *buffer, size_t len);
/* The blob under the tick, lent by the ring; null and 0 when absent. */
const u8 *rbe_snap_ring_peek(const RbeSnapRing *ring, u32 tick, size_t *out_len);
int rbe_snap_ring_save(RbeSnapRing *ring, u32 tick, const RbeSnapOps *ops);
int rbe_snap_ring_capture(RbeSnapRing *ring, u32 tick, RbeSnapCaptureFn capture, void *user);
int rbe_snap_ring_load(RbeSnapRing *ring, u32 tick, const RbeSnapOps *ops);
int rbe_snap_ring_drop_tick(RbeSnapRing *ring, u32 tick);
/* Drops every blob whose tick is above the given one; returns how many. */
u32 rbe_snap_ring_drop_after(RbeSnapRing *ring, u32 tick);
/* Buffers the worker has made ready and no capture has taken yet. */
u32 rbe_snap_ring_prepared(const RbeSnapRing *ring);
u32 rbe_snap_ring_oldest_tick(const RbeSnapRing *ring);
u32 rbe_snap_ring_newest_tick(const RbeSnapRing *ring);

/* The whole machine as a raw blob (boot_state_capture_raw) under the tick. */
int psx_capture_ring_save(RbeSnapRing *ring, u32 tick, CPUState *cpu, u32 bios_id, u32 entry_pc);

PSX_EXTERN_C_END

#endif
