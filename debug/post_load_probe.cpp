// The post-load stall probe. Every counter the VBlank line reports as a difference keeps a baseline
// that each VBlank moves forward, so the line shows what happened since the previous VBlank.
#include "debug/post_load_probe.h"

#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "core/debug_words.h"
#include "core/exec_words.h"
#include "core/idle_skip.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_clock.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/vsync_query_hle.h"
#include "disc/cdrom.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_abi.h"
#include "gl/gl_presentation.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"

namespace {

// Limit of distinct addresses per table; count_pc ignores further new ones.
constexpr int kPcTableSlots = 8;
// Thins out the lines of VBlanks with GP0 writes: the first 32 print, then each index divisible by
// 15, and the last. A full run of 300 without a stall gives 32 + 18 = 50 lines; stalled VBlanks
// print every time.
constexpr int kEveryNthLine = 15;
constexpr int kFirstLines = 32;
// Byte offsets from the guest's gp register of two words shown in the line as gp9f8 and gpA48.
constexpr u32 kGpOffsetA = 0x9F8, kGpOffsetB = 0xA48;
constexpr int kRegGp = 28, kRegRa = 31;

// Every counter the line reports as a difference.
struct Counters {
    // The difference in this field decides the VBlank's kind: zero is a stall, anything else is
    // progress.
    u64 gp0;
    u64 vblank_raised, vblank_delivered, vblank_acked;
    u64 interp_blocks, interp_insns, interp_pumps;
    u64 stores;
    u64 idle_skips, idle_cycles;
    u64 check_entries, check_fast_sr, check_fast_none, check_total, check_evaluations, check_deliveries;
    u64 ci_in_unit, ci_suppressed, ci_none_pending, ci_sr_masked, ci_not_deliverable, ci_entered;
    u64 horizon_hits, horizon_cycles;
    u64 service_calls;
    u64 cycles;
    // Host time, kept with the guest counters so that the same subtraction yields the host time
    // between two VBlanks.
    u64 host_ns;
};

struct PcCount {
    u32 address, count;
};

// Addresses stay in the order first seen, not sorted by count, and the first `used` entries are
// valid.
struct PcTable {
    PcCount entries[kPcTableSlots];
    int used;
};

// The whole state of one run. Zero-initialised it is idle, since frames_left 0 makes
// post_load_probe_on_vblank return at once; arming replaces it as a whole.
struct Probe {
    int frames_left;
    int index;
    // The readings at the previous VBlank, or at arming for the first one.
    Counters base;
    // Sums over the run for the final DONE line. They are kept apart from base, which moves on
    // every VBlank.
    u64 total_skips, total_swaps, total_dirty_marks, total_gp0;
    int in_stall;
    // Consecutive VBlanks without GP0 writes so far.
    int stall_run;
    // Two views of the same stall: stall_pcs holds interrupt-check or resume addresses and the
    // current function, live_pcs holds the CPU's pc. Both are emptied when a VBlank brings GP0
    // writes.
    PcTable stall_pcs, live_pcs;
};

Probe s_probe;

// Gathers all counters in one place, so arming and each VBlank read the same set and difference
// can treat them alike.
Counters read_counters()
{
    Counters c{};
    c.gp0 = gpu_get_gp0_count();
    c.vblank_raised = g_vblank_raise_count;
    c.vblank_delivered = g_vblank_deliver_count;
    MemoryBusCounters bus{};
    memory_get_bus_counters(&bus);
    c.vblank_acked = bus.vblank_acks;
    c.interp_blocks = g_dirty_ram_blocks_run;
    c.interp_insns = g_dirty_ram_insns_run;
    c.interp_pumps = g_dirty_pump_count;
    c.stores = g_guest_store_count;
    c.idle_skips = g_idle_skip_count;
    c.idle_cycles = g_idle_skip_cycles;
    psx_interrupt_check_path_diag(&c.check_entries, &c.check_fast_sr, &c.check_fast_none, &c.check_total,
                                  &c.check_evaluations, &c.check_deliveries);
    overlay_loader_get_ci_skip_diag(&c.ci_in_unit, &c.ci_suppressed, &c.ci_none_pending, &c.ci_sr_masked,
                                    &c.ci_not_deliverable, &c.ci_entered);
    psx_vsync_query_hle_horizon_totals(&c.horizon_hits, &c.horizon_cycles);
    c.service_calls = g_plp_svc_calls;
    c.cycles = psx_get_cycle_count();
    c.host_ns = psx_monotonic_ns();
    return c;
}

// Each field of now minus base (counters only grow; a reset elsewhere reads as 0).
Counters difference(const Counters &now, const Counters &base)
{
    // Treats both structs as arrays of u64, so a new counter needs no line here but must itself be
    // a u64. Copying through memcpy avoids reading the struct through a pointer of another type.
    constexpr size_t kFields = sizeof(Counters) / sizeof(u64);
    static_assert(sizeof(Counters) == kFields * sizeof(u64), "Counters holds u64 fields only");
    u64 a[kFields], b[kFields], d[kFields];
    std::memcpy(a, &now, sizeof a);
    std::memcpy(b, &base, sizeof b);
    // 1500 against 1200 gives 300. After a reset, 40 against 1200 gives 0 instead of a huge
    // wrapped number, and since the baseline then becomes 40 the next difference is right again.
    for (size_t i = 0; i < kFields; ++i) d[i] = a[i] >= b[i] ? a[i] - b[i] : 0;
    Counters out;
    std::memcpy(&out, d, sizeof out);
    return out;
}

void count_pc(PcTable &table, u32 address)
{
    for (int i = 0; i < table.used; ++i)
        if (table.entries[i].address == address) {
            // Stops at the maximum, so a count cannot wrap to zero.
            if (table.entries[i].count != 0xFFFFFFFFu) ++table.entries[i].count;
            return;
        }
    // A full table keeps its earliest addresses, so one that first appears late in a stall may be
    // absent from the printout.
    if (table.used < kPcTableSlots) table.entries[table.used++] = {address, 1};
}

void print_table(const char *name, const PcTable &table, const char *label)
{
    if (table.used == 0) return;
    std::fprintf(stderr, "post_load_probe %s (%s):", name, label);
    for (int i = 0; i < table.used; ++i) std::fprintf(stderr, " 0x%08X\u00D7%u", table.entries[i].address, table.entries[i].count);
    std::fputc('\n', stderr);
}

void print_tables(const char *label)
{
    print_table("stall_pcs", s_probe.stall_pcs, label);
    print_table("live_pcs", s_probe.live_pcs, label);
}

// Drops the addresses together with the run length, so the next stall starts with empty tables and
// its counts are not mixed with this one's.
void clear_stall()
{
    s_probe.in_stall = 0;
    s_probe.stall_run = 0;
    s_probe.stall_pcs = PcTable{};
    s_probe.live_pcs = PcTable{};
}

// What the VBlank line shows besides the differences.
struct Now {
    u32 live, ra, irq_pc, resume, func, store, idle;
    int unit, disp;
    int exc, cool;
    GpuDisplayInfo display;
    int rect_dirty;
    CdromDebugState cd;
    int cd_wait, boost, xa;
    u32 istat, imask, tcb;
    u32 gp_a, gp_b;
    u32 sr, cause;
};

// Takes the momentary values. Without a current CPU the registers, the tcb and both gp words read
// as 0, so a zero there can mean "no CPU" as well as a real zero.
void read_now(Now &n)
{
    const CPUState *cpu = debug_cpu_ptr;
    n.live = cpu ? cpu->pc : 0;
    n.ra = cpu ? cpu->gpr[kRegRa] : 0;
    n.irq_pc = psx_last_irq_check_pc();
    n.resume = psx_compiled_irq_resume_pc();
    n.func = g_debug_current_func_addr;
    n.store = g_debug_last_store_pc;
    n.idle = g_idle_skip_last_pc;
    n.unit = g_call_unit_depth;
    n.disp = g_psx_dispatch_depth;
    u32 in_exception = 0;
    u64 cooldown = 0;
    psx_get_freeze_diag(nullptr, nullptr, &in_exception, &cooldown, nullptr, nullptr);
    n.exc = static_cast<int>(in_exception);
    n.cool = static_cast<int>(cooldown);
    gpu_get_display_info(&n.display);
    // Depends on the display info filled in just above: the rectangle asked about is the one being
    // displayed.
    n.rect_dirty = gl_renderer_present_rect_dirty(n.display.display_x, n.display.display_y, n.display.width, n.display.height);
    cdrom_debug_snapshot(&n.cd);
    n.cd_wait = cdrom_savestate_cd_wait_active();
    n.boost = cdrom_savestate_boost_vblanks_remaining();
    n.xa = static_cast<int>(cdrom_xa_stream_active());
    n.istat = i_stat;
    n.imask = i_mask;
    CPUState *mutable_cpu = debug_cpu_ptr;
    n.tcb = mutable_cpu ? psx_sched_current_tcb(mutable_cpu) : 0;
    // The bus function may be absent even when a CPU exists, so both are tested before guest
    // memory is read.
    const bool can_read = cpu && cpu->read_word;
    n.gp_a = can_read ? cpu->read_word(cpu->gpr[kRegGp] + kGpOffsetA) : 0;
    n.gp_b = can_read ? cpu->read_word(cpu->gpr[kRegGp] + kGpOffsetB) : 0;
    n.sr = cpu ? cpu->cop0[PSX_COP0_SR] : 0;
    n.cause = cpu ? cpu->cop0[PSX_COP0_CAUSE] : 0;
}

// Presentation counts for one VBlank. The first three are also summed for the DONE line; forced
// appears in the VBlank's own line alone.
struct Present {
    u64 skipped, swapped, dirty_marks;
    u32 forced;
};

void print_line(int turbo, int reached, const Present &p, const Now &n, const Counters &d)
{
    const double host_ms = static_cast<double>(d.host_ns) / 1e6;
    // The core counts only service calls while its cycle diagnostics are on.
    const unsigned long long advance_calls = 0, advance_sum = 0;
    const unsigned advance_max = 0;
    // The argument order must follow the format exactly. iec is SR bit 0 and im2 is SR bit 10, the
    // interrupt enable and the hardware interrupt mask bit: sr=0x00000401 prints iec=1 im2=1. The
    // two gp words print as signed, so 0xFFFFFFFF shows as -1.
    std::fprintf(
        stderr,
        "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
        s_probe.index, n.live, n.ra, n.irq_pc, n.resume, n.func, n.store, n.idle, n.unit, n.disp, turbo, reached,
        static_cast<unsigned long long>(p.swapped), static_cast<unsigned long long>(p.skipped),
        static_cast<unsigned long long>(p.dirty_marks), static_cast<int>(p.forced), n.rect_dirty,
        static_cast<unsigned>(n.display.width), static_cast<unsigned>(n.display.height),
        static_cast<unsigned>(n.display.display_x), static_cast<unsigned>(n.display.display_y), n.display.disabled,
        n.display.depth24, static_cast<unsigned long long>(d.gp0), n.cd.pending_active, n.cd.pending_cmd,
        n.cd.pending_delay, n.cd.reading, n.cd.read_delay, n.xa, n.cd_wait, n.boost, n.exc, n.cool, n.istat, n.imask,
        static_cast<unsigned long long>(d.vblank_raised), static_cast<unsigned long long>(d.vblank_delivered),
        static_cast<unsigned long long>(d.vblank_acked), n.tcb, static_cast<int>(n.gp_a), static_cast<int>(n.gp_b),
        static_cast<unsigned long long>(d.interp_blocks), static_cast<unsigned long long>(d.interp_insns),
        static_cast<unsigned long long>(d.interp_pumps), static_cast<unsigned long long>(d.stores), n.sr,
        static_cast<int>(n.sr & 1u), static_cast<int>((n.sr >> 10) & 1u), n.cause, static_cast<unsigned long long>(d.cycles),
        host_ms, static_cast<unsigned long long>(d.check_entries), static_cast<unsigned long long>(d.check_fast_sr),
        static_cast<unsigned long long>(d.check_fast_none), static_cast<unsigned long long>(d.check_total),
        static_cast<unsigned long long>(d.check_evaluations), static_cast<unsigned long long>(d.check_deliveries),
        static_cast<unsigned long long>(d.ci_in_unit), static_cast<unsigned long long>(d.ci_suppressed),
        static_cast<unsigned long long>(d.ci_none_pending), static_cast<unsigned long long>(d.ci_sr_masked),
        static_cast<unsigned long long>(d.ci_not_deliverable), static_cast<unsigned long long>(d.ci_entered),
        advance_calls, advance_sum, advance_max, static_cast<unsigned long long>(d.service_calls),
        static_cast<unsigned long long>(d.idle_skips), static_cast<unsigned long long>(d.idle_cycles),
        static_cast<unsigned long long>(d.horizon_hits), static_cast<unsigned long long>(d.horizon_cycles));
}

// A VBlank with GP0 writes: a running stall ends here.
void note_progress(const Now &n)
{
    // The heading needs a stall to end. The tables need no such test: note_stall alone fills them,
    // so outside a stall they are empty and print nothing.
    if (s_probe.in_stall)
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X live=0x%08X "
                     "ra=0x%08X unit=%d disp=%d)\n",
                     s_probe.index, s_probe.stall_run, n.irq_pc, n.resume, n.func, n.live, n.ra, n.unit, n.disp);
    print_tables("end");
    clear_stall();
}

void note_stall(const Now &n)
{
    ++s_probe.stall_run;
    s_probe.in_stall = 1;
    // The last interrupt-check address is preferred and the compiled code's resume address stands
    // in when it is 0. The current function goes into the same table, so one VBlank can add two
    // counts to stall_pcs, both to one entry if the addresses are equal, and its counts may add up
    // to twice stall_run.
    const u32 waiting_at = n.irq_pc ? n.irq_pc : n.resume;
    if (waiting_at) count_pc(s_probe.stall_pcs, waiting_at);
    if (n.func) count_pc(s_probe.stall_pcs, n.func);
    if (n.live) count_pc(s_probe.live_pcs, n.live);
}

void finish()
{
    // A stall still open at the last VBlank has had no progress to print its tables, so they are
    // printed here under their own label.
    if (s_probe.in_stall) print_tables("done-still-stalled");
    // The cycle diagnostics serve this probe's line, so they go off with the last VBlank.
    g_plp_cycle_diag = 0;
    std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", s_probe.index,
                 static_cast<unsigned long long>(s_probe.total_swaps), static_cast<unsigned long long>(s_probe.total_skips),
                 static_cast<unsigned long long>(s_probe.total_dirty_marks), static_cast<unsigned long long>(s_probe.total_gp0));
}

} // namespace

// Starts a run afresh, dropping one still in progress without its DONE line. The baselines are
// taken here, so the first VBlank reports what happened since arming and not since the program
// started.
void post_load_probe_arm(void)
{
    s_probe = Probe{};
    s_probe.base = read_counters();
    g_plp_cycle_diag = 1;
    g_plp_svc_calls = 0;
    // The baseline above was read before the counter was zeroed. Left at, say, 500, it would make
    // difference report 0 until the new count passed 500.
    s_probe.base.service_calls = 0;
    s_probe.frames_left = PSX_POST_LOAD_PROBE_VBLANKS;
    // Clears what the renderer has gathered so far, so presentations from before the load do not
    // appear in the first line.
    gl_renderer_present_probe_reset();
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

// Ends a run silently, with neither the DONE line nor the tables of an open stall. Index and
// totals keep their values until the next arming.
void post_load_probe_disarm(void)
{
    s_probe.frames_left = 0;
    g_plp_cycle_diag = 0;
}

void post_load_probe_on_vblank(int turbo, int reached)
{
    if (s_probe.frames_left <= 0) return;
    // The index counts from 1, and frames_left is lowered before the tests below, so it reads 0
    // during the last VBlank's own processing.
    ++s_probe.index;
    --s_probe.frames_left;
    Present p{};
    // These counts are added to the totals as they come, without a baseline in Counters.
    gl_renderer_present_probe_take(&p.skipped, &p.swapped, &p.dirty_marks, &p.forced);
    s_probe.total_skips += p.skipped;
    s_probe.total_swaps += p.swapped;
    s_probe.total_dirty_marks += p.dirty_marks;
    const Counters now = read_counters();
    const Counters d = difference(now, s_probe.base);
    // Moved on before anything is printed, so the time spent writing this VBlank's output falls
    // into the next line's host_ms.
    s_probe.base = now;
    s_probe.total_gp0 += d.gp0;
    Now n{};
    read_now(n);
    bool print = true;
    if (d.gp0 != 0) {
        // Runs before the line is printed, so STALL_END and its tables stand above the line of the
        // VBlank that ended the stall.
        note_progress(n);
        print = s_probe.index <= kFirstLines || s_probe.index % kEveryNthLine == 0 || s_probe.frames_left == 0;
    } else {
        note_stall(n);
    }
    if (print) print_line(turbo, reached, p, n, d);
    // Comes after the last line, so DONE closes the output and its totals include this VBlank.
    if (s_probe.frames_left == 0) finish();
}

int post_load_probe_remaining(void) { return s_probe.frames_left; }
