// Stand-ins for the host shell's state that host input reads, until the shell's game-session
// start fills them: no window, nothing locked, no route, direct button 0.
#include "host/host_input_state.h"

SDL_Window *sdl_window = nullptr;
int g_controller_mode_locked = 0;
int g_controller_route_input = 0;
int g_title_direct_button = 0;
