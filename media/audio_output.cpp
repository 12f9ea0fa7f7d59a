/* Host audio output: the pump, the resampling buffer's owner and the device's life cycle. */
#include "media/audio_output.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "media/audio_sync.h"
#include "media/audio_trace.h"
#include "media/psx_sdl_audio.h"
#include "media/resample_buffer.h"
#include "media/spu.h"
#include "netplay/psx_netplay.h"
#include "ui/host_volume.h"

// Carries the SPU's samples to the sound device, once per host frame and at mid-frame pumps.
// sdl_audio_pump brings the SPU up to date, pops its frames into sdl_audio_buf, applies fade and
// volume there and hands them to play, which queues them in SDL in legacy mode or else pushes them
// into s_drc, where sdl_drc_callback pulls them on SDL's thread. The gate set by
// sdl_audio_host_frame decides whether a pump plays or discards. s_drc has to be built before the
// device runs and freed after it is closed.
s16 sdl_audio_buf[SDL_AUDIO_BUF_FRAMES * 2];
int sdl_audio_fadein_left = 0;
int g_audio_cycle_resync = 0;
int g_audio_unmute_resync = 0;
u64 g_turbo_audio_sink_frames = 0;
u64 g_legacy_underruns = 0;
int g_audio_host_rate = 0;

namespace {

constexpr int kHostRate = 44100;
constexpr u16 kDeviceSamples = 1024;
// Two channels of one s16 each.
constexpr int kBytesPerFrame = 4;

Rab s_drc{};
/* Read by the audio thread's callback; set only while the device is paused or closed. */
std::atomic<bool> s_drc_ready{false};
u32 s_device = 0;
int s_audio_gate = SDL_AUDIO_GATE_OPEN;
// -1 means the environment has not been read yet; audio_legacy_mode then stores 0 or 1.
int s_legacy_mode = -1;
// Keeps check_output from taking the empty queue before the first play for an underrun.
bool s_legacy_queued_once = false;
// The part of s_drc's running underrun count that check_output has already dealt with.
u64 s_underrun_baseline = 0;
bool s_sdl_audio_initialised = false;

bool read_legacy_env()
{
    const char *value = std::getenv("QUILLFERN_AUDIO_LEGACY");
    return value && value[0] != '\0' && value[0] != '0';
}

// The legacy path also empties SDL's queue. The buffer path leaves s_drc's contents alone and asks
// the next check_output for a new underrun baseline.
void resync(bool legacy)
{
    spu_output_flush();
    g_audio_cycle_resync = 0;
    if (legacy) {
        if (s_device) psx_sdl_audio_clear();
    } else {
        g_audio_unmute_resync = 1;
    }
}

// Pops and counts the frames without calling play, so the SPU's output keeps draining while the
// device receives nothing from this pump.
long sink_pump(bool legacy)
{
    spu_catch_up();
    if (g_audio_cycle_resync) {
        resync(legacy);
        return 0;
    }
    u32 n = spu_output_available();
    // sdl_audio_buf holds 2,048 frames, so the excess goes before the pop: with 2,500 waiting, 452
    // are dropped and 2,048 popped.
    if (n > SDL_AUDIO_BUF_FRAMES) {
        spu_output_drop(n - SDL_AUDIO_BUF_FRAMES);
        n = SDL_AUDIO_BUF_FRAMES;
    }
    if (n == 0) return 0;
    spu_output_pop(sdl_audio_buf, n);
    g_turbo_audio_sink_frames += n;
    audio_trace_event(AUDIO_EVENT_PUMP, n, 0);
    audio_trace_event(AUDIO_EVENT_FF_DISCARD, n, 0);
    return n;
}

/* A normal pump (not to a sink), before it takes the SPU's samples: watch the output for
 * underruns. Answers false when the legacy queue is too full to take more this time; size
 * receives the queue depth or the buffer's fill. */
bool check_output(bool legacy, u32 *size)
{
    *size = 0;
    if (!s_device) return true;
    if (legacy) {
        const u32 queued = psx_sdl_audio_queued_size();
        *size = queued;
        if (queued == 0 && s_legacy_queued_once) {
            ++g_legacy_underruns;
            audio_trace_event(AUDIO_EVENT_UNDERRUN, 1, 0);
        }
        if (queued > SDL_AUDIO_LEGACY_MAX_QUEUED) {
            audio_trace_event(AUDIO_EVENT_PUMP_SKIP, queued, 0);
            return false;
        }
        return true;
    }
    if (!s_drc_ready.load(std::memory_order_relaxed)) return true;
    RabStats stats;
    rab_get_stats(&s_drc, &stats);
    // After a resync the current count becomes the baseline without an event. Otherwise just the
    // increase is logged: a baseline of 3 and a count of 5 give an event with value 2.
    if (g_audio_unmute_resync) {
        g_audio_unmute_resync = 0;
    } else if (stats.underruns > s_underrun_baseline) {
        audio_trace_event(AUDIO_EVENT_UNDERRUN, static_cast<u32>(stats.underruns - s_underrun_baseline), 1);
    }
    s_underrun_baseline = stats.underruns;
    *size = static_cast<u32>(stats.last_fill_ms);
    return true;
}

void apply_fade_in(u32 n)
{
    if (sdl_audio_fadein_left <= 0) return;
    // The ramp continues across pumps. With 1,764 frames left and n = 735 the gain runs from 0 to
    // 735/1764, about 0.42, and the next call starts there with 1,029 left. If n exceeds what is
    // left, the remaining frames stay at full level.
    const int left = sdl_audio_fadein_left;
    const int m = std::min(static_cast<int>(n), left);
    sdl_audio_gain_ramp(sdl_audio_buf, m, 1.0 - static_cast<double>(left) / SDL_AUDIO_FADE_FRAMES,
                        1.0 - static_cast<double>(left - m) / SDL_AUDIO_FADE_FRAMES);
    sdl_audio_fadein_left = left - m;
}

void apply_volume(u32 n)
{
    // The clamp keeps the scaled sample within s16. The division truncates toward zero, so -3 at
    // volume 50 becomes -1.
    const int volume = std::clamp(host_volume_get(), 0, 100);
    if (volume == 100) return;
    for (u32 i = 0; i < n * 2; ++i) sdl_audio_buf[i] = static_cast<s16>(sdl_audio_buf[i] * volume / 100);
}

void play(bool legacy, u32 n)
{
    if (legacy) {
        audio_trace_pcm(2, sdl_audio_buf, static_cast<int>(n));
        psx_sdl_audio_queue(s_device, sdl_audio_buf, n * kBytesPerFrame);
        s_legacy_queued_once = true;
        return;
    }
    // The device lock keeps the callback from pulling out of s_drc on the audio thread during the
    // push. Tap 2 is not fed here, because on this path the callback traces what it delivers.
    psx_sdl_audio_lock(s_device);
    rab_push(&s_drc, sdl_audio_buf, static_cast<int>(n));
    psx_sdl_audio_unlock(s_device);
}

void build_resampling_buffer(int device_rate, double buffer_ms)
{
    RabConfig config;
    rab_config_defaults(&config);
    config.input_rate = kHostRate;
    config.output_rate = device_rate;
    config.target_ms = psx_audio_sync_target(buffer_ms);
    // If rab_init fails the flag stays false: the callback then writes silence and the pump
    // discards its frames.
    s_drc_ready.store(rab_init(&s_drc, &config) == RAB_OK, std::memory_order_relaxed);
}

} // namespace

extern "C" {

int audio_legacy_mode(void)
{
    if (s_legacy_mode < 0) s_legacy_mode = read_legacy_env() ? 1 : 0;
    return s_legacy_mode;
}

int spu_output_suppressed(void)
{
    return psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || s_audio_gate == SDL_AUDIO_GATE_CLOSED;
}

void sdl_audio_gain_ramp(s16 *frames, int count, double from, double to)
{
    if (!frames || count <= 0) return;
    // The first frame gets exactly from and the last one stops a step short of to, so the next
    // ramp can begin at to without repeating a gain. Four frames from 1 to 0 get 1, 0.75, 0.5 and
    // 0.25.
    const double per_frame = (to - from) / count;
    double gain = from;
    for (int i = 0; i < count; ++i, gain += per_frame) {
        frames[2 * i] = static_cast<s16>(frames[2 * i] * gain);
        frames[2 * i + 1] = static_cast<s16>(frames[2 * i + 1] * gain);
    }
}

void sdl_drc_callback(void *, u8 *buffer, int bytes)
{
    if (!buffer || bytes <= 0) return;
    if (!s_drc_ready.load(std::memory_order_relaxed)) {
        std::memset(buffer, 0, static_cast<size_t>(bytes));
        return;
    }
    const int frames = bytes / kBytesPerFrame;
    s16 *out = reinterpret_cast<s16 *>(buffer);
    rab_pull(&s_drc, out, frames);
    // Zeroes the bytes after the last whole frame: 4,098 bytes hold 1,024 frames and leave 2 to
    // clear.
    std::memset(buffer + frames * kBytesPerFrame, 0, static_cast<size_t>(bytes - frames * kBytesPerFrame));
    audio_trace_pcm(2, out, frames);
}

long sdl_audio_pump(int sink)
{
    const bool legacy = audio_legacy_mode() != 0;
    if (sink) return sink_pump(legacy);

    u32 size = 0;
    const bool room = check_output(legacy, &size);
    spu_catch_up();
    if (g_audio_cycle_resync) {
        resync(legacy);
        return 0;
    }
    u32 n = spu_output_available();
    if (n == 0) return 0;
    if (n > SDL_AUDIO_BUF_FRAMES) {
        spu_output_drop(n - SDL_AUDIO_BUF_FRAMES);
        n = SDL_AUDIO_BUF_FRAMES;
    }
    audio_trace_event(AUDIO_EVENT_PUMP, n, size);
    spu_output_pop(sdl_audio_buf, n);
    // The frames are already popped at this point, so with no device, no room or no ready buffer
    // they are discarded. That keeps the SPU's output draining, and n still counts them as moved.
    if (!s_device || !room || (!legacy && !s_drc_ready.load(std::memory_order_relaxed))) return n;
    apply_fade_in(n);
    apply_volume(n);
    play(legacy, n);
    return n;
}

long sdl_audio_pump_midframe(void)
{
    // Just the mid-frame pump stops on a closed gate; sdl_audio_host_frame goes on pumping.
    if (s_audio_gate == SDL_AUDIO_GATE_CLOSED) return 0;
    return sdl_audio_pump(s_audio_gate == SDL_AUDIO_GATE_SINK);
}

int psx_audio_out_stats(double *fill_ms, double *target_ms, u64 *underruns, u64 *overflows,
                        double *correction, int *legacy, int *host_rate)
{
    const bool legacy_mode = audio_legacy_mode() != 0;
    double fill = 0.0, target = 0.0, applied = 0.0;
    u64 lost = 0, over = 0;
    bool live = true;
    if (legacy_mode || !s_drc_ready.load(std::memory_order_relaxed)) {
        // Queued bytes become milliseconds: 35,280 / 176,400 * 1000 = 200.
        fill = s_device ? psx_sdl_audio_queued_size() / SDL_AUDIO_BYTES_PER_SECOND * 1000.0 : 0.0;
        lost = g_legacy_underruns;
        live = s_device != 0;
    } else {
        RabStats stats;
        rab_get_stats(&s_drc, &stats);
        fill = stats.last_fill_ms;
        target = s_drc.config.target_ms;
        lost = stats.underruns;
        over = stats.overflows;
        applied = stats.last_correction;
    }
    if (fill_ms) *fill_ms = fill;
    if (target_ms) *target_ms = target;
    if (underruns) *underruns = lost;
    if (overflows) *overflows = over;
    if (correction) *correction = applied;
    if (legacy) *legacy = legacy_mode ? 1 : 0;
    if (host_rate) *host_rate = g_audio_host_rate;
    return live ? 1 : 0;
}

void sdl_audio_startup(double buffer_ms)
{
    const bool legacy = audio_legacy_mode() != 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        s_sdl_audio_initialised = true;
        // SDL takes a null callback to mean that samples will be queued, which is what legacy mode
        // does.
        PsxSdlAudioSpec spec = {kHostRate, AUDIO_S16LSB, 2, kDeviceSamples, legacy ? nullptr : sdl_drc_callback, nullptr};
        PsxSdlAudioSpec obtained;
        s_device = psx_sdl_audio_open(&spec, &obtained);
        if (s_device) {
            // The device may run at another rate than the one requested, so the buffer resamples
            // to the obtained one. It must be ready before the resume below starts the callback.
            if (!legacy) build_resampling_buffer(obtained.frequency, buffer_ms);
            g_audio_host_rate = obtained.frequency;
            audio_trace_set_tap_rate(2, static_cast<u32>(obtained.frequency));
            psx_sdl_audio_resume(s_device);
        }
    }
    // Installed even when no device opened, so that a silent run still drains the SPU.
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    sdl_audio_pump(0);
    psx_audio_sync_set_enabled(0);
}

void sdl_audio_shutdown(void)
{
    psx_sdl_audio_clear();
    // Closed before rab_free, since the callback reads s_drc for as long as the device runs.
    psx_sdl_audio_close(s_device);
    s_device = 0;
    s_drc_ready.store(false, std::memory_order_relaxed);
    rab_free(&s_drc);
    psx_set_midframe_audio_pump(nullptr);
    spu_set_output_gate(nullptr);
    // SDL counts subsystem initialisations, so this must only undo one that succeeded at start-up.
    if (s_sdl_audio_initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    s_sdl_audio_initialised = false;
}

void sdl_audio_output_reset(void)
{
    std::memset(sdl_audio_buf, 0, sizeof sdl_audio_buf);
    sdl_audio_fadein_left = 0;
    g_audio_cycle_resync = 0;
    g_audio_unmute_resync = 0;
    g_turbo_audio_sink_frames = 0;
    g_legacy_underruns = 0;
    g_audio_host_rate = 0;
    s_audio_gate = SDL_AUDIO_GATE_OPEN;
    s_legacy_mode = -1;
    s_legacy_queued_once = false;
    s_underrun_baseline = 0;
}

void sdl_audio_host_frame(int gate, u32 frame)
{
    audio_trace_note_frame(frame);
    // Worked out before s_audio_gate is overwritten, which is the sole record of the previous
    // frame's gate.
    const bool leaving_sink = s_audio_gate == SDL_AUDIO_GATE_SINK && gate != SDL_AUDIO_GATE_SINK;
    s_audio_gate = gate;
    if (leaving_sink && s_device && s_drc_ready.load(std::memory_order_relaxed)) {
        // s_drc is shared with the callback, hence the lock. This comes before the pump below, so
        // the first frames played after a sink enter a buffer that has already been resumed.
        psx_sdl_audio_lock(s_device);
        rab_resume_after_sink(&s_drc);
        psx_sdl_audio_unlock(s_device);
    }
    sdl_audio_pump(gate == SDL_AUDIO_GATE_SINK);
}

void sdl_audio_mute(void)
{
    spu_catch_up();
    // With fewer than 1,764 frames waiting the fade is squeezed into those there are; with none,
    // the ramp and play do nothing and just the event is logged.
    const u32 n = spu_output_pop(sdl_audio_buf, std::min<u32>(spu_output_available(), SDL_AUDIO_FADE_FRAMES));
    sdl_audio_gain_ramp(sdl_audio_buf, static_cast<int>(n), 1.0, 0.0);
    if (n > 0 && s_device && (audio_legacy_mode() || s_drc_ready.load(std::memory_order_relaxed)))
        play(audio_legacy_mode() != 0, n);
    audio_trace_event(AUDIO_EVENT_MUTE, n, 0);
}

void sdl_audio_unmute(void)
{
    sdl_audio_fadein_left = SDL_AUDIO_FADE_FRAMES;
    audio_trace_event(AUDIO_EVENT_UNMUTE, 0, 0);
    g_audio_unmute_resync = 1;
}

int sdl_audio_gate(void) { return s_audio_gate; }

u32 sdl_audio_device_id(void) { return s_device; }

} // extern "C"
