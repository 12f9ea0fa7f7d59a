/* The built-in in-game menu of the PS1 runtime, a menu provider named "talvik-ui": a "Game menu" of
 * the standard settings items (fullscreen, resume, pause in menu, return to launcher, quit) and
 * three PS1 items (render thread, selected disc, insert disc), driven by keyboard and gamepad
 * events, holding the guest through the host while it is open, and drawn with Dear ImGui in its own
 * ImGui context on the host's OpenGL context.
 *
 * Threads: events, is_open and set_open run on the emulation thread, draw on the presenting thread;
 * every use of the model takes the provider's one mutex, so the host's callbacks are called with it
 * held. */
#ifndef PSX_MENU_PROVIDER_H
#define PSX_MENU_PROVIDER_H

#include "core/psx_types.h"
#include "ui/psx_menu_host.h"
#include "ui/talvik_runtime_ui.h"

PSX_EXTERN_C_BEGIN

/* The provider's table (abi 1, "talvik-ui", no ctx). */
const PsxMenuProvider *talvik_ui_psx_menu_provider(void);
/* Under the provider's mutex: 0 opens a closed menu and closes an open one; 1..6 are presses
 * without repeat. */
void talvik_ui_psx_menu_input(int code);

PSX_EXTERN_C_END

#ifdef __cplusplus
#include <mutex>

union SDL_Event;

namespace tvui_psx {

std::mutex &lock();
/* The model, or null before attach. Use it with lock() held. */
TalvikRuntimeUi *model();
/* talvik_ui_psx_menu_input for a caller that holds lock(). */
void input(int code);
/* Remembers the window and reads its display scale again. */
void set_window(struct SDL_Window *window);
/* 1 when the event was consumed. */
int sdl_event(const union SDL_Event *event);
/* Draws the open menu into the current GL framebuffer of w x h pixels. */
void draw(int w, int h);
/* Drops the provider's ImGui context and its OpenGL backend (the GL context must be current). */
void release_gl();
/* The menu's UI scale for a framebuffer of w x h at a display scale (1 when not finite or not
 * positive): min(h / 480, w / 640, max(min(h / 720, w / 1280), display scale)), at least 0.1. */
float ui_scale(int w, int h, float display_scale);

} // namespace tvui_psx
#endif

#endif
