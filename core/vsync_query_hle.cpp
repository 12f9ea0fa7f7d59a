// The VSync-query shortcut. The routine's query path is replayed instruction by instruction:
// each fetch through the I-cache model, each instruction charged, each load timed and each store
// made through the CPU's bus functions, so that the guest sees what running the code would show.
#include <cstdio>

#include "core/debug_words.h"
#include "core/exec_words.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/vsync_query_hle.h"
#include "disc/cdrom.h"

namespace {

// The two pointer words named in a Layout must hold exactly these addresses before the shortcut
// runs. That is why replay can read the ports through the constants.
constexpr u32 kGpustatPort = 0x1F801814u;
constexpr u32 kTimer1CountPort = 0x1F801110u;
constexpr u32 kMaxSites = 48;
// Both bounds are inclusive: a wait of 65 or of 1200000 cycles is still skipped.
constexpr u32 kMinSkip = 65;
constexpr u32 kMaxSkip = 1200000;
constexpr u32 kAllMaskBits = 0xFFFFFFFFu;

enum : u32 { kV0 = 2, kV1 = 3, kA0 = 4, kS0 = 16, kS1 = 17, kSp = 29, kRa = 31 };

enum SiteKind { kNoSite = 0, kHorizonSite = 1, kExtraSite = 2 };

// Guest addresses. func is the routine's entry; gpustat_ptr and timer1_ptr locate words that hold
// port addresses, while counter and timer1_cache locate the values themselves.
struct Layout {
    u32 func, counter, gpustat_ptr, timer1_ptr, timer1_cache;
};

// The first count entries of pcs are valid. hits and cycles grow when a skip is really made, not
// when a site merely matches.
struct SiteList {
    u32 pcs[kMaxSites];
    u32 count;
    u64 hits;
    u64 cycles;
};

Layout s_config{};
int s_enabled = 1;
int s_horizon_enabled = 1;
int s_extra_horizon_enabled = 1;
int s_horizon_any = 0;
SiteList s_horizon{};
SiteList s_extra{};
u64 s_calls = 0;
u64 s_handled = 0;
u64 s_fallback_mode = 0;
u64 s_fallback_diagnostic = 0;
u64 s_fallback_layout = 0;
PsxVsyncLoadProbe s_load_probe = cdrom_load_in_progress;
PsxVsyncNextEventProbe s_next_event_probe = cycles_to_next_event;
PsxVsyncCdromIrqProbe s_cdrom_irq_probe = cdrom_cycles_to_irq;

bool contains(const SiteList &list, u32 pc)
{
    for (u32 i = 0; i < list.count; ++i) {
        if (list.pcs[i] == pc)
            return true;
    }
    return false;
}

// Zero, duplicates and additions to a full list are dropped silently, so a 49th distinct address
// has no effect.
void add_site(SiteList &list, u32 pc)
{
    if (pc == 0 || list.count >= kMaxSites || contains(list, pc))
        return;
    list.pcs[list.count++] = pc;
}

// The horizon list is searched first, so an address in both lists stays eligible when the extra
// switch is off.
SiteKind classify(u32 ra)
{
    if (contains(s_horizon, ra))
        return kHorizonSite;
    if (contains(s_extra, ra))
        return kExtraSite;
    return kNoSite;
}

// During a CD load, the wait is skipped up to the next event (or the CD-ROM's own interrupt when
// that event is too near to be worth it).
void skip_to_horizon(SiteKind kind)
{
    // s_horizon_any admits unlisted callers too, and extra sites even while their own switch is
    // off.
    const bool applies = s_horizon_any || kind == kHorizonSite || (kind == kExtraSite && s_extra_horizon_enabled);
    if (!s_horizon_enabled || !applies || !s_load_probe())
        return;
    u32 f = s_next_event_probe();
    // With the next event 40 cycles away and the CD-ROM interrupt 5000 away, 5000 cycles are
    // skipped. An overlong wait is refused rather than trimmed: 1200001 skips nothing.
    if (f < kMinSkip)
        f = s_cdrom_irq_probe(kAllMaskBits);
    if (f < kMinSkip || f > kMaxSkip)
        return;
    psx_advance_cycles(f);
    // Unlisted callers let in by s_horizon_any are counted with the horizon sites.
    SiteList &list = kind == kExtraSite ? s_extra : s_horizon;
    ++list.hits;
    list.cycles += f;
}

// One replayed instruction that is neither a load nor a store.
void step(CPUState *cpu, u32 pc)
{
    psx_icache_fetch(cpu, pc);
    psx_cyc_charge(1);
}

// rt goes to the load timing; the caller must put the returned value into the register itself.
u32 load(CPUState *cpu, u32 pc, u32 address, u32 rt)
{
    psx_icache_fetch(cpu, pc);
    return psx_cyc_load_word_slow(cpu, address, rt, 0);
}

void store(CPUState *cpu, u32 pc, u32 address, u32 value)
{
    psx_icache_fetch(cpu, pc);
    psx_cyc_charge(1);
    // Set before the write, so that code reached from write_word already sees this instruction's
    // address.
    g_debug_last_store_pc = pc;
    cpu->write_word(address, value);
}

// The query path of the routine at a (see tests/guest/vsync_query.S for the code it stands for).
void replay(CPUState *cpu, const Layout &l)
{
    const u32 a = l.func;
    u32 *r = cpu->gpr;
    step(cpu, a);
    r[kV0] = load(cpu, a + 4, l.gpustat_ptr, kV0);
    step(cpu, a + 8);
    r[kV1] = load(cpu, a + 12, l.timer1_ptr, kV1);

    step(cpu, a + 16);
    // The stack pointer drops before the saves because the interrupt checks below run on the live
    // registers. The 32-byte frame holds s0 at 16, s1 at 20 and ra at 24.
    r[kSp] -= 32;
    store(cpu, a + 20, r[kSp] + 24, r[kRa]);
    store(cpu, a + 24, r[kSp] + 20, r[kS1]);
    store(cpu, a + 28, r[kSp] + 16, r[kS0]);

    // The values of these two port reads are discarded, but the accesses and their timing still
    // take place.
    load(cpu, a + 32, kGpustatPort, 0);
    load(cpu, a + 36, kTimer1CountPort, 0);
    r[kS0] = 0;
    r[kV0] = 0;
    step(cpu, a + 40);
    r[kV1] = load(cpu, a + 44, l.timer1_cache, kV1);

    step(cpu, a + 48);
    // With v0 at 0 and a cached word of 0x1234, v0 becomes 0xFFFFEDCC and s1 becomes 0xEDCC. Both
    // are overwritten later, yet the interrupt check at a + 64 comes while they are live.
    r[kV0] = r[kV0] - r[kV1];
    step(cpu, a + 52);
    r[kS1] = r[kV0] & 0xFFFFu;
    step(cpu, a + 56);
    step(cpu, a + 60);
    psx_check_interrupts_at(cpu, a + 64);

    step(cpu, a + 64);
    // This is the routine's result. It is loaded after the first interrupt check, so a counter
    // change made during that check is included.
    r[kV0] = load(cpu, a + 68, l.counter, kV0);
    step(cpu, a + 72);
    step(cpu, a + 76);
    // The path branches over a + 80 to a + 300, so the resume address given here is the branch
    // target.
    psx_check_interrupts_at(cpu, a + 304);

    // The saved registers come back from guest memory, not from host copies, so a change to the
    // stack frame in between takes effect, even on the return address.
    r[kRa] = load(cpu, a + 304, r[kSp] + 24, kRa);
    r[kS1] = load(cpu, a + 308, r[kSp] + 20, kS1);
    r[kS0] = load(cpu, a + 312, r[kSp] + 16, kS0);
    step(cpu, a + 316);
    step(cpu, a + 320);
    step(cpu, a + 324);
    r[kSp] += 32;
    psx_check_interrupts_at(cpu, r[kRa]);
    cpu->pc = r[kRa];
}

// Returns 1 once replay has set pc to the return address, or 0 with the registers untouched. Each
// call adds to s_calls and to exactly one of s_handled and the three fallback counters.
int run_shortcut(CPUState *cpu, const Layout &l)
{
    ++s_calls;
    // The query is the call with a0 equal to -1; other arguments, and a disabled shortcut, count
    // as mode fallbacks.
    if (!s_enabled || cpu->gpr[kA0] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    if (g_precise_mode) {
        ++s_fallback_diagnostic;
        return 0;
    }
    if (cpu->read_word(l.gpustat_ptr) != kGpustatPort || cpu->read_word(l.timer1_ptr) != kTimer1CountPort) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;
    // The skip comes before the replay, so the replayed loads and interrupt checks happen at the
    // advanced time. ra still holds the caller's address here.
    skip_to_horizon(classify(cpu->gpr[kRa]));
    replay(cpu, l);
    return 1;
}

} // namespace

void psx_vsync_query_hle_configure(u32 func, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                                   u32 timer1_cache_addr)
{
    s_config = Layout{func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr};
}

// A func of 0 means not configured. Calls turned away here do not reach the counters.
int psx_vsync_query_hle_try(CPUState *cpu, u32 pc)
{
    if (s_config.func == 0 || pc != s_config.func)
        return 0;
    return run_shortcut(cpu, s_config);
}

// Uses the given layout and leaves the configured one alone; pc is not compared with func.
int psx_vsync_query_hle_enter(CPUState *cpu, u32 func, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                              u32 timer1_cache_addr)
{
    return run_shortcut(cpu, Layout{func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr});
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon_enabled = on ? 1 : 0; }

// Returns the old setting so that a caller can restore it.
int psx_vsync_query_hle_set_horizon_any(int on)
{
    const int previous = s_horizon_any;
    s_horizon_any = on ? 1 : 0;
    return previous;
}

void psx_vsync_query_hle_add_event_horizon_site(u32 pc) { add_site(s_horizon, pc); }
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 pc) { add_site(s_extra, pc); }

// Writes a run of JSON members without the enclosing braces. The result is snprintf's: a value of
// size or more means the text was cut.
int psx_vsync_query_hle_stats_json(char *buffer, u32 size)
{
    return std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, (unsigned long long)s_calls,
        (unsigned long long)s_handled, (unsigned long long)s_fallback_mode,
        (unsigned long long)s_fallback_diagnostic, (unsigned long long)s_fallback_layout, s_horizon.count,
        (unsigned long long)s_horizon.hits, (unsigned long long)s_horizon.cycles, s_extra.count,
        (unsigned long long)s_extra.hits, (unsigned long long)s_extra.cycles);
}

void psx_vsync_query_hle_horizon_totals(u64 *hits, u64 *cycles)
{
    if (hits)
        *hits = s_horizon.hits + s_extra.hits;
    if (cycles)
        *cycles = s_horizon.cycles + s_extra.cycles;
}

// A null argument puts the default back for that probe alone.
void psx_vsync_query_hle_set_probes(PsxVsyncLoadProbe load, PsxVsyncNextEventProbe next_event,
                                    PsxVsyncCdromIrqProbe cdrom_irq)
{
    s_load_probe = load ? load : cdrom_load_in_progress;
    s_next_event_probe = next_event ? next_event : cycles_to_next_event;
    s_cdrom_irq_probe = cdrom_irq ? cdrom_irq : cdrom_cycles_to_irq;
}

// Clearing the layout also makes psx_vsync_query_hle_try decline until it is configured again;
// both site lists must be filled anew.
void psx_vsync_query_hle_reset(void)
{
    psx_vsync_query_hle_set_probes(nullptr, nullptr, nullptr);
    s_config = Layout{};
    s_enabled = 1;
    s_horizon_enabled = 1;
    s_extra_horizon_enabled = 1;
    s_horizon_any = 0;
    s_horizon = SiteList{};
    s_extra = SiteList{};
    s_calls = s_handled = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = 0;
}
