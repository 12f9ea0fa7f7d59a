#include "host/host_audio_step.h"

#include "core/bios_hle.h"
#include "host/host_frame.h"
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

int host_audio_step(int turbo, int skip, int fast_forward_held, u32 frame)
{
    const bool sink = host_audio_sink_wanted(psx_audio_sync_enabled(), psx_bios_hle_boot_turbo_active(),
                                             fast_forward_held,
                                             fast_forward_held ? manual_fast_forward_multiplier() : 1.0, turbo,
                                             g_turbo_audio_sink_enabled) != 0;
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
    g_turbo_audio_sink_active = 0;
}

} // extern "C"
