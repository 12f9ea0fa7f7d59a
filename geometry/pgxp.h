/* Precision geometry shadows of guest memory and of the GTE registers. Plain C. */
#ifndef PSX_PGXP_H
#define PSX_PGXP_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* The shadow of one 32-bit guest word or register: the precise values of its two 16-bit halves
 * (16.16 fixed point), the screen depth, and the word and generation it belongs to. An entry is
 * valid only while gen equals the current generation. */
typedef struct PGXPValue {
    s32 x;       /* precise low half */
    s32 y;       /* precise high half */
    u16 z;       /* screen depth, 0 none, 0xFFFF saturated by the GTE */
    u16 flags;   /* PGXP_FLAG_* */
    s32 value;   /* the word this shadow belongs to */
    u32 gen;
    float proj[4]; /* homogeneous x, y, view depth w, near limit */
} PGXPValue;

#define PGXP_FLAG_X 0x01u
#define PGXP_FLAG_Y 0x02u
#define PGXP_FLAG_Z 0x04u
#define PGXP_FLAG_PROJECTION 0x08u
#define PGXP_FLAG_X_ROUNDED 0x10u
#define PGXP_FLAG_Y_ROUNDED 0x20u
#define PGXP_FLAG_UNCLAMPED 0x40u

/* Shadow entries of guest memory: RAM (8 MiB of words), the GPU-DMA arena and the mod arena. */
#define PGXP_WORD_ENTRIES 0x440000u
#define PGXP_SCRATCH_ENTRIES 256u
#define PGXP_GPR_SHADOWS 34u /* r0-r31, HI, LO */
#define PGXP_GTE_SHADOWS 32u
#define PGXP_STORE_RING_RECORDS 262144u
#define PGXP_TRI_RING_RECORDS 65536u
#define PGXP_TRI_RECORD_BYTES 80u
#define PGXP_WORD_MISS_RECORDS 8192u

/* The precise value of a register that holds a 16-bit quantity (CPU mode); valid while gen is
 * current and word equals the live register value. */
typedef struct PgxpScalarValue {
    double value;
    s32 word;
    u32 gen;
} PgxpScalarValue;

/* ---- Settings and switches ---- */
void pgxp_set_enabled(int on);
int pgxp_enabled(void);
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_projection_tracking(int on);
void pgxp_set_preserve_projection(int on);
void pgxp_set_culling(int on);
int pgxp_culling(void);
/* A negative tolerance switches the tolerance test off. */
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance(void);
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);

/* A new generation: every shadow becomes invalid at once (deferred while suppressed). */
void pgxp_invalidate_all(void);
/* While active: forgets the shadow of the word at `address`; addresses without one are ignored. */
void pgxp_invalidate_word(u32 address);

/* Nesting suppression of the hooks (speculative and replay scopes); begin returns the new active
 * state, 0. An invalidation asked for meanwhile runs when the outermost suppression ends. */
int pgxp_suppress_begin(void);
void pgxp_suppress_end(void);

/* The PGXP mod's request: on files it with the two wishes, off clears all three. */
void pgxp_mod_request(int on, int cpu_mode, int culling);
int pgxp_mod_requested(int *cpu_mode, int *culling);
int pgxp_mod_request_take(int *cpu_mode, int *culling);

/* ---- Statistics, notes and rings ---- */
typedef struct PgxpStats {
    u64 lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject,
        depth_only, w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise,
        tri_mixed, tri_native, rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected;
    /* The word lookups of pgxp_load_precise_word. */
    u64 word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
} PgxpStats;
#define PGXP_STATS_COUNT 27u
/* The key of each counter, in the order of PgxpStats. */
extern const char *const pgxp_stats_names[PGXP_STATS_COUNT];
void pgxp_get_stats(PgxpStats *out);

void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_nclip(int disagree, int corrected);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const void *record80);

typedef struct PgxpStoreRecord {
    u64 sequence;
    s32 frame;
    u32 pc;
    u32 address;
    u32 value;
    u8 opcode; /* 40 SB, 41 SH, 43 SW, 58 SWC2 */
    u8 reg;
    u8 source_live;
    u16 source_flags;
    u16 dest_flags; /* 0 unless the destination is live */
    s32 dest_x;
    s32 dest_y;
} PgxpStoreRecord;

typedef struct PgxpWordMiss {
    u64 sequence;
    u32 address;
    s32 expected;
    s32 shadow_word;
    u8 shadow_flags;
    u8 live;
    u8 reason; /* 1 untracked, 2 mismatch, 3 partial, 4 no_z */
} PgxpWordMiss;
const char *pgxp_word_miss_reason_name(u8 reason);

/* Each gives the ring and its capacity and answers the number of records written. */
u64 pgxp_tri_ring(void **ring, u32 *capacity);
/* Null, 0 and 0 while the ring was never allocated. */
u64 pgxp_store_ring(void **ring, u32 *capacity);
u64 pgxp_word_miss_ring(void **ring, u32 *capacity);
/* Where the store ring reads the guest PC and frame (null: 0). */
void pgxp_set_trace_sources(const u32 *pc, const s32 *frame);

/* One shadow for the debugger: kind 0 memory (key = address), 1 GPR 0-33, 2 GTE data register
 * 0-31. 0 when the key has no shadow; null outputs are skipped. */
int pgxp_debug_shadow(int kind, u32 key, int *live, s32 *value, s32 *flags, s32 *x, s32 *y, s16 *z);

/* ---- Word capture, checkpoints and the projective scope ---- */
typedef struct PgxpWordCapture {
    u32 address; /* normalised */
    u32 word;
    u32 generation;
    u32 live;
    s32 x, y;
    u16 z, flags;
    float proj[4];
} PgxpWordCapture;
int pgxp_capture_word_shadow(u32 address, u32 word, PgxpWordCapture *out);
/* Inside an open checkpoint: puts a capture taken in it back; 1 when the entry now matches it. */
int pgxp_restore_word_shadow(u32 address, u32 word, const PgxpWordCapture *capture);
/* The same for a capture taken at another address. */
int pgxp_restore_relocated_word_shadow(u32 address, u32 word, const PgxpWordCapture *capture);

/* Speculative execution: every shadow change after begin is undone by the outermost rollback.
 * There is no commit. */
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);

typedef struct PgxpProjectiveScope {
    s32 saved_enabled;
    s32 saved_cpu_mode;
    s32 open;
} PgxpProjectiveScope;
/* PGXP with CPU mode on for the length of the scope; 0 for an open scope or when PGXP cannot run. */
int pgxp_projective_scope_begin(PgxpProjectiveScope *scope);
void pgxp_projective_scope_end(PgxpProjectiveScope *scope);

/* ---- Projective drawing and texture correction ---- */
/* The texture-correction switch: on enables PGXP, off decides anew whether PGXP runs. */
void gpu_texture_correction_set(int on);
/* Triangles the software renderer drew with perspective correction. */
u64 gpu_texture_correction_hits(void);
/* The render-pass layer's request for projective rendering; projection records are tracked while
 * it or native-wide projection correction is on. */
void psx_mod_set_render_projective(int on);
/* Opens PGXP's projective scope for a render pass when projective rendering is requested (0 only
 * when the scope cannot open); end closes it. */
int gpu_render_projective_begin(void);
void gpu_render_projective_end(void);
/* Native-wide projection correction: zeroes its vertex count, tracks projection records while on
 * (or while projective rendering is requested) and decides anew whether PGXP runs. */
void psx_mod_set_native_wide_projection_correction(int on);
/* A near clip for native-wide projection is not settled: the request is accepted and ignored. */
void psx_mod_set_native_wide_near_clip(void);

/* ---- Test hooks ---- */
u32 pgxp_test_generation(void);
void pgxp_test_set_generation(u32 generation);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
void pgxp_test_seed_gte_sxy(u32 idx, s32 word, s32 x, s32 y, s32 z, int live);
void pgxp_test_get_gte_sxy(u32 idx, s32 *word, s32 *x, s32 *y, s16 *z, u8 *live);
/* Back to the start-up state (disabled, defaults, no suppression, no checkpoint, no request,
 * counters and rings empty, a new generation); the allocated shadows are kept. */
void pgxp_test_reset(void);
/* Allocations of the kinds in `mask` fail until the mask is cleared. */
#define PGXP_TEST_ALLOC_WORD_SHADOW 0x1u
#define PGXP_TEST_ALLOC_STORE_RING 0x2u
#define PGXP_TEST_ALLOC_CHECKPOINT_BITMAP 0x4u
#define PGXP_TEST_ALLOC_CHECKPOINT_LOG 0x8u
void pgxp_test_fail_allocations(u32 mask);
/* Frees the word shadow, the store ring and the checkpoint bitmap (PGXP disabled) so that they are
 * allocated again when next needed; refused (0) while a checkpoint is open. */
int pgxp_test_release_buffers(void);
const PGXPValue *pgxp_test_word_shadow(u32 *entries);
u32 pgxp_test_checkpoint_log_capacity(void);
int pgxp_test_checkpoint_lossy(void);
const u8 *pgxp_test_checkpoint_bitmap(u32 *bytes);

/* A setting that PGXP serves changed: decides anew whether PGXP runs. */
void gpu_pgxp_rederive_enable(void);

/* One executed MVMVA, as the GTE hands it over: selectors, the operands as the command used them
 * and its results. */
typedef struct PgxpMvmvaRecord {
    s32 mx, v, cv;
    s32 shift;          /* 0 or 12 */
    s16 matrix[9];      /* row-major */
    s16 vector[3];
    s64 translation[3]; /* already multiplied by 0x1000; 0 for cv 3 */
    s32 mac[3];         /* MAC1-MAC3 after the command */
    s32 ir[3];          /* IR1-IR3 after the command */
    u32 flag;
} PgxpMvmvaRecord;

/* A GTE data register (12-15, the screen FIFO) was written by a move or load. */
void pgxp_gte_reg_written(u32 reg, u32 value);
/* A GTE command ended: the scalar shadows it overwrote are no longer precise. */
void pgxp_gte_op_end(u32 opcode);
void pgxp_gte_mvmva(const PgxpMvmvaRecord *record);
/* SWC2 of a GTE data register: copies the register's shadow to the memory word at `address`. */
void pgxp_store_gte_reg(u32 address, u32 reg);
/* A store of an SXY register (12-15) to a word that carries flag bits above bit 10 of each half:
 * the shadow follows with x and y moved by the halves the flags changed. 1 when stored. */
int pgxp_store_flagged_gte_sxy(u32 address, u32 reg, u32 reg_word, u32 stored_word);
/* The precise NCLIP of SXY0-SXY2 (the words the GTE holds) in 32.32 fixed point; 1 when every
 * vertex is precise and trusted. */
int pgxp_gte_nclip_precise(const u32 sxy[3], s64 *out);
/* The precise position (16.16) of SXY idx (0-3); the checked form also wants the shadow to belong
 * to `word` when check is set. Outs may be null. */
int pgxp_get_gte_sxy(u32 idx, s32 *x16, s32 *y16);
int pgxp_get_gte_sxy_checked(u32 idx, u32 word, int check, s32 *x16, s32 *y16);
/* The projection record (homogeneous x, y, w, near limit) of SXY idx when it belongs to `word`. */
int pgxp_get_gte_projection(u32 idx, u32 word, float rec[4]);
/* 1 when the word at `address` has precise x, y (16.16) and a depth; outs may be null. */
int pgxp_load_precise_word(u32 address, u32 word, s32 *x16, s32 *y16, u16 *z);

/* ---- Projected vertices from RTPS/RTPT ---- */
/* PGXP keeps precise shadows; precise projection; projection records; the renderer draws
 * projectively (a render pass asked for it). */
/* Active: enabled and not suppressed. */
int pgxp_active(void);
int pgxp_preserve_projection(void);
int pgxp_projection_tracking(void);
int gpu_render_projective_enabled(void);
/* Pushes a screen position (16.16) with its depth and the guest's SXY word into the FIFO shadows. */
void pgxp_gte_push_sxy(s32 x16, s32 y16, u32 z, u32 word);
/* The newest shadow is unclamped; depth is the unclamped depth. */
void pgxp_gte_mark_unclamped(u32 depth);
/* Attaches a projection record of four floats to the newest shadow. */
void pgxp_gte_set_projection(const float rec[4]);
/* The precise projection of one vertex from the unshifted sums: 0 refused, 1 precise but to be
 * checked with pgxp_ppp_accept, 2 precise and unclamped. */
int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, int shift, s32 ir1, s32 ir2, s32 sz3, u32 h, s32 ofx,
                         s32 ofy, s64 num, s64 den, s32 *x16, s32 *y16);
/* Whether a precise position agrees with the integer SXY word. */
int pgxp_ppp_accept(s32 x16, s32 y16, u32 word);

/* Non-zero while the CPU-side shadows are kept (pgxp_active). The interpreter calls the hooks
 * below only then, so a run without precision geometry pays one test per instruction instead of a
 * call. */
extern int g_psx_pgxp_active;

/* Precise shadows through CPU instructions: loads, stores, ALU results, multiply/divide and the
 * COP2 moves (address 0 for register moves). */
void psx_pgxp_load(CPUState *cpu, u32 instruction, u32 address, u32 value);
void psx_pgxp_store(CPUState *cpu, u32 instruction, u32 address, u32 value);
void psx_pgxp_alu(CPUState *cpu, u32 instruction, u32 result, u32 a, u32 b);
void psx_pgxp_muldiv(CPUState *cpu, u32 instruction, u32 hi, u32 lo, u32 rs_value, u32 rt_value);
void psx_pgxp_cop2(CPUState *cpu, u32 instruction, u32 value, u32 address);

PSX_EXTERN_C_END

#endif
