/* The host frame's audio step: normal play, sink play (fast forward, boot skip, turbo loads) and
 * the mute of a skipped movie with its hangover and fade-in. Emulation thread. Plain C. */
#ifndef PSX_HOST_AUDIO_STEP_H
#define PSX_HOST_AUDIO_STEP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Frames a movie-skip mute still holds after the last skipping frame. */
#define HOST_AUDIO_MUTE_HANGOVER 8

/* Whether the frame consumes sound as a sink: with audio sync, the boot skip or a fast forward
 * held at a multiplier other than 1.0; else turbo loads when their sink is enabled. */
int host_audio_sink_wanted(int audio_sync, int boot_skip, int fast_forward_held, double multiplier, int turbo,
                           int turbo_sink_enabled);

/* The catch-up sink: when the host has fallen behind its pacing deadline and the audio ring keeps
 * underrunning, sound is sunk instead of queued so that latency does not build up. */
typedef struct HostAudioCatchup {
    u64 last_underruns; /* the ring's underrun count seen last frame */
    int active;
} HostAudioCatchup;

/* What the catch-up sees of one frame: the ring's underrun count, queued and low-water
 * milliseconds, and the pacer's clock (counter ticks; deadline 0 = none). */
typedef struct HostAudioCatchupInput {
    int no_catchup;      /* the frame already skips or sinks */
    int sink_was_active; /* the previous frame sank */
    int audio_sync, netplay, wall_pace;
    u64 underruns;
    double queued_ms, low_water_ms;
    u64 now, deadline, period_ticks;
} HostAudioCatchupInput;

/* One frame of the catch-up rule; 1 when it adds sink play. Only with audio sync, offline and
 * under wall-clock pacing can it become active: the underrun count grew while the host runs at
 * least one frame period past the pacer's deadline. It stays active while the count does not go
 * down and the deadline keeps passing, and sinks while the ring holds at least its low-water
 * mark. */
int host_audio_catchup_step(HostAudioCatchup *state, const HostAudioCatchupInput *in);

/* The step for one frame (turbo loads engaged, the movie skip fired, fast forward held); answers
 * the gate it set (0 open, 1 muted by the movie skip, 2 sink) and sets s_presentation_fast_forward
 * to turbo or skip. */
int host_audio_step(int turbo, int skip, int fast_forward_held, u32 frame);

/* 1 while sink play is on. */
extern int g_turbo_audio_sink_active;

/* Back to the start: not muted, no hangover, no sink. */
void host_audio_step_reset(void);

PSX_EXTERN_C_END

#endif
