// The overlay callback table and the loader's own callbacks: calls out of compiled code, the
// interrupt checks at compiled check points, cycle charging and the bad-entry report.
#include <cstdlib>

#include "core/idle_skip.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_phase.h"
#include "exec/overlay_abi.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_shadow.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_slot_owners.h"
#include "exec/mod_immediate.h"
#include "exec/psx_bios_backend.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "mods/mod_runtime.h"

extern "C" {
// Raised to 1 by psx_native_bad_entry and put back to 0 by overlay_loader_reset_irq_checks. Being
// a flag, it can't tell one report from several; s_bad_entry_count does that.
int g_native_bad_entry = 0;
int g_psx_cps_mode = 0;
// The PGXP hooks that slot 43 hands compiled code, in the ABI's order.
const PsxPgxpHooks pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};
}

namespace {

// Bit 0 (interrupts enabled now) and bit 10 (the hardware interrupt line). Both are needed, so the
// test compares the masked value with the whole constant: an SR of 0x400 gives 0x400, not 0x401,
// and counts as masked.
constexpr u32 kSrIecIm2 = 0x401;
constexpr u32 kCdromIrq = 1u << 2;
// Zero is a cycle count that can really occur, so "no check yet" is marked by the largest value
// instead.
constexpr u64 kNoCheckYet = ~0ull;

OverlayCallbacks s_callbacks;
bool s_callbacks_filled;

// Interrupt-check switches and counters.
int s_suppress;
// Read only while s_suppress is on: 0 drops every check, n lets every nth one through.
u32 s_rate_limit;
u32 s_call_count;
u64 s_suppressed_count;
// Guest cycles that must pass between two checks; 0 switches the budget off.
u32 s_cycle_budget;
// Shared by the compiled check points and the post-dispatch pump, so a check let through by one
// also uses up the budget of the other.
u64 s_last_check_cycle = kNoCheckYet;
// This switch drops the whole check when the CD-ROM interrupt is the only one pending;
// s_defer_cdrom lets the check run but hides that one bit from it.
int s_cdrom_only_skip;
int s_defer_cdrom;
int s_post_pump;
int s_unit_defer = -1; // PSX_OVERLAY_UNIT_IRQ_DEFER, read on first use

// Each call of check_should_deliver raises exactly one of these, so they add up to the number of
// checks, plus the pump calls that the budget turned away, which also count as suppressed.
struct CheckOutcomes {
    u64 in_unit, suppressed, none_pending, sr_masked, not_deliverable, entered;
};
CheckOutcomes s_outcomes;

// Bad-entry report.
u64 s_bad_entry_count;
// The owner and pc describe the latest report only; earlier ones survive just in the count.
u32 s_bad_entry_owner;
u32 s_bad_entry_pc;

void fill_callbacks(OverlayCallbacks &t)
{
    // Clearing first means a slot without an assignment below reads as null rather than holding an
    // old value.
    t = OverlayCallbacks{};
    t.dispatch_call_probed = overlay_dispatch_call_probed;
    t.ci_wrapper = overlay_ci_wrapper;
    t.ci_at_wrapper = overlay_ci_at_wrapper;
    t.cpu_charge = overlay_cpu_charge;
    t.gte_execute = gte_execute;
    t.syscall = psx_syscall;
    t.unknown_dispatch = psx_unknown_dispatch;
    t.reserved7 = nullptr;
    t.restore_state_escape = psx_restore_state_escape;
    // The three bail slots hold addresses, so compiled code that reads through them sees the
    // current value of the globals and not a copy made when the table was filled.
    t.call_bail = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.ws_backdrop_x = psx_ws_backdrop_x;
    t.ws_x_margin = psx_ws_x_margin;
    t.ws_sprite_tag = psx_ws_sprite_tag;
    t.ws_backdrop_value = psx_ws_backdrop_value;
    t.native_bad_entry = psx_native_bad_entry;
    t.cyc_load_word_slow = psx_cyc_load_word_slow;
    t.cyc_load_half_slow = psx_cyc_load_half_slow;
    t.cyc_load_byte = psx_cyc_load_byte;
    t.cyc_lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch = psx_icache_fetch_fn;
    t.muldiv_set = psx_muldiv_set;
    t.muldiv_stall = psx_muldiv_stall;
    t.mult_latency_s = psx_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = psx_gte_stall;
    t.gte_read = psx_gte_read;
    t.slice_block = psx_slice_block_impl;
    t.gte_read_data = gte_read_data;
    t.gte_read_ctrl = gte_read_ctrl;
    t.gte_write_data = gte_write_data;
    t.gte_write_ctrl = gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.ws_player_x_bound = psx_ws_player_x_bound;
    t.gte_precision_store_word = gte_precision_store_word;
    t.ws_depth_bound = psx_ws_depth_bound;
    t.ws_plane_nx = psx_ws_plane_nx;
    t.ws_xclip_bound = psx_ws_xclip_bound;
    t.ws_cull_keep_result = psx_ws_cull_keep_result;
    t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    t.ws_angle_widen = psx_ws_angle_widen;
    t.game_text_native_ok = psx_game_text_native_ok;
    t.pgxp_hooks = &pgxp_hooks_table;
    t.ws_screen_x_bound = psx_ws_screen_x_bound;
    t.mod_function_entry = psx_mod_function_entry;
    t.debug_last_store_pc = &g_debug_last_store_pc;
    t.ws_masked_reject = psx_ws_masked_reject;
    t.ws_nclip_branch = psx_ws_nclip_branch;
    t.ws_cull_scale = psx_ws_cull_scale;
    t.gte_nclip_exact_sign = gte_nclip_exact_sign;
    t.mod_instruction = psx_mod_instruction;
    t.mod_memory_address = psx_mod_memory_address;
    t.mod_immediate_select = psx_mod_immediate_select;
    t.mod_try_function_replacement = psx_mod_try_function_replacement;
    t.cpu_step_boundary_enabled = psx_cpu_step_boundary_enabled;
    t.cpu_step_boundary = psx_cpu_step_boundary_fn;
    t.game_break = psx_game_break;
    t.gpu_runtime_latch_bltz = source_gpu_runtime_latch_bltz;
}

bool unit_defer_enabled()
{
    if (s_unit_defer < 0) {
        const char *v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        // Only a first letter of y, Y or 1 switches this on, so "true" or "on" leave it off. That
        // is stricter than env_on, which the other switches use.
        s_unit_defer = v != nullptr && (v[0] == 'y' || v[0] == 'Y' || v[0] == '1');
    }
    return s_unit_defer != 0;
}

void count_suppressed()
{
    // The two counts part ways later: overlay_loader_set_irq_suppress restarts s_suppressed_count
    // and set_irq_check_state overwrites it, while the outcome counter is cleared only by the full
    // reset.
    ++s_outcomes.suppressed;
    ++s_suppressed_count;
}

// The cycle budget: at most one check per budget cycles. True when this check may go on.
bool budget_allows()
{
    if (s_cycle_budget == 0)
        return true;
    const u64 now = psx_get_cycle_count();
    // The distance runs from the last check let through, since a refused one doesn't store its
    // time. With a budget of 1000 and a last check at 5000, cycle 5999 is refused and 6000 passes.
    // If the counter has gone back, the unsigned difference is huge and the check passes.
    if (s_last_check_cycle != kNoCheckYet && now - s_last_check_cycle < s_cycle_budget)
        return false;
    s_last_check_cycle = now;
    return true;
}

// The checks of a call from compiled code, cheapest first; true when delivery should run.
bool check_should_deliver(CPUState *cpu)
{
    // Tested before the rest so that a deferred check advances neither the rate-limit count nor
    // the budget.
    if (g_call_unit_depth > 0 && unit_defer_enabled()) {
        ++s_outcomes.in_unit;
        return false;
    }
    const u32 pending = i_stat & i_mask;
    // An active shadow diff drops the check, and the short circuits below then leave s_call_count
    // untouched.
    bool suppressed = psx_overlay_shadow_diff_active() != 0;
    // With a limit of 4, calls 1 to 3 are dropped and call 4 goes on, because 4 % 4 is 0. A limit
    // of 0 is tested first, which also keeps the division from seeing a zero.
    if (!suppressed && s_suppress)
        suppressed = s_rate_limit == 0 || ++s_call_count % s_rate_limit != 0;
    // Equality, not a bit test: CD-ROM together with another interrupt, such as 0x5, still goes on
    // to delivery.
    if (!suppressed && s_cdrom_only_skip)
        suppressed = pending == kCdromIrq;
    // The budget comes last because asking it stores the current cycle; a check dropped for
    // another reason must not use it up. A check that passes here starts a new interval even if
    // nothing turns out to be pending.
    if (suppressed || !budget_allows()) {
        count_suppressed();
        return false;
    }
    if (pending == 0) {
        ++s_outcomes.none_pending;
        return false;
    }
    if ((cpu->cop0[PSX_COP0_SR] & kSrIecIm2) != kSrIecIm2) {
        ++s_outcomes.sr_masked;
        return false;
    }
    if (!psx_interrupt_delivery_needed(cpu)) {
        ++s_outcomes.not_deliverable;
        return false;
    }
    ++s_outcomes.entered;
    return true;
}

// Hides a pending CD-ROM interrupt from a delivery out of native code; restore() sets it again.
u32 hide_cdrom_if_deferred()
{
    // Returning 0 lets the callers OR the result back without a test of their own.
    if (!s_defer_cdrom || (i_stat & kCdromIrq) == 0)
        return 0;
    i_stat &= ~kCdromIrq;
    return kCdromIrq;
}

bool env_on(const char *name)
{
    const char *v = std::getenv(name);
    // Anything non-empty that doesn't start with 0 counts as on, so "no" switches a feature on and
    // "0x1" leaves it off.
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

const char *env_nonempty(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

} // namespace

extern "C" {

const OverlayCallbacks *overlay_loader_callbacks(void)
{
    // The table is filled on first use, and each caller gets the same static object, so the
    // pointer stays valid for the life of the program.
    if (!s_callbacks_filled) {
        fill_callbacks(s_callbacks);
        s_callbacks_filled = true;
    }
    return &s_callbacks;
}

u32 overlay_loader_abi_tag(void) { return PSX_OVERLAY_ABI_TAG; }
u32 overlay_loader_codegen_ver(void) { return PSX_OVERLAY_CODEGEN_VER; }
u32 overlay_loader_codegen_hash(void) { return PSX_OVERLAY_CODEGEN_HASH; }
const char *overlay_loader_arch_abi(void) { return PSX_OVERLAY_ARCH_ABI; }

void overlay_dispatch_call_probed(CPUState *cpu, u32 target, u32 return_pc)
{
    dirty_ram_xprobe_call_note(cpu, target, return_pc, 0);
    // The phase is saved and put back so that a nested call returns its caller to the phase it was
    // in, not to a fixed one. The two probe notes bracket the call, with 0 before and 1 after.
    const u32 saved_phase = g_exec_phase;
    psx_exec_phase_store(3);
    psx_dispatch_call(cpu, target, return_pc);
    psx_exec_phase_store(saved_phase);
    dirty_ram_xprobe_call_note(cpu, target, return_pc, 1);
}

void overlay_ci_wrapper(CPUState *cpu)
{
    if (!check_should_deliver(cpu))
        return;
    const u32 hidden = hide_cdrom_if_deferred();
    psx_check_interrupts(cpu);
    // OR rather than assignment, so that interrupts raised while the handler ran are kept next to
    // the hidden one.
    i_stat |= hidden;
}

void overlay_ci_at_wrapper(CPUState *cpu, u32 resume_pc)
{
    if (!check_should_deliver(cpu))
        return;
    const u32 hidden = hide_cdrom_if_deferred();
    // Worked out before delivery, because running the handler may change the registers and the
    // comparison needs the return address as it stood at the check point. The value is 0 or 1, and
    // the same value is added and later taken away, which keeps nested checks balanced.
    const int quiet_idle = resume_pc == cpu->gpr[31] || overlay_loader_inprogress_covers(resume_pc);
    g_idle_note_suppress += quiet_idle;
    psx_check_interrupts_at(cpu, resume_pc);
    g_idle_note_suppress -= quiet_idle;
    i_stat |= hidden;
}

void overlay_post_dispatch_irq_pump(CPUState *cpu)
{
    // The pump skips check_should_deliver, so the rate limit, the CD-ROM switches and the outcome
    // counters other than suppressed have no effect on it.
    if (!s_post_pump || psx_overlay_shadow_diff_active())
        return;
    if (!budget_allows()) {
        count_suppressed();
        return;
    }
    // A pc of 0 means there is no address to resume at, so the form without one is used.
    if (cpu->pc != 0)
        psx_check_interrupts_at(cpu, cpu->pc);
    else
        psx_check_interrupts(cpu);
}

void overlay_cpu_charge(u32 cycles)
{
    // 0x10000 is 1.0 in 16.16 fixed point, where scaling would change nothing, so the common case
    // avoids the call.
    if (g_psx_gcs_recip_q16 != 0x10000u)
        cycles = psx_guest_cycle_scale_apply(cycles);
    // Tested after scaling, since a small charge can come out as 0.
    if (cycles == 0)
        return;
    psx_advance_cycles(cycles);
}

void psx_native_bad_entry(CPUState *, u32 owner_entry, u32 pc)
{
    // Only records the event; control returns to the compiled code that reported it.
    ++s_bad_entry_count;
    g_native_bad_entry = 1;
    s_bad_entry_owner = owner_entry;
    s_bad_entry_pc = pc;
}

void overlay_loader_set_irq_suppress(int on, u32 rate_limit)
{
    s_rate_limit = rate_limit;
    // Restarting the count makes the next check let through the nth one after this call, whatever
    // ran before.
    s_call_count = 0;
    s_suppressed_count = 0;
    s_suppress = on != 0;
}

void overlay_loader_get_irq_suppress(int *on, u32 *rate_limit, u64 *suppressed)
{
    if (on != nullptr)
        *on = s_suppress;
    if (rate_limit != nullptr)
        *rate_limit = s_rate_limit;
    if (suppressed != nullptr)
        *suppressed = s_suppressed_count;
}

void overlay_loader_get_ci_skip_diag(u64 *in_unit, u64 *suppressed, u64 *none_pending, u64 *sr_masked,
                                     u64 *not_deliverable, u64 *entered)
{
    if (in_unit != nullptr)
        *in_unit = s_outcomes.in_unit;
    if (suppressed != nullptr)
        *suppressed = s_outcomes.suppressed;
    if (none_pending != nullptr)
        *none_pending = s_outcomes.none_pending;
    if (sr_masked != nullptr)
        *sr_masked = s_outcomes.sr_masked;
    if (not_deliverable != nullptr)
        *not_deliverable = s_outcomes.not_deliverable;
    if (entered != nullptr)
        *entered = s_outcomes.entered;
}

void overlay_loader_bad_entry_stats(u32 *owner_entry, u32 *pc, u64 *count)
{
    if (owner_entry != nullptr)
        *owner_entry = s_bad_entry_owner;
    if (pc != nullptr)
        *pc = s_bad_entry_pc;
    if (count != nullptr)
        *count = s_bad_entry_count;
}

// Variables only switch things on here: an unset one leaves its setting as it was. For a fresh
// start overlay_loader_reset_irq_checks has to run first.
void overlay_loader_read_irq_env(void)
{
    // Full suppression wins, and a rate limit given with it is ignored.
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        overlay_loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char *limit = env_nonempty("PSX_OVERLAY_IRQ_RATELIMIT")) {
        u32 n = (u32)std::strtoul(limit, nullptr, 0);
        // A limit of 0 would mean "drop every check", so 0 or text that isn't a number becomes 1,
        // which lets each check through. Base 0 above also accepts hexadecimal such as 0x10.
        n = n == 0 ? 1 : n;
        overlay_loader_set_irq_suppress(1, n);
        overlay_loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    if (const char *budget = env_nonempty("PSX_OVERLAY_IRQ_BUDGET")) {
        s_cycle_budget = (u32)std::strtoul(budget, nullptr, 0);
        s_last_check_cycle = kNoCheckYet;
        overlay_loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)",
                           s_cycle_budget);
    }
    if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        s_cdrom_only_skip = 1;
        overlay_loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        s_defer_cdrom = 1;
        overlay_loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        s_post_pump = 1;
        s_last_check_cycle = kNoCheckYet;
        overlay_loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
}

void overlay_loader_reset_irq_checks(void)
{
    s_suppress = 0;
    s_rate_limit = 0;
    s_call_count = 0;
    s_suppressed_count = 0;
    s_cycle_budget = 0;
    s_last_check_cycle = kNoCheckYet;
    s_cdrom_only_skip = 0;
    s_defer_cdrom = 0;
    s_post_pump = 0;
    // Back to unread, so the next check inside a call unit looks at the environment again.
    s_unit_defer = -1;
    s_outcomes = CheckOutcomes{};
    s_bad_entry_count = 0;
    s_bad_entry_owner = 0;
    s_bad_entry_pc = 0;
    g_native_bad_entry = 0;
}

} // extern "C"

namespace overlay {

// Saves just the values that a run of checks moves, plus the switch. The rate limit, the budget
// and the outcome counters are not part of it, so restoring the state leaves those as they are.
IrqCheckState irq_check_state() { return {s_suppress, s_call_count, s_suppressed_count}; }

void set_irq_check_state(const IrqCheckState &state)
{
    s_suppress = state.suppress;
    s_call_count = state.call_count;
    s_suppressed_count = state.suppressed;
}

} // namespace overlay
