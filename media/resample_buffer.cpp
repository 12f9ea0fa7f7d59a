/* Resampling audio buffer: polyphase windowed-sinc resampler with a fill-level rate controller. */
#include "media/resample_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Converts pushed 16-bit frames from one rate to another while steering the fill level towards a
// target. Init builds a table of filter rows and a ring; push appends at written, and pull runs
// the controller once, then computes output frames from the ring around read_pos, advancing it by
// step. Both positions count input frames and are not wrapped themselves; only ring indexes are.
// Output stays silent until the fill first reaches the target, and a short gain ramp softens
// starts and stops.
constexpr double kPi = 3.14159265358979323846;
/* Fade length of the output gain, both ways. */
constexpr double kGainFadeSeconds = 0.003;
constexpr double kMinPullMs = 0.1;
constexpr double kMaxPullMs = 100.0;

double blackman(double t)
{
    if (std::fabs(t) >= 1.0) return 0.0;
    return 0.42 - 0.5 * std::cos(kPi * (t + 1.0)) + 0.08 * std::cos(2.0 * kPi * (t + 1.0));
}

// A fraction of the input's Nyquist frequency. When the output rate is lower the band shrinks with
// it to hold back aliasing: 96000 to 48000 Hz gives 0.46, while 44100 to 48000 stays at 0.92.
double cutoff(const RabConfig &c)
{
    return c.input_rate > c.output_rate ? 0.92 * c.output_rate / c.input_rate : 0.92;
}

// Row i holds the taps for a read position i / phases past a frame. Tap half - 1 sits on that
// frame, so with 32 taps the window runs from 15 frames before it to 16 after.
void build_filter(float *filter, int taps, int phases, double c)
{
    const int half = taps / 2;
    for (int i = 0; i < phases; ++i) {
        float *row = filter + static_cast<size_t>(i) * taps;
        double sum = 0.0;
        for (int j = 0; j < taps; ++j) {
            const double x = (1 - half + j) - static_cast<double>(i) / phases;
            const double xc = x * c;
            const double h = std::fabs(xc) < 1e-9 ? c : std::sin(kPi * xc) / (kPi * xc) * c;
            const double coefficient = h * blackman(x / half);
            row[j] = static_cast<float>(coefficient);
            sum += coefficient;
        }
        // Scales the row to sum to 1, so a steady input keeps the same level whatever the phase.
        if (sum > 1e-12)
            for (int j = 0; j < taps; ++j) row[j] = static_cast<float>(row[j] / sum);
    }
}

// With the defaults the larger of 220 and 280 ms wins: 13440 frames, plus 32 taps and 2, gives
// 13474. The taps term keeps the ring longer than one filter window, which filter_frame's single
// wrap relies on.
u32 ring_capacity(const RabConfig &c)
{
    const double ms = std::max(40.0 + c.target_ms, c.capacity_floor_ms);
    return static_cast<u32>(std::floor(ms * c.input_rate / 1000.0)) + static_cast<u32>(c.taps) + 2u;
}

int validate(const RabConfig &c)
{
    if (c.channels != 1 && c.channels != 2) return RAB_ERR_CHANNELS;
    if (c.taps < 4 || (c.taps & 1)) return RAB_ERR_TAPS;
    if (c.phases < 16) return RAB_ERR_PHASES;
    if (!(c.input_rate > 0.0) || !(c.output_rate > 0.0)) return RAB_ERR_RATE;
    return RAB_OK;
}

void reset_state(Rab *rab)
{
    rab->written = 0;
    // Makes the first window start at frame 0, since a window begins at floor(read_pos) - half +
    // 1.
    rab->read_pos = rab->half - 1;
    rab->step = rab->config.input_rate / rab->config.output_rate;
    rab->smoothed_error = 0.0;
    rab->correction = 0.0;
    rab->integral = 0.0;
    rab->gain = 0.0;
    rab->primed = 0;
    rab->last[0] = rab->last[1] = 0.0f;
    rab->frames_pushed.store(0, std::memory_order_relaxed);
    rab->frames_pulled.store(0, std::memory_order_relaxed);
    rab->underruns.store(0, std::memory_order_relaxed);
    rab->overflows.store(0, std::memory_order_relaxed);
    rab->last_fill_ms.store(0.0, std::memory_order_relaxed);
    rab->last_correction.store(0.0, std::memory_order_relaxed);
}

// A separate load and store, not an atomic add, so each counter needs a single writer at a time:
// push counts frames_pushed and overflows, pull the other two.
void count(PSX_RAB_ATOMIC(u64) &counter, u64 n)
{
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

/* A pull's controller update, in order: fill, error, controller, slew-limited correction, step. */
void update_controller(Rab *rab, int frames)
{
    const RabConfig &c = rab->config;
    const double fill = rab_fill_ms(rab);
    rab->last_fill_ms.store(fill, std::memory_order_relaxed);
    // Once set, primed survives underruns; only a reset or rab_resume_after_sink clears it.
    if (!rab->primed && fill >= c.target_ms) rab->primed = 1;

    const double dt = std::clamp(frames * 1000.0 / c.output_rate, kMinPullMs, kMaxPullMs);
    const bool in_dead_band = fill > c.target_ms - c.dead_band_ms && fill < c.target_ms + c.dead_band_ms;
    // Relative to the target: with the defaults a fill of 198 ms gives 0.1, and 179.5 ms lies in
    // the dead band and gives 0.
    const double error = in_dead_band ? 0.0 : (fill - c.target_ms) / c.target_ms;
    // Smoothing weighted by the pull's length: a 10 ms pull with a 75 ms constant closes 10 / 85
    // of the gap.
    rab->smoothed_error += dt / (c.smoothing_ms + dt) * (error - rab->smoothed_error);

    const double s = rab->smoothed_error;
    const double limit = c.correction_limit;
    const double u = c.kp * s + rab->integral;
    const double target = std::clamp(u, -limit, limit);
    // Holds the integral while the output is past its limit and the error would push it further;
    // an error of the opposite sign can still unwind it.
    const bool wound_up = (u > limit && s >= 0.0) || (u < -limit && s <= 0.0);
    if (!wound_up) rab->integral = std::clamp(rab->integral + c.ki * (dt / 1000.0) * s, -limit, limit);

    // At 0.75 percent per second a 10 ms pull may move the correction by 0.000075, so pitch shifts
    // gradually.
    const double max_move = c.slew_percent_per_s / 100.0 * dt / 1000.0;
    rab->correction += std::clamp(target - rab->correction, -max_move, max_move);
    rab->last_correction.store(rab->correction, std::memory_order_relaxed);
    // A fill above the target lengthens the step and drains the ring faster: at equal rates, a
    // correction of 0.002 reads 1.002 input frames per output frame.
    rab->step = c.input_rate / c.output_rate * (1.0 + rab->correction);
}

// Clamped because 1.0 maps to 32768, one past the largest s16, and the filter can overshoot.
s16 to_sample(double value)
{
    const long v = std::lrint(value * 32768.0);
    return static_cast<s16>(std::clamp(v, -32768L, 32767L));
}

/* One output frame: the taps of one filter phase over the input frames from `first` on. The window
 * is contiguous in the ring except when it crosses the end, so the index wraps once at most. */
void filter_frame(Rab *rab, const float *coefficients, u64 first)
{
    const int taps = rab->config.taps;
    const u32 capacity = rab->capacity;
    const u32 start = static_cast<u32>(first % capacity);
    // With capacity 13474 and start 13460, 14 taps reach the end and the other 18 read from slot
    // 0.
    const int before_wrap = static_cast<int>(std::min<u64>(static_cast<u64>(taps), capacity - start));
    if (rab->config.channels == 2) {
        float left = 0.0f, right = 0.0f;
        const float *frame = rab->ring + static_cast<size_t>(start) * 2;
        for (int j = 0; j < before_wrap; ++j) {
            left += coefficients[j] * frame[2 * j];
            right += coefficients[j] * frame[2 * j + 1];
        }
        for (int j = before_wrap; j < taps; ++j) {
            left += coefficients[j] * rab->ring[2 * (j - before_wrap)];
            right += coefficients[j] * rab->ring[2 * (j - before_wrap) + 1];
        }
        rab->last[0] = left;
        rab->last[1] = right;
        return;
    }
    float sum = 0.0f;
    for (int j = 0; j < before_wrap; ++j) sum += coefficients[j] * rab->ring[start + j];
    for (int j = before_wrap; j < taps; ++j) sum += coefficients[j] * rab->ring[j - before_wrap];
    rab->last[0] = sum;
}

} // namespace

extern "C" {

void rab_config_defaults(RabConfig *config)
{
    if (!config) return;
    config->channels = 2;
    config->input_rate = 48000.0;
    config->output_rate = 48000.0;
    config->taps = 32;
    config->phases = 512;
    config->target_ms = 180.0;
    config->capacity_floor_ms = 280.0;
    config->kp = 0.02;
    config->ki = 0.0;
    config->correction_limit = 0.005;
    config->smoothing_ms = 75.0;
    config->slew_percent_per_s = 0.75;
    config->dead_band_ms = 1.0;
}

int rab_init(Rab *rab, const RabConfig *config)
{
    if (!rab || !config) return RAB_ERR_NULL;
    const int invalid = validate(*config);
    if (invalid != RAB_OK) return invalid;

    rab->config = *config;
    rab->half = config->taps / 2;
    rab->filter = static_cast<float *>(
        std::malloc(sizeof(float) * static_cast<size_t>(config->taps) * static_cast<size_t>(config->phases)));
    if (!rab->filter) return RAB_ERR_FILTER_MEMORY;
    build_filter(rab->filter, config->taps, config->phases, cutoff(*config));

    rab->capacity = ring_capacity(*config);
    rab->ring = static_cast<float *>(
        std::calloc(static_cast<size_t>(rab->capacity) * static_cast<size_t>(config->channels), sizeof(float)));
    if (!rab->ring) {
        std::free(rab->filter);
        rab->filter = nullptr;
        return RAB_ERR_RING_MEMORY;
    }
    reset_state(rab);
    return RAB_OK;
}

void rab_free(Rab *rab)
{
    if (!rab) return;
    std::free(rab->filter);
    std::free(rab->ring);
    rab->filter = nullptr;
    rab->ring = nullptr;
    rab->capacity = 0;
}

double rab_fill_ms(const Rab *rab)
{
    // Right after a reset read_pos is ahead of written, hence the floor at 0.
    const double frames = std::max(0.0, static_cast<double>(rab->written) - rab->read_pos);
    return frames * 1000.0 / rab->config.input_rate;
}

void rab_push(Rab *rab, const s16 *frames, int count_frames)
{
    if (!rab || !rab->ring || !frames || count_frames <= 0) return;
    const int channels = rab->config.channels;
    for (int f = 0; f < count_frames; ++f) {
        // When full, the reader skips one whole frame before the write, which keeps its fractional
        // phase.
        if (static_cast<double>(rab->written) - rab->read_pos >= rab->capacity - 1.0) {
            rab->read_pos += 1.0;
            count(rab->overflows, 1);
        }
        float *slot = rab->ring + (rab->written % rab->capacity) * static_cast<u64>(channels);
        for (int ch = 0; ch < channels; ++ch) slot[ch] = frames[f * channels + ch] / 32768.0f;
        ++rab->written;
    }
    count(rab->frames_pushed, static_cast<u64>(count_frames));
}

void rab_pull(Rab *rab, s16 *destination, int count_frames)
{
    if (!rab || !rab->ring || count_frames < 0) return;
    // Runs even when destination is null; such a call consumes and counts no frames.
    update_controller(rab, count_frames);
    if (!destination) return;

    const RabConfig &c = rab->config;
    const int channels = c.channels;
    const int half = rab->half;
    const double gain_rate = 1.0 / (c.output_rate * kGainFadeSeconds);
    u64 underruns = 0;
    for (int f = 0; f < count_frames; ++f) {
        const double g = std::floor(rab->read_pos);
        // The window's last frame, g + half, must already be written: with 32 taps, reading at
        // position 15 needs 32 frames.
        const bool starved = g + half >= static_cast<double>(rab->written);
        double goal;
        if (!rab->primed || starved || g - half < -1.0) {
            if (rab->primed && starved) ++underruns;
            goal = 0.0;
        } else {
            // A fraction of 0.25 with 512 phases picks row 128; the min guards against rounding
            // past the last row.
            const int phase = std::min(static_cast<int>((rab->read_pos - g) * c.phases), c.phases - 1);
            const float *coefficients = rab->filter + static_cast<size_t>(phase) * c.taps;
            filter_frame(rab, coefficients, static_cast<u64>(g - half + 1));
            rab->read_pos += rab->step;
            goal = 1.0;
        }
        // At 48000 Hz a full ramp takes 144 frames. While goal is 0, read_pos stands still and the
        // last value is held and faded, which avoids a click.
        rab->gain += std::clamp(goal - rab->gain, -gain_rate, gain_rate);
        for (int ch = 0; ch < channels; ++ch)
            destination[f * channels + ch] = to_sample(rab->last[ch] * rab->gain);
    }
    count(rab->underruns, underruns);
    count(rab->frames_pulled, static_cast<u64>(count_frames));
}

void rab_resume_after_sink(Rab *rab)
{
    if (!rab || !rab->ring) return;
    // The gain and last values are kept, so re-priming fades out from the held sample rather than
    // cutting off.
    if (rab_fill_ms(rab) < rab->config.target_ms) rab->primed = 0;
    rab->integral = 0.0;
    rab->correction = 0.0;
    rab->smoothed_error = 0.0;
    rab->step = rab->config.input_rate / rab->config.output_rate;
}

void rab_get_stats(const Rab *rab, RabStats *out)
{
    // The values are loaded one by one, so during a push or pull they may belong to different
    // moments.
    if (!rab || !out) return;
    out->frames_pushed = rab->frames_pushed.load(std::memory_order_relaxed);
    out->frames_pulled = rab->frames_pulled.load(std::memory_order_relaxed);
    out->underruns = rab->underruns.load(std::memory_order_relaxed);
    out->overflows = rab->overflows.load(std::memory_order_relaxed);
    out->last_fill_ms = rab->last_fill_ms.load(std::memory_order_relaxed);
    out->last_correction = rab->last_correction.load(std::memory_order_relaxed);
}

} // extern "C"
