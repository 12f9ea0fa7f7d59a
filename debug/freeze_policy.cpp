// The freeze detector's pure decisions. Safe in a signal handler: no allocation, no locks.
#include "debug/freeze_policy.h"


namespace {

constexpr u32 kRearmHealthy = 600;
constexpr u32 kEpisodeQuiet = 20;
constexpr u32 kGiveUpFailures = 3;
constexpr u64 kStormActivityPerProgress = 20000;
constexpr u64 kSlowFramesSpan = 10;
constexpr u32 kDistinctCap = 9;

bool freeze_wedge_is_dumpable(u32 kind)
{
    return kind == FREEZE_WEDGE_HARD || kind == FREEZE_WEDGE_REENTRY_STORM || kind == FREEZE_WEDGE_SLOW_FRAMES ||
           kind == FREEZE_WEDGE_SPIN;
}

void freeze_policy_close_episode(FreezeDumpPolicy *p)
{
    p->quiet_count = 0;
    p->episode_kind = 0;
    p->episode_active = 0;
}

// A finished class is only counted as suppressed. Otherwise pending_kind remembers the class until
// freeze_dump_policy_record_result gets the outcome.
int freeze_policy_ask(FreezeDumpPolicy *p, u32 kind, u32 done)
{
    if (done) {
        p->dumps_suppressed++;
        return 0;
    }
    p->pending_kind = kind;
    return 1;
}

int freeze_policy_observe_wedge(FreezeDumpPolicy *p, u32 kind)
{
    // A wedge breaks both healthy runs, so the counts of 20 and 600 must be reached without a
    // wedge in between.
    p->quiet_count = 0;
    p->healthy_count = 0;
    if (p->episode_active) {
        // Inside an episode only a turn for the worse into a hard freeze earns another dump.
        if (kind != FREEZE_WEDGE_HARD || p->episode_kind == FREEZE_WEDGE_HARD)
            return 0;
        p->episode_kind = FREEZE_WEDGE_HARD;
        return freeze_policy_ask(p, FREEZE_WEDGE_HARD, p->done_hard);
    }
    // The opening wedge asks at once if its class is not done. For example, slow frames ask, a
    // following spin is ignored, and a later hard freeze asks once more.
    p->episode_active = 1;
    p->episode_kind = kind;
    if (kind == FREEZE_WEDGE_HARD)
        return freeze_policy_ask(p, FREEZE_WEDGE_HARD, p->done_hard);
    return freeze_policy_ask(p, kind, p->done_other);
}

// Works once per class, because rearmed is not cleared again. It does nothing while done is 0,
// which leaves the one chance for later.
void freeze_policy_rearm(u32 *done, u32 *fail_streak, u32 *rearmed)
{
    if (!*done || *rearmed)
        return;
    *done = 0;
    *fail_streak = 0;
    *rearmed = 1;
}

void freeze_policy_observe_healthy(FreezeDumpPolicy *p)
{
    // False until the 600th healthy observation. After that the count stays at 600 and rearm stays
    // true, so a class that finishes late is still rearmed.
    bool rearm = true;
    if (p->healthy_count < kRearmHealthy) {
        p->healthy_count++;
        rearm = p->healthy_count == kRearmHealthy;
    }
    if (rearm) {
        freeze_policy_rearm(&p->done_hard, &p->fail_streak_hard, &p->rearmed_hard);
        freeze_policy_rearm(&p->done_other, &p->fail_streak_other, &p->rearmed_other);
    }
    if (p->episode_active && ++p->quiet_count >= kEpisodeQuiet)
        freeze_policy_close_episode(p);
}

// A text built into a caller's buffer; length keeps counting past the end so that a text that does
// not fit is known.
struct PathText {
    char *buf;
    size_t size;
    size_t length;
};

void path_append(PathText *t, const char *text)
{
    for (; *text; ++text, ++t->length)
        if (t->length < t->size)
            t->buf[t->length] = *text;
}

void path_append_dec(PathText *t, unsigned long long value)
{
    // Twenty digits hold the largest 64-bit value, plus the NUL. Digits fill in from the right,
    // and the do loop lets 0 give "0".
    char digits[21];
    size_t n = sizeof digits - 1;
    digits[n] = '\0';
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    path_append(t, digits + n);
}

} // namespace

const char *freeze_wedge_kind_name(u32 kind)
{
    switch (kind) {
    case FREEZE_WEDGE_HARD: return "hard_freeze";
    case FREEZE_WEDGE_REENTRY_STORM: return "reentry_storm";
    case FREEZE_WEDGE_SLOW_FRAMES: return "slow_frames";
    case FREEZE_WEDGE_FATAL: return "fatal";
    case FREEZE_WEDGE_SPIN: return "spin_freeze";
    default: return "unknown";
    }
}

int freeze_dump_format_path(char *buf, size_t size, const char *backend, long long seconds, u32 sequence)
{
    if (!buf || !backend || size == 0)
        return 0;
    // Built by hand rather than with snprintf: the fatal-signal handler formats it too.
    PathText path{buf, size, 0};
    path_append(&path, "psx_freeze_dump_");
    path_append(&path, backend);
    path_append(&path, "_");
    if (seconds < 0)
        path_append(&path, "-");
    path_append_dec(&path, seconds < 0 ? 0 - static_cast<unsigned long long>(seconds) : seconds);
    path_append(&path, "_");
    path_append_dec(&path, sequence);
    path_append(&path, ".json");
    // The NUL needs a byte too: backend "psx-runtime", 5 seconds and sequence 0 make 36
    // characters, so size 37 fits and 36 fails with an empty buf.
    if (path.length >= size) {
        buf[0] = '\0';
        return 0;
    }
    buf[path.length] = '\0';
    return 1;
}

int freeze_dump_policy_observe(FreezeDumpPolicy *p, u32 kind, int paused)
{
    // A paused host counts neither as healthy nor as wedged, so the counters and the episode stand
    // still.
    if (!p || paused)
        return 0;
    if (kind == FREEZE_WEDGE_NONE) {
        freeze_policy_observe_healthy(p);
        return 0;
    }
    if (!freeze_wedge_is_dumpable(kind))
        return 0;
    return freeze_policy_observe_wedge(p, kind);
}

void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int written)
{
    if (!p || p->pending_kind == 0)
        return;
    const bool hard = p->pending_kind == FREEZE_WEDGE_HARD;
    u32 *done = hard ? &p->done_hard : &p->done_other;
    u32 *streak = hard ? &p->fail_streak_hard : &p->fail_streak_other;
    p->pending_kind = 0;
    if (written) {
        *done = 1;
        p->dumps_written++;
        return;
    }
    p->dumps_failed++;
    // The third failure finishes the class as a written dump would, which stops further attempts
    // until rearming.
    if (++*streak >= kGiveUpFailures)
        *done = 1;
    // A failed dump ends the episode so that the next wedge may ask again.
    freeze_policy_close_episode(p);
}

int freeze_distinct_add(FreezeDistinctSet *s, u32 value)
{
    if (s->count >= kDistinctCap)
        return 1;
    for (u32 i = 0; i < s->count; ++i)
        if (s->values[i] == value)
            return 0;
    s->values[s->count++] = value;
    return s->count == kDistinctCap;
}

int freeze_window_fn_diversity(u64 begin, u64 end, u64 floor, FreezeFnReader reader)
{
    const u64 start = begin > floor ? begin : floor;
    if (start >= end)
        return -1;
    FreezeDistinctSet seen{};
    bool usable = false;
    for (u64 i = start; i < end; ++i) {
        u32 function = 0;
        u32 skip = 0;
        if (!reader(i, &function, &skip) || skip)
            continue;
        usable = true;
        if (freeze_distinct_add(&seen, function))
            return static_cast<int>(kDistinctCap);
    }
    // A usable record makes the count at least 1, so a window without one answers -1 and never 0.
    return usable ? static_cast<int>(seen.count) : -1;
}

u32 freeze_wedge_classify(const FreezeHeartbeatSample *samples, u32 n, int diversity, FreezeSpinVeto veto)
{
    if (!samples || n < 2)
        return FREEZE_WEDGE_NONE;
    const FreezeHeartbeatSample &first = samples[0];
    const FreezeHeartbeatSample &last = samples[n - 1];
    // Comes first because it also rules out a span of 0, by which the next test divides.
    if (last.progress <= first.progress)
        return FREEZE_WEDGE_HARD;
    const u64 span = last.progress - first.progress;
    // Activity that went backwards is skipped, as the subtraction would wrap. With a span of 5, a
    // rise of 100,004 gives 20,000 and passes; 100,005 gives 20,001 and is a storm.
    if (last.activity >= first.activity && (last.activity - first.activity) / span > kStormActivityPerProgress)
        return FREEZE_WEDGE_REENTRY_STORM;
    if (span < kSlowFramesSpan)
        return FREEZE_WEDGE_SLOW_FRAMES;
    // A spin needs both state words equal in all samples; one change rules it out.
    for (u32 i = 1; i < n; ++i)
        if (samples[i].state_b != first.state_b || samples[i].state_a != first.state_a)
            return FREEZE_WEDGE_NONE;
    // An unknown diversity of -1 and counts of 0 to 8 go on; the capped 9 shows enough variety to
    // rule out a spin.
    if (diversity < -1 || diversity > 8)
        return FREEZE_WEDGE_NONE;
    if (!veto)
        return FREEZE_WEDGE_SPIN;
    // Saturates instead of wrapping. A span of 120 with diversity 2 calls veto(121, n, -7).
    const u32 span_plus_one = span >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(span + 1);
    return veto(span_plus_one, n, diversity - 9) ? FREEZE_WEDGE_NONE : FREEZE_WEDGE_SPIN;
}
