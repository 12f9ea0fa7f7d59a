// Stand-in for the save-state panel's picture until the panel is built: never shown.
#include "ui/psx_host_menu.h"

int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height)
{
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
