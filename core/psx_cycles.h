/* Guest time: cycle accounting, device catch-up, the timing of loads, multiply/divide and the
 * GTE, and the guest cycle scale. Plain C: compiled guest code includes this header.
 *
 * The current guest cycle is psx_cycle_count + the pending batch + the local counter of running
 * compiled code. Instruction time is charged with psx_cyc_charge (batched); bus, stall and skip
 * time with psx_advance_cycles (never batched). Devices only move inside a catch-up. */
#ifndef PSX_CYCLES_H
#define PSX_CYCLES_H

#include "core/cpu_state.h"
#include "core/exec_words.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- Clock state (emulation thread only) ---- */

/* Committed guest cycles: the current cycle as the devices see it. */
extern u64 psx_cycle_count;
/* Charged cycles not yet committed, and the size at which the batch is committed. */
extern u32 g_psx_cyc_batch;
extern u32 g_psx_cyc_batch_limit;
/* Cycle counter of the running compiled code (registered by that code), or null. */
extern u32 *g_psx_cyc_local_acc;
/* While > 0, unscaled charges are batched without the limit test. */
extern s32 g_psx_cyc_bb_defer;
/* Cycle at which the next catch-up must run; 0 = at the next charge. */
extern u64 psx_next_service_cycle;
/* 1 while a catch-up runs. */
extern s32 psx_in_device_service;
extern s32 g_event_step_conservative;
/* Guest time frozen (render pass or uncharged region): devices do not move. */
extern s32 g_psx_guest_time_frozen;
/* Set by a render-pass freeze; the bus and devices read it. */
extern s32 g_psx_render_pass_active;
/* Horizon below which a poll-proof charge may skip the due test; 0 = none. */
extern u64 g_psx_cycle_fast_limit;
/* Cycle sampling of the guest cycle profiler: hook (target, periods, phase, next point). */
typedef void (*PsxCycleSampleHook)(u64 target, u32 periods, u32 phase, u64 next_point);
extern u32 psx_cycle_sample_period;
extern PsxCycleSampleHook psx_cycle_sample_hook;
/* Post-load probe of the host shell: while set, every catch-up is counted. */
extern s32 g_plp_cycle_diag;
extern u64 g_plp_svc_calls;

/* ---- Guest cycle scale as the charge paths see it ---- */

/* Q16 reciprocal of the live scale (0x10000 = scale 1) and the fraction carried between charges. */
extern u32 g_psx_gcs_recip_q16;
extern u32 g_psx_gcs_frac;
/* Batch profile: scaled charges are batched instead of committed at once. */
extern s32 g_psx_gcs_batch;

/* ---- Charging ---- */

/* Out-of-line body of a charge of n > 0 cycles; use psx_cyc_charge. */
void psx_cyc_charge_body(u32 n);
void psx_advance_cycles_body(u32 n);
void psx_advance_cycles_slow(u32 n);
void psx_devices_service_to_now(void);
/* What a due test (psx_next_service_cycle reached) runs: the catch-up, or only the guest cycle
 * profile's sample when a sample point is all that was reached. */
void psx_devices_service_due(void);

/* Adds n > 0 cycles to a pending batch that stays below its limit; 0, with nothing changed, when
 * there is no batch or it would reach the limit. */
static inline __attribute__((always_inline)) int psx_cyc_batch_add(u32 n)
{
    u32 s = g_psx_cyc_batch + n;
    if (g_psx_cyc_batch != 0 && s > n && s < g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = s;
        return 1;
    }
    return 0;
}

/* Whether psx_cyc_charge goes straight to the batch: unscaled, no replay, no conservative
 * stepping, outside a catch-up, no local accumulator of compiled code and no deferral. Only code
 * that runs in between can change the answer: the charge body (it catches devices up), a device
 * access, a hook. */
static inline __attribute__((always_inline)) int psx_cyc_plain_mode(void)
{
    u32 special = (g_psx_gcs_recip_q16 ^ 0x10000u) | (u32)g_ls_replay_active |
                  (u32)g_event_step_conservative | (u32)psx_in_device_service;
    return special == 0 && g_psx_cyc_local_acc == 0 && g_psx_cyc_bb_defer <= 0;
}

/* The rest of psx_cyc_charge_in_plain_mode, past a batch that cannot take the charge: 1 when the
 * cycles started a new batch or were committed with the full one and no device was due (plain
 * mode still holds); 0 when the shared body ran, after which anything may have changed. */
int psx_cyc_charge_plain_past_batch(u32 n);

/* psx_cyc_charge(n), n > 0, for a caller that saw psx_cyc_plain_mode() hold with nothing run
 * since. 1 when no device moved (plain mode still holds); 0 when the shared body ran, after which
 * anything may have changed. */
static inline __attribute__((always_inline)) int psx_cyc_charge_in_plain_mode(u32 n)
{
    if (psx_cyc_batch_add(n))
        return 1;
    return psx_cyc_charge_plain_past_batch(n);
}

/* Charges n instruction cycles. The common cases (unscaled, no special mode: the local
 * accumulator of compiled code below its cap, or a pending batch still below its limit) stay
 * inline; every other case takes the shared body. */
static inline __attribute__((always_inline)) void psx_cyc_charge(u32 n)
{
    if (n == 0)
        return;
    u32 special = (g_psx_gcs_recip_q16 ^ 0x10000u) | (u32)g_ls_replay_active |
                  (u32)g_event_step_conservative | (u32)psx_in_device_service;
    if (special == 0) {
        u32 *acc = g_psx_cyc_local_acc;
        if (acc != 0) {
            u32 v = *acc + n;
            if (v >= n && v <= 0x0FFFFFFFu) {
                *acc = v;
                return;
            }
        } else if (g_psx_cyc_bb_defer <= 0 && psx_cyc_batch_add(n)) {
            return;
        }
    }
    psx_cyc_charge_body(n);
}

/* Commits the batch plus n cycles at once and catches devices up when due. */
static inline void psx_advance_cycles(u32 n)
{
    u32 special = (u32)g_ls_replay_active | (u32)g_event_step_conservative |
                  (u32)psx_in_device_service | g_psx_cyc_batch;
    if (special == 0) {
        if (n == 0)
            return;
        psx_cycle_count += n;
        if (psx_next_service_cycle == 0 || psx_next_service_cycle <= psx_cycle_count)
            psx_devices_service_due();
        return;
    }
    psx_advance_cycles_body(n);
}

/* Current guest cycle: committed + batch + local accumulator. */
u64 psx_get_cycle_count(void);
/* The cycle the devices were last caught up to. */
u64 psx_devices_synced_cycle(void);

/* Commits the local accumulator and the batch (catching devices up when due). */
void psx_cycles_flush_pending(void);

/* psx_cycles_flush_pending() for a caller that saw psx_cyc_plain_mode() hold with nothing run
 * since (no local accumulator, no replay, no conservative stepping, outside a catch-up): the batch
 * is committed and the due test run when due. 1 when it ran, after which anything may have
 * changed. */
static inline __attribute__((always_inline)) int psx_cycles_flush_in_plain_mode(void)
{
    const u32 batch = g_psx_cyc_batch;
    if (batch == 0)
        return 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += batch;
    if (psx_next_service_cycle != 0 && psx_next_service_cycle > psx_cycle_count)
        return 0;
    psx_devices_service_due();
    return 1;
}
/* Flushes pending cycles and makes every device exact at the current cycle; called before
 * each device-register access. */
void psx_devices_mmio_sync(void);
/* psx_devices_mmio_sync before a read that shows no device state a catch-up moves unless an event
 * is met (the interrupt status and mask): when no device event is due by the current cycle the
 * devices stay where they are and only the catch-up's bookkeeping runs. */
void psx_devices_status_read_sync(void);

void psx_event_step_conservative_env_init(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(void);
/* After an escape out of guest code into the scheduler: the pending batch, the local accumulator
 * and the batch deferral are dropped (not committed) and the in-service flag cleared. */
void psx_cycles_drop_pending_after_escape(void);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

/* ---- Frozen time, uncharged regions, replay bracket ---- */

typedef struct PsxCycleFreezeState {
    u64 cycle_count;
    u64 next_service_cycle;
    u64 fast_limit;
    u32 batch;
    u32 batch_limit;
    u32 *local_acc;
    u32 local_acc_value;
    s32 in_device_service;
    s32 batch_defer;
    u32 scale_frac;
    s32 mod_gate_open;
    s32 ram_gate_open;
} PsxCycleFreezeState;

typedef void (*PsxCycleOverrunFn)(void);

int psx_cycle_freeze_begin(PsxCycleFreezeState *state, u64 limit, PsxCycleOverrunFn overrun);
void psx_cycle_freeze_end(PsxCycleFreezeState *state);
int psx_cycle_uncharged_begin(PsxCycleFreezeState *state, u64 limit);
u64 psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PsxCycleFreezeState *state);
int psx_cycle_replay_begin(u64 start);
u64 psx_cycle_replay_end(void);

/* Whole-machine state section 6: the counter after committing every pending cycle. */
u64 psx_cycles_snapshot_counter(void);

/* Diagnostic seam: called with n at every device step (null = none). */
typedef void (*PsxDeviceStepObserver)(u32 n);
void psx_cycles_set_step_observer(PsxDeviceStepObserver observer);

/* ---- Timed guest loads ---- */

u32 psx_cyc_load_word_slow(CPUState *cpu, u32 address, u32 rt, u32 dep_mask);
u32 psx_cyc_load_half_slow(CPUState *cpu, u32 address, u32 rt, u32 dep_mask);
u32 psx_cyc_load_byte(CPUState *cpu, u32 address, u32 rt, u32 dep_mask);
void psx_cyc_load_word_timing_only(CPUState *cpu, u32 address, u32 rt, u32 dep_mask);
u32 psx_cyc_lwc2_read(CPUState *cpu, u32 address);
u32 source_bus_load(CPUState *cpu, u32 address, u32 rt, u32 dep_mask, u32 size, int timing_only,
                    int lwc2);
int psx_load_delay_enabled(void);
/* Whether RAM loads charge extra cycles for guest polling loops (PSX_POLL_PROOF above 0). */
int psx_load_poll_proof_on(void);
/* Forgets the cached PSX_LOAD_DELAY, PSX_MMIO_WAIT and PSX_POLL_PROOF values (tools and tests). */
void psx_timed_loads_reread_env(void);

/* ---- Multiply/divide and GTE timing ---- */

u32 psx_mult_latency_s(s32 operand);
u32 psx_mult_latency_u(u32 operand);
void psx_muldiv_set(CPUState *cpu, u32 cycles);
void psx_muldiv_stall(CPUState *cpu);

u32 psx_gte_cmd_latency(u32 instruction);
void psx_gte_set(CPUState *cpu, u32 cycles);
void psx_gte_stall(CPUState *cpu);
void psx_gte_read(CPUState *cpu, u32 rt);

/* ---- Guest cycle scale ---- */

typedef u32 (*PsxGcsRamReader)(u32 address, u32 width);

void psx_guest_cycle_scale_set(u32 scale);
void psx_guest_cycle_scale_set_gated(int gated);
void psx_guest_cycle_scale_gate_open(int open);
void psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader);
int psx_guest_cycle_scale_ram_gate_add(u32 address, u32 width, u32 mask, u32 value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);
void psx_guest_cycle_scale_snapshot(u32 out[3]);
void psx_guest_cycle_scale_restore(const u32 in[3]);
u32 psx_guest_cycle_scale(void);
u32 psx_mod_guest_cycle_scale(void);
u32 psx_guest_cycle_scale_config(void);
/* Gate flags as a freeze saves them, and the re-evaluation a freeze end runs. */
int psx_guest_cycle_scale_mod_gate_is_open(void);
int psx_guest_cycle_scale_ram_gate_is_open(void);
void psx_guest_cycle_scale_set_gate_flags(int mod_open, int ram_open);
/* Converts c cycles through the live scale, carrying the fraction (identity at scale 1). */
u32 psx_guest_cycle_scale_apply(u32 cycles);

/* ---- Idle-loop skipping (its detector is reset by a restore) ---- */

void psx_idle_skip_resync_after_restore(u64 cycle);

/* Idle-loop skipping: whether it is on, and one observation at a check with nothing pending. */
int psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState *cpu, u32 check_pc);

/* ---- Multiply/divide timing in the plain charge mode ---- */

/* psx_muldiv_set and psx_muldiv_stall for a caller that saw psx_cyc_plain_mode() hold with nothing
 * run since (the guest cycle scale is then 1). 1 when the due test ran, after which anything may
 * have changed. */
static inline __attribute__((always_inline)) int psx_muldiv_set_in_plain_mode(CPUState *cpu, u32 cycles)
{
    const int serviced = psx_cycles_flush_in_plain_mode();
    cpu->muldiv_ready_cycle = psx_cycle_count + (serviced ? psx_guest_cycle_scale_apply(cycles) : cycles);
    return serviced;
}

static inline __attribute__((always_inline)) int psx_muldiv_stall_in_plain_mode(CPUState *cpu)
{
    const int serviced = psx_cycles_flush_in_plain_mode();
    const u64 now = psx_cycle_count;
    if (now >= cpu->muldiv_ready_cycle)
        return serviced;
    if (cpu->muldiv_ready_cycle == now + 1) {
        cpu->muldiv_ready_cycle = now;
        return serviced;
    }
    if (serviced) {
        psx_muldiv_stall(cpu);
        return 1;
    }
    const u32 d = (u32)(cpu->muldiv_ready_cycle - now);
    u8 *budget = &cpu->load_absorb[cpu->load_absorb_which];
    *budget = *budget > d ? (u8)(*budget - d) : 0;
    psx_cycle_count += d;
    if (psx_next_service_cycle != 0 && psx_next_service_cycle > psx_cycle_count)
        return 0;
    psx_devices_service_due();
    return 1;
}

PSX_EXTERN_C_END

#endif
