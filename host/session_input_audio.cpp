// SDL for a windowed session: video and gamepads, the input configuration, the controller
// deadzones, the player slots' devices and the host audio output. A headless session has no
// controllers and no audio device: it only carries the SPU's output through the pump.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "core/interrupts.h"
#include "host/host_settings.h"
#include "host/run_modes.h"
#include "host/session_mods.h"
#include "host/session_runtime.h"
#include "host/start_messages.h"
#include "host/startup_phases.h"
#include "host/video_settings.h"
#include "input/controller_map.h"
#include "input/host_players.h"
#include "media/audio_output.h"
#include "media/audio_trace.h"
#include "media/spu.h"

extern "C" {

// ALSA's error handler while its errors are not wanted.
static void ignore_alsa_error(const char *, int, const char *, int, const char *, ...) {}

} // extern "C"

namespace {

constexpr s32 kDefaultDeadzone = 3277;

// Without a sound card ALSA prints its whole configuration search on standard error (eight lines
// for one missing card); the session says it in one line of its own. SDL links the library, so the
// handler set here is the one SDL's device search meets. Developers see ALSA's lines with --verbose.
void quiet_alsa()
{
    if (g_verbose) return;
    void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return;
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    using SetHandler = int (*)(Handler);
    if (const auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(ignore_alsa_error);
}

void start_audio_output()
{
    quiet_alsa();
    sdl_audio_startup(g_audio_buffer_target_ms);
    if (sdl_audio_device_id() == 0)
        std::fprintf(stderr, "quillfern: no sound: the audio device could not be opened (%s); the game runs silent\n",
                     SDL_GetError());
}

void set_sdl_hints()
{
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    // No meaning to SDL2; kept so that a later SDL reads the same request.
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
}

int start_sdl_video_and_gamepads()
{
    constexpr Uint32 kSystems = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    if (SDL_WasInit(kSystems) == kSystems || SDL_InitSubSystem(kSystems) == 0) return kStartGoesOn;
    const std::string error = SDL_GetError();
    std::fprintf(stderr, "SDL_Init failed: %s\n", error.c_str());
    return refuse_start("video_init", "Game window could not be opened",
                        "The video system could not be started, so the game cannot start.\n\nSDL_Init: " + error,
                        s_player_message_seq);
}

void settle_deadzones(const PlayerStartValues &player)
{
    const s32 global = session_deadzone(player.deadzone_all, kDefaultDeadzone);
    g_players[0].deadzone = session_deadzone(player.p1_deadzone, global);
    g_players[1].deadzone = session_deadzone(player.p2_deadzone, global);
    controller_deadzone = g_players[0].deadzone;
}

// Every session drains the SPU through the pump, with or without a device.
void install_audio_pump()
{
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    sdl_audio_pump(0);
}

} // namespace

int startup_start_sdl_input_audio(HostStartup &start)
{
    if (g_headless) {
        audio_trace_init();
        install_audio_pump();
        return kStartGoesOn;
    }
    set_sdl_hints();
    if (const int code = start_sdl_video_and_gamepads(); code != kStartGoesOn) return code;
    load_input_config(start.argc > 0 && start.argv ? start.argv[0] : nullptr);
    settle_deadzones(start.player);
    refresh_player_devices();
    audio_trace_init();
    start_audio_output();
    return kStartGoesOn;
}
