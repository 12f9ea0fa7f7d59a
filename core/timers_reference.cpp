// Reference root counters 1 and 2 of the input-route comparison profiles. Counter 1 counts CPU
// cycles or the raster's line events and follows the raster's VBlank level for its sync modes;
// counter 2 collects elapsed cycles and settles them at every access or when its deadline comes.
// Anything outside what the reference supports stops the run with status 4.
#include "core/timers_reference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/event_ring.h"
#include "core/interrupts.h"
#include "core/interrupts_reference.h"
#include "core/profile_stop.h"
#include "core/psx_cycles.h"
#include "core/psx_le.h"
#include "core/state_check.h"
#include "core/timers.h"

namespace {

// Models root counters 1 and 2 for comparison runs, switched on by environment variables when
// timers_reference_init runs. Counter 1 is brought up to a given cycle by raster events; counter 2
// saves up cycles in elapsed and works them off in c2_flush. Both count through advance_to_target.
// After each live flush or register write counter 2 gets a new deadline, measured from elapsed 0,
// and timers_reference_advance must not be asked to step past it. Cases the models do not cover
// end the run through stop.
constexpr u32 kModeSync = 1u << 0;
constexpr u32 kModeResetOnTarget = 1u << 3;
constexpr u32 kModeIrqOnTarget = 1u << 4;
constexpr u32 kModeIrqOnWrap = 1u << 5;
constexpr u32 kModeRepeat = 1u << 6;
constexpr u32 kModeClock0 = 1u << 8;
constexpr u32 kModeClock1 = 1u << 9;
constexpr u32 kModeReachedTarget = 1u << 11;
constexpr u32 kModeWrapped = 1u << 12;
constexpr u32 kModeKept = kModeReachedTarget | kModeWrapped;
constexpr u32 kDeadlineCap = 1024;
constexpr u32 kCounter2Source = 26;

struct Counter1 {
    u32 mode, count, target;
    s32 counting; // 1 counting, 0 paused, -1 waiting for the next VBlank start
    u32 last_level;
    u64 advanced_to;
};

struct Counter2 {
    // phase is the part of a divide-by-8 step already gone, 0 to 7. latch remembers that an
    // interrupt was raised, so that one-shot mode does not raise it again.
    u32 count, mode, target, phase, latch, counting;
    // Cycles not yet counted, and the number of them at which a flush is due.
    u32 elapsed, deadline;
};

bool s_counter1_on = false;
bool s_counter2_on = false;
Counter1 s_c1;
Counter2 s_c2;

[[noreturn]] void stop(const char *line) { psx_profile_stop(PSX_PROFILE_STOP_UNSUPPORTED, "%s", line); }

struct Step {
    bool reached, wrapped;
};

// Advances a count by n under the reference target rule.
Step advance_to_target(u32 &count, u32 &mode, u32 target, u64 n)
{
    const u64 c = count;
    // A count at or past the target must wrap before it can meet the target again, hence the extra
    // 0x10000.
    const bool reached = (c < target && n >= target - c) || (c >= target && n >= target + 0x10000 - c);
    u64 next = c + n;
    if (reached) {
        mode |= kModeReachedTarget;
        // The modulo folds several laps into one step: count 5, target 10 and n 17 give 22 % 10 =
        // 2. Target 0 has no lap length to divide by and holds the count at 0.
        if (mode & kModeResetOnTarget)
            next = target ? next % target : 0;
    } else if (c == target && (mode & kModeResetOnTarget)) {
        next = target ? next % target : 0;
    }
    const bool wrapped = next > 0xFFFF;
    if (wrapped) {
        mode |= kModeWrapped;
        next &= 0xFFFF;
    }
    count = (u32)next;
    return Step{reached, wrapped};
}

// Reading clears both event flags, but a target flag that was set stays while the count still sits
// on the target.
u32 read_mode(u32 &mode, u32 count, u32 target)
{
    const u32 value = mode;
    mode &= ~kModeKept;
    if (count == target)
        mode |= value & kModeReachedTarget;
    return value;
}

// ---- Counter 1 ----

void c1_catch_up(u64 cycle)
{
    Counter1 &t = s_c1;
    // Events must come in cycle order; an earlier cycle would make the unsigned difference below
    // huge.
    if (cycle < t.advanced_to || cycle - t.advanced_to > 0xFFFFFFFFull)
        stop("[timer1-source-clock] invalid ordered clock interval\n");
    if (!(t.mode & kModeClock0) && t.counting > 0)
        advance_to_target(t.count, t.mode, t.target, cycle - t.advanced_to);
    // Moves on even when nothing was counted, so that paused cycles are not counted later.
    t.advanced_to = cycle;
}

// Applies a new VBlank level to the sync mode in bits 1 and 2. Mode 0 counts only outside VBlank;
// modes 1 and 2 restart at its end, and 2 counts only inside it; mode 3 waits for a VBlank to
// begin and end, then runs freely.
void c1_level(u32 level)
{
    Counter1 &t = s_c1;
    const u32 previous = t.last_level;
    t.last_level = level;
    if (!(t.mode & kModeSync))
        return;
    switch ((t.mode >> 1) & 3) {
    case 0:
        t.counting = level == 0 ? 1 : 0;
        break;
    case 1:
    case 2:
        if (previous == 1 && level == 0) {
            t.count = 0;
            if (t.target == 0)
                t.mode |= kModeReachedTarget;
        }
        t.counting = ((t.mode >> 1) & 3) == 1 ? 1 : (s32)level;
        break;
    default:
        if (t.counting == -1 && previous == 0 && level == 1)
            t.counting = 0;
        else if (t.counting == 0 && previous == 1 && level == 0)
            t.counting = 1;
        break;
    }
}

// Runs after a register write: a count equal to its target is taken as reached at once, and in
// reset mode goes to 0.
void c1_settle_target()
{
    Counter1 &t = s_c1;
    if (t.count != t.target)
        return;
    t.mode |= kModeReachedTarget;
    if (t.mode & kModeResetOnTarget)
        t.count = 0;
}

void c1_write(u32 reg, u32 value)
{
    Counter1 &t = s_c1;
    switch (reg) {
    case 0x0:
        t.count = value & 0xFFFF;
        break;
    case 0x8:
        t.target = value & 0xFFFF;
        break;
    case 0x4: {
        // Counter 1 has no interrupt path in this model, so enabling one ends the run instead of
        // silently losing the interrupt.
        if (value & (kModeIrqOnTarget | kModeIrqOnWrap)) {
            char line[96];
            std::snprintf(line, sizeof line, "[timer1-source-clock] IRQ-enabled mode 0x%04X unsupported\n",
                          value & 0xFFFF);
            stop(line);
        }
        t.count = 0;
        t.mode = (t.mode & kModeKept) | (value & 0x3FF);
        // Only entries 1 and 3 are looked up; sync modes 0 and 2 depend on the current level and
        // are set by the branches below.
        static constexpr s32 kBySync[4] = {0, 1, 0, -1};
        if (!(t.mode & kModeSync))
            t.counting = 1;
        else if (((t.mode >> 1) & 3) == 0)
            t.counting = (s32)(1 - t.last_level);
        else if (((t.mode >> 1) & 3) == 2)
            t.counting = (s32)t.last_level;
        else
            t.counting = kBySync[(t.mode >> 1) & 3];
        break;
    }
    default:
        return;
    }
    c1_settle_target();
}

// ---- Counter 2 ----

void c2_raise(Counter2 &t, bool live)
{
    t.latch = 1;
    // A snapshot works on a copy: its latch may change, but no interrupt, fired count or event may
    // come of it.
    if (!live)
        return;
    psx_irq_raise(6, 2);
    g_timer_irq_fired[2]++;
    event_ring_record_aux(EVR_DEQ, kCounter2Source, t.count);
}

void c2_flush(Counter2 &t, bool live)
{
    if (!(t.mode & kModeClock0) && t.counting) {
        // Phase 5 and 20 elapsed cycles make 25, which is 3 counts and a new phase of 1.
        const u32 n = (t.mode & kModeClock1) ? (t.elapsed + t.phase) >> 3 : t.elapsed;
        t.phase = (t.phase + t.elapsed) & 7;
        if (!(t.mode & kModeSync)) {
            // In repeat mode the latch opens again once the count moves on; a count resting on its
            // target in reset mode keeps it as it is for this step.
            if ((t.mode & kModeRepeat) && n > 0 && !((t.mode & kModeResetOnTarget) && t.count == t.target))
                t.latch = 0;
            const Step step = advance_to_target(t.count, t.mode, t.target, n);
            const bool due =
                (step.reached && (t.mode & kModeIrqOnTarget)) || (step.wrapped && (t.mode & kModeIrqOnWrap));
            if (due && (t.latch == 0 || (t.mode & kModeRepeat)))
                c2_raise(t, live);
        }
    }
    t.elapsed = 0;
}

u32 c2_deadline(const Counter2 &t)
{
    if ((t.mode & 0x38) == 0x28 && t.count == t.target)
        return 1;
    if (!t.counting || (t.mode & kModeSync) || !(t.mode & (kModeIrqOnTarget | kModeIrqOnWrap)))
        return kDeadlineCap;
    const bool to_target = (t.mode & kModeIrqOnTarget) || (t.mode & 0x28) == 0x28;
    // A count at or past the target is given the distance to the wrap first, and its next deadline
    // is worked out from there.
    const u64 distance = to_target ? (u64)(t.count < t.target ? t.target : 0x10000) - t.count : 0x10000 - t.count;
    // 16 counts left at phase 3 take 16 * 8 - 3 = 125 cycles. With at least one count left and a
    // phase of at most 7 the result is 1 or more.
    const u64 cycles = (t.mode & kModeClock1) ? distance * 8 - t.phase : distance;
    return cycles < kDeadlineCap ? (u32)cycles : kDeadlineCap;
}

void c2_flush_live()
{
    c2_flush(s_c2, true);
    s_c2.deadline = c2_deadline(s_c2);
}

// Relies on timers_reference_before_access having flushed first, so that cycles before the write
// were counted under the old registers and elapsed is 0 when the deadline is set.
void c2_write(u32 reg, u32 value)
{
    Counter2 &t = s_c2;
    switch (reg) {
    case 0x0:
        t.count = value & 0xFFFF;
        t.latch = 0;
        break;
    case 0x8:
        t.target = value & 0xFFFF;
        break;
    case 0x4:
        t.latch = 0;
        t.counting = 1;
        t.mode = (t.mode & kModeKept) | (value & 0x3FF);
        t.count = 0;
        break;
    default:
        return;
    }
    if ((reg != 0x4 || t.target == 0) && t.count == t.target) {
        t.mode |= kModeReachedTarget;
        if (t.mode & kModeResetOnTarget)
            t.count = 0;
        if ((t.mode & kModeIrqOnTarget) && t.latch == 0)
            c2_raise(t, true);
    }
    t.deadline = c2_deadline(t);
}

bool named(const char *value) { return value != nullptr && *value != '\0'; }

// An unset or empty variable leaves a model off; a name that does not match, or an unmet
// condition, stops the run. Counter 2's model is allowed only on top of counter 1's, so counter 1
// is decided first.
void select_profiles()
{
    const char *timer1 = std::getenv("PSX_TIMER1_MODEL");
    s_counter1_on = false;
    if (named(timer1)) {
        const bool ok = std::strcmp(timer1, "octoshock-2.2.2") == 0 && std::getenv("PSX_INPUT_ROUTE_FILE") != nullptr &&
                        interrupts_raster_profile_requested();
        if (!ok)
            stop("[timer1-source-clock] requires named model, file route and NTSC raster clock\n");
        s_counter1_on = true;
    }
    const char *timer2 = std::getenv("PSX_TIMER2_MODEL");
    s_counter2_on = false;
    if (named(timer2)) {
        if (std::strcmp(timer2, "octoshock-2.2.2") != 0 || !s_counter1_on)
            stop("[timer2-source-clock] requires named model and source timer1 profile\n");
        s_counter2_on = true;
    }
}

} // namespace

extern "C" {

void timers_reference_init(void)
{
    select_profiles();
    // Counter 1 starts from the present cycle, so the first catch-up does not count time before
    // this call; an event for an earlier cycle stops the run.
    s_c1 = Counter1{0, 0, 0, 1, 1, psx_get_cycle_count()};
    s_c2 = Counter2{};
    // A deadline of 0 would make the first timers_reference_advance stop the run.
    s_c2.deadline = kDeadlineCap;
    if (s_counter1_on)
        std::fputs("[timer1-source-clock] experimental source-profile timer1; IRQ-enabled modes and restore "
                   "unsupported; timer2 has a separate option\n",
                   stderr);
    if (s_counter2_on)
        std::fputs("[timer2-source-clock] experimental source-profile timer2; timer0 IRQ modes and restore unsupported\n",
                   stderr);
}

int timers_source_active(void) { return s_counter1_on || s_counter2_on; }

int timers_source_raster_enabled(void) { return s_counter1_on; }

int timers_reference_counter2_active(void) { return s_counter2_on; }

void timers_source_raster_event(u64 cycle, int kind, u32 level)
{
    if (!s_counter1_on)
        return;
    // Cycles before the event are counted in the old state, before the event can pause, restart or
    // step the counter.
    c1_catch_up(cycle);
    if (kind == 1) {
        if ((s_c1.mode & kModeClock0) && s_c1.counting > 0)
            advance_to_target(s_c1.count, s_c1.mode, s_c1.target, 1);
    } else if (kind == 2) {
        c1_level(level);
    }
}

void timers_source_raster_finish(u64 cycle)
{
    if (s_counter1_on)
        c1_catch_up(cycle);
}

void timers_reference_before_access(int index, u32 reg, u32 value, int is_write)
{
    if (!s_counter2_on)
        return;
    if (is_write && index == 0 && reg == 0x4 && (value & (kModeIrqOnTarget | kModeIrqOnWrap)))
        stop("[timer2-source-clock] timer0 IRQ modes unsupported in combined source profile\n");
    c2_flush_live();
    if (is_write) {
        psx_next_service_cycle = 0;
        g_psx_cycle_fast_limit = 0;
    }
}

u32 timers_reference_read(int index, u32 reg)
{
    if (index == 1) {
        switch (reg) {
        case 0x0: return s_c1.count;
        case 0x4: return read_mode(s_c1.mode, s_c1.count, s_c1.target);
        case 0x8: return s_c1.target;
        default: return 0;
        }
    }
    switch (reg) {
    case 0x0: return s_c2.count;
    case 0x4: return read_mode(s_c2.mode, s_c2.count, s_c2.target);
    case 0x8: return s_c2.target;
    default: return 0;
    }
}

void timers_reference_write(int index, u32 reg, u32 value)
{
    if (index == 1)
        c1_write(reg, value);
    else
        c2_write(reg, value);
}

void timers_reference_advance(u32 cycles)
{
    if (!s_counter2_on)
        return;
    Counter2 &t = s_c2;
    // With deadline 125 and elapsed 100, 25 cycles reach the deadline and flush, while 26 stop the
    // run, since an interrupt due on the way would come late.
    if (cycles > t.deadline - t.elapsed)
        stop("[timer2-source-clock] scheduler crossed timer deadline\n");
    t.elapsed += cycles;
    if (t.elapsed == t.deadline)
        c2_flush_live();
}

// The largest value while counter 2 is off, so it never shortens the minimum in
// timers_cycles_to_irq.
u32 timers_reference_cycles_to_deadline(void) { return s_counter2_on ? s_c2.deadline - s_c2.elapsed : 0xFFFFFFFFu; }

void timers_reference_snapshot(int index, u32 out[5])
{
    if (index == 1) {
        const u32 view[5] = {s_c1.count, s_c1.mode, s_c1.target, 0, 0};
        std::memcpy(out, view, sizeof view);
        return;
    }
    // The copy takes in the pending cycles, so the view is up to date while the real counter, its
    // deadline and the interrupts stay untouched.
    Counter2 projected = s_c2;
    c2_flush(projected, false);
    const u32 view[5] = {projected.count, projected.mode, projected.target, 0, projected.phase};
    std::memcpy(out, view, sizeof view);
}

void timers_source_wire_write(u8 *out)
{
    // Counter 1 takes bytes 0 to 27, five words and a 64-bit cycle; counter 2's eight words follow
    // at 28 and end at 60. The reader must list them in the same order.
    const u32 c1[5] = {s_c1.mode, s_c1.count, s_c1.target, (u32)s_c1.counting, s_c1.last_level};
    for (int i = 0; i < 5; i++)
        psx_le32_put(out + 4 * i, c1[i]);
    psx_le64_put(out + 20, s_c1.advanced_to);
    const u32 c2[8] = {s_c2.count, s_c2.mode, s_c2.target, s_c2.phase, s_c2.latch, s_c2.counting, s_c2.elapsed, s_c2.deadline};
    for (int i = 0; i < 8; i++)
        psx_le32_put(out + 28 + 4 * i, c2[i]);
}

int timers_source_wire_validate(const u8 *payload, u32 length)
{
    if (payload == nullptr || length != PSX_TIMERS_REFERENCE_WIRE_BYTES)
        return 0;
    constexpr u32 kModeBits = 0x1FFF;
    psx_state::FieldCheck c("timers reference");
    c.item("counter 1");
    c.bits("mode", psx_le32_get(payload), kModeBits);
    c.at_most("count", psx_le32_get(payload + 4), 0xFFFF);
    c.at_most("target", psx_le32_get(payload + 8), 0xFFFF);
    c.range("counting", (s32)psx_le32_get(payload + 12), -1, 1);
    c.flag("last level", psx_le32_get(payload + 16));
    c.item("counter 2");
    c.at_most("count", psx_le32_get(payload + 28), 0xFFFF);
    c.bits("mode", psx_le32_get(payload + 32), kModeBits);
    c.at_most("target", psx_le32_get(payload + 36), 0xFFFF);
    c.at_most("phase", psx_le32_get(payload + 40), 7);
    c.flag("latch", psx_le32_get(payload + 44));
    c.flag("counting", psx_le32_get(payload + 48));
    return c.ok();
}

int timers_source_wire_read(const u8 *payload, u32 length)
{
    if (!timers_source_wire_validate(payload, length))
        return 0;
    s_c1.mode = psx_le32_get(payload);
    s_c1.count = psx_le32_get(payload + 4);
    s_c1.target = psx_le32_get(payload + 8);
    s_c1.counting = (s32)psx_le32_get(payload + 12);
    s_c1.last_level = psx_le32_get(payload + 16);
    s_c1.advanced_to = psx_le64_get(payload + 20);
    u32 *c2[8] = {&s_c2.count, &s_c2.mode, &s_c2.target, &s_c2.phase, &s_c2.latch, &s_c2.counting, &s_c2.elapsed, &s_c2.deadline};
    for (int i = 0; i < 8; i++)
        *c2[i] = psx_le32_get(payload + 28 + 4 * i);
    return 1;
}

int timers_source_perturb(const char *name)
{
    if (name == nullptr || std::strcmp(name, "timer2_counter") != 0)
        return 0;
    s_c2.count ^= 1;
    return 1;
}

u32 timers_source_hblank_counter_read(u32 address)
{
    if (!s_counter1_on || address < 0x1F801110 || address > 0x1F801113)
        return 0;
    return (s_c1.mode >> 8) & 1;
}

} // extern "C"
