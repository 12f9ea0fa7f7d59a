/* The contract between the runtime and a compiled overlay library: the ABI constants, the table
 * of runtime entry points every library receives once through overlay_init, the exports the
 * runtime looks for, and the loader's own callbacks. Plain C: compiled overlays include it. */
#ifndef PSX_OVERLAY_ABI_H
#define PSX_OVERLAY_ABI_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

#define PSX_OVERLAY_ABI_TAG 37u
#define PSX_OVERLAY_CODEGEN_VER 19
#define PSX_OVERLAY_CODEGEN_HASH 0x976CEF21u
#define PSX_OVERLAY_ARCH_ABI "linux-x64"
/* The "f%u" field of cache tags. */
#define PSX_OVERLAY_COMPILER_FLAVOUR 0u
#define PSX_OVERLAY_CALLBACK_SLOTS 59

/* The PGXP hooks that slot 43 points at, in this order. */
typedef struct PsxPgxpHooks {
    void (*load)(CPUState *cpu, u32 instruction, u32 address, u32 value);
    void (*store)(CPUState *cpu, u32 instruction, u32 address, u32 value);
    void (*alu)(CPUState *cpu, u32 instruction, u32 result, u32 a, u32 b);
    void (*muldiv)(CPUState *cpu, u32 instruction, u32 hi, u32 lo, u32 rs_value, u32 rt_value);
    void (*cop2)(CPUState *cpu, u32 instruction, u32 value, u32 address);
} PsxPgxpHooks;

/* One slot per pointer, in the fixed order compiled code indexes; slot 7 is always null. */
typedef struct OverlayCallbacks {
    void (*dispatch_call_probed)(CPUState *cpu, u32 target, u32 return_pc);           /* 0 */
    void (*ci_wrapper)(CPUState *cpu);                                                 /* 1 */
    void (*ci_at_wrapper)(CPUState *cpu, u32 resume_pc);                               /* 2 */
    void (*cpu_charge)(u32 cycles);                                                    /* 3 */
    void (*gte_execute)(CPUState *cpu, u32 instruction);                               /* 4 */
    int (*syscall)(CPUState *cpu);                                                     /* 5 */
    void (*unknown_dispatch)(CPUState *cpu, u32 target, u32 physical);                 /* 6 */
    void *reserved7;                                                                   /* 7 */
    void (*restore_state_escape)(void);                                                /* 8 */
    int *call_bail;                                                                    /* 9 */
    u64 *bail_first;                                                                   /* 10 */
    u64 *bail_resolved;                                                                /* 11 */
    u32 (*ws_backdrop_x)(s32 x);                                                       /* 12 */
    int (*ws_x_margin)(void);                                                          /* 13 */
    void (*ws_sprite_tag)(u32 packet_address, u32 (*read_word)(u32 address));          /* 14 */
    u32 (*ws_backdrop_value)(u32 value, int upper, int span, int own_a, int own_b);    /* 15 */
    void (*native_bad_entry)(CPUState *cpu, u32 owner_entry, u32 pc);                  /* 16 */
    u32 (*cyc_load_word_slow)(CPUState *cpu, u32 address, u32 rt, u32 dep_mask);       /* 17 */
    u32 (*cyc_load_half_slow)(CPUState *cpu, u32 address, u32 rt, u32 dep_mask);       /* 18 */
    u32 (*cyc_load_byte)(CPUState *cpu, u32 address, u32 rt, u32 dep_mask);            /* 19 */
    u32 (*cyc_lwc2_read)(CPUState *cpu, u32 address);                                  /* 20 */
    void (*icache_fetch)(CPUState *cpu, u32 pc);                                       /* 21 */
    void (*muldiv_set)(CPUState *cpu, u32 cycles);                                     /* 22 */
    void (*muldiv_stall)(CPUState *cpu);                                               /* 23 */
    u32 (*mult_latency_s)(s32 operand);                                                /* 24 */
    u32 (*mult_latency_u)(u32 operand);                                                /* 25 */
    void (*gte_stall)(CPUState *cpu);                                                  /* 26 */
    void (*gte_read)(CPUState *cpu, u32 rt);                                           /* 27 */
    int (*slice_block)(CPUState *cpu, u32 block_pc, u32 count, int force);             /* 28 */
    u32 (*gte_read_data)(CPUState *cpu, u32 reg);                                      /* 29 */
    u32 (*gte_read_ctrl)(CPUState *cpu, u32 reg);                                      /* 30 */
    void (*gte_write_data)(CPUState *cpu, u32 reg, u32 value);                         /* 31 */
    void (*gte_write_ctrl)(CPUState *cpu, u32 reg, u32 value);                         /* 32 */
    u32 (*rfe_mark_escape)(void);                                                      /* 33 */
    u32 (*ws_player_x_bound)(u32 bound, u32 word);                                     /* 34 */
    void (*gte_precision_store_word)(u32 address, u32 reg);                            /* 35 */
    u32 (*ws_depth_bound)(u32 bound);                                                  /* 36 */
    u32 (*ws_plane_nx)(u32 nx);                                                        /* 37 */
    u32 (*ws_xclip_bound)(u32 bound);                                                  /* 38 */
    u32 (*ws_cull_keep_result)(u32 result, u32 keep);                                  /* 39 */
    int (*ws_aspect_cone_result)(u32 pc, int result, u32 object, int x, int z, int y); /* 40 */
    u32 (*ws_angle_widen)(u32 angle);                                                  /* 41 */
    int (*game_text_native_ok)(void);                                                  /* 42 */
    const PsxPgxpHooks *pgxp_hooks;                                                    /* 43 */
    u32 (*ws_screen_x_bound)(s32 bound, u32 word);                                     /* 44 */
    int (*mod_function_entry)(CPUState *cpu, u32 target);                              /* 45 */
    u32 *debug_last_store_pc;                                                          /* 46 */
    u32 (*ws_masked_reject)(u32 value, u32 mask);                                      /* 47 */
    u32 (*ws_nclip_branch)(u32 pc, u32 word, u32 value, u32 taken);                    /* 48 */
    u32 (*ws_cull_scale)(u32 value, u32 half_extent);                                  /* 49 */
    s32 (*gte_nclip_exact_sign)(s32 nclip_value, u32 site);                            /* 50 */
    void (*mod_instruction)(CPUState *cpu, u32 pc, u32 word);                          /* 51 */
    u32 (*mod_memory_address)(CPUState *cpu, u32 pc, u32 word, u32 address);           /* 52 */
    u32 (*mod_immediate_select)(u32 index);                                            /* 53 */
    int (*mod_try_function_replacement)(CPUState *cpu, u32 target);                    /* 54 */
    int (*cpu_step_boundary_enabled)(int forced);                                      /* 55 */
    void (*cpu_step_boundary)(CPUState *cpu, u32 pc);                                  /* 56 */
    int (*game_break)(CPUState *cpu, u32 code, u32 pc, int no_vector);                 /* 57 */
    int (*gpu_runtime_latch_bltz)(u32 bltz_pc, int taken);                             /* 58 */
} OverlayCallbacks;

#ifdef __cplusplus
static_assert(sizeof(OverlayCallbacks) == PSX_OVERLAY_CALLBACK_SLOTS * sizeof(void *),
              "one pointer-sized slot per entry");
#else
_Static_assert(sizeof(OverlayCallbacks) == PSX_OVERLAY_CALLBACK_SLOTS * sizeof(void *),
               "one pointer-sized slot per entry");
#endif

/* Exports of a library (looked up by name): */
typedef u32 (*OverlayAbiFn)(void);                       /* "overlay_abi", must return 37 */
typedef u64 (*OverlayPairIdFn)(void);                    /* "overlay_pair_id" */
typedef void (*OverlayInitFn)(const OverlayCallbacks *); /* "overlay_init", once, before any function */
typedef void (*OverlayFlushCyclesFn)(void);              /* "overlay_flush_cycles" */
typedef void (*OverlayFunctionFn)(CPUState *cpu);        /* "func_%08X" of every manifest entry */

/* ---- Runtime side (emulation thread) ---- */

/* The filled table (filled on first call, read-only afterwards). */
const OverlayCallbacks *overlay_loader_callbacks(void);
u32 overlay_loader_abi_tag(void);
u32 overlay_loader_codegen_ver(void);
u32 overlay_loader_codegen_hash(void);
const char *overlay_loader_arch_abi(void);

void overlay_dispatch_call_probed(CPUState *cpu, u32 target, u32 return_pc);
void overlay_ci_wrapper(CPUState *cpu);
void overlay_ci_at_wrapper(CPUState *cpu, u32 resume_pc);
void overlay_cpu_charge(u32 cycles);
void psx_native_bad_entry(CPUState *cpu, u32 owner_entry, u32 pc);
/* Called by the dispatcher after every native call. */
void overlay_post_dispatch_irq_pump(CPUState *cpu);

/* Set by psx_native_bad_entry; read and cleared by the dispatcher. */
extern int g_native_bad_entry;
/* Range-dispatch mode: nonzero also enters compiled functions inside their code ranges. */
extern int g_psx_cps_mode;

/* Debug switch: sets the rate limit, clears the call and suppressed counts, turns suppression on
 * or off. */
void overlay_loader_set_irq_suppress(int on, u32 rate_limit);
/* Read-outs; every out pointer may be null. */
void overlay_loader_get_irq_suppress(int *on, u32 *rate_limit, u64 *suppressed);
void overlay_loader_get_ci_skip_diag(u64 *in_unit, u64 *suppressed, u64 *none_pending, u64 *sr_masked,
                                     u64 *not_deliverable, u64 *entered);
void overlay_loader_bad_entry_stats(u32 *owner_entry, u32 *pc, u64 *count);

/* Reads the PSX_OVERLAY_IRQ_ switches (start-up of the loader); each one that is set logs its
 * line to the loader's last message. */
void overlay_loader_read_irq_env(void);
/* Puts every interrupt-check switch, counter, cached switch and the bad-entry report back to
 * their start values (tools and tests that run several settings in one process). */
void overlay_loader_reset_irq_checks(void);

PSX_EXTERN_C_END

#endif
