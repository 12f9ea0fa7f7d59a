// Guest clock: batching of charged cycles, commits, and the catch-up that moves every device.
// Devices only ever move inside device_step, in one fixed order, so that each sees the cycle at
// the end of the step.
#include "core/psx_cycles.h"

#include <cstdlib>

#include "core/core_hooks.h"
#include "core/dma.h"
#include "core/exec_words.h"
#include "core/interrupts.h"
#include "core/reference_gpu_port.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "input/sio.h"

extern "C" {
u64 psx_cycle_count = 0;
u32 g_psx_cyc_batch = 0;
u32 g_psx_cyc_batch_limit = 0;
u32 *g_psx_cyc_local_acc = nullptr;
s32 g_psx_cyc_bb_defer = 0;
u64 psx_next_service_cycle = 0;
s32 psx_in_device_service = 0;
s32 g_event_step_conservative = 0;
s32 g_psx_guest_time_frozen = 0;
s32 g_psx_render_pass_active = 0;
u64 g_psx_cycle_fast_limit = 0;
u32 psx_cycle_sample_period = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;
s32 g_plp_cycle_diag = 0;
u64 g_plp_svc_calls = 0;
}

namespace {

constexpr u64 kServiceHorizon = 0x4000;
constexpr u64 kWatchdogPeriod = 0x10000;
constexpr u64 kPcSamplePeriod = 0x100000;
constexpr u32 kBatchMax = 64;
constexpr u32 kLocalAccMax = 0x0FFFFFFF;
constexpr u32 kNothingDue = 0xFFFFFFFFu;

u64 s_devices_synced_cycle = 0;
// The devices' next catch-up, and the due cycle last published with it (the earlier of it and the
// profile's next sample point): while psx_next_service_cycle still holds that, a due test before
// the devices' cycle has met only a sample point.
u64 s_devices_due = 0;
u64 s_scheduled_service = 0;
// The cycle of the devices' next event as the last catch-up that stepped them saw it, kept so that
// a status read with nothing due can skip the walk over the devices; 0 = not known. Every device
// access other than such a read drops it, since the access itself may bring an event closer.
u64 s_next_device_event = 0;
u64 s_next_cycle_sample = 0;
u64 s_next_watchdog = 0;
u64 s_next_pc_sample = 0;
u64 s_freeze_start = 0;
u64 s_freeze_limit = 0;
PsxCycleOverrunFn s_freeze_overrun = nullptr;
s32 s_uncharged_active = 0;
s32 s_uncharged_thawed = 0;
s32 s_cycle_replay_active = 0;
u64 s_cycle_replay_live = 0;
PsxDeviceStepObserver s_step_observer = nullptr;

bool replay_or_conservative() { return g_ls_replay_active || g_event_step_conservative; }

void due_test()
{
    if (psx_next_service_cycle == 0 || psx_next_service_cycle <= psx_cycle_count)
        psx_devices_service_due();
}

void add_to_counter(u64 amount)
{
    psx_cycle_count += amount;
    if (!psx_in_device_service)
        due_test();
}

// One commit amount: replay and conservative stepping take the slow path.
void commit_amount(u32 amount)
{
    if (amount == 0)
        return;
    if (replay_or_conservative()) {
        psx_advance_cycles_slow(amount);
        return;
    }
    add_to_counter(amount);
}

// Clears the batch and commits it together with n; a sum that does not fit in 32 bits commits
// the batch alone first.
void commit_batch_with(u32 n)
{
    u32 batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if ((u64)batch + n > 0xFFFFFFFFull) {
        commit_amount(batch);
        batch = 0;
    }
    commit_amount(batch + n);
}

void freeze_limit_check()
{
    if (s_freeze_limit == 0 || psx_cycle_count - s_freeze_start <= s_freeze_limit)
        return;
    if (s_uncharged_active) {
        g_psx_guest_time_frozen = 0;
        s_freeze_limit = 0;
        s_uncharged_thawed = 1;
        psx_next_service_cycle = 0;
        return;
    }
    PsxCycleOverrunFn overrun = s_freeze_overrun;
    s_freeze_overrun = nullptr;
    if (overrun)
        overrun();
}

void frozen_horizon()
{
    g_psx_cycle_fast_limit = 0;
    psx_next_service_cycle = psx_cycle_count + kServiceHorizon;
    freeze_limit_check();
}

void device_step(u32 n)
{
    psx_cycle_count += n;
    if (s_step_observer)
        s_step_observer(n);
    sio_advance(n);
    cdrom_advance(n);
    hook_source_gpu_runtime_advance();
    gpu_queue_service();
    dma_advance(n);
    timers_advance(n);
    interrupts_advance_cycles(n);
    psx_spu_sample_event_service();
}

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

u32 next_event_distance()
{
    u32 e = interrupts_cycles_to_vblank();
    e = min_u32(e, timers_cycles_to_irq(kNothingDue));
    e = min_u32(e, cdrom_cycles_to_irq(kNothingDue));
    e = min_u32(e, hook_source_gpu_runtime_cycles_to_event());
    e = min_u32(e, gpu_queue_cycles_to_event());
    e = min_u32(e, dma_cycles_to_internal_event());
    e = min_u32(e, sio_cycles_to_irq(kNothingDue));
    e = min_u32(e, psx_spu_sample_event_cycles_to_next());
    return e == 0 ? 1 : e;
}

bool sampling_on() { return psx_cycle_sample_period != 0 && psx_cycle_sample_hook != nullptr; }

void cycle_sampling(u64 target)
{
    if (!sampling_on())
        return;
    const u64 period = psx_cycle_sample_period;
    if (s_next_cycle_sample == 0 || s_next_cycle_sample > target + period) {
        s_next_cycle_sample = target + period;
        return;
    }
    if (target < s_next_cycle_sample)
        return;
    const u64 old_point = s_next_cycle_sample;
    const u64 periods = (target - old_point) / period + 1;
    s_next_cycle_sample = old_point + periods * period;
    const u32 capped = periods > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)periods;
    psx_cycle_sample_hook(target, capped, (u32)((target - old_point) % period), s_next_cycle_sample);
}

u64 capped_horizon(u64 h) { return h > kServiceHorizon ? kServiceHorizon : h; }

// The distance to the devices' next event, with the devices at the counter. Kept as a cycle only
// when the devices have just stepped: a device access may leave a device work that its next step
// does whatever the distance (a command a write queued), which no event distance shows.
u64 device_horizon(bool stepped)
{
    const u64 h = next_event_distance();
    s_next_device_event = stepped ? psx_cycle_count + h : 0;
    return capped_horizon(h);
}

// With sampling on, the due test also stops at the next sample point when that comes first.
void schedule_service(u64 devices_due)
{
    u64 next = devices_due;
    if (sampling_on() && s_next_cycle_sample > psx_cycle_count && s_next_cycle_sample < next)
        next = s_next_cycle_sample;
    s_devices_due = devices_due;
    s_scheduled_service = next;
    psx_next_service_cycle = next;
}

void periodic_hooks(u64 target)
{
    if (target >= s_next_watchdog) {
        s_next_watchdog = target + kWatchdogPeriod;
        psx_cycles_watchdog_fire();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + kPcSamplePeriod;
        psx_cycles_pc_sample_fire();
    }
}

// A due test that met only a sample point takes the sample there, as a catch-up would, and leaves
// the devices alone: nothing of theirs is due before their own cycle, and every device access
// catches them up first. Catching them up at each sample point cost the profile about 1 % of the
// interpreter's speed.
bool sample_point_only()
{
    const u64 target = psx_cycle_count;
    if (psx_next_service_cycle == 0 || psx_next_service_cycle != s_scheduled_service || target >= s_devices_due ||
        !sampling_on() || g_psx_guest_time_frozen || psx_in_device_service)
        return false;
    g_psx_cycle_fast_limit = 0;
    cycle_sampling(target);
    schedule_service(s_devices_due);
    periodic_hooks(target);
    return true;
}

// Steps the devices from the synced cycle to target; the cycle of an event is always stepped
// on its own so that the device meeting it sees exactly that cycle.
void step_devices_to(u64 target)
{
    psx_cycle_count = s_devices_synced_cycle;
    interrupts_service_scheduled_events();
    while (psx_cycle_count < target) {
        const u32 e = next_event_distance();
        const u64 remaining = target - psx_cycle_count;
        const u32 r = remaining > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)remaining;
        u32 step = min_u32(r, e);
        if (step == 0)
            step = 1;
        if (step == e && e > 1) {
            device_step(step - 1);
            device_step(1);
        } else {
            device_step(step);
        }
        interrupts_service_scheduled_events();
    }
    s_devices_synced_cycle = target;
}

void step_conservatively(u32 n)
{
    interrupts_service_scheduled_events();
    while (n > 1 && g_event_step_conservative) {
        device_step(1);
        interrupts_service_scheduled_events();
        n--;
    }
    while (!g_event_step_conservative) {
        const u32 to_vblank = interrupts_cycles_to_vblank();
        if (to_vblank == 0 || to_vblank >= n)
            break;
        device_step(to_vblank);
        interrupts_service_scheduled_events();
        n -= to_vblank;
    }
    device_step(n);
    interrupts_service_scheduled_events();
    psx_next_service_cycle = 0;
    s_devices_synced_cycle = psx_cycle_count;
}

// Takes the local accumulator's value out (leaving it registered at 0) and commits it with
// the batch.
void flush_local_acc()
{
    u32 *acc = g_psx_cyc_local_acc;
    if (acc == nullptr || *acc == 0)
        return;
    const u32 v = *acc;
    *acc = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_advance_cycles_body(v);
    g_psx_cyc_local_acc = acc;
}

// Charge into the local accumulator of compiled code (unscaled charges only).
void charge_local_acc(u32 n)
{
    u32 *acc = g_psx_cyc_local_acc;
    const u32 v = *acc;
    const u64 sum = (u64)v + n;
    if (sum <= kLocalAccMax) {
        *acc = (u32)sum;
        return;
    }
    *acc = 0;
    g_psx_cyc_local_acc = nullptr;
    if (v != 0)
        psx_advance_cycles_body(v);
    g_psx_cyc_local_acc = acc;
    *acc = n;
}

void charge_batch(u32 n, bool scaled)
{
    const u64 sum = (u64)g_psx_cyc_batch + n;
    if (sum > 0xFFFFFFFFull) {
        commit_batch_with(n);
        return;
    }
    const u32 s = (u32)sum;
    if (!scaled && g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = s;
        return;
    }
    if (g_psx_cyc_batch == 0) {
        u32 limit = 1;
        if (psx_next_service_cycle > psx_cycle_count) {
            const u64 distance = psx_next_service_cycle - psx_cycle_count;
            limit = distance < kBatchMax ? (u32)distance : kBatchMax;
        }
        if (n < limit) {
            g_psx_cyc_batch_limit = limit;
            g_psx_cyc_batch = n;
            return;
        }
        g_psx_cyc_batch_limit = 0;
        add_to_counter(n);
        return;
    }
    if (s < g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = s;
        return;
    }
    commit_batch_with(n);
}

// The body's work in plain mode when it moves no device: a new batch when none is pending and the
// charge stays below the distance to the next catch-up, or a full batch committed with the charge
// when the catch-up is still not due after it. False, with nothing changed, for every other case.
bool roll_batch_in_plain_mode(u32 n)
{
    const u32 batch = g_psx_cyc_batch;
    const u64 now = psx_cycle_count;
    const u64 next = psx_next_service_cycle;
    if (batch == 0) {
        if (next <= now)
            return false;
        const u64 distance = next - now;
        const u32 limit = distance < kBatchMax ? (u32)distance : kBatchMax;
        if (n >= limit)
            return false;
        g_psx_cyc_batch_limit = limit;
        g_psx_cyc_batch = n;
        return true;
    }
    const u64 after = now + batch + n;
    if ((u64)batch + n > 0xFFFFFFFFull || next == 0 || next <= after)
        return false;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count = after;
    return true;
}

} // namespace

extern "C" {

u64 psx_get_cycle_count(void)
{
    return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0u);
}

u64 psx_devices_synced_cycle(void) { return s_devices_synced_cycle; }

int psx_cyc_charge_plain_past_batch(u32 n)
{
    if (roll_batch_in_plain_mode(n))
        return 1;
    psx_cyc_charge_body(n);
    return 0;
}

void psx_cyc_charge_body(u32 n)
{
    if (n == 0)
        return;
    bool scaled = false;
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        n = psx_guest_cycle_scale_apply(n);
        if (!g_psx_gcs_batch) {
            psx_advance_cycles(n);
            return;
        }
        if (n == 0)
            return;
        scaled = true;
    }
    if (replay_or_conservative()) {
        commit_batch_with(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (!scaled && g_psx_cyc_local_acc != nullptr) {
        charge_local_acc(n);
        return;
    }
    charge_batch(n, scaled);
}

void psx_advance_cycles_body(u32 n)
{
    u32 batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if ((u64)batch + n > 0xFFFFFFFFull) {
        commit_amount(batch);
        batch = 0;
    }
    const u32 amount = batch + n;
    if (amount == 0)
        return;
    if (replay_or_conservative()) {
        psx_advance_cycles_slow(amount);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += amount;
        return;
    }
    psx_cycle_count += amount;
    due_test();
}

void psx_advance_cycles_slow(u32 n)
{
    if (g_ls_replay_active) {
        if (s_cycle_replay_active)
            psx_cycle_count += n;
        return;
    }
    if (n == 0)
        return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle)
            frozen_horizon();
        return;
    }
    if (g_event_step_conservative) {
        step_conservatively(n);
        return;
    }
    add_to_counter(n);
}

void psx_devices_service_to_now(void)
{
    if (g_psx_guest_time_frozen) {
        frozen_horizon();
        return;
    }
    if (psx_in_device_service)
        return;
    if (g_plp_cycle_diag)
        g_plp_svc_calls++;
    const u64 target = psx_cycle_count;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    const bool stepped = target > s_devices_synced_cycle;
    if (stepped)
        step_devices_to(target);
    cycle_sampling(target);
    const u64 devices_due = psx_cycle_count + device_horizon(stepped);
    psx_in_device_service = 0;
    schedule_service(devices_due);
    periodic_hooks(target);
}

void psx_devices_service_due(void)
{
    if (!sample_point_only())
        psx_devices_service_to_now();
}

void psx_cycles_flush_pending(void)
{
    flush_local_acc();
    if (g_psx_cyc_batch != 0)
        psx_advance_cycles_body(0);
}

// The full sync of a device access; the event cycle it leaves behind stays valid only when the
// access cannot move an event.
static void mmio_sync_full()
{
    psx_cycles_flush_pending();
    if (g_psx_guest_time_frozen) {
        frozen_horizon();
        return;
    }
    if (psx_cycle_count != s_devices_synced_cycle) {
        psx_devices_service_to_now();
        return;
    }
    schedule_service(psx_cycle_count + device_horizon(false));
}

// A catch-up with no device event before its target moves no device state that a status read
// shows, and the devices step there just as exactly at a later catch-up: everything else the
// catch-up does still happens here, with the horizon taken from the kept event cycle. Only when
// the schedule published is still the one the last catch-up made (whoever brings an event closer
// outside a device access clears it) and time runs plainly.
static bool catch_up_without_devices()
{
    const u64 target = psx_cycle_count;
    if (s_next_device_event <= target || psx_next_service_cycle == 0 ||
        psx_next_service_cycle != s_scheduled_service || target < s_devices_synced_cycle || g_psx_guest_time_frozen ||
        psx_in_device_service || replay_or_conservative())
        return false;
    if (g_plp_cycle_diag)
        g_plp_svc_calls++;
    g_psx_cycle_fast_limit = 0;
    cycle_sampling(target);
    const u64 next_event = s_next_device_event;
    schedule_service(target + capped_horizon(next_event - target));
    s_next_device_event = next_event;
    periodic_hooks(target);
    return true;
}

void psx_devices_mmio_sync(void)
{
    mmio_sync_full();
    s_next_device_event = 0;
}

void psx_devices_status_read_sync(void)
{
    psx_cycles_flush_pending();
    if (!catch_up_without_devices())
        mmio_sync_full();
}

void psx_event_step_conservative_env_init(void)
{
    const char *value = std::getenv("PSX_EVENT_STEP_CONSERVATIVE");
    g_event_step_conservative = (value != nullptr && value[0] == '1') ? 1 : 0;
}

void psx_cycles_reset_for_boot(void)
{
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    s_devices_due = 0;
    s_scheduled_service = 0;
    s_next_device_event = 0;
    psx_in_device_service = 0;
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_cycle_sample = 0;
}

void psx_cycles_resync_after_restore(void)
{
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    s_next_device_event = 0;
    psx_in_device_service = 0;
    psx_idle_skip_resync_after_restore(psx_cycle_count);
    g_psx_cycle_fast_limit = 0;
    hook_dirty_ram_irq_ambient_resync_after_restore();
}

void psx_cycles_drop_pending_after_escape(void)
{
    psx_in_device_service = 0;
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
}

void psx_cycles_watchdog_fire(void) { hook_starvation_watchdog_check(); }

void psx_cycles_pc_sample_fire(void) { hook_starvation_ring_pc_sample(); }

u64 psx_cycles_snapshot_counter(void)
{
    psx_cycles_flush_pending();
    return psx_cycle_count;
}

void psx_cycles_set_step_observer(PsxDeviceStepObserver observer) { s_step_observer = observer; }

// ---- Frozen time ----

static void save_clock(PsxCycleFreezeState *state)
{
    state->cycle_count = psx_cycle_count;
    state->next_service_cycle = psx_next_service_cycle;
    state->fast_limit = g_psx_cycle_fast_limit;
    state->batch = g_psx_cyc_batch;
    state->batch_limit = g_psx_cyc_batch_limit;
    state->local_acc = g_psx_cyc_local_acc;
    state->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    state->in_device_service = psx_in_device_service;
    state->batch_defer = g_psx_cyc_bb_defer;
    state->scale_frac = g_psx_gcs_frac & 0xFFFF;
    state->mod_gate_open = psx_guest_cycle_scale_mod_gate_is_open();
    state->ram_gate_open = psx_guest_cycle_scale_ram_gate_is_open();
}

// The pending batch and the accumulator's value are not committed: they wait in the record.
static void enter_frozen_time(PsxCycleFreezeState *state, u64 limit)
{
    save_clock(state);
    s_next_device_event = 0;
    s_freeze_start = psx_cycle_count;
    psx_next_service_cycle = psx_cycle_count + kServiceHorizon;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_in_device_service = 0;
    g_psx_cyc_local_acc = nullptr;
    s_freeze_limit = limit;
    g_psx_guest_time_frozen = 1;
    g_psx_cycle_fast_limit = 0;
}

static void restore_pending(const PsxCycleFreezeState *state)
{
    g_psx_cyc_batch = state->batch;
    g_psx_cyc_batch_limit = state->batch_limit;
    g_psx_cyc_local_acc = state->local_acc;
    if (state->local_acc)
        *state->local_acc = state->local_acc_value;
    psx_in_device_service = state->in_device_service;
    g_psx_cyc_bb_defer = state->batch_defer;
}

int psx_cycle_freeze_begin(PsxCycleFreezeState *state, u64 limit, PsxCycleOverrunFn overrun)
{
    if (state == nullptr || g_psx_guest_time_frozen)
        return 0;
    enter_frozen_time(state, limit);
    s_freeze_overrun = overrun;
    g_psx_render_pass_active = 1;
    return 1;
}

void psx_cycle_freeze_end(PsxCycleFreezeState *state)
{
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    if (state == nullptr)
        return;
    psx_cycle_count = state->cycle_count;
    psx_next_service_cycle = state->next_service_cycle;
    g_psx_cycle_fast_limit = state->fast_limit;
    restore_pending(state);
    psx_guest_cycle_scale_set_gate_flags(state->mod_gate_open, state->ram_gate_open);
    g_psx_gcs_frac = psx_guest_cycle_scale() == 1 ? 0 : (state->scale_frac & 0xFFFF);
}

int psx_cycle_uncharged_begin(PsxCycleFreezeState *state, u64 limit)
{
    if (state == nullptr || g_psx_guest_time_frozen)
        return 0;
    enter_frozen_time(state, limit);
    s_freeze_overrun = nullptr;
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    return 1;
}

u64 psx_cycle_uncharged_counted(void)
{
    if (!s_uncharged_active)
        return 0;
    return psx_cycle_count + g_psx_cyc_batch - s_freeze_start;
}

int psx_cycle_uncharged_end(PsxCycleFreezeState *state)
{
    const int thawed = s_uncharged_thawed;
    g_psx_guest_time_frozen = 0;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_freeze_limit = 0;
    if (state == nullptr)
        return 0;
    if (!thawed) {
        psx_cycle_count = state->cycle_count;
        psx_next_service_cycle = state->next_service_cycle;
        g_psx_cycle_fast_limit = state->fast_limit;
    }
    restore_pending(state);
    return thawed ? 0 : 1;
}

int psx_cycle_replay_begin(u64 start)
{
    if (!g_ls_replay_active || s_cycle_replay_active)
        return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = start;
    s_cycle_replay_active = 1;
    return 1;
}

u64 psx_cycle_replay_end(void)
{
    const u64 reached = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return reached;
}

} // extern "C"
