/* The in-game menu picture the presenters composite: the fallback game menu while it is open, else
 * the save-state panel. Emulation thread only. Plain C. */
#ifndef PSX_HOST_MENU_H
#define PSX_HOST_MENU_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* An overlay image getter: 1 with ARGB pixels and their size, 0 with a null image and sizes 0.
 * Any out pointer may be null. */
int psx_host_menu_overlay_image(const u32 **pixels, int *width, int *height);

/* ---- What this module calls in its neighbours ---- */
/* The save-state panel's picture while it is shown. */
int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height);

PSX_EXTERN_C_END

#endif
