// What the parts of PGXP share beyond its public surface: the shadow maps, the checkpoint note that
// precedes every change to a word entry, the three rules on a shadow and the counters and rings.
// For the CPU hooks and the GTE side of PGXP; everything runs on the emulation thread.
#pragma once

#include "geometry/pgxp.h"

// The shadow of the word at a guest address, or null (I/O, ROM, no word shadow allocated yet).
PGXPValue *pgxp_word_entry(u32 address);
// Called before every change to a word entry: logs its old content in an open checkpoint.
void pgxp_checkpoint_note(PGXPValue *entry);
int pgxp_checkpoint_open(void);

u32 pgxp_generation(void);
// A suppression scope is open (the hooks are inactive whether or not PGXP is enabled).
bool pgxp_suppressed(void);
inline bool pgxp_valid(const PGXPValue &v) { return v.gen == pgxp_generation(); }

// Register shadows: PGXP_GPR_SHADOWS general registers (HI 32, LO 33), PGXP_GTE_SHADOWS data and
// control registers of the GTE, each with its scalar shadow.
PGXPValue *pgxp_gpr_shadows();
PGXPValue *pgxp_gte_shadows();
PGXPValue *pgxp_gtc_shadows();
PgxpScalarValue *pgxp_gpr_scalars();
PgxpScalarValue *pgxp_gte_scalars();
PgxpScalarValue *pgxp_gtc_scalars();

// The value-change rule: a shadow reused for another live word keeps only what still holds for it.
void pgxp_apply_value_change(PGXPValue *v, u32 live_word);

// An unsaturated 11-bit screen value, as a register half (the CPU hooks) and as the half of an
// SXY or GP0 vertex word whose integer coordinate is h.
bool pgxp_unsat11_register_half(u32 half16);
bool pgxp_unsat11_word_half(s32 h, u32 half16);
// The half-match rule: whether the precise half f (16.16) may stand for the integer half h.
bool pgxp_half_matches(s32 f, s32 h, bool rounded, bool unsaturated_11bit);
// The tolerance test's deviation of one half, and whether it passes (always with a negative
// tolerance).
double pgxp_half_deviation(s32 f, s32 h, bool rounded);
bool pgxp_half_within_tolerance(s32 f, s32 h, bool rounded);

PgxpStats *pgxp_stats_counters();
// One store into the store ring (nothing while it is not allocated); null shadows count as none.
void pgxp_store_ring_record(u8 opcode, u8 reg, const PGXPValue *source, u32 address, u32 value,
                            const PGXPValue *dest);
void pgxp_word_miss_record(u32 address, u32 expected, const PGXPValue *shadow, u8 reason);
