// The arithmetic the render-pass planner and the OpenGL side share: which phases of the next
// interval get a pass, which two images a present shows, which generation slot to use, and what a
// pass costs. No state of its own.
#include <cmath>

#include "passes/render_pass.h"

namespace {

constexpr double kQ16 = 65536.0;
constexpr u32 kMaxCandidates = 64;
constexpr u32 kMaxSlots = 32;
constexpr u32 kMaxOutliersSkipped = 8;
constexpr u32 kDefaultRewarm = 30;
constexpr u32 kLongestRewarm = 960;

// Rounds to the nearest 1/65536 and clamps to 1 ... 65535, so a planned phase never falls on
// either end of the interval: 0.5 gives 32768, 0.999999 gives 65535 rather than 65536.
u32 phase_to_q16(double phase)
{
    const double q = std::floor(phase * kQ16 + 0.5);
    if (q < 1.0) return 1;
    if (q > 65535.0) return 65535;
    return static_cast<u32>(q);
}

// The comparisons are written so that NaN fails them; the finite checks then keep infinities out
// of the stepping loop.
bool valid_input(const RenderPassPlanInput *in)
{
    return in->max_phases != 0 && in->window_len > 0.0 && in->step > 0.0 && std::isfinite(in->window_len) &&
           std::isfinite(in->step) && std::isfinite(in->first) && std::isfinite(in->window_start);
}

// The phases of the presents inside the window, from the first one after its start.
u32 collect_candidates(const RenderPassPlanInput *in, double *out)
{
    const double start = in->window_start, end = in->window_start + in->window_len;
    double t = in->first;
    // The +1 makes the result strictly later than start: with start 10 and step 4, first 2 moves
    // to 14, not 10.
    if (t <= start) t += (std::floor((start - t) / in->step) + 1.0) * in->step;
    u32 n = 0;
    while (t < end && n < kMaxCandidates) {
        const double phase = (t - start) / in->window_len;
        // Rounding in the division can reach 1.0 although t is still below end.
        if (phase >= 1.0) break;
        // Presents in the first 1/64 of the window yield no candidate and don't count towards
        // kMaxCandidates.
        if (phase >= 1.0 / 64.0) {
            out[n++] = phase;
        } else {
            // A step far below the window would walk the skipped head one present at a time.
            const double skipped = std::floor((start + in->window_len / 64.0 - t) / in->step);
            if (skipped > kMaxCandidates) {
                const double jumped = t + skipped * in->step;
                // Fails when the jump is too small to change t, which would otherwise loop
                // forever.
                if (!(jumped > t)) break;
                t = jumped;
                continue;
            }
        }
        const double next = t + in->step;
        if (next == t) break; // a step below the time's precision makes no progress
        t = next;
    }
    return n;
}

// With no known cost (0, as render_pass_cost_estimate reports while warming up) a positive budget
// buys a single pass. Budget 10 at cost 4 buys two.
u32 affordable_count(const RenderPassPlanInput *in, u32 count)
{
    if (!(in->budget >= 0.0)) return count; // a negative budget does not limit
    double affordable;
    if (in->cost > 0.0)
        affordable = std::fmax(0.0, std::floor(in->budget / in->cost));
    else
        affordable = in->budget > 0.0 ? 1.0 : 0.0;
    // Compared as doubles first, so a huge quotient is never cast to u32.
    return affordable < count ? static_cast<u32>(affordable) : count;
}

// Anchors are Q16 phases in ascending order. Finds the last anchor at or before the phase and
// blends towards the next one; before the first or past the last anchor that image shows alone.
// Returns 0 without touching the outputs when there are no images.
int select_images(const u32 *anchors, u32 count, u32 *lower, u32 *upper, float *alpha, double phase)
{
    if (!anchors || count == 0) return 0;
    u32 lo = 0, hi = 0;
    float a = 0.0f;
    const double x = phase * kQ16;
    if (x > anchors[0]) {
        u32 i = 0;
        while (i + 1 < count && x >= anchors[i + 1]) ++i;
        if (i == count - 1) {
            lo = hi = i;
        } else if (anchors[i + 1] <= anchors[i]) {
            lo = hi = i;
        } else {
            // Anchors 16384 and 49152 at phase 0.5 (x = 32768) give f = 0.5. Within 1/256 of
            // either end a single image is chosen with alpha 0.
            const double f = (x - anchors[i]) / (static_cast<double>(anchors[i + 1]) - anchors[i]);
            if (f <= 1.0 / 256.0) {
                lo = hi = i;
            } else if (f >= 255.0 / 256.0) {
                lo = hi = i + 1;
            } else {
                lo = i;
                hi = i + 1;
                a = static_cast<float>(f);
            }
        }
    }
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    if (alpha) *alpha = a;
    return 1;
}

// Slots are bits of a u32 mask, and shifting by 32 or more would be undefined.
u32 slot_count(u32 count) { return count < kMaxSlots ? count : kMaxSlots; }

} // namespace

// Returns how many phases were written, at most RENDER_PASS_MAX_PHASES; wanted receives the
// candidate count before the limits and the budget cut it.
u32 render_pass_plan_phases(const RenderPassPlanInput *input, u32 *phases, u32 *wanted)
{
    if (wanted) *wanted = 0;
    if (!input || !phases || !valid_input(input)) return 0;
    double candidates[kMaxCandidates];
    const u32 n = collect_candidates(input, candidates);
    if (n == 0) return 0;
    if (wanted) *wanted = n;
    u32 count = n < RENDER_PASS_MAX_PHASES ? n : RENDER_PASS_MAX_PHASES;
    if (input->max_phases < count) count = input->max_phases;
    count = affordable_count(input, count);
    if (count == 0) return 0;
    if (count == n) {
        for (u32 i = 0; i < n; ++i) phases[i] = phase_to_q16(candidates[i]);
        return n;
    }
    // Spread the picks over the interval rather than crowding its start.
    u32 written = 0;
    // Larger than any candidate index, so the first pick is always written.
    u32 previous = kMaxCandidates;
    for (u32 k = 0; k < count; ++k) {
        // Takes the middle of each of count equal shares: 6 candidates and 2 picks give indices 1
        // and 4.
        u32 index = static_cast<u32>(std::floor((k + 0.5) * n / count));
        if (index >= n) index = n - 1;
        if (index != previous) phases[written++] = phase_to_q16(candidates[index]);
        previous = index;
    }
    return written;
}

int render_pass_select(const u32 *anchors, u32 count, u32 *lower, u32 *upper, float *alpha, double phase)
{
    // A phase that is not a number shows the first image.
    return select_images(anchors, count, lower, upper, alpha, std::isnan(phase) ? 0.0 : phase);
}

int render_pass_gen_select(const u32 *anchors, u32 count, u32 *lower, u32 *upper, float *alpha, double phase)
{
    // Written negated so that NaN is refused too; the outputs then stay untouched.
    if (!(phase <= 4.0)) return 0;
    return select_images(anchors, count, lower, upper, alpha, phase);
}

int render_pass_gen_select_mode(const u32 *anchors, u32 count, int hold, u32 *lower, u32 *upper, float *alpha,
                                double phase)
{
    u32 lo = 0, hi = 0;
    float a = 0.0f;
    if (!render_pass_gen_select(anchors, count, &lo, &hi, &a, phase)) return 0;
    // Holding drops the blend and keeps the lower image. Since select_images snaps near an anchor,
    // that is already the next image in the last 1/256 before it.
    if (hold) {
        hi = lo;
        a = 0.0f;
    }
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    if (alpha) *alpha = a;
    return 1;
}

// The smallest order among the slots set in mask, the lower index on a tie, or -1 when none is
// set. Mask 5 with orders 7, 1, 5 gives slot 2.
int render_pass_generation_oldest(u32 mask, const u32 *orders, u32 count)
{
    if (!orders) return -1;
    int oldest = -1;
    for (u32 i = 0; i < slot_count(count); ++i)
        if ((mask >> i & 1u) && (oldest < 0 || orders[i] < orders[oldest])) oldest = static_cast<int>(i);
    return oldest;
}

int render_pass_generation_write(int current, u32 mask, const u32 *orders, u32 count)
{
    if (!orders) return -1;
    const u32 n = slot_count(count);
    for (u32 i = 0; i < n; ++i)
        if (static_cast<int>(i) != current && !(mask >> i & 1u)) return static_cast<int>(i);
    // Every slot but current is in the mask by now, so the oldest of them is reused; -1 remains
    // only when there is no other slot.
    int oldest = -1;
    for (u32 i = 0; i < n; ++i)
        if (static_cast<int>(i) != current && (oldest < 0 || orders[i] < orders[oldest])) oldest = static_cast<int>(i);
    return oldest;
}

// The a, b and c values must agree in both cases; a flipped generation then needs a different
// origin, where a difference in x or y alone is enough.
int render_pass_gen_flip_matches(int flipped, s32 gen_x, s32 gen_y, s32 gen_a, s32 gen_b, s32 gen_c, s32 cur_x,
                                 s32 cur_y, s32 cur_a, s32 cur_b, s32 cur_c)
{
    if (gen_a != cur_a || gen_b != cur_b || gen_c != cur_c) return 0;
    const int same_origin = gen_x == cur_x && gen_y == cur_y;
    return flipped ? !same_origin : same_origin;
}

// An unusable sample leaves the average alone, and the first usable one replaces a zero average.
// Average 8 and sample 4 give 7.
double render_pass_ema(double average, double sample)
{
    if (!(sample >= 0.0) || !std::isfinite(sample)) return average;
    return average > 0.0 ? average * 0.75 + sample * 0.25 : sample;
}

namespace {

// For 5, 9, 2: lo is 5, hi is 9, the inner minimum is 2 and the result 5.
double median3(const double *v)
{
    const double lo = std::fmin(v[0], v[1]), hi = std::fmax(v[0], v[1]);
    return std::fmax(lo, std::fmin(hi, v[2]));
}

// After a re-measure: back to the short interval when the cost fell, else wait longer next time.
u32 next_rewarm_interval(u32 interval, double remeasured, double before)
{
    // 0 selects kDefaultRewarm in render_pass_cost_note_plan. Otherwise the waits grow 60, 120,
    // 240, 480, 960 and stay there.
    if (remeasured <= 0.75 * before) return 0;
    if (interval == 0) return 2 * kDefaultRewarm;
    return interval < kLongestRewarm / 2 ? interval * 2 : kLongestRewarm;
}

} // namespace

double render_pass_cost_add(RenderPassCostModel *model, int outlier, double sample)
{
    if (!model || !(sample >= 0.0) || !std::isfinite(sample)) return sample;
    // Up to eight outliers in a row are ignored; the ninth counts as a real change of cost and is
    // taken in.
    if (outlier && model->outliers < kMaxOutliersSkipped) {
        ++model->outliers;
        return sample;
    }
    model->outliers = 0;
    model->plans_unsampled = 0;
    if (model->warm_count >= 3) {
        model->estimate = model->estimate > 0.0 ? model->estimate * 0.75 + sample * 0.25 : sample;
        return model->estimate;
    }
    model->warm[model->warm_count++] = sample;
    if (model->warm_count == 3) {
        // The median keeps one odd sample from setting the estimate: 4, 20, 5 gives 5.
        model->estimate = median3(model->warm);
        // Set only by a re-measure, so the first warm-up leaves the interval alone; clearing it
        // makes each comparison happen once.
        if (model->before_rewarm > 0.0) {
            model->rewarm_interval = next_rewarm_interval(model->rewarm_interval, model->estimate,
                                                          model->before_rewarm);
            model->before_rewarm = 0.0;
        }
    }
    return model->estimate;
}

double render_pass_cost_estimate(const RenderPassCostModel *model)
{
    // While re-measuring this reports 0, although the model still holds the old estimate.
    return model && model->warm_count > 2 ? model->estimate : 0.0;
}

// Counts plans since the last accepted sample, which render_pass_cost_add resets. At the interval
// it restarts the warm-up and returns 1, keeping the old estimate for comparison with the new
// median.
int render_pass_cost_note_plan(RenderPassCostModel *model)
{
    if (!model || model->warm_count <= 2) return 0;
    ++model->plans_unsampled;
    const u32 interval = model->rewarm_interval ? model->rewarm_interval : kDefaultRewarm;
    if (model->plans_unsampled < interval) return 0;
    model->warm_count = 0;
    model->outliers = 0;
    model->plans_unsampled = 0;
    model->before_rewarm = model->estimate;
    return 1;
}

// Negative or NaN times count as 0, so the result is never negative and never reads as unlimited
// in affordable_count. Spare 6, prior 2, window 16 and fraction 0.5 give 4.
double render_pass_budget(double spare, double prior, double window, double fraction)
{
    if (!(window > 0.0) || !(fraction > 0.0)) return 0.0;
    return std::fmin(window, (std::fmax(prior, 0.0) + std::fmax(spare, 0.0)) * std::fmin(1.0, fraction));
}
