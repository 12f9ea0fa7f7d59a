// Root counters, advanced lazily by the device catch-up. A counter moves in chunks that end at
// its target or its wrap, so a long catch-up costs a handful of steps.
#include "core/timers.h"

#include "core/event_ring.h"
#include "core/interrupts.h"
#include "core/psx_le.h"
#include "core/state_check.h"
#include "core/timers_reference.h"
#include "core/psx_video_timing.h"

extern "C" {
// Emulates three 16-bit root counters that count up, compare with a target, wrap and raise
// interrupts. timers_advance turns elapsed CPU cycles into counts, keeping what a divided clock
// leaves over, and advance_counts walks those counts from event to event, calling fire where an
// interrupt is enabled. timers_cycles_to_irq works from the same state to tell how far the caller
// can go before it must look again. Register accesses first let the reference models settle, and
// counters 1 and 2 are passed on to their models while those are on.
u64 g_timer_irq_fired[PSX_TIMERS_COUNT] = {0, 0, 0};
}

namespace {

constexpr u32 kBase = 0x1F801100;
constexpr u32 kEnd = 0x1F80112F;
constexpr u32 kWrap = 0x10000;
constexpr u32 kNothingDue = 0xFFFFFFFFu;

enum : u32 {
    kModeResetOnTarget = 1u << 3,
    kModeIrqOnTarget = 1u << 4,
    kModeIrqOnWrap = 1u << 5,
    kModeRepeat = 1u << 6,
    kModeToggle = 1u << 7,
    kModeClock0 = 1u << 8,
    kModeClock1 = 1u << 9,
    kModeNoRequest = 1u << 10,
    kModeReachedTarget = 1u << 11,
    kModeWrapped = 1u << 12,
    kModeMask = (1u << 13) - 1,
};

struct RootCounter {
    u16 count;
    u32 mode;
    u16 target;
    u32 toggle_phase;
    // CPU cycles already gathered towards the next count of a divided clock; a mode write clears
    // it, a count write does not.
    u32 remainder;
};

RootCounter s_timers[PSX_TIMERS_COUNT];

// Never answers 0, since divided_counts divides by the result.
u32 line_period() { return g_psx_hblank_cycles == 0 ? 1 : g_psx_hblank_cycles; }

// CPU cycles per count of counter i in its current clock mode.
u32 divider(int i)
{
    const u32 mode = s_timers[i].mode;
    if (i == 0)
        return (mode & kModeClock0) ? 5 : 1;
    if (i == 1)
        return (mode & kModeClock0) ? line_period() : 1;
    return (mode & kModeClock1) ? 8 : 1;
}

// Runs when a reached target or a wrap has its interrupt enabled. In toggle mode each call flips
// the phase and only the flip to 1 raises an interrupt, so two events make one request. Otherwise
// the no-request bit drops just around the raise and reads back as set.
void fire(int i)
{
    RootCounter &t = s_timers[i];
    g_timer_irq_fired[i]++;
    if (t.mode & kModeToggle) {
        t.toggle_phase ^= 1;
        if (t.toggle_phase) {
            t.mode &= ~kModeNoRequest;
            psx_irq_raise(4 + i, i);
        } else {
            t.mode |= kModeNoRequest;
        }
    } else {
        t.mode &= ~kModeNoRequest;
        psx_irq_raise(4 + i, i);
        t.mode |= kModeNoRequest;
    }
    // One-shot mode: both enables go, so nothing fires again until they are set anew.
    // advance_counts tests the wrap enable after this, so a step that meets target and wrap
    // together fires once.
    if (!(t.mode & kModeRepeat))
        t.mode &= ~(kModeIrqOnTarget | kModeIrqOnWrap);
    event_ring_record_aux(EVR_DEQ, 24 + i, t.count);
}

// Answers 1 to 0x10000. A count already at its target has a full lap to go, so the loop in
// advance_counts cannot stall on a step of 0.
u32 distance_to_target(const RootCounter &t)
{
    const u32 d = (u32)(t.target - t.count) & 0xFFFF;
    return d == 0 ? kWrap : d;
}

// Each pass stops at the target, at the wrap or when n runs out. Count 0xFFF0, target 0x10 and n
// 0x40 without reset: 0x10 counts lead to the wrap, 0x10 more to the target, and the last 0x20
// leave the count at 0x30.
void advance_counts(int i, u64 n)
{
    RootCounter &t = s_timers[i];
    while (n > 0) {
        const u32 d = distance_to_target(t);
        const u32 w = kWrap - t.count;
        const u64 reach = n < w ? n : w;
        const u32 step = reach < d ? (u32)reach : d;
        u32 count = t.count + step;
        n -= step;
        const bool wrapped = count >= kWrap;
        count &= 0xFFFF;
        t.count = (u16)count;
        if (reach >= d) {
            t.mode |= kModeReachedTarget;
            if (t.mode & kModeIrqOnTarget)
                fire(i);
            if (t.mode & kModeResetOnTarget)
                t.count = 0;
        }
        if (wrapped) {
            t.mode |= kModeWrapped;
            if (t.mode & kModeIrqOnWrap)
                fire(i);
        }
    }
}

// Adds cycles to a divided clock's remainder and answers the whole counts it makes.
u64 divided_counts(RootCounter &t, u32 cycles, u32 period)
{
    const u64 total = (u64)t.remainder + cycles;
    t.remainder = (u32)(total % period);
    return total / period;
}

// Turns the counts left into CPU cycles: 16 counts on a divide-by-8 clock with remainder 3 give 16
// * 8 - 3 = 125.
u32 cycles_to_irq_of(int i)
{
    const RootCounter &t = s_timers[i];
    if (!(t.mode & (kModeIrqOnTarget | kModeIrqOnWrap)))
        return kNothingDue;
    u32 counts = kWrap - t.count;
    if (t.mode & kModeIrqOnTarget) {
        const u32 d = distance_to_target(t);
        counts = (t.mode & kModeIrqOnWrap) && counts < d ? counts : d;
    }
    const u64 cycles = (u64)counts * divider(i);
    // The remainder can cover the whole distance if the line period has shrunk since; 0 then means
    // due now, where the subtraction would go below zero.
    if (cycles <= t.remainder)
        return 0;
    const u64 left = cycles - t.remainder;
    return left > kNothingDue ? kNothingDue : (u32)left;
}

// Counters 1 and 2 are handed to their reference models while those are on.
bool referenced(int i) { return (i == 1 && timers_source_raster_enabled()) || (i == 2 && timers_reference_counter2_active()); }

// The range check keeps the index within 0 to 2. The register is the low four bits, and offsets
// other than 0, 4 and 8 read 0 and ignore writes.
bool decode(u32 address, int *index, u32 *reg)
{
    if (address < kBase || address > kEnd)
        return false;
    *index = (int)((address - kBase) >> 4);
    *reg = address & 0xF;
    return true;
}





} // namespace

extern "C" {

void timers_init(void)
{
    for (RootCounter &t : s_timers)
        t = RootCounter{};
    timers_reference_init();
}

u32 timers_read(u32 address)
{
    int i;
    u32 reg;
    if (!decode(address, &i, &reg))
        return 0;
    // Called whichever counter is addressed, because an access to one also settles the pending
    // cycles of reference counter 2.
    timers_reference_before_access(i, reg, 0, 0);
    if (referenced(i))
        return timers_reference_read(i, reg);
    RootCounter &t = s_timers[i];
    switch (reg) {
    case 0x0:
        return t.count;
    case 0x4: {
        const u32 mode = t.mode;
        // Reading the mode acknowledges both event flags: the value returned still has them, the
        // next read does not unless the event came again.
        t.mode &= ~(kModeReachedTarget | kModeWrapped);
        return mode;
    }
    case 0x8:
        return t.target;
    default:
        return 0;
    }
}

void timers_write(u32 address, u32 value)
{
    int i;
    u32 reg;
    if (!decode(address, &i, &reg))
        return;
    timers_reference_before_access(i, reg, value, 1);
    if (referenced(i)) {
        timers_reference_write(i, reg, value);
        return;
    }
    RootCounter &t = s_timers[i];
    switch (reg) {
    case 0x0:
        t.count = (u16)value;
        break;
    case 0x4:
        // Only the low ten bits are taken from the value. Count, toggle phase and clock remainder
        // restart too, so the new mode begins on a full period.
        t.mode = (value & 0x3FF) | kModeNoRequest;
        t.count = 0;
        t.toggle_phase = 0;
        t.remainder = 0;
        event_ring_record_aux(EVR_ENQ, 24 + i, t.target);
        break;
    case 0x8:
        t.target = (u16)value;
        break;
    default:
        break;
    }
}

void timers_advance(u32 cycles)
{
    if (cycles == 0)
        return;
    RootCounter &t0 = s_timers[0];
    advance_counts(0, (t0.mode & kModeClock0) ? divided_counts(t0, cycles, 5) : cycles);
    RootCounter &t1 = s_timers[1];
    if (!referenced(1))
        advance_counts(1, (t1.mode & kModeClock0) ? divided_counts(t1, cycles, line_period()) : cycles);
    RootCounter &t2 = s_timers[2];
    if (referenced(2))
        timers_reference_advance(cycles);
    else
        advance_counts(2, (t2.mode & kModeClock1) ? divided_counts(t2, cycles, 8) : cycles);
}

u32 timers_cycles_to_irq(u32 irq_mask)
{
    // Starts from the reference deadline whatever irq_mask says, since timers_reference_advance
    // stops the run when a step goes past it.
    u32 best = timers_reference_cycles_to_deadline();
    for (int i = 0; i < PSX_TIMERS_COUNT; i++) {
        if (!(irq_mask & (1u << (4 + i))) || referenced(i))
            continue;
        const u32 c = cycles_to_irq_of(i);
        if (c < best)
            best = c;
    }
    return best;
}

void timers_tick(u32 cycles)
{
    if (!(s_timers[0].mode & kModeClock0))
        advance_counts(0, cycles);
    advance_counts(1, (s_timers[1].mode & kModeClock0) ? g_psx_lines_per_frame : cycles);
    if (!(s_timers[2].mode & kModeClock1))
        advance_counts(2, cycles);
    else if (cycles >= 8)
        advance_counts(2, cycles / 8);
}

void timers_get_snapshot(u32 counts[3], u32 modes[3], u32 targets[3], u32 phases[3],
                         u32 remainders[3])
{
    for (int i = 0; i < PSX_TIMERS_COUNT; i++) {
        counts[i] = s_timers[i].count;
        modes[i] = s_timers[i].mode;
        targets[i] = s_timers[i].target;
        phases[i] = s_timers[i].toggle_phase;
        remainders[i] = s_timers[i].remainder;
        if (referenced(i)) {
            u32 view[5];
            timers_reference_snapshot(i, view);
            counts[i] = view[0];
            modes[i] = view[1];
            targets[i] = view[2];
            phases[i] = view[3];
            remainders[i] = view[4];
        }
    }
}

void timers_set_snapshot(const u32 counts[3], const u32 modes[3], const u32 targets[3],
                         const u32 phases[3], const u32 remainders[3])
{
    for (int i = 0; i < PSX_TIMERS_COUNT; i++) {
        s_timers[i].count = (u16)counts[i];
        s_timers[i].mode = modes[i];
        s_timers[i].target = (u16)targets[i];
        s_timers[i].toggle_phase = phases[i];
        s_timers[i].remainder = remainders[i];
    }
}

void timers_get_debug(int index, u32 *count, u32 *target, u32 *mode, u64 *fired)
{
    if (index < 0 || index >= PSX_TIMERS_COUNT)
        return;
    const RootCounter &t = s_timers[index];
    if (count)
        *count = t.count;
    if (target)
        *target = t.target;
    if (mode)
        *mode = t.mode;
    if (fired)
        *fired = g_timer_irq_fired[index];
}

// Fields are grouped by kind, not by counter: counts at 0, modes at 6, targets at 18, phases at
// 24, remainders at 36. Counter 1's mode is thus at 6 + 4 = 10. The validation and the reader use
// the same offsets.
void timers_section_write(u8 out[PSX_TIMERS_SECTION_BYTES])
{
    for (int i = 0; i < PSX_TIMERS_COUNT; i++) {
        psx_le16_put(out + 2 * i, s_timers[i].count);
        psx_le32_put(out + 6 + 4 * i, s_timers[i].mode);
        psx_le16_put(out + 18 + 2 * i, s_timers[i].target);
        psx_le32_put(out + 24 + 4 * i, s_timers[i].toggle_phase);
        psx_le32_put(out + 36 + 4 * i, s_timers[i].remainder);
    }
}

int timers_section_validate(const u8 *section, u32 size)
{
    if (section == nullptr || size != PSX_TIMERS_SECTION_BYTES)
        return 0;
    // The remainder of a divided clock stays below its divider: 5 for counter 0, a scan line
    // (NTSC or PAL) for counter 1, 8 for counter 2 under its reference model.
    static const u32 kMaxRemainder[PSX_TIMERS_COUNT] = {4, PSX_PAL_HBLANK_CYCLES - 1, 7};
    psx_state::FieldCheck c("timers");
    for (int i = 0; i < PSX_TIMERS_COUNT; i++) {
        c.item("counter", i);
        c.bits("mode", psx_le32_get(section + 6 + 4 * i), kModeMask);
        c.flag("toggle phase", psx_le32_get(section + 24 + 4 * i));
        c.at_most("clock remainder", psx_le32_get(section + 36 + 4 * i), kMaxRemainder[i]);
    }
    return c.ok();
}

int timers_section_read(const u8 *section, u32 size)
{
    // Checked in full before the first field is stored, so a refused section leaves the counters
    // as they were.
    if (!timers_section_validate(section, size))
        return 0;
    for (int i = 0; i < PSX_TIMERS_COUNT; i++) {
        s_timers[i].count = (u16)psx_le16_get(section + 2 * i);
        s_timers[i].mode = psx_le32_get(section + 6 + 4 * i);
        s_timers[i].target = (u16)psx_le16_get(section + 18 + 2 * i);
        s_timers[i].toggle_phase = psx_le32_get(section + 24 + 4 * i);
        s_timers[i].remainder = psx_le32_get(section + 36 + 4 * i);
    }
    return 1;
}

} // extern "C"
