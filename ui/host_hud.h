/* The HUD that game or plug-in code draws over the presented picture. Plain C. */
#ifndef PSX_HOST_HUD_H
#define PSX_HOST_HUD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef void (*PsxHostHudDrawFn)(int width, int height, void *context);

/* Installs the HUD draw callback, or clears it (null). */
void psx_host_set_hud_draw_cb(PsxHostHudDrawFn fn, void *context);

PSX_EXTERN_C_END

#endif
