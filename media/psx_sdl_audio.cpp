/* The host audio device over SDL2: a pull callback or a queue, one device at a time. */
#include "media/psx_sdl_audio.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

// Keeps at most one SDL2 playback device open and supplies it either through a callback or from
// SDL's queue, chosen at open by whether a feed is given. Calls that take an id act only when it
// matches the open device. SDL2 opens a device paused, so nothing is heard until the caller
// resumes it.
static SDL_AudioDeviceID s_device = 0;
/* Set before the device starts and cleared after it is closed, so the audio thread never sees a
 * change while it runs. */
static PsxSdlAudioFeedFn s_feed = nullptr;
static void *s_feed_user_data = nullptr;

// Without the zero test, id 0 would match while nothing is open.
static bool is_open(u32 device) { return s_device != 0 && device == s_device; }

extern "C" {

u32 psx_sdl_audio_open(const PsxSdlAudioSpec *spec, PsxSdlAudioSpec *obtained)
{
    if (!spec || s_device != 0) return 0;
    SDL_AudioSpec want;
    // Zeroing leaves the callback null, which tells SDL2 to play from its queue unless a feed is
    // set below.
    SDL_zero(want);
    want.freq = spec->frequency;
    want.format = static_cast<SDL_AudioFormat>(spec->format);
    want.channels = spec->channels;
    want.samples = spec->samples;
    if (spec->feed) {
        s_feed = spec->feed;
        s_feed_user_data = spec->user_data;
        want.callback = psx_sdl3_audio_feed;
    }
    SDL_AudioSpec have;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        s_feed = nullptr;
        s_feed_user_data = nullptr;
        return 0;
    }
    s_device = device;
    if (obtained) *obtained = *spec;
    return device;
}

void psx_sdl3_audio_feed(void *, u8 *stream, int bytes)
{
    if (!stream || bytes <= 0) return;
    if (!s_feed) {
        std::memset(stream, 0, static_cast<size_t>(bytes));
        return;
    }
    // A request for 40000 bytes goes out as pieces of 16384, 16384 and 7232.
    for (int done = 0; done < bytes;) {
        const int piece = std::min(bytes - done, PSX_SDL_AUDIO_FEED_CHUNK);
        s_feed(s_feed_user_data, stream + done, piece);
        done += piece;
    }
}

int psx_sdl_audio_resume(u32 device)
{
    if (!is_open(device)) return -1;
    SDL_PauseAudioDevice(device, 0);
    return 0;
}

void psx_sdl_audio_set_paused(u32 device, int paused)
{
    if (is_open(device)) SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

void psx_sdl_audio_close(u32 device)
{
    if (!is_open(device)) return;
    SDL_CloseAudioDevice(device);
    s_device = 0;
    s_feed = nullptr;
    s_feed_user_data = nullptr;
}

void psx_sdl_audio_clear(void)
{
    if (s_device != 0) SDL_ClearQueuedAudio(s_device);
}

u32 psx_sdl_audio_queued_size(void) { return s_device != 0 ? SDL_GetQueuedAudioSize(s_device) : 0u; }

int psx_sdl_audio_queue(u32 device, const void *data, u32 bytes)
{
    if (!is_open(device) || !data) return -1;
    // SDL copies the bytes, so the caller may reuse data on return. It refuses to queue on a
    // device that has a callback, which answers -1 here.
    return SDL_QueueAudio(device, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(u32 device)
{
    // The callback waits while this is held, so each lock needs its unlock.
    if (is_open(device)) SDL_LockAudioDevice(device);
}

void psx_sdl_audio_unlock(u32 device)
{
    if (is_open(device)) SDL_UnlockAudioDevice(device);
}

u32 psx_sdl_audio_device(void) { return s_device; }

} // extern "C"
