// Frame generation's policy: how many display slots a guest frame spans, how many generated frames
// fit the budget, when each is due and at which phase, and the four records that protect the game's
// own frame rate (breaker, cost model, ceiling, pace). Plain arithmetic on the caller's records.
#include "passes/frame_gen.h"

#include <cmath>

namespace {

// A guest frame lasting up to 1.5 % less than a whole number of display periods still spans that
// number: 59.94 Hz on a 60 Hz display is one slot, not two.
constexpr double kSlotTolerance = 0.985;
constexpr int kMaxSlots = 64;
constexpr double kNever = -1e30;

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// The slot count, or 0 for an argument that is not a positive finite number.
int slot_search(double interval, double refresh)
{
    if (!positive_finite(interval) || !positive_finite(refresh)) return 0;
    const double period_share = 1.0 / (interval * refresh);
    for (int i = 1; i < kMaxSlots; ++i)
        if (i * period_share >= kSlotTolerance) return i;
    return kMaxSlots;
}

} // namespace

u32 fg_hash(u32 seed, const u32 *words, u32 count)
{
    u32 h = seed;
    if (!words) return h;
    for (u32 i = 0; i < count; ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            h ^= (words[i] >> shift) & 0xffu;
            h *= 16777619u;
        }
    }
    return h;
}

int fg_slots(double interval, double refresh) { return slot_search(interval, refresh); }

double fg_plan_hz(double interval, double refresh)
{
    const int slots = slot_search(interval, refresh);
    return slots ? slots / interval : refresh;
}

int fg_plan(int max_frames, double interval, double present_hz, double reserved, double cost, double factor)
{
    if (!positive_finite(interval) || !positive_finite(present_hz) || max_frames <= 0) return 0;
    const double slots = std::floor(present_hz * interval + 0.5);
    if (!(slots >= 2.0)) return 0;
    const double usable = interval * factor;
    double budget = usable;
    if (reserved > 0.0) budget -= reserved;
    if (!(budget > 0.0)) return 0;
    if (!(cost > 0.0)) return budget >= usable / 3.0 ? 1 : 0;
    const double affordable = std::floor(budget / cost);
    double frames = std::fmin(slots - 1.0, static_cast<double>(max_frames));
    if (affordable < frames) frames = affordable;
    return frames > 0.0 ? static_cast<int>(frames) : 0;
}

double fg_step_s(int frames, double interval, double rate)
{
    if (rate > 0.0) return 1.0 / rate;
    if (frames <= 0 || !(interval > 0.0)) return interval > 0.0 ? interval : 0.0;
    return interval / (frames + 1.0);
}

u64 fg_next_due(u64 previous_due, u64 now, u64 period)
{
    const bool keeps_cadence = previous_due != 0 && now >= previous_due && now - previous_due < period / 2;
    return (keeps_cadence ? previous_due : now) + period;
}

double fg_clock_phase(u64 elapsed, u64 step, u64 interval)
{
    if (interval == 0) return 0.0;
    const double phase = static_cast<double>(elapsed + step) / static_cast<double>(interval);
    return phase >= kSlotTolerance ? 0.0 : phase;
}

/* ---- Circuit breaker ---- */

void fg_breaker_init(FgBreaker *b, double base, double maximum, double window)
{
    if (!b) return;
    *b = FgBreaker{kNever, 0.0, kNever, base, maximum, window, 0, nullptr};
}

void fg_breaker_trip(FgBreaker *b, const char *reason, double now)
{
    if (!b) return;
    ++b->trips;
    b->reason = reason;
    // A clock that is not a number would block generation for good.
    if (!std::isfinite(now) || now < b->blocked_until) return;
    const bool retrip = b->backoff > 0.0 && b->window >= now - b->last_block_end;
    b->backoff = retrip ? std::fmin(b->backoff * 2.0, b->maximum) : b->base;
    b->blocked_until = b->last_block_end = now + b->backoff;
}

int fg_breaker_open(const FgBreaker *b, double now) { return b && now >= b->blocked_until ? 1 : 0; }

/* ---- Cost of one generated frame ---- */

void fg_cost_init(FgCostModel *m, double initial_backoff, double maximum_backoff)
{
    if (!m) return;
    *m = FgCostModel{};
    m->over_since = -1.0;
    m->backoff = m->initial_backoff = initial_backoff;
    m->max_backoff = maximum_backoff;
}

void fg_cost_cold(FgCostModel *m, int samples)
{
    if (m && samples > m->cold_left) m->cold_left = samples;
}

void fg_cost_add(FgCostModel *m, double sample, double budget)
{
    if (!m || !positive_finite(sample)) return;
    if (m->cold_left > 0) {
        ++m->cold_discarded;
        --m->cold_left;
        return;
    }
    ++m->samples;
    if (m->suspended) {
        // The probe's cost replaces the estimate outright; a probe still over budget waits longer.
        m->suspended = 0;
        m->estimate = sample;
        m->backoff = budget > 0.0 && sample > budget ? std::fmin(m->backoff * 2.0, m->max_backoff)
                                                     : m->initial_backoff;
    } else if (m->estimate > 0.0) {
        const double taken = m->clamp ? std::fmin(sample, 4.0 * m->estimate) : sample;
        m->estimate = 0.8 * m->estimate + 0.2 * taken;
    } else {
        m->estimate = sample;
    }
    if (budget <= 0.0 || budget >= m->estimate) m->over_since = -1.0;
}

double fg_cost_estimate(FgCostModel *m, double now, double budget)
{
    if (!m || !(m->estimate > 0.0)) return 0.0;
    if (m->suspended) {
        if (now - m->suspended_at < m->backoff) return m->estimate;
        m->suspended = 0;
        m->over_since = now;
    }
    if (budget > 0.0 && m->estimate > budget) {
        if (m->over_since < 0.0) {
            m->over_since = now;
            return m->estimate;
        }
        if (now - m->over_since >= m->backoff) {
            // Planning as if the cost were unknown lets one probe frame through.
            ++m->probes;
            m->suspended = 1;
            m->suspended_at = m->over_since = now;
            return 0.0;
        }
        return m->estimate;
    }
    m->over_since = -1.0;
    return m->estimate;
}

/* ---- Ceiling of generated frames per guest frame ---- */

void fg_ceiling_init(FgCeiling *c, int frames, double step)
{
    if (!c) return;
    *c = FgCeiling{frames, frames, kNever, step};
}

void fg_ceiling_trip(FgCeiling *c, int frames, double now)
{
    if (!c || frames <= 0 || !std::isfinite(now)) return;
    const int candidate = frames - 1 > 1 ? frames - 1 : 1;
    if (candidate < c->current) c->current = candidate;
    c->last_step = now;
}

int fg_ceiling_get(FgCeiling *c, double now)
{
    if (!c) return 0;
    while (c->current < c->maximum && now - c->last_step >= c->step) {
        ++c->current;
        c->last_step = c->last_step == kNever ? now : c->last_step + c->step;
    }
    return c->current;
}

/* ---- Guest-frame pacing ---- */

int fg_pace_note(FgPace *p, double now, double interval, double tolerance)
{
    if (!p || !(interval > 0.0)) return 0;
    if (!p->armed) {
        p->armed = 1;
        p->expected = now + interval;
        return 0;
    }
    const double expected = p->expected;
    const int late = now > expected + tolerance ? 1 : 0;
    // A late frame, or one early by more than an interval, re-arms from now; otherwise the cadence holds.
    p->expected = interval + (late || now < expected - interval ? now : expected);
    return late;
}
