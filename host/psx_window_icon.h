/* The game window's icon: quillfern.png beside the program, found once per process. Plain C. */
#ifndef PSX_WINDOW_ICON_H
#define PSX_WINDOW_ICON_H

#include <SDL2/SDL.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The icon file's path, or "" when there is none. The search runs on the first call only, from
 * the folder of $APPIMAGE, else of argv0, else SDL's base path, else "."; it tries
 * assets/quillfern.png, quillfern.png and ../assets/quillfern.png there. Later calls return the
 * same text, whatever their argument; it stays valid for the rest of the process. */
const char *psx_window_icon_path(const char *argv0);

/* Sets the window's icon from that file. Does nothing, silently, for a null window or when the
 * file is missing, empty, unreadable or not an image. */
void psx_apply_window_icon(SDL_Window *window, const char *argv0);

/* Forgets the search, so that the next psx_window_icon_path searches again (tests). */
void psx_window_icon_reset(void);

PSX_EXTERN_C_END

#endif
