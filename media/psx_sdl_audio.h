/* The host audio device, over SDL2's audio API. The shell was designed around an SDL3 audio stream
 * with a get-callback; SDL2 has none, so a device opened with a feed callback runs SDL2's pull
 * callback (psx_sdl3_audio_feed) and one opened without it is fed through SDL2's queue. SDL
 * converts from the requested format to the device's (no changes are allowed at open).
 *
 * One device at a time. Every call but the open returns at once when no device is open.
 *
 * Plain C. */
#ifndef PSX_MEDIA_PSX_SDL_AUDIO_H
#define PSX_MEDIA_PSX_SDL_AUDIO_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Fills buffer with exactly bytes bytes of audio (on SDL's audio thread, under the device lock). */
typedef void (*PsxSdlAudioFeedFn)(void *user_data, u8 *buffer, int bytes);

typedef struct PsxSdlAudioSpec {
    s32 frequency;
    s32 format;   /* an SDL_AudioFormat value */
    u8 channels;
    u16 samples;  /* only echoed back */
    PsxSdlAudioFeedFn feed; /* null: the queue path */
    void *user_data;
} PsxSdlAudioSpec;

/* Largest piece handed to the feed callback at once. */
#define PSX_SDL_AUDIO_FEED_CHUNK 16384

/* Opens the default playback device; answers its id, or 0 when SDL fails or a device is already
 * open. obtained (may be null) receives the requested values. */
u32 psx_sdl_audio_open(const PsxSdlAudioSpec *spec, PsxSdlAudioSpec *obtained);
/* SDL's pull callback: fills stream through the feed callback in pieces of at most
 * PSX_SDL_AUDIO_FEED_CHUNK bytes, or with zeros when there is none. */
void psx_sdl3_audio_feed(void *user_data, u8 *stream, int bytes);
/* 0 on success, -1 when no such device is open. */
int psx_sdl_audio_resume(u32 device);
void psx_sdl_audio_set_paused(u32 device, int paused);
void psx_sdl_audio_close(u32 device);
/* Drops queued data (queue path). */
void psx_sdl_audio_clear(void);
/* Bytes waiting in the queue (0 without a device). */
u32 psx_sdl_audio_queued_size(void);
/* 0 on success, -1 on failure. */
int psx_sdl_audio_queue(u32 device, const void *data, u32 bytes);
/* The device's lock, which SDL holds while the pull callback runs. */
void psx_sdl_audio_lock(u32 device);
void psx_sdl_audio_unlock(u32 device);
/* The open device's id, 0 when none is open. */
u32 psx_sdl_audio_device(void);

PSX_EXTERN_C_END

#endif
