// Stand-ins for the save-state panel until it is built: never open, its picture never shown.
#include "ui/host_osd.h"
#include "ui/psx_host_menu.h"

int psx_savestate_menu_needs_present(void) { return 0; }

int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height)
{
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
