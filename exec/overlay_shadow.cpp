// The shadow comparison: the interpreter runs a function on the real CPU state while the lockstep
// checker records its accesses, then the compiled function is replayed on a copy of the entry state
// against that recording (loads answered from it, stores checked against it) and the two end states
// are compared. Guest code can leave a comparison by longjmp at any point, so everything the
// comparison holds lives in statics that the escape clean-up can restore.
#include "exec/overlay_shadow.h"

#include <cstdlib>
#include <cstring>

#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_phase.h"
#include "exec/lockstep.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_tier_witness.h"
#include "exec/psx_bios_backend.h"
#include "geometry/gte.h"

using namespace overlay;

namespace {

constexpr u32 kPhaseNative = 2;
constexpr u32 kPhaseCompiled = 3;
constexpr u32 kRegRa = 31;

// What a comparison changes and puts back.
struct Saved {
    IrqCheckState irq;
    bool native_exec;
    u32 mmio_watch;
    u32 exec_phase;
    int call_bail;
    u32 current_func;
};

// Which replays begin_replays opened, so that every path ends exactly those.
struct OpenReplays {
    bool lockstep, icache, cycle, gte;
};

bool s_diff_on;
u32 s_diff_addr;
bool s_running;
int s_replay_cand = -1;
u64 s_epoch;
bool s_sched_bail;
Saved s_saved;
OpenReplays s_open;

OverlayShadowCounters s_counters;
OverlayShadowRecord s_records[OVERLAY_SHADOW_RECORDS];
int s_record_count;
OverlayShadowDetail s_detail;

// The states of one comparison (statics: an escape may unwind the frames that run it).
CPUState s_entry;
CPUState s_native;
CPUState s_interp;

// The lockstep checker's account of the replay.
struct ReplayReport {
    bool matched;
    u32 trace_ops, replay_ops;
    u32 kind, pc, addr, expected, actual;
};

// The first difference between the two end states.
struct Difference {
    int kind;
    int index;
    u64 native, interp;
};

void save_all()
{
    s_saved.irq = irq_check_state();
    s_saved.native_exec = native_exec_switch();
    s_saved.mmio_watch = g_ls_shadow_mmio_watch;
    s_saved.exec_phase = g_exec_phase;
    s_saved.call_bail = g_psx_call_bail;
    s_saved.current_func = g_debug_current_func_addr;
}

// After the native replay, what it may have moved is put back: the debugger's current function,
// the interrupt-check counts and the call-bail flag.
void restore_after_replay()
{
    g_debug_current_func_addr = s_saved.current_func;
    IrqCheckState irq = irq_check_state();
    irq.call_count = s_saved.irq.call_count;
    irq.suppressed = s_saved.irq.suppressed;
    set_irq_check_state(irq);
    g_psx_call_bail = s_saved.call_bail;
}

// The comparison ends.
void finish()
{
    s_running = false;
    set_native_exec_switch(s_saved.native_exec);
    IrqCheckState irq = irq_check_state();
    irq.suppress = s_saved.irq.suppress;
    set_irq_check_state(irq);
}

void restore_all()
{
    set_irq_check_state(s_saved.irq);
    set_native_exec_switch(s_saved.native_exec);
    g_ls_shadow_mmio_watch = s_saved.mmio_watch;
    psx_exec_phase_store(s_saved.exec_phase);
    g_psx_call_bail = s_saved.call_bail;
    g_debug_current_func_addr = s_saved.current_func;
}

bool ranges_overlap(const Candidate &a, const Candidate &b)
{
    for (u32 i = 0; i < a.range_count; ++i)
        for (u32 j = 0; j < b.range_count; ++j)
            if (a.range_start[i] < u64(b.range_start[j]) + b.range_len[j] &&
                b.range_start[j] < u64(a.range_start[i]) + a.range_len[i])
                return true;
    return false;
}

bool ranges_contain(const Candidate &k, u32 physical)
{
    for (u32 r = 0; r < k.range_count; ++r)
        if (physical >= k.range_start[r] && physical - k.range_start[r] < k.range_len[r])
            return true;
    return false;
}

// Before the native replay: every replay starts, or the ones that did are ended again and false is
// returned.
bool begin_replays(u64 start_cycle)
{
    s_open = OpenReplays{};
    s_open.lockstep = ls_shadow_replay_begin() != 0;
    s_open.icache = s_open.lockstep && psx_icache_shadow_replay_begin() != 0;
    s_open.cycle = s_open.icache && psx_cycle_replay_begin(start_cycle) != 0;
    s_open.gte = s_open.cycle && gte_replay_side_effects_begin() != 0;
    return s_open.gte;
}

// The replays' ends after the native replay (also the clean-up of a failed begin_replays); the
// cycle the replay reached.
u64 end_replays(ReplayReport &report)
{
    u64 reached = 0;
    if (s_open.gte)
        gte_replay_side_effects_end();
    if (s_open.cycle)
        reached = psx_cycle_replay_end();
    if (s_open.icache)
        psx_icache_shadow_replay_end();
    else
        psx_icache_shadow_abort();
    if (s_open.lockstep) {
        report.matched = ls_shadow_replay_end(&report.replay_ops, &report.kind, &report.pc, &report.addr,
                                              &report.expected, &report.actual) != 0;
    }
    s_open = OpenReplays{};
    return reached;
}

// The native replay: the compiled function on the copy, then its continuations until it returns to
// ra.
void native_replay(int c, u32 ra)
{
    const Candidate &k = g_cand[c];
    if (overlay_tier_held()) {
        overlay_tier_note_blocked_dispatch(k.entry);
        return;
    }
    s_replay_cand = c;
    void (*const saved_flush)(void) = g_overlay_flush_pending_cycles;
    const u32 saved_phase = g_exec_phase;
    if (saved_flush != nullptr)
        saved_flush();
    g_overlay_flush_pending_cycles = k.library < kMaxLibraries ? g_library_flush[k.library] : nullptr;
    psx_exec_phase_store(kPhaseNative);
    k.fn(&s_native);
    if (g_overlay_flush_pending_cycles != nullptr)
        g_overlay_flush_pending_cycles();
    psx_exec_phase_store(saved_phase);
    g_overlay_flush_pending_cycles = saved_flush;
    for (u32 steps = 0; s_native.pc != 0 && s_native.pc != ra && !g_psx_call_bail &&
                        steps < OVERLAY_SHADOW_REPLAY_STEPS;
         ++steps) {
        const u32 pc = s_native.pc;
        s_native.pc = 0;
        psx_exec_phase_store(kPhaseCompiled);
        psx_dispatch_call(&s_native, pc, ra);
        psx_exec_phase_store(saved_phase);
    }
    s_replay_cand = -1;
}

template <typename T> bool differ(int kind, int index, T native, T interp, Difference &out)
{
    if (native == interp)
        return false;
    out = Difference{kind, index, u64(native), u64(interp)};
    return true;
}

template <typename T, size_t N> bool first_of(int kind, const T (&native)[N], const T (&interp)[N], Difference &out)
{
    for (size_t i = 0; i < N; ++i)
        if (differ(kind, int(i), native[i], interp[i], out))
            return true;
    return false;
}

// The end states compared, field by field in a fixed order; false when all are equal.
bool compare_states(const CPUState &n, const CPUState &i, u64 cycles_native, u64 cycles_interp, Difference &d)
{
    return differ(OVERLAY_DIV_PC, -1, n.pc, i.pc, d) || first_of(OVERLAY_DIV_GPR, n.gpr, i.gpr, d) ||
           differ(OVERLAY_DIV_HI, -1, n.hi, i.hi, d) || differ(OVERLAY_DIV_LO, -1, n.lo, i.lo, d) ||
           first_of(OVERLAY_DIV_COP0, n.cop0, i.cop0, d) || first_of(OVERLAY_DIV_GTE_DATA, n.gte_data, i.gte_data, d) ||
           first_of(OVERLAY_DIV_GTE_CTRL, n.gte_ctrl, i.gte_ctrl, d) ||
           differ(OVERLAY_DIV_MULDIV_READY, -1, n.muldiv_ready_cycle, i.muldiv_ready_cycle, d) ||
           differ(OVERLAY_DIV_GTE_READY, -1, n.gte_ready_cycle, i.gte_ready_cycle, d) ||
           first_of(OVERLAY_DIV_LOAD_TIMING, n.load_absorb, i.load_absorb, d) ||
           differ(OVERLAY_DIV_LOAD_WHICH, -1, n.load_absorb_which, i.load_absorb_which, d) ||
           differ(OVERLAY_DIV_LOAD_FUDGE, -1, n.load_fudge, i.load_fudge, d) ||
           differ(OVERLAY_DIV_LOAD_PENDING_REG, -1, n.load_pending_reg, i.load_pending_reg, d) ||
           differ(OVERLAY_DIV_LOAD_PENDING_CYCLES, -1, n.load_pending_cycles, i.load_pending_cycles, d) ||
           differ(OVERLAY_DIV_CYCLES, -1, cycles_native, cycles_interp, d);
}

int records_of(u32 addr)
{
    int n = 0;
    for (int r = 0; r < s_record_count; ++r)
        n += s_records[r].addr == addr;
    return n;
}

void capture_detail(u32 addr)
{
    s_detail.captured = 1;
    s_detail.addr = addr;
    std::memcpy(s_detail.native, s_native.gpr, sizeof s_native.gpr);
    std::memcpy(s_detail.interp, s_interp.gpr, sizeof s_interp.gpr);
    s_detail.native[32] = s_native.hi;
    s_detail.native[33] = s_native.lo;
    s_detail.interp[32] = s_interp.hi;
    s_detail.interp[33] = s_interp.lo;
}

void blacklist_for_scheduler(Candidate &k)
{
    if (k.state == kBlacklisted)
        return;
    if (k.state == kValid && g_valid_count > 0)
        --g_valid_count;
    k.state = kBlacklisted;
    overlay_loader_log("blacklist shadow scheduler divergence 0x%08X", k.entry);
}

// A divergence: the candidate is counted and marked, blacklisted when the scheduler caused it, and
// recorded (detail once, records within their limits).
void diverged(int c, const Difference &d, const ReplayReport &report, u64 cycles_native, u64 cycles_interp)
{
    Candidate &k = g_cand[c];
    ++s_counters.divergences;
    k.diff_passes = 0;
    k.device_touch = 1;
    if (d.kind == OVERLAY_DIV_SCHEDULER)
        blacklist_for_scheduler(k);
    if (!s_detail.captured)
        capture_detail(k.entry);
    if (s_record_count >= OVERLAY_SHADOW_RECORDS || records_of(k.entry) >= OVERLAY_SHADOW_RECORDS_PER_ENTRY)
        return;
    OverlayShadowRecord &r = s_records[s_record_count++];
    r = OverlayShadowRecord{};
    r.seq = s_counters.comparisons;
    r.addr = k.entry;
    r.kind = d.kind;
    r.index = d.index;
    r.cycle_native = cycles_native;
    r.cycle_interp = cycles_interp;
    r.trace_ops = report.trace_ops;
    r.replay_ops = report.replay_ops;
    r.trace_kind = int(report.kind);
    r.trace_pc = report.pc;
    r.trace_addr = report.addr;
    r.trace_expected = report.expected;
    r.trace_actual = report.actual;
    r.reg = d.kind == OVERLAY_DIV_GPR ? d.index : -1;
    r.reg_native = u32(d.native);
    r.reg_interp = u32(d.interp);
    r.hi = d.kind == OVERLAY_DIV_HI;
    r.lo = d.kind == OVERLAY_DIV_LO;
    r.ram_off = -1;
}

// The native replay and the comparison, once the interpreter's run and its recording can be used.
void replay_and_compare(int c, u32 ra, u64 start_cycle, u64 interp_cycles, u32 trace_ops)
{
    ReplayReport report{};
    report.trace_ops = trace_ops;
    const bool started = begin_replays(start_cycle);
    u64 reached = start_cycle;
    if (started) {
        s_native = s_entry;
        native_replay(c, ra);
    }
    const u64 replay_end = end_replays(report);
    if (started)
        reached = replay_end;
    restore_after_replay();
    const u64 native_cycles = reached - start_cycle;

    Difference d{};
    if (!started || !report.matched)
        d = Difference{OVERLAY_DIV_REPLAY, -1, 0, 0};
    else if (!compare_states(s_native, s_interp, native_cycles, interp_cycles, d) && !s_sched_bail) {
        Candidate &k = g_cand[c];
        if (k.diff_passes < OVERLAY_SHADOW_PASS_LIMIT)
            ++k.diff_passes;
        return;
    } else if (d.kind == 0) {
        d = Difference{OVERLAY_DIV_SCHEDULER, -1, 0, 0};
    }
    diverged(c, d, report, native_cycles, interp_cycles);
}

bool env_on(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

} // namespace

namespace overlay {

bool shadow_wants(int c)
{
    return s_diff_on && cand_selected_for_diff(c) && (s_diff_addr != 0 || g_cand[c].diff_passes < OVERLAY_SHADOW_PASS_LIMIT);
}

int shadow_replay_candidate() { return s_replay_cand; }
bool shadow_diff_mode() { return s_diff_on; }

void shadow_read_env()
{
    if (env_on("PSX_OVERLAY_DIFF")) {
        s_diff_on = true;
        overlay_loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    const char *addr = std::getenv("PSX_OVERLAY_DIFF_ADDR");
    if (addr != nullptr && addr[0] != '\0') {
        s_diff_addr = u32(std::strtoul(addr, nullptr, 0));
        overlay_loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
    }
}

void shadow_escape_cleanup(bool any, u64 epoch)
{
    if (!s_running || (!any && s_epoch < epoch))
        return;
    const bool native = s_replay_cand >= 0;
    if (native) {
        g_cand[s_replay_cand].diff_passes = 0;
        g_cand[s_replay_cand].device_touch = 1;
    }
    if (s_open.gte)
        gte_replay_side_effects_end();
    if (s_open.cycle)
        psx_cycle_replay_end();
    s_open = OpenReplays{};
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++s_counters.escapes;
    if (native) {
        ++s_counters.escapes_native;
        gte_precision_speculative_end();
    }
    s_running = false;
    s_replay_cand = -1;
    restore_all();
}

void shadow_reset()
{
    s_diff_on = false;
    s_diff_addr = 0;
    s_running = false;
    s_replay_cand = -1;
    s_epoch = 0;
    s_sched_bail = false;
    s_saved = Saved{};
    s_open = OpenReplays{};
    s_counters = OverlayShadowCounters{};
    s_record_count = 0;
    s_detail = OverlayShadowDetail{};
}

} // namespace overlay

extern "C" {

void overlay_loader_set_diff_mode(int on) { s_diff_on = on != 0; }

int psx_overlay_shadow_diff_active(void) { return s_running; }

int cand_selected_for_diff(int candidate)
{
    if (candidate < 0 || candidate >= g_cand_count)
        return 0;
    if (s_diff_addr == 0)
        return 1;
    const u32 address = s_diff_addr & kPhysMask;
    const Candidate &k = g_cand[candidate];
    if (k.entry == address || ranges_contain(k, address))
        return 1;
    for (int e = entry_chain_head(address); e >= 0; e = g_cand[e].next)
        if (ranges_overlap(k, g_cand[e]))
            return 1;
    return 0;
}

void run_shadow_diff(CPUState *cpu, int candidate, u32 target)
{
    const u32 ra = cpu->gpr[kRegRa];
    s_running = true;
    s_epoch = psx_exception_setjmp_epoch();
    s_sched_bail = false;
    save_all();
    s_entry = *cpu;
    IrqCheckState irq = irq_check_state();
    irq.suppress = 1;
    set_irq_check_state(irq);
    set_native_exec_switch(false);
    // Both runs are measured on the committed counter: a pending batch would otherwise be folded
    // into whichever run charges next.
    psx_cycles_flush_pending();
    const u64 start_cycle = psx_get_cycle_count();

    const bool icache = psx_icache_shadow_record_begin() != 0;
    const bool recording = icache && ls_shadow_record_begin() != 0;
    dirty_ram_dispatch(cpu, target, ra);
    ++s_counters.comparisons;
    if (!recording) {
        ++s_counters.skipped;
        psx_icache_shadow_abort();
        finish();
        return;
    }
    u32 trace_ops = 0;
    int saw_exception = 0;
    const bool usable = ls_shadow_record_end(&trace_ops, &saw_exception) != 0;
    s_interp = *cpu;
    psx_cycles_flush_pending();
    const u64 interp_cycles = psx_get_cycle_count() - start_cycle;
    if (!usable || saw_exception) {
        ++s_counters.skipped;
        psx_icache_shadow_abort();
        finish();
        return;
    }
    replay_and_compare(candidate, ra, start_cycle, interp_cycles, trace_ops);
    finish();
}

int overlay_loader_shadow_native_thread_switch_bail(void)
{
    if (s_replay_cand < 0)
        return 0;
    s_sched_bail = true;
    g_psx_call_bail = 1;
    return 1;
}

void overlay_shadow_counters(OverlayShadowCounters *out)
{
    if (out != nullptr)
        *out = s_counters;
}

int overlay_shadow_record_count(void) { return s_record_count; }

int overlay_shadow_record_at(int index, OverlayShadowRecord *out)
{
    if (index < 0 || index >= s_record_count || out == nullptr)
        return 0;
    *out = s_records[index];
    return 1;
}

void overlay_shadow_detail(OverlayShadowDetail *out)
{
    if (out != nullptr)
        *out = s_detail;
}

} // extern "C"
