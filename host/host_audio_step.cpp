#include "host/host_audio_step.h"

#include "core/bios_hle.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/present_cadence.h"
#include "netplay/psx_netplay.h"
#include "host/host_settings.h"
#include "input/host_hotkeys.h"
#include "media/audio_output.h"
#include "media/audio_sync.h"

extern "C" {
int g_turbo_audio_sink_active = 0;
}

namespace {

bool s_muted = false;
int s_hangover = 0;
bool s_sink_was_active = false;
HostAudioCatchup s_catchup{};

// The catch-up on the live audio ring; the ring's figures are atomics the audio thread publishes.
bool catchup_sinks(bool no_catchup)
{
    double fill_ms = 0.0, target_ms = 0.0;
    u64 underruns = 0;
    int legacy = 0;
    const bool live = psx_audio_out_stats(&fill_ms, &target_ms, &underruns, nullptr, nullptr, &legacy, nullptr) != 0;
    if (!live || legacy || target_ms <= 0.0) {
        s_catchup = HostAudioCatchup{};
        return false;
    }
    HostAudioCatchupInput in{};
    in.no_catchup = no_catchup ? 1 : 0;
    in.sink_was_active = s_sink_was_active ? 1 : 0;
    in.audio_sync = psx_audio_sync_enabled();
    in.netplay = psx_netplay_active();
    in.wall_pace = present_should_wall_pace();
    in.underruns = underruns;
    in.queued_ms = fill_ms;
    in.low_water_ms = target_ms;
    in.now = psx_host_counter();
    in.deadline = s_frame_pacer;
    in.period_ticks = g_frame_period_ms > 0.0
                          ? static_cast<u64>(g_frame_period_ms * static_cast<double>(psx_host_counter_frequency()) / 1000.0)
                          : 0;
    return host_audio_catchup_step(&s_catchup, &in) != 0;
}

int open_or_sink(bool sink)
{
    if (sink) {
        s_sink_was_active = true;
        g_turbo_audio_sink_active = 1;
        return SDL_AUDIO_GATE_SINK;
    }
    g_turbo_audio_sink_active = 0;
    if (s_sink_was_active) {
        // The pump re-primes the resampling buffer itself when the gate leaves SINK.
        s_sink_was_active = false;
        sdl_audio_unmute();
    }
    return SDL_AUDIO_GATE_OPEN;
}

} // namespace

extern "C" {

int host_audio_sink_wanted(int audio_sync, int boot_skip, int fast_forward_held, double multiplier, int turbo,
                           int turbo_sink_enabled)
{
    if (audio_sync && (boot_skip || (fast_forward_held && multiplier != 1.0))) return 1;
    return turbo && turbo_sink_enabled ? 1 : 0;
}

int host_audio_catchup_step(HostAudioCatchup *state, const HostAudioCatchupInput *in)
{
    bool no_catchup = in->no_catchup != 0;
    if (!no_catchup && in->sink_was_active) no_catchup = !state->active;
    const u64 last = state->last_underruns;
    state->last_underruns = in->underruns;
    if (!in->audio_sync || in->netplay || !in->wall_pace) {
        state->active = 0;
        return 0;
    }
    const bool behind = in->underruns >= last && in->deadline && !no_catchup && in->period_ticks &&
                        in->now > in->deadline;
    if (!behind) {
        state->active = 0;
        return 0;
    }
    if (in->underruns > last && in->now - in->deadline >= in->period_ticks) state->active = 1;
    return state->active && in->low_water_ms > 0.0 && in->queued_ms >= in->low_water_ms ? 1 : 0;
}

int host_audio_step(int turbo, int skip, int fast_forward_held, u32 frame)
{
    bool sink = host_audio_sink_wanted(psx_audio_sync_enabled(), psx_bios_hle_boot_turbo_active(),
                                             fast_forward_held,
                                             fast_forward_held ? manual_fast_forward_multiplier() : 1.0, turbo,
                                             g_turbo_audio_sink_enabled) != 0;
    if (catchup_sinks(skip || sink)) sink = true;
    s_presentation_fast_forward = turbo || skip ? 1 : 0;
    int gate = SDL_AUDIO_GATE_OPEN;
    if (skip) {
        if (!s_muted) sdl_audio_mute();
        s_muted = true;
        s_hangover = HOST_AUDIO_MUTE_HANGOVER;
        gate = SDL_AUDIO_GATE_CLOSED;
    } else if (s_muted && s_hangover > 0) {
        --s_hangover;
        gate = SDL_AUDIO_GATE_CLOSED;
    } else {
        if (s_muted) {
            s_muted = false;
            sdl_audio_unmute();
        }
        gate = open_or_sink(sink);
    }
    sdl_audio_host_frame(gate, frame);
    return gate;
}

void host_audio_step_reset(void)
{
    s_muted = false;
    s_hangover = 0;
    s_sink_was_active = false;
    s_catchup = HostAudioCatchup{};
    g_turbo_audio_sink_active = 0;
}

} // extern "C"
