// Temporal blending's schedule and flip tracker: pure arithmetic on the caller's records.
#include "passes/frame_interpolation.h"

#include <cmath>

namespace {

// A phase that starts more than this many source intervals late restarts at now.
constexpr double kLateSourceIntervals = 4.0;
// Bounds for begin_phase's output rate and for the VBlanks the flip tracker credits to one guest
// frame.
constexpr double kMaxOutputHz = 1000.0;
constexpr u32 kMaxRepeat = 4;
// Skipping missed presents one by one stays exact; past this many it jumps.
constexpr double kStepwiseSkips = 4096.0;

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Rounds half up, and turns zero, negative or NaN input into 0.
u64 round_ticks(double t) { return t > 0.0 ? static_cast<u64>(std::floor(t + 0.5)) : 0; }

// Advances next by whole intervals while next + interval <= bound.
void skip_missed(FrameInterpolationSchedule *s, double bound)
{
    // Ends on the last slot not after bound: interval 10, next 0 and bound 35 give 30. A next
    // already beyond bound stays put.
    const double p = s->interval;
    const double behind = std::floor((bound - s->next) / p);
    // The jump stops one interval short, so rounding in the product cannot overshoot and the loop
    // takes the final step. With interval 10, next 0 and bound 50005, behind is 5000: the jump
    // lands on 49990, the loop on 50000.
    if (behind > kStepwiseSkips) s->next += (behind - 1.0) * p;
    while (s->next + p <= bound) s->next += p;
}

} // namespace

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *sched)
{
    if (sched) *sched = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *sched, u64 now, u64 ticks_per_second,
                                             double source_hz, double output_hz, double fraction_lo,
                                             double fraction_hi, double *interval)
{
    if (!sched) return 0;
    const bool rates_ok = ticks_per_second != 0 && std::isfinite(source_hz) && std::isfinite(output_hz) &&
                          source_hz >= 1.0 && source_hz <= output_hz && output_hz <= kMaxOutputHz;
    const double tps = static_cast<double>(ticks_per_second);
    const double source_ticks = rates_ok ? tps / source_hz : 0.0;
    const double present_ticks = rates_ok ? tps / output_hz : 0.0;
    // An interval below one tick could not be told apart in whole ticks, so it is refused like a
    // bad rate, and the old phase goes with it.
    if (!rates_ok || source_ticks < 1.0 || present_ticks < 1.0) {
        frame_interpolation_schedule_reset(sched);
        return 0;
    }
    const double t = static_cast<double>(now);
    const double anchor = sched->anchor;
    // A fresh record has anchor 0. Otherwise the phase continues from an anchor at most one source
    // interval ahead and at most four behind: with 1000-tick intervals and anchor 5000, now may be
    // 4000 to 9000.
    if (anchor <= 0.0 || anchor > t + source_ticks || t > anchor + kLateSourceIntervals * source_ticks) {
        sched->phase_start = t;
        // Only a restart moves next. A continued phase keeps the running slot grid, so an output
        // rate that is no multiple of the source rate still presents evenly across phases.
        sched->next = t + present_ticks;
    } else {
        sched->phase_start = anchor; // presentation kept up: the phase continues seamlessly
    }
    sched->phase_end = sched->phase_start + source_ticks;
    sched->anchor = sched->phase_end;
    sched->interval = present_ticks;
    const double lo = clamp01(fraction_lo);
    sched->fraction_lo = lo;
    // Keeps lo <= hi <= 1; a hi that is zero, negative or NaN collapses to lo, which makes the
    // fraction constant.
    sched->fraction_hi = fraction_hi > 0.0 ? std::fmax(lo, std::fmin(fraction_hi, 1.0)) : lo;
    // The last missed slot stays due at once; older ones are dropped.
    if (t >= sched->next + present_ticks) skip_missed(sched, t);
    if (interval) *interval = present_ticks;
    return 1;
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule *sched, u64 now, u64 ticks_per_second,
                                       double source_hz, double output_hz, double *interval)
{
    return frame_interpolation_schedule_begin_phase(sched, now, ticks_per_second, source_hz, output_hz, 0.0, 1.0,
                                                    interval);
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule *sched, u64 now, u64 *when, float *fraction)
{
    // The half tick lets a slot that belongs exactly on the phase end through when repeated
    // additions left it slightly beyond.
    if (!sched || !(sched->interval > 0.0) || sched->next > sched->phase_end + 0.5) return 0;
    double t = sched->next;
    // Advances from the slot's nominal time, before the clamps below, so one late present does not
    // shift those after it.
    sched->next += sched->interval;
    const double n = static_cast<double>(now);
    if (t < n) t = n;
    if (t > sched->phase_end) t = sched->phase_end;
    const double span = sched->phase_end - sched->phase_start;
    const double f = span > 0.0 ? clamp01((t - sched->phase_start) / span) : 1.0;
    if (when) *when = round_ticks(t);
    // Maps the phase position into the fraction range: halfway through a phase running from 0.5 to
    // 1 gives 0.75.
    if (fraction) *fraction = static_cast<float>(sched->fraction_lo + f * (sched->fraction_hi - sched->fraction_lo));
    return 1;
}

int frame_interpolation_schedule_due(FrameInterpolationSchedule *sched, u64 now, u64 *when, u64 limit)
{
    if (!sched || !(sched->interval > 0.0) || !(sched->next > 0.0)) return 0;
    const double n = static_cast<double>(now), l = static_cast<double>(limit);
    // Leaves the slot in place when it answers 1, so asking again yields the same one until
    // frame_interpolation_schedule_consume moves on.
    skip_missed(sched, std::fmin(n, l));
    if (sched->next > n || sched->next > l) return 0;
    if (when) *when = round_ticks(sched->next);
    return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule *sched)
{
    if (sched && sched->interval > 0.0) sched->next += sched->interval;
}

u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule *sched)
{
    return sched && sched->phase_end > 0.0 ? round_ticks(sched->phase_end) : 0;
}

void frame_flip_tracker_reset(FrameFlipTracker *tracker)
{
    if (tracker) *tracker = FrameFlipTracker{0, 1, 0};
}

u32 frame_flip_tracker_vblank(FrameFlipTracker *tracker, int new_frame, double *lo, double *hi)
{
    if (!tracker) {
        if (lo) *lo = 0.0;
        if (hi) *hi = 1.0;
        return 0;
    }
    // A zero-filled record would otherwise divide by zero below.
    if (tracker->repeat == 0) tracker->repeat = 1;
    u32 k = tracker->vblanks;
    if (new_frame) {
        // The frame that just ended tells how many VBlanks a guest frame lasts; the very first one
        // has no predecessor to measure.
        if (tracker->frames_seen > 0) {
            // vblanks still holds the ended frame's count here. New frames on every second call
            // make it 2, so the two presents span 0 to 0.5 and 0.5 to 1.
            const u32 counted = tracker->vblanks;
            tracker->repeat = counted < 1 ? 1 : (counted > kMaxRepeat ? kMaxRepeat : counted);
            if (tracker->frames_seen != 0xFFFFFFFFu) ++tracker->frames_seen;
        } else {
            tracker->frames_seen = 1;
        }
        k = 0;
    }
    if (lo) *lo = clamp01(static_cast<double>(k) / tracker->repeat);
    // A frame that outlasts the measured repeat gets 1 for both ends.
    if (hi) *hi = clamp01(static_cast<double>(k + 1) / tracker->repeat);
    // Saturates at 0xFFFF, so k never wraps back to 0 during a long still picture.
    if (k <= 0xFFFEu) tracker->vblanks = k + 1;
    return k;
}

int frame_flip_is_new_frame(int resized, int history_invalid, int changed, s32 x, s32 y, s32 prev_x, s32 prev_y)
{
    return resized || history_invalid || changed || x != prev_x || y != prev_y ? 1 : 0;
}
