// The stereo pair's shedding policy: shed while the pair's average cost is over budget, let a probe
// through after a streak of frames or of time so the average is measured again.
#include "passes/stereo_shedding.h"

#include <cmath>
#include <cstdlib>

namespace {

// A decimal setting clamped to [lo, hi]; text that is not a number takes the low end.
double clamped_decimal(const char *text, double lo, double hi)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // NaN needs its own test because it compares false with both bounds and would be returned as
    // it is. Infinity is caught by the bounds and gives hi.
    if (end == text || std::isnan(v) || v < lo) return lo;
    return v > hi ? hi : v;
}

// An integer setting in C notation (decimal, 0x hexadecimal, 0 octal), clamped to [1, 240].
u32 clamped_streak(const char *text)
{
    const long v = std::strtol(text, nullptr, 0);
    // Text without a number parses as 0 and so gives 1; "0x10" gives 16 and "300" gives 240.
    if (v <= 0) return 1;
    return v > 240 ? 240u : static_cast<u32>(v);
}

// A clock that steps back counts as no time passed; a plain unsigned difference would wrap and
// force a probe.
u64 elapsed_since(u64 start, u64 now) { return now >= start ? now - start : 0; }

} // namespace

void stereo_shed_policy_init(StereoShedPolicy *policy)
{
    if (!policy) return;
    *policy = StereoShedPolicy{};
    // The budget stays 0 from the clearing above, so any positive average counts as over budget
    // until one is set.
    policy->enabled = 1;
    policy->max_streak = 8;
    policy->probe_ms = 250.0;
    policy->hysteresis = 0.9;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy *policy)
{
    if (!policy) return;
    // Only the first character decides: empty text or a leading 0 turns shedding off, anything
    // else turns it on.
    if (const char *v = std::getenv("PSX_STEREO_SHED")) policy->enabled = v[0] != '\0' && v[0] != '0';
    if (const char *v = std::getenv("PSX_STEREO_SHED_PROBE_MS")) policy->probe_ms = clamped_decimal(v, 10.0, 5000.0);
    if (const char *v = std::getenv("PSX_STEREO_SHED_MAX_STREAK")) policy->max_streak = clamped_streak(v);
    if (const char *v = std::getenv("PSX_STEREO_SHED_HYSTERESIS")) policy->hysteresis = clamped_decimal(v, 0.5, 1.0);
}

double stereo_shed_policy_set_budget(StereoShedPolicy *policy, double ms)
{
    if (!policy) return 0.0;
    // NaN fails the comparison too and is stored as 0.
    policy->budget_ms = ms > 0.0 ? ms : 0.0;
    return policy->budget_ms;
}

void stereo_shed_policy_reset(StereoShedPolicy *policy)
{
    if (!policy) return;
    policy->avg_ms = 0.0;
    policy->shedding = 0;
    policy->probe = 0;
    policy->streak = 0;
    policy->streak_start_ms = 0;
    // With no pairs noted, the next cost becomes the average outright instead of being blended
    // with 0.
    policy->pairs_noted = 0;
}

// Changes state, so call it once per frame. With a budget of 10 and hysteresis 0.9, an average of
// 11 starts shedding, 9.5 keeps an existing streak going but starts none, and 8.9 ends it. The gap
// stops the policy from flipping when the cost hovers near the budget.
int stereo_shed_policy_should_shed(StereoShedPolicy *policy, u64 now_ms)
{
    if (!policy || !policy->enabled) return 0;
    u64 elapsed = 0;
    if (policy->avg_ms > policy->budget_ms) {
        if (!policy->shedding) {
            policy->shedding = 1;
            policy->streak_start_ms = now_ms;
            policy->streak = 0;
        } else {
            elapsed = elapsed_since(policy->streak_start_ms, now_ms);
        }
    } else {
        if (policy->avg_ms < policy->budget_ms * policy->hysteresis) {
            policy->shedding = 0;
            policy->streak = 0;
            return 0;
        }
        if (!policy->shedding) return 0;
        elapsed = elapsed_since(policy->streak_start_ms, now_ms);
    }
    const u64 probe_ms = policy->probe_ms > 0.0 ? static_cast<u64>(policy->probe_ms) : 0;
    // Whichever limit is reached first ends the streak. With the defaults and a call every 16 ms,
    // eight frames are shed within 112 ms and the ninth call is the probe; with slow frames the
    // 250 ms come first.
    if (policy->streak < policy->max_streak && elapsed < probe_ms) {
        ++policy->streak;
        ++policy->sheds_total;
        return 1;
    }
    // Shedding stays on here: only the cost reported through stereo_shed_policy_note_pair can show
    // that the pair fits again. If it does not, the new streak continues from this moment.
    policy->probe = 1;
    policy->streak = 0;
    policy->streak_start_ms = now_ms;
    return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy *policy, u64 now_ms, int published, double ms)
{
    if (!policy) return;
    if (!(ms > 0.0)) ms = 0.0;
    if (policy->probe) {
        // The average restarts from the probe, so a scene that became cheaper is noticed at once.
        policy->avg_ms = ms;
        policy->probe = 0;
        // With an average of 30 and a budget of 10, a probe of 8 ends shedding at once; blending
        // would have left the average at 27.8.
        if (ms <= policy->budget_ms) {
            policy->shedding = 0;
            policy->streak = 0;
        }
    } else {
        // Each new pair weighs a tenth: an average of 10 followed by a cost of 20 becomes 11.
        policy->avg_ms = policy->pairs_noted > 0 ? policy->avg_ms * 0.9 + ms * 0.1 : ms;
    }
    ++policy->pairs_noted;
    // An unpublished pair still counts as cost but does not make the last shown pair any younger.
    if (published) {
        policy->last_pair_ms = now_ms;
        policy->last_pair_valid = 1;
    }
}

u32 stereo_shed_policy_streak_sheds(const StereoShedPolicy *policy) { return policy ? policy->streak : 0; }

u32 stereo_shed_policy_streak_ms(const StereoShedPolicy *policy, u64 now_ms)
{
    if (!policy || !policy->shedding || now_ms < policy->streak_start_ms) return 0;
    const u64 ms = now_ms - policy->streak_start_ms;
    // Saturates, so a very long streak does not wrap to a short one.
    return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(ms);
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy *policy) { return policy ? policy->avg_ms : 0.0; }

u64 stereo_shed_policy_pair_age_ms(const StereoShedPolicy *policy, u64 now_ms)
{
    if (!policy || !policy->last_pair_valid || now_ms < policy->last_pair_ms) return 0;
    return now_ms - policy->last_pair_ms;
}
