/* The GTE's side of precise geometry: the scopes in which precise tracking is suppressed or undone
 * (speculative scopes, the replay sandbox, nested checkpoints), the precision timeline, the
 * geometry-correction cache that remembers which precise position produced each integer screen
 * position, the frame-generation source notes, and the diagnostics the debug server reads.
 * Emulation thread only. Plain C: the interpreter, render passes, state loading, the GPU and the
 * debug server call these. */
#ifndef PSX_GTE_PRECISION_H
#define PSX_GTE_PRECISION_H

#include <stddef.h>

#include "geometry/precision_lookup.h"

PSX_EXTERN_C_BEGIN

/* ---- Scopes and the precision timeline ---- */

/* A speculative scope: nothing precise is recorded or answered inside it, and a timeline
 * invalidation asked for meanwhile takes effect when the outermost scope closes. Begin answers
 * whether PGXP stays active (pgxp_suppress_begin). End does nothing at depth 0. */
int gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
/* Every precise value recorded so far stops counting (deferred inside a speculative scope). */
void gte_precision_timeline_invalidate(void);
/* Nested checkpoints: the outermost rollback undoes every geometry-cache change since the
 * outermost begin, or, when that was not fully logged, starts a new generation. Both pass on to
 * PGXP's own checkpoints; an unbalanced rollback changes nothing here. */
void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);
/* Precise tracking on or off (PGXP's switch). */
void gte_precision_tracking_set(int on);
/* After an SWC2 of data register `reg` to `address`: carries the precise shadow of the screen
 * FIFO (registers 12-15) to the memory word. */
void gte_precision_store_word(u32 address, u32 reg);
/* Words are not tracked here: does nothing. */
void gte_precision_invalidate_word(u32 address);

/* The shadow comparison's native replay: enters the replay sandbox (1), or answers 0 when already
 * inside; end leaves it and puts back the caller return address saved on entry. While the sandbox
 * is active the GTE computes as usual but leaves every side channel (PGXP, widescreen notes,
 * statistics, the geometry-correction cache, source notes) alone. */
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
int gte_replay_sandbox_active(void);

/* ---- Geometry correction ---- */

/* On allocates the cache once (zeroed); when that fails correction stays off. Both directions
 * clear the counters, start a new generation and let PGXP decide anew whether it runs. */
void gte_geometry_correction_set(int on);
/* gte_geometry_correction_enabled is declared with the GPU's lookups (precision_lookup.h). */
u32 gte_geometry_correction_hits(void);
/* Each pointer may be null. */
void gte_geometry_correction_stats(u32 *lookups, u32 *hits, u32 *unrecorded_misses, u32 *ambiguous_misses);
/* The precise position (16.16) that produced the packed screen word; 1 when known. Outs may be
 * null. Lookup counts, probe does not. */
int gte_geometry_correction_lookup(u32 sxy, s32 *x16, s32 *y16);
int gte_geometry_correction_lookup_probe(u32 sxy, s32 *x16, s32 *y16);

/* ---- Frame-generation sources ---- */

/* Where a projected vertex came from: a hash of its source (call site and model vertex), the call
 * site, the camera-space position and the scaled projection distance H. */
typedef struct GteFgSourceCandidate {
    s32 hash;
    s32 identity;
    s32 x, y, z;
    s32 distance;
} GteFgSourceCandidate;

/* Creates (non-zero) or frees the source tables; when they cannot be allocated sources stay off. */
void gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
/* The sources noted this frame or up to four frames ago for a screen word: 0, 1 or 2 written to
 * out[0..1]. */
int gte_fg_source_lookup(u32 screen_word, GteFgSourceCandidate out[2]);

/* ---- Diagnostics ----
 * The GTE keeps no command, latch, interpolation or frame-statistics rings: the totals are 0, and
 * the dumps write an empty text (when text is non-null and size non-zero) and answer 0 entries. */
u64 gte_rtp_ring_total(void);
u64 gte_latch_total(void);
u64 gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char *text, size_t size, int count);
int gte_latch_dump_json(char *text, size_t size, int count);
int gte_intpl_ring_dump_json(char *text, size_t size, int count);
int gte_fstat_dump_json(char *text, size_t size, int frames);

/* ---- Test hooks ---- */

/* Back to the start-up state: no scopes, no sandbox, generation 1, correction and sources off,
 * counters 0, no checkpoint; the cache, bitmap and log are freed (fresh, zeroed memory when next
 * needed) and allocations succeed again. */
void gte_precision_test_reset(void);
#define GTE_PRECISION_TEST_ALLOC_CACHE 0x1u
#define GTE_PRECISION_TEST_ALLOC_BITMAP 0x2u
#define GTE_PRECISION_TEST_ALLOC_UNDO_LOG 0x4u
#define GTE_PRECISION_TEST_ALLOC_FG_INDEX 0x8u
#define GTE_PRECISION_TEST_ALLOC_FG_RING 0x10u
/* Allocations of the kinds in `mask` fail until the mask is cleared. */
void gte_precision_test_fail_allocations(u32 mask);
u32 gte_precision_test_generation(void);
void gte_precision_test_set_generation(u32 generation);
u32 gte_precision_test_undo_log_capacity(void);
int gte_precision_test_checkpoint_lossy(void);
u32 gte_fg_source_test_sequence(void);
void gte_fg_source_test_set_sequence(u32 sequence);

PSX_EXTERN_C_END

#endif
