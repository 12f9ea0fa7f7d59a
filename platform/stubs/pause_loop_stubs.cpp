// Stand-ins for what the pause loops need of modules that are not built yet: the held-frame present
// of the save-state frontend (here only the software path, which shows the overlays over the last
// uploaded frame; the OpenGL and Vulkan presents do not exist yet) and the freeze heartbeat's
// paused mark (no heartbeat runs).
#include <SDL2/SDL.h>

#include "host/game_window.h"
#include "host/host_pause_loops.h"
#include "host/software_present.h"
#include "ui/host_osd.h"

void host_pause_present_held(void)
{
    if (!sdl_renderer) return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 0xFF);
    SDL_RenderClear(sdl_renderer);
    if (sdl_texture) SDL_RenderCopy(sdl_renderer, sdl_texture, nullptr, nullptr);
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
}

void freeze_heartbeat_set_paused(int) {}
