/*
 * Hands back the overlay picture: the runtime menu's while it is open, otherwise the save-state
 * panel's.
 */
#include "ui/psx_host_menu.h"

#include "ui/psx_runtime_menu.h"

int psx_host_menu_overlay_image(const u32 **pixels, int *width, int *height)
{
    if (psx_runtime_menu_is_open()) return psx_runtime_menu_overlay_image(pixels, width, height);
    return psx_savestate_menu_overlay_image(pixels, width, height);
}
