/* The on-screen display and the runtime menu, as host input uses them. Plain C. */
#ifndef PSX_HOST_OSD_H
#define PSX_HOST_OSD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Shows an on-screen message for that many milliseconds. */
void host_osd_push(const char *text, u32 milliseconds);
/* Draws the OSD layer (messages, the rewind panel with its slide) with SDL's 2D renderer. */
typedef struct SDL_Renderer SDL_Renderer;
void host_osd_draw_sdl(SDL_Renderer *renderer);
/* Non-zero while the runtime menu is open. */
int psx_runtime_menu_is_open(void);

PSX_EXTERN_C_END

#endif
