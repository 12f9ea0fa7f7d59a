/*
 * Collects present counts, present intervals and the last composition in atomics, and turns them
 * into summaries for readers. A present goes through record_interval into a ring of intervals; a
 * reader copies the newest of them with copy_samples and summarises the private copy. The ring and
 * the composition each have a counter that is odd while a write is under way, so a reader accepts
 * a copy only if the counter was even and unchanged around it. Readers don't clear the ring
 * themselves: they raise a flag that the next successful present acts on.
 */
#include "host/video_telemetry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "core/psx_clock.h"
#include "host/game_window.h"
#include "host/internal_resolution.h"
#include "host/video_settings.h"
#include "host/run_modes.h"

// Pins the struct layouts, so an added field or changed padding stops the build. The summary is
// eight u32 and two doubles: 32 + 16 = 48 bytes.
static_assert(sizeof(PsxVideoCadenceSummary) == 48);
static_assert(sizeof(PsxVideoTelemetrySnapshot) == 56);
static_assert(sizeof(PsxVideoConfigTelemetry) == 20);

namespace {

constexpr u32 kIntervalSlots = 4096;
constexpr int kReadAttempts = 3;
constexpr int kCompositionWords = 8;

std::atomic<u64> s_presents{0};
std::atomic<u64> s_errors{0};
std::atomic<u32> s_status_available{0};

std::atomic<u32> s_composition_generation{0};
std::atomic<s32> s_composition[kCompositionWords];

std::atomic<u32> s_intervals[kIntervalSlots];
std::atomic<u64> s_cadence_count{0};
std::atomic<u64> s_cadence_version{0};
// Raised by a reader and lowered by record_interval, which leaves the count to the presenting side
// while a measurement runs.
std::atomic<u8> s_cadence_reset{0};
// Only the presenting thread touches these.
u64 s_last_present_us = 0;
bool s_have_last = false;

// The first increment makes the version odd and the last makes it even again; the fences keep the
// ring stores between the two as other threads see them.
void record_interval(u64 time_us)
{
    s_cadence_version.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // A requested restart stores no interval. This present only becomes the starting point, so the
    // first new interval arrives with the next one.
    if (s_cadence_reset.load(std::memory_order_relaxed)) {
        s_cadence_reset.store(0, std::memory_order_relaxed);
        s_cadence_count.store(0, std::memory_order_relaxed);
    } else if (s_have_last && time_us > s_last_present_us) {
        const u64 interval = time_us - s_last_present_us;
        const u64 count = s_cadence_count.load(std::memory_order_relaxed);
        // Intervals beyond 32 bits of microseconds, about 71 minutes, are held at the maximum
        // instead of wrapping to a small value.
        s_intervals[count % kIntervalSlots].store(interval > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(interval),
                                                  std::memory_order_relaxed);
        s_cadence_count.store(count + 1, std::memory_order_relaxed);
    }
    s_last_present_us = time_us;
    s_have_last = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    s_cadence_version.fetch_add(1, std::memory_order_relaxed);
}

// The newest intervals into samples; false when a present raced the copy.
bool copy_samples(int window_ms, u32 *samples, u32 *count)
{
    *count = 0;
    const u64 version = s_cadence_version.load(std::memory_order_acquire);
    // Odd means a present is being recorded right now.
    if (version & 1) return false;
    // While a restart is pending the old intervals no longer count: the copy succeeds with no
    // samples.
    if (!s_cadence_reset.load(std::memory_order_relaxed)) {
        const u64 total = s_cadence_count.load(std::memory_order_relaxed);
        const u64 available = std::min<u64>(total, kIntervalSlots);
        const u64 budget_us = window_ms >= 1 ? static_cast<u64>(window_ms) * 1000 : 0;
        u64 sum = 0;
        for (u64 i = 0; i < available; ++i) {
            // Walks back from the newest. With 5000 recorded, i = 0 reads slot 4999 % 4096 = 903
            // and the last step reads slot 904, the oldest still kept.
            const u32 v = s_intervals[(total - 1 - i) % kIntervalSlots].load(std::memory_order_relaxed);
            // For a 1000 ms window at 16667 us per present, 59 intervals sum to 983353 and a 60th
            // would pass 1000000, so 59 are used. A newest interval longer than the window leaves
            // none.
            if (window_ms >= 1 && sum + v > budget_us) break;
            sum += v;
            samples[(*count)++] = v;
        }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    return s_cadence_version.load(std::memory_order_relaxed) == version;
}

// Needs n of at least 1, for the divisions and samples[n - 1]. Sorts the caller's array in place,
// so its time order is lost.
void summarise(u32 *samples, u32 n, PsxVideoCadenceSummary *out)
{
    std::sort(samples, samples + n);
    u64 sum = 0;
    for (u32 i = 0; i < n; ++i) sum += samples[i];
    // For an even n this is the upper of the two middle values: index 2 of 4.
    const u32 p50 = samples[n / 2];
    u32 hitches = 0;
    for (u32 i = 0; i < n; ++i)
        if (u64{2} * samples[i] > u64{3} * p50) ++hitches;
    out->swaps = n;
    out->mean_us = static_cast<u32>(sum / n);
    out->p50_us = p50;
    // The index is 95% of n - 1, rounded down: n = 60 gives 5605 / 100 = 56, and the 99% line
    // gives 58.
    out->p95_us = samples[(95 * u64{n} - 95) / 100];
    out->p99_us = samples[(99 * u64{n} - 99) / 100];
    out->max_us = samples[n - 1];
    out->hitches = hitches;
    out->span_ms = static_cast<double>(sum) / 1000.0;
    out->fps = sum ? static_cast<double>(n) * 1000000.0 / static_cast<double>(sum) : 0.0;
}

} // namespace

extern "C" {

void psx_video_telemetry_compose(int path, int scale, int a, int b, int c, int d, int e, int f)
{
    const s32 values[kCompositionWords] = {path, scale, a, b, c, d, e, f};
    // Odd from here until the closing increment, so a snapshot taken midway discards its copy. The
    // array is filled beforehand to keep that span short.
    s_composition_generation.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (int i = 0; i < kCompositionWords; ++i) {
        s_composition[i].store(values[i], std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    s_composition_generation.fetch_add(1, std::memory_order_release);
}

void psx_video_telemetry_present_at(int ok, u64 time_us)
{
    s_status_available.store(1, std::memory_order_relaxed);
    // A failure leaves the last present time alone, so the next good present records an interval
    // that spans the failed ones.
    if (!ok) {
        s_errors.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    s_presents.fetch_add(1, std::memory_order_relaxed);
    record_interval(time_us);
}

void psx_video_telemetry_present(int ok) { psx_video_telemetry_present_at(ok, psx_monotonic_ns() / 1000u); }

void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot *out)
{
    if (!out) return;
    *out = PsxVideoTelemetrySnapshot{};
    out->presents = s_presents.load(std::memory_order_relaxed);
    out->errors = s_errors.load(std::memory_order_relaxed);
    out->status_available = s_status_available.load(std::memory_order_relaxed);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const u32 generation = s_composition_generation.load(std::memory_order_acquire);
        // Zero means nothing has been composed since start or reset, odd means a write is under
        // way. Either uses up an attempt, and after the last one composition_valid stays 0.
        if (generation == 0 || (generation & 1)) continue;
        s32 copy[kCompositionWords];
        for (int i = 0; i < kCompositionWords; ++i) copy[i] = s_composition[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s_composition_generation.load(std::memory_order_relaxed) != generation) continue;
        out->composition_valid = 1;
        out->path = copy[0];
        out->output_scale = copy[1];
        std::copy(copy + 2, copy + kCompositionWords, out->frame_sizes);
        return;
    }
}

double psx_video_telemetry_cadence(int window_ms, int reset, PsxVideoCadenceSummary *out)
{
    PsxVideoCadenceSummary summary{};
    u32 samples[kIntervalSlots];
    u32 n = 0;
    for (int attempt = 0; attempt < kReadAttempts && !summary.valid; ++attempt)
        if (copy_samples(window_ms, samples, &n)) summary.valid = 1;
    // Requested after the copy, so the caller still receives the measurement it is ending.
    if (reset) s_cadence_reset.store(1, std::memory_order_relaxed);
    // A rejected copy can leave n above zero, so valid has to be tested as well. A valid summary
    // with no samples keeps its zeros.
    if (summary.valid && n > 0) summarise(samples, n, &summary);
    if (out) *out = summary;
    return summary.fps;
}

size_t psx_video_telemetry_cadence_json(int window_ms, int reset, char *buf, size_t size)
{
    PsxVideoCadenceSummary s;
    // Runs before the buffer check, so a reset request takes effect even without a buffer.
    psx_video_telemetry_cadence(window_ms, reset, &s);
    if (!buf || size == 0) return 0;
    const int n = std::snprintf(buf, size,
                                "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
                                "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
                                "\"hitches\":%u",
                                s.valid ? "true" : "false", s.swaps, s.span_ms, s.fps, s.mean_us, s.p50_us, s.p95_us,
                                s.p99_us, s.max_us, s.hitches);
    // snprintf returns the length the whole text needs, so a value of size or more means it was
    // cut; the partial text is dropped, as half a member would break the JSON around it.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n);
}

void psx_video_config_telemetry(PsxVideoConfigTelemetry *out)
{
    if (!out) return;
    // OpenGL is tested first and wins if both flags are set.
    if (g_gl_active)
        out->present_path = PSX_PRESENT_PATH_OPENGL;
    else if (g_vk_active)
        out->present_path = PSX_PRESENT_PATH_VULKAN;
    else
        out->present_path = sdl_window && !g_headless ? PSX_PRESENT_PATH_SDL : 0;
    out->internal_resolution = effective_internal_resolution();
    out->aspect_num = g_video_aspect_num;
    out->aspect_den = g_video_aspect_den;
    // Cross-multiplied to compare ratios without division: 16:9 gives 48 against 36, while 8:6
    // gives 24 against 24 and counts as 4:3.
    out->widescreen = g_ws_engaged && g_video_aspect_num * 3 != g_video_aspect_den * 4 ? 1 : 0;
}

void psx_video_telemetry_reset(void)
{
    s_presents.store(0);
    s_errors.store(0);
    s_status_available.store(0);
    // Zero makes snapshots report no composition until the next compose.
    s_composition_generation.store(0);
    for (auto &word : s_composition) word.store(0);
    for (auto &slot : s_intervals) slot.store(0);
    s_cadence_count.store(0);
    s_cadence_version.store(0);
    s_cadence_reset.store(0);
    s_last_present_us = 0;
    s_have_last = false;
}

} // extern "C"
