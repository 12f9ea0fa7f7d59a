// Idle-loop skipping. The interrupt check hands every observation with nothing pending to
// psx_idle_note_check; a loop proven over four identical turns to change nothing but one count
// is advanced a whole number of turns at once, up to the next event a device could raise.
#include <cstdlib>
#include <cstring>

#include "core/core_hooks.h"
#include "core/dma.h"
#include "core/exec_words.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "input/sio.h"

// Off until the host shell decides (a program without one never skips).
int g_idle_skip_enabled = 0;
// Negative means undecided: ext_enabled() then reads PSX_IDLE_SKIP_EXT once and keeps the answer
// as 0 or 1.
int g_idle_skip_ext = 0;
int g_idle_note_suppress = 0;
u64 g_idle_skip_count = 0;
u64 g_idle_skip_cycles = 0;
u32 g_idle_skip_last_pc = 0;
u32 g_idle_skip_last_quantum = 0;

namespace {

constexpr u32 kNoStore = 0xFFFFFFFFu;
// Kept apart from kNoProgressReg because a turn that changes no register still counts as idle. A
// real register index is tested with >= 0, which excludes both values.
constexpr s32 kNotIdle = -2;
constexpr s32 kNoProgressReg = -1;
constexpr u32 kMaxSites = 16;
constexpr u32 kMaxInnerEdges = 8;
constexpr u32 kMaxStreak = 1000000;
// From a fresh candidate a plain loop needs six visits: one to become the candidate, one for the
// snapshot, then four comparisons that agree.
constexpr u32 kStreakToSkip = 4;
constexpr u32 kMaxQuantum = 32768;
// A longer skip is refused outright, not shortened. The bound also lets the cycle total fit the
// u32 that psx_advance_cycles takes.
constexpr u64 kMaxSkipCycles = 1200000;
constexpr u32 kSpuIrqBit = 1u << 9;

u32 s_idle_pc = 0;
int s_idle_have_snap = 0;
u32 s_idle_gpr[32];
u32 s_idle_hi = 0;
u32 s_idle_lo = 0;
u64 s_idle_last_cycle = 0;
u64 s_idle_last_stores = 0;
u64 s_idle_last_mmio = 0;
u32 s_idle_store_addr = kNoStore;
s32 s_idle_store_val = 0;
u32 s_idle_quantum = 0;
s32 s_idle_progress_reg = kNotIdle;
s32 s_idle_progress_delta = 0;
int s_idle_mem_progress = 0;
u32 s_idle_streak = 0;
// Inner checks seen since the last snapshot; take_snapshot moves the count to s_idle_iter_edges,
// which describes the turn just closed.
u32 s_idle_edges = 0;
u32 s_idle_iter_edges = 0;
u32 s_idle_site_count = 0;
u32 s_idle_sites[kMaxSites];
int s_idle_audited_only = 0;
PsxIdleSkipHostWriter s_idle_host_write = nullptr;
PsxIdleHorizonFn s_horizon_probe = psx_idle_cycles_to_next_observable_event;

// The tracker's defaults: a private arm flag and a last store that never matches.
s32 s_private_track = 0;
u32 s_no_last_store = kNoStore;
s32 *s_track = &s_private_track;
u32 *s_last_addr = &s_no_last_store;
u32 *s_last_val = &s_no_last_store;

// The observation of one turn at the candidate.
struct Turn {
    // kNoStore when the turn stored nothing; store_val is then 0 and is not compared.
    u32 store_addr;
    s32 store_val;
};

// Only the first character counts: "1" and "10" switch on, while "yes" or an unset variable gives
// 0.
int env_switch(const char *name)
{
    const char *v = std::getenv(name);
    return (v && v[0] == '1') ? 1 : 0;
}

int ext_enabled()
{
    if (g_idle_skip_ext < 0)
        g_idle_skip_ext = env_switch("PSX_IDLE_SKIP_EXT");
    return g_idle_skip_ext > 0;
}

bool tracker_registered() { return s_track != &s_private_track; }

void disarm_tracker()
{
    if (*s_track)
        *s_track = 0;
}

bool is_site(u32 pc)
{
    for (u32 i = 0; i < s_idle_site_count; ++i) {
        if (s_idle_sites[i] == pc)
            return true;
    }
    return false;
}

// Baselines for the next turn. The cycle count includes the pending batch and the local
// accumulator, so a turn's length is right even when its charges are not committed yet.
void note_counters_now()
{
    s_idle_last_cycle = psx_get_cycle_count();
    s_idle_last_stores = g_guest_store_count;
    s_idle_last_mmio = g_mmio_access_count;
}

// Drops what was learned about the turns but leaves the candidate, the snapshot and the edge
// counts to the caller.
void clear_turn_values()
{
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_delta = 0;
    s_idle_mem_progress = 0;
    s_idle_progress_reg = kNotIdle;
}

// Candidate, snapshot, edges, streak, quantum, progress register, delta and memory progress.
void clear_detector()
{
    s_idle_pc = 0;
    s_idle_have_snap = 0;
    s_idle_edges = 0;
    s_idle_iter_edges = 0;
    clear_turn_values();
}

bool detector_holds_anything()
{
    return s_idle_pc || s_idle_have_snap || s_idle_edges || s_idle_iter_edges || s_idle_streak || s_idle_quantum ||
           s_idle_progress_reg != kNotIdle || s_idle_progress_delta || s_idle_mem_progress;
}

// Takes no snapshot: have_snap is 0, so the next visit to the same pc records the registers and
// comparison starts on the visit after that.
void restart_candidate(u32 pc)
{
    s_idle_pc = pc;
    clear_turn_values();
    s_idle_have_snap = 0;
    s_idle_store_addr = kNoStore;
    s_idle_edges = 0;
    note_counters_now();
}

void take_snapshot(const CPUState *cpu, const Turn &turn)
{
    std::memcpy(s_idle_gpr, cpu->gpr, sizeof s_idle_gpr);
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
    s_idle_store_addr = turn.store_addr;
    s_idle_store_val = turn.store_val;
    s_idle_iter_edges = s_idle_edges;
    s_idle_edges = 0;
    s_idle_have_snap = 1;
    note_counters_now();
}

// Accepts an aligned word in the low 8 MB of physical space or the 1 KB at 0x1F800000, through any
// segment below 0xC0000000. 0x80010000 maps to 0x00010000 and passes; 0x1F801070 is a device
// register and fails.
bool store_target_ok(u32 address)
{
    if ((address & 3) != 0 || address >= 0xC0000000u)
        return false;
    const u32 phys = address & 0x1FFFFFFFu;
    return (phys & 0x1F800000u) == 0 || (phys >= 0x1F800000u && phys < 0x1F800400u);
}

// Registers against the snapshot: the progress register (-1 none changed), or kNotIdle.
s32 compare_registers(const CPUState *cpu, s32 *delta)
{
    *delta = 0;
    if (cpu->hi != s_idle_hi || cpu->lo != s_idle_lo)
        return kNotIdle;
    s32 changed = kNoProgressReg;
    // Starts at 1 because register 0 is hardwired to zero on MIPS.
    for (u32 r = 1; r < 32; ++r) {
        if (cpu->gpr[r] == s_idle_gpr[r])
            continue;
        if (changed != kNoProgressReg)
            return kNotIdle;
        changed = static_cast<s32>(r);
    }
    if (changed == kNoProgressReg)
        return kNoProgressReg;
    *delta = static_cast<s32>(cpu->gpr[changed] - s_idle_gpr[changed]);
    // Only a countdown by one qualifies, since skip_turns subtracts exactly n for n turns. From 10
    // to 9 the delta is -1 and the register is returned; from 10 to 8 the loop is not idle.
    return *delta == -1 ? changed : kNotIdle;
}

// The turn's store against the previous turn's: 1 memory progress, 0 none, -1 not idle.
int compare_store(const CPUState *cpu, const Turn &turn, s32 progress_reg)
{
    if (turn.store_addr == kNoStore)
        return s_idle_store_addr == kNoStore ? 0 : -1;
    // The same word must hold one less than last turn and still be above 1: 9 after 10 passes, 1
    // after 2 does not, so the end of the count is left to the guest.
    if (turn.store_addr != s_idle_store_addr || turn.store_val != s_idle_store_val - 1 || turn.store_val <= 1)
        return -1;
    // A register that counts along must equal the stored value, because a skip lowers both by the
    // same n.
    if (progress_reg >= 0 && cpu->gpr[progress_reg] != static_cast<u32>(turn.store_val))
        return -1;
    return 1;
}

// Turns that fit before the horizon, within the count caps and the skip limit (0 = none).
u64 turns_to_skip(const CPUState *cpu, bool edges)
{
    u64 h = s_horizon_probe();
    const u64 q = s_idle_quantum;
    // For these loops the cycles run since the last device catch-up are taken off the horizon:
    // with h 1000 and 200 cycles unseen, 800 remain.
    if (edges || s_idle_mem_progress) {
        const u64 now = psx_get_cycle_count();
        const u64 synced = psx_devices_synced_cycle();
        const u64 unseen = now > synced ? now - synced : 0;
        if (unseen >= h)
            return 0;
        h -= unseen;
    }
    if (q >= h)
        return 0;
    // With inner checks the skip stays short of the horizon; without them it rounds up to reach or
    // pass it. For h 1000 and q 300 that is 999 / 300 = 3 turns (900 cycles) against 1299 / 300 =
    // 4 turns (1200 cycles).
    u64 n = edges ? (h - 1) / q : (h + q - 1) / q;
    if (s_idle_progress_reg >= 0) {
        const u32 v = cpu->gpr[s_idle_progress_reg];
        // Leaves at least 1 in the counter, so the guest runs the final step and its own exit
        // test: from 5 at most 4 turns are skipped.
        n = v <= 1 ? 0 : (n < v - 1u ? n : v - 1u);
    }
    if (s_idle_mem_progress) {
        const s32 v = s_idle_store_val;
        n = v <= 1 ? 0 : (n < static_cast<u64>(v - 1) ? n : static_cast<u64>(v - 1));
    }
    if (n * q > kMaxSkipCycles)
        return 0;
    return n;
}

void skip_turns(CPUState *cpu, u32 pc, bool edges)
{
    const u64 n = turns_to_skip(cpu, edges);
    if (n == 0)
        return;
    const u64 cycles = n * s_idle_quantum;
    if (s_idle_progress_reg >= 0)
        cpu->gpr[s_idle_progress_reg] -= static_cast<u32>(n);
    // No null test is needed: memory progress requires a turn with a store, which only
    // observe_at_site passes on, and that path is taken only with a writer set.
    if (s_idle_mem_progress)
        s_idle_host_write(s_idle_store_addr, static_cast<u32>(s_idle_store_val - static_cast<s32>(n)));
    ++g_idle_skip_count;
    g_idle_skip_cycles += cycles;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = s_idle_quantum;
    // Comes after the register and memory updates, since it can run a device catch-up, which
    // should meet the guest state of the skipped turns.
    psx_advance_cycles(static_cast<u32>(cycles));

    // Four more matching turns are needed before the next skip.
    s_idle_streak = 0;
    // The snapshot must follow the lowered counter, or the next turn would show a delta of -(n +
    // 1) and be rejected.
    std::memcpy(s_idle_gpr, cpu->gpr, sizeof s_idle_gpr);
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
    if (s_idle_mem_progress)
        s_idle_store_val -= static_cast<s32>(n);
    else
        s_idle_store_addr = kNoStore;
    // Must follow the advance; otherwise the skipped cycles would be counted into the next turn's
    // length.
    note_counters_now();
}

// A turn at the candidate with a snapshot: compare, extend or restart the streak, maybe skip.
void compare_turn(CPUState *cpu, u32 pc, const Turn &turn)
{
    s32 delta = 0;
    const s32 reg = compare_registers(cpu, &delta);
    const int store = compare_store(cpu, turn, reg);
    const u32 quantum = static_cast<u32>(psx_get_cycle_count() - s_idle_last_cycle);
    // The lower bound on quantum also protects the divisions by it in turns_to_skip.
    const bool idle = reg != kNotIdle && store >= 0 && quantum >= 1 && quantum <= kMaxQuantum;
    if (!idle) {
        clear_turn_values();
    } else if (s_idle_streak > 0 && quantum == s_idle_quantum && reg == s_idle_progress_reg &&
               delta == s_idle_progress_delta && store == s_idle_mem_progress && s_idle_edges == s_idle_iter_edges) {
        if (s_idle_streak < kMaxStreak)
            ++s_idle_streak;
    } else {
        // A differing idle turn becomes the first of a new streak, with its own figures as the
        // reference.
        s_idle_streak = 1;
        s_idle_quantum = quantum;
        s_idle_progress_reg = reg;
        s_idle_progress_delta = delta;
        s_idle_mem_progress = store;
    }
    // Taken even when the turn was not idle, so that each comparison spans one turn. It also sets
    // s_idle_iter_edges, which the next line reads.
    take_snapshot(cpu, turn);
    const bool edges = s_idle_iter_edges != 0;
    // A loop with inner checks is skipped only if its count lives in memory.
    if (idle && s_idle_streak >= kStreakToSkip && (!edges || s_idle_mem_progress))
        skip_turns(cpu, pc, edges);
}

void observe_turn(CPUState *cpu, u32 pc, const Turn &turn)
{
    // A device access can have side effects or return a changing value, so a turn containing one
    // proves nothing and the candidate starts over.
    if (g_mmio_access_count != s_idle_last_mmio) {
        restart_candidate(pc);
        return;
    }
    if (!s_idle_have_snap) {
        clear_turn_values();
        take_snapshot(cpu, turn);
        return;
    }
    compare_turn(cpu, pc, turn);
}

// Store-counter sites: inner checks are tolerated and the turn may carry one word store.
void observe_at_site(CPUState *cpu, u32 pc)
{
    if (s_idle_pc != pc) {
        // A check at another pc is taken as part of the candidate's turn, up to eight per turn.
        // The ninth, or one after a device access, makes that pc the new candidate.
        if (s_idle_pc && s_idle_edges < kMaxInnerEdges && g_mmio_access_count == s_idle_last_mmio)
            ++s_idle_edges;
        else
            restart_candidate(pc);
        return;
    }
    const u64 stores = g_guest_store_count - s_idle_last_stores;
    if (stores == 0) {
        observe_turn(cpu, pc, Turn{kNoStore, 0});
        return;
    }
    const u32 address = *s_last_addr;
    // The tracker holds just the last store, so it describes the whole turn only when the counter
    // moved by exactly one.
    if (stores != 1 || address == kNoStore || !store_target_ok(address)) {
        restart_candidate(pc);
        return;
    }
    observe_turn(cpu, pc, Turn{address, static_cast<s32>(*s_last_val)});
}

// Stricter than the site path: a single store or a check at another pc restarts detection.
void observe_plain(CPUState *cpu, u32 pc)
{
    if (g_guest_store_count != s_idle_last_stores || pc != s_idle_pc) {
        restart_candidate(pc);
        return;
    }
    observe_turn(cpu, pc, Turn{kNoStore, 0});
}

bool detection_barred()
{
    return psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode;
}

} // namespace

int psx_idle_skip_is_enabled(void)
{
    if (g_idle_skip_enabled == 0)
        return 0;
    if (hook_psx_netplay_active() || hook_psx_selfcheck_enabled())
        return 0;
    // Resolved after the hooks, so the environment is read only once neither of them rules
    // skipping out.
    if (g_idle_skip_enabled < 0)
        g_idle_skip_enabled = env_switch("PSX_IDLE_SKIP");
    return g_idle_skip_enabled > 0;
}

u32 psx_idle_cycles_to_next_observable_event(void)
{
    const u32 mask = i_mask;
    // Vblank bounds the horizon whatever the mask says, while the other sources are given i_mask.
    u32 h = interrupts_cycles_to_vblank();
    const u32 others[] = {timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask), dma_cycles_to_deliverable_irq(mask),
                          sio_cycles_to_irq(mask)};
    for (u32 c : others)
        h = c < h ? c : h;
    if (mask & kSpuIrqBit) {
        const u32 spu = psx_spu_sample_event_cycles_to_next();
        h = spu < h ? spu : h;
    }
    // At least 1, so an event due now yields no skip: any quantum is then >= h in turns_to_skip.
    return h ? h : 1;
}

void psx_idle_note_check(CPUState *cpu, u32 check_pc)
{
    // Returns with the detector untouched, so a streak can continue afterwards.
    if (g_ls_replay_active || g_idle_note_suppress)
        return;
    if (!psx_idle_skip_is_enabled()) {
        if (s_idle_audited_only)
            disarm_tracker();
        return;
    }
    if (s_idle_audited_only) {
        if (!is_site(check_pc)) {
            // A check outside the registered sites drops the candidate here, so in this mode inner
            // checks must be registered too if they are to count as edges.
            if (detector_holds_anything())
                clear_detector();
            disarm_tracker();
            return;
        }
    } else if (check_pc == 0) {
        s_idle_pc = 0;
        s_idle_streak = 0;
        s_idle_have_snap = 0;
        s_idle_edges = 0;
        return;
    }
    if (detection_barred()) {
        s_idle_pc = 0;
        s_idle_streak = 0;
        s_idle_have_snap = 0;
        s_idle_edges = 0;
        if (s_idle_audited_only)
            disarm_tracker();
        return;
    }
    // The path follows the current candidate, not the pc being checked: with a site as candidate,
    // a check elsewhere still reaches observe_at_site and can count as an inner edge.
    const u32 site_pc = (s_idle_pc && s_idle_pc != check_pc) ? s_idle_pc : check_pc;
    // The flag set here arms the tracker for the stores of the turn that follows; the last store
    // read below belongs to the turn just ended.
    const bool armed = ext_enabled() && s_idle_host_write && tracker_registered();
    *s_track = armed ? 1 : 0;
    if (armed && is_site(site_pc))
        observe_at_site(cpu, check_pc);
    else
        observe_plain(cpu, check_pc);
}

// Rereads the counters so that the jump to the restored state is not measured as a turn. Sites,
// writer, tracker and switches are kept.
void psx_idle_skip_resync_after_restore(u64)
{
    clear_detector();
    s_idle_store_addr = kNoStore;
    note_counters_now();
}

void psx_idle_skip_set_host_writer(PsxIdleSkipHostWriter writer) { s_idle_host_write = writer; }

// A null pointer selects the private default. Without a tracking flag the tracker counts as
// unregistered, and observations take the plain path.
void psx_idle_skip_set_store_tracker(s32 *tracking, u32 *last_address, u32 *last_value)
{
    s_track = tracking ? tracking : &s_private_track;
    s_last_addr = last_address ? last_address : &s_no_last_store;
    s_last_val = last_value ? last_value : &s_no_last_store;
}

// Copies the list, so the caller's array need not outlive the call. Entries past the sixteenth are
// dropped; a null list or negative count leaves no sites.
void psx_idle_skip_set_store_counter_sites(const u32 *sites, int count)
{
    s_idle_site_count = 0;
    if (!sites || count < 0)
        return;
    const u32 n = static_cast<u32>(count) < kMaxSites ? static_cast<u32>(count) : kMaxSites;
    for (u32 i = 0; i < n; ++i)
        s_idle_sites[s_idle_site_count++] = sites[i];
}

void psx_idle_skip_set_horizon_probe(PsxIdleHorizonFn probe)
{
    s_horizon_probe = probe ? probe : psx_idle_cycles_to_next_observable_event;
}

// Clears the detector on each call, so no streak built under one mode leads to a skip under the
// other.
void psx_idle_skip_set_audited_only(int on)
{
    clear_detector();
    s_idle_audited_only = on ? 1 : 0;
    if (on)
        *s_track = 0;
}

void psx_idle_skip_reset(void)
{
    clear_detector();
    s_idle_store_addr = kNoStore;
    s_idle_store_val = 0;
    s_idle_site_count = 0;
    s_idle_audited_only = 0;
    s_idle_host_write = nullptr;
    s_private_track = 0;
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
    psx_idle_skip_set_horizon_probe(nullptr);
    // Back to undecided, not off: the next query reads the environment again.
    g_idle_skip_enabled = -1;
    g_idle_skip_ext = -1;
    g_idle_note_suppress = 0;
    g_idle_skip_count = 0;
    g_idle_skip_cycles = 0;
    g_idle_skip_last_pc = 0;
    g_idle_skip_last_quantum = 0;
    s_idle_last_cycle = s_idle_last_stores = s_idle_last_mmio = 0;
}
