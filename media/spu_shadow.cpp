// The shadow mixer: the tap the mixer fills while it runs, the floating-point re-mix of every
// tapped frame, the verifier that compares the level envelopes of the re-mix and the SPU's own
// output, and the bypass that keeps the SPU's mix whenever CD audio plays.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/spu_internal.h"
#include "media/spu_shadow.h"

namespace spu {

// Rendering records what each voice contributed to a frame in a static tap, and spu_shadow_process
// later re-mixes that tap in floating point. Each re-mixed frame is judged beside the SPU's own
// frame, and the PCM is overwritten only if the verifier is active once the whole chunk has been
// judged. The calls must come in order: shadow_tap_begin_chunk, then for each frame
// shadow_tap_next_frame followed by shadow_tap_voice, then spu_shadow_process. shadow_tap_frame
// points at the frame being filled and is null while the tap is off. A gain found by calibration
// feeds back into the frames mixed after it.
SpuShadowTapFrame *shadow_tap_frame = nullptr;

namespace {

// One envelope point is kept per 64 frames, so a full history of 1024 points covers 65536 frames,
// about 1.5 seconds at 44100 Hz.
constexpr u32 kPointSpacing = 64;
// Measured in points: the shadow may run up to 56 * 64 = 3584 frames ahead of the canonical signal
// and still correlate.
constexpr u32 kMaxLag = 56;
constexpr u32 kLagPoints = SPU_SHADOW_HISTORY - kMaxLag; // 968
// Smoothing factor per frame; the envelope follows a change in level with a time constant of about
// 1 / 0.0075 = 133 frames, roughly two points.
constexpr float kEnvelopeRate = 0.0075f;
constexpr u32 kMaxRequiredGood = 16;
constexpr char kCdReason[] = "CD/XA input uses the complete canonical mix";

SpuShadowTapFrame s_tap[SPU_CHUNK_FRAMES];
u32 s_tap_count = 0;

int s_configured = 0;
int s_enabled = -1; // -1: not evaluated yet

ShadowVerifier s_verifier;
SpuShadowInfo s_info;
bool s_cd_bypass = false;
// Value of cd_consumed_frames at the last look; a difference means that CD frames were used up in
// between.
u64 s_cd_consumed_seen = 0;

bool setting_from_environment(const char *value)
{
    // strchr also finds the terminating zero, so without the first test an empty value would count
    // as on.
    return value[0] != '\0' && std::strchr("1OTYoty", value[0]) != nullptr;
}

void info_reset()
{
    std::memset(&s_info, 0, sizeof s_info);
    s_info.enabled = spu_shadow_enabled();
    s_info.gain = 1.0f;
}

// ---- Verifier ----

float mean(const float (*series)[2], u32 first, u32 count, u32 side)
{
    // Summed in double, because the variances compared against 1e-10 and 1e-12 depend on small
    // differences between the points.
    double sum = 0;
    for (u32 i = first; i < first + count; i++)
        sum += series[i][side];
    return (float)(sum / count);
}

// Divides by count, not count - 1, to match the covariance in correlation(); the two divisors then
// cancel in r.
float variance(const float (*series)[2], u32 first, u32 count, u32 side)
{
    const double m = mean(series, first, count, side);
    double sum = 0;
    for (u32 i = first; i < first + count; i++)
        sum += (series[i][side] - m) * (series[i][side] - m);
    return (float)(sum / count);
}

// Pearson correlation of canonical points kMaxLag.. against shadow points lag..; false when either
// side is flat.
bool correlation(const ShadowVerifier &v, u32 lag, u32 side, double &r)
{
    const double vx = variance(v.canon_history, kMaxLag, kLagPoints, side);
    const double vy = variance(v.shadow_history, lag, kLagPoints, side);
    // Written as a negated comparison so that a NaN variance is rejected as well; it also keeps
    // the square root below from dividing by zero.
    if (!(vx > 1e-12) || !(vy > 1e-12))
        return false;
    const double mx = mean(v.canon_history, kMaxLag, kLagPoints, side);
    const double my = mean(v.shadow_history, lag, kLagPoints, side);
    double sum = 0;
    for (u32 i = 0; i < kLagPoints; i++)
        sum += (v.canon_history[kMaxLag + i][side] - mx) * (v.shadow_history[lag + i][side] - my);
    r = sum / kLagPoints / std::sqrt(vx * vy);
    return true;
}

// The best mean correlation over the lags 56, 54, ..., 0; 0 when no lag counted.
float best_correlation(const ShadowVerifier &v)
{
    // Needed because every mean may be negative: the first one is taken as it is, where a plain
    // comparison with 0 would hide it.
    bool counted = false;
    double best = 0;
    // Lag 56 lines up equal points, and lower lags compare older shadow points. The counter is
    // signed because the loop ends when it reaches -2; a u32 would wrap and go on.
    for (s32 lag = (s32)kMaxLag; lag >= 0; lag -= 2) {
        double sum = 0;
        u32 sides = 0;
        for (u32 side = 0; side < 2; side++) {
            double r;
            if (correlation(v, (u32)lag, side, r)) {
                sum += r;
                sides++;
            }
        }
        // A flat side is left out of the mean, so a signal on one side only is judged by that side
        // alone.
        if (sides == 0)
            continue;
        const double m = sum / sides;
        if (!counted || m > best)
            best = m;
        counted = true;
    }
    return counted ? (float)best : 0.0f;
}

// Collects a level ratio outside the tolerance; three that agree within 10 % set the gain.
// Answers whether the window was taken for calibration (no verdict).
bool calibrate(ShadowVerifier &v, float ratio)
{
    // Ratios within 15 % need no correction, and those outside 0.2 to 5 are not trusted for one.
    // After six samples without agreement calibration gives up, and windows get normal verdicts.
    if ((ratio >= 0.85f && ratio <= 1.15f) || ratio < 0.2f || ratio > 5.0f || v.ratio_count >= 6)
        return false;
    // Keeps the latest three ratios; ratio_count makes sure that no slot still holds its initial
    // zero when they are averaged.
    v.ratio_samples[0] = v.ratio_samples[1];
    v.ratio_samples[1] = v.ratio_samples[2];
    v.ratio_samples[2] = ratio;
    v.ratio_count++;
    if (v.ratio_count >= 3) {
        const float m = (v.ratio_samples[0] + v.ratio_samples[1] + v.ratio_samples[2]) / 3.0f;
        bool agree = true;
        for (float sample : v.ratio_samples)
            agree = agree && std::fabs(sample - m) <= 0.1f * m;
        if (agree) {
            // The ratio is shadow over canon, so the gain is divided by it: 1.9, 2.0 and 2.1
            // average 2.0, each lies within 0.2 of that, and a gain of 1.0 becomes 0.5.
            const float gain = v.gain / m;
            v.gain = gain < 0.25f ? 0.25f : (gain > 4.0f ? 4.0f : gain);
            v.calibrated = 1;
            v.strikes = 0;
        }
    }
    return true;
}

// While active, a good window takes back one strike. While inactive, it counts towards
// required_good, and reaching that switches the shadow on; after shadow_verifier_init a single
// good window is enough.
int good_window(ShadowVerifier &v)
{
    if (v.active) {
        if (v.strikes > 0)
            v.strikes--;
    } else if (++v.good_windows >= v.required_good) {
        v.active = 1;
        v.strikes = 0;
    }
    return SHADOW_VERDICT_GOOD;
}

// Strikes build up across windows: bad, good, bad, bad, bad reverts on the last one. Each revert
// doubles the good windows needed to return (1, 2, 4, 8, then 16 at most), so a signal that keeps
// failing switches less and less often.
int bad_window(ShadowVerifier &v, float g, float b)
{
    if (v.active) {
        if (++v.strikes >= 3) {
            v.active = 0;
            std::snprintf(v.reason, sizeof v.reason,
                          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", g, b);
            v.reverts++;
            v.required_good = v.required_good * 2 > kMaxRequiredGood ? kMaxRequiredGood : v.required_good * 2;
            v.good_windows = 0;
            v.strikes = 0;
        }
    } else {
        // While inactive the good windows must be consecutive; one bad window starts the count
        // again.
        v.good_windows = 0;
    }
    v.low_correlation = g < 0.5f;
    return SHADOW_VERDICT_BAD;
}

int judge_window(ShadowVerifier &v)
{
    const float canon = (mean(v.canon_history, 0, SPU_SHADOW_HISTORY, 0) +
                         mean(v.canon_history, 0, SPU_SHADOW_HISTORY, 1)) / 2.0f;
    // Near silence gives no verdict and leaves strikes and counts as they were; it also keeps the
    // division below away from zero.
    if (canon < 0.002f)
        return SHADOW_VERDICT_NONE;
    const float shadow = (mean(v.shadow_history, 0, SPU_SHADOW_HISTORY, 0) +
                          mean(v.shadow_history, 0, SPU_SHADOW_HISTORY, 1)) / 2.0f;
    const float b = shadow / canon;
    // A steady level has no shape to correlate and would score 0, so a flat canonical envelope
    // counts as a full match and the level ratio alone decides.
    const bool flat = variance(v.canon_history, 0, SPU_SHADOW_HISTORY, 0) <= 1e-10f &&
                      variance(v.canon_history, 0, SPU_SHADOW_HISTORY, 1) <= 1e-10f;
    const float g = flat ? 1.0f : best_correlation(v);
    v.last_correlation = g;
    v.last_level_ratio = b;
    // Calibration comes before the verdict, so a pure level difference costs no strike while it is
    // being measured. It requires matching shapes, since a ratio between unlike signals says
    // nothing about gain.
    if (!v.calibrated && (g >= 0.7f || flat) && calibrate(v, b))
        return SHADOW_VERDICT_NONE;
    if (b >= 0.55f && b <= 1.6f && g >= 0.5f)
        return good_window(v);
    return bad_window(v, g, b);
}

// ---- Shadow mix ----

float cubic(float pm1, float p0, float p1, float p2, float t)
{
    // A Catmull-Rom curve: t = 0 gives p0 and t = 1 gives p1, so neighbouring segments meet
    // without a step. pm1 and p2 only shape the slope.
    return p0 + t * (0.5f * p1 - 0.5f * pm1) + t * t * (pm1 - 2.5f * p0 + 2.0f * p1 - 0.5f * p2) +
           t * t * t * (1.5f * p0 - 1.5f * p1 + 0.5f * p2 - 0.5f * pm1);
}

void shadow_frame(const SpuShadowTapFrame &f, float gain, float &left, float &right)
{
    left = right = 0.0f;
    if (!f.spu_enabled)
        return;
    for (const SpuShadowVoiceTap &t : f.voices) {
        if (!t.active)
            continue;
        // Worked example: sample 16384 at envelope 16384 gives 8192, a left half-volume of 8192
        // makes it 4096, a main half-volume of 8192 makes it 2048, and at gain 1 the result is
        // 2048 / 32768 = 0.0625.
        const float v = cubic(t.previous, t.current, t.next, t.after, t.fraction) * t.envelope / 32768.0f;
        left += v * t.left_half / 16384.0f;
        right += v * t.right_half / 16384.0f;
    }
    left *= f.main_left_half / 16384.0f;
    right *= f.main_right_half / 16384.0f;
    left = left * gain / 32768.0f;
    right = right * gain / 32768.0f;
}

s16 to_pcm(float sample)
{
    // Truncates towards zero and clamps while still in float, so an overshoot saturates instead of
    // wrapping: 1.0 becomes 32767 and -1.0 becomes -32768.
    const float scaled = std::trunc(sample * 32768.0f);
    return (s16)(scaled < -32768.0f ? -32768 : (scaled > 32767.0f ? 32767 : (s32)scaled));
}

// Whether CD audio plays: frames buffered or consumed since the last chunk, with CD audio on.
bool cd_audio_playing()
{
    // The buffer may have been drained within this chunk, leaving a frame count of 0 although CD
    // audio was heard; the consumed counter catches that case.
    const bool consumed = cd_consumed_frames != s_cd_consumed_seen;
    s_cd_consumed_seen = cd_consumed_frames;
    return (cd_frame_count > 0 || consumed) && (spucnt() & kCntCdAudio);
}

void enter_cd_bypass()
{
    // Later chunks of the same CD stretch stop here, so the reset and the message happen once per
    // stretch.
    if (s_cd_bypass)
        return;
    s_cd_bypass = true;
    // Gain, calibration and strikes are dropped, so after the CD audio ends a whole new window
    // must be judged good before the shadow is used again.
    shadow_verifier_init(&s_verifier);
    s_info.active = 0;
    s_info.gain = 1.0f;
    std::snprintf(s_info.reason, sizeof s_info.reason, "%s", kCdReason);
    std::fputs("[spu_shadow] CD/XA input: canonical mix immediately\n", stderr);
}

} // namespace

void shadow_tap_begin_chunk(u32 count)
{
    s_tap_count = 0;
    if (!spu_shadow_enabled()) {
        shadow_tap_frame = nullptr;
        return;
    }
    // Zeroed voices are inactive, so a voice that is not tapped in a frame adds nothing to it. The
    // count must not exceed SPU_CHUNK_FRAMES.
    std::memset(s_tap, 0, sizeof(SpuShadowTapFrame) * count);
    shadow_tap_frame = s_tap;
}

void shadow_tap_next_frame(s16 main_left_level, s16 main_right_level, bool spu_enabled)
{
    if (shadow_tap_frame == nullptr)
        return;
    // Not bounded here: call this at most as often as the count given to shadow_tap_begin_chunk.
    SpuShadowTapFrame &f = s_tap[s_tap_count];
    f.main_left_half = (s16)(main_left_level / 2);
    f.main_right_half = (s16)(main_right_level / 2);
    f.spu_enabled = spu_enabled ? 1 : 0;
    shadow_tap_frame = &f;
    s_tap_count++;
}

// Requires a non-null shadow_tap_frame, so the tap must be on and the frame begun. Sweeps are
// stored in pairs, left at 2 * v and right at 2 * v + 1.
void shadow_tap_voice(u32 v, const u16 *regs)
{
    const s16 left_level = volume_level(regs[kVoiceVolLeft], sweep_voice_env[2 * v]);
    const s16 right_level = volume_level(regs[kVoiceVolRight], sweep_voice_env[2 * v + 1]);
    const Voice &voice = voices[v];
    SpuShadowVoiceTap &t = shadow_tap_frame->voices[v];
    const s32 i = voice.sample_index;
    // Stops at the last sample of the block, since the next block is not decoded yet: at index 26
    // both next and after are sample 27.
    const auto at = [&voice](s32 k) { return voice.samples[k > 27 ? 27 : k]; };
    t.previous = at(i > 0 ? i - 1 : 0);
    t.current = at(i);
    t.next = at(i + 1);
    t.after = at(i + 2);
    t.fraction = (float)voice.pitch_counter / 4096.0f;
    t.envelope = voice.env_level;
    t.left_half = (s16)(left_level / 2);
    t.right_half = (s16)(right_level / 2);
    t.active = voice.active != 0;
}

} // namespace spu

using namespace spu;

extern "C" {

void spu_shadow_set_enabled(int flag)
{
    s_configured = flag != 0;
    s_enabled = -1;
}

int spu_shadow_enabled(void)
{
    if (s_enabled < 0) {
        const char *value = std::getenv("PSX_AUDIO_SHADOW");
        // A variable that is set but empty still overrides the configured setting, and turns the
        // shadow off.
        s_enabled = value != nullptr ? setting_from_environment(value) : s_configured;
    }
    return s_enabled;
}

void spu_shadow_reset(void)
{
    s_cd_bypass = false;
    // Starts from the current count, so frames consumed before the reset do not look like CD audio
    // playing now.
    s_cd_consumed_seen = cd_consumed_frames;
    shadow_verifier_init(&s_verifier);
    info_reset();
    s_tap_count = 0;
    shadow_tap_frame = nullptr;
}

void spu_shadow_process(s16 *frames, int count)
{
    if (!spu_shadow_enabled() || frames == nullptr || count <= 0)
        return;
    if (cd_audio_playing()) {
        enter_cd_bypass();
        return;
    }
    s_cd_bypass = false;
    // Frames beyond the tapped ones are neither judged nor replaced.
    const u32 n = (u32)count < s_tap_count ? (u32)count : s_tap_count;
    const s64 reverts_before = s_verifier.reverts;
    static float shadow[2 * SPU_CHUNK_FRAMES];
    for (u32 i = 0; i < n; i++) {
        // The gain is read anew for each frame, so a calibration that completes inside the chunk
        // applies from the next frame on.
        shadow_frame(s_tap[i], s_verifier.gain, shadow[2 * i], shadow[2 * i + 1]);
        shadow_verifier_judge(&s_verifier, frames[2 * i] / 32768.0f, frames[2 * i + 1] / 32768.0f, shadow[2 * i],
                              shadow[2 * i + 1]);
    }
    s_info.enabled = 1;
    s_info.active = s_verifier.active;
    s_info.reverts = s_verifier.reverts;
    s_info.last_correlation = s_verifier.last_correlation;
    s_info.last_level_ratio = s_verifier.last_level_ratio;
    s_info.gain = s_verifier.gain;
    // Only a revert during this chunk is reported; the reason then stays in s_info until another
    // one replaces it.
    if (s_verifier.reverts != reverts_before && !s_verifier.active) {
        std::snprintf(s_info.reason, sizeof s_info.reason, "%s", s_verifier.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", s_verifier.reason);
    }
    if (!s_verifier.active)
        return;
    // A separate loop, because the verifier must see the SPU's own samples before they are
    // overwritten, and because the state after the last frame decides for the whole chunk.
    for (u32 i = 0; i < n; i++) {
        frames[2 * i] = to_pcm(shadow[2 * i]);
        frames[2 * i + 1] = to_pcm(shadow[2 * i + 1]);
    }
}

void spu_shadow_get_info(SpuShadowInfo *out)
{
    if (out != nullptr)
        *out = s_info;
}

const SpuShadowTapFrame *spu_shadow_tap_buffer(void) { return s_tap; }

u32 spu_shadow_tap_count(void) { return s_tap_count; }

void shadow_verifier_init(ShadowVerifier *verifier)
{
    if (verifier == nullptr)
        return;
    std::memset(verifier, 0, sizeof *verifier);
    // Zero suits the other fields, but a gain of 0 would mute the shadow mix, and its level ratio
    // would then be 0 in every window.
    verifier->gain = 1.0f;
    verifier->required_good = 1;
}

int shadow_verifier_judge(ShadowVerifier *verifier, float canon_left, float canon_right, float shadow_left,
                          float shadow_right)
{
    ShadowVerifier &v = *verifier;
    // Followers of the absolute level, kept per side and signal; they carry over from one window
    // to the next.
    v.canon_env_left += (std::fabs(canon_left) - v.canon_env_left) * kEnvelopeRate;
    v.canon_env_right += (std::fabs(canon_right) - v.canon_env_right) * kEnvelopeRate;
    v.shadow_env_left += (std::fabs(shadow_left) - v.shadow_env_left) * kEnvelopeRate;
    v.shadow_env_right += (std::fabs(shadow_right) - v.shadow_env_right) * kEnvelopeRate;
    if (++v.sample_counter < kPointSpacing)
        return SHADOW_VERDICT_NONE;
    v.sample_counter = 0;
    v.canon_history[v.history_index][0] = v.canon_env_left;
    v.canon_history[v.history_index][1] = v.canon_env_right;
    v.shadow_history[v.history_index][0] = v.shadow_env_left;
    v.shadow_history[v.history_index][1] = v.shadow_env_right;
    if (++v.history_index < SPU_SHADOW_HISTORY)
        return SHADOW_VERDICT_NONE;
    // Windows do not overlap: the history is refilled from the start, so a verdict can come only
    // once per 65536 frames.
    v.history_index = 0;
    return judge_window(v);
}

} // extern "C"
