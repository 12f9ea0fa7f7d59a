// Stand-ins for the present cadence's start-up pieces, until the cadence is built: the build has
// no idle-wait family, game mode is decided from the environment as the cadence will decide it,
// and 60-fps smoothing starts off.
#include <cstring>

#include "host/frame_pacing.h"
#include "host/smooth_60fps.h"

int g_smooth_60fps = 0;

int psx_build_idle_wait_configure(void) { return -1; }

namespace {

bool non_empty(const char *text) { return text && text[0]; }

} // namespace

int psx_game_mode_detect(const PsxGameModeEnv *env, const char **reason)
{
    const char *why = "desktop";
    int game_mode = 1;
    if (!env) {
        why = "no environment";
        game_mode = 0;
    } else if (env->command_line == 1 || env->command_line == 0) {
        why = env->command_line ? "--game-mode" : "--no-game-mode";
        game_mode = env->command_line;
    } else if (non_empty(env->psx_game_mode)) {
        why = "PSX_GAME_MODE";
        game_mode = std::strcmp(env->psx_game_mode, "0") != 0;
    } else if ((env->xdg_current_desktop && std::strstr(env->xdg_current_desktop, "gamescope")) ||
               non_empty(env->gamescope_wayland_display)) {
        why = "gamescope session";
    } else if (env->steam_gamepad_ui && std::strcmp(env->steam_gamepad_ui, "1") == 0) {
        why = "Steam gamepad session";
    } else {
        game_mode = 0;
    }
    if (reason) *reason = why;
    return game_mode;
}
