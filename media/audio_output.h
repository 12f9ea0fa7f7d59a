/* Host audio output: the pump that carries the SPU's output ring to the audio device, either
 * through the resampling buffer (pulled by the device's callback) or, in legacy mode, straight into
 * SDL's queue; plus the start-up, per-frame and shutdown steps the host shell calls.
 *
 * Everything here runs on the emulation thread except sdl_drc_callback (SDL's audio thread) and
 * psx_audio_out_stats (any thread).
 *
 * Plain C. */
#ifndef PSX_MEDIA_AUDIO_OUTPUT_H
#define PSX_MEDIA_AUDIO_OUTPUT_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Frames the pump moves at most per call (46 ms). */
#define SDL_AUDIO_BUF_FRAMES 2048
/* Fade-in after a pause or mute, and fade-out before a mute: 40 ms. */
#define SDL_AUDIO_FADE_FRAMES 1764
/* Legacy queue depth above which a pump skips (200 ms of 16-bit stereo at 44,100 Hz). */
#define SDL_AUDIO_LEGACY_MAX_QUEUED 35280u
/* Bytes per second of 16-bit stereo at 44,100 Hz. */
#define SDL_AUDIO_BYTES_PER_SECOND 176400.0

/* Audio gate, set by the host frame. */
enum { SDL_AUDIO_GATE_OPEN = 0, SDL_AUDIO_GATE_CLOSED = 1, SDL_AUDIO_GATE_SINK = 2 };

extern s16 sdl_audio_buf[SDL_AUDIO_BUF_FRAMES * 2];
extern int sdl_audio_fadein_left;
/* Set by state loads and menus: the next pump drops buffered output and resynchronises. */
extern int g_audio_cycle_resync;
/* Set by a resync: the next pump takes the buffer's underrun count as its new baseline. */
extern int g_audio_unmute_resync;
extern u64 g_turbo_audio_sink_frames;
extern u64 g_legacy_underruns;
extern int g_audio_host_rate;

/* Start-up: initialises SDL audio, opens the device (44,100 Hz, s16 stereo, 1,024 samples), builds
 * the resampling buffer with the fill target for buffer_ms, starts the device, installs the
 * mid-frame pump and the SPU's output gate, and pumps once. Without SDL audio the run is silent and
 * the pump still drains the SPU. */
void sdl_audio_startup(double buffer_ms);
/* Shutdown: clears and closes the device, frees the buffer, removes the pump and the gate. */
void sdl_audio_shutdown(void);
/* Puts the pump state (and the remembered legacy-mode reading) back as at process start; the
 * device must be closed. */
void sdl_audio_output_reset(void);

/* The host frame's audio step, once per VBlank: notes the frame, sets the gate, pumps (as a sink
 * when the gate is SINK) and, on leaving a sink, re-primes the resampling buffer. */
void sdl_audio_host_frame(int gate, u32 frame);
/* Before a mute or pause: takes up to SDL_AUDIO_FADE_FRAMES frames, fades them to silence and
 * plays them. */
void sdl_audio_mute(void);
/* After a pause or mute: fade in the next frames and resynchronise. */
void sdl_audio_unmute(void);

int sdl_audio_gate(void);
u32 sdl_audio_device_id(void);

/* The device's feed callback on the buffer path (SDL's audio thread). */
void sdl_drc_callback(void *user_data, u8 *buffer, int bytes);
/* Answers the frames moved. */
long sdl_audio_pump(int sink);
long sdl_audio_pump_midframe(void);
/* Multiplies count stereo frames by a gain moving linearly from `from` by (to − from) / count per
 * frame; products are truncated. */
void sdl_audio_gain_ramp(s16 *frames, int count, double from, double to);
/* The SPU's output gate: 1 while output must be withheld. */
int spu_output_suppressed(void);
/* QUILLFERN_AUDIO_LEGACY set, non-empty and not beginning with "0"; read once. */
int audio_legacy_mode(void);
/* Any pointer may be null. Answers whether the figures describe a live output. */
int psx_audio_out_stats(double *fill_ms, double *target_ms, u64 *underruns, u64 *overflows,
                        double *correction, int *legacy, int *host_rate);

PSX_EXTERN_C_END

#endif
