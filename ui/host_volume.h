/* The player's master volume, 0-100, kept by the on-screen display and read by the audio output.
 * Emulation thread. Plain C. */
#ifndef PSX_UI_HOST_VOLUME_H
#define PSX_UI_HOST_VOLUME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Percent, 0-100 (100 at start). */
int host_volume_get(void);
/* Sets it (the settings as loaded, the launcher's choice), clamped to 0-100, showing nothing. */
void host_volume_set(int percent);
/* Adds delta (the hotkeys pass +5 and -5), clamped to 0-100, shows the volume bar with the new
 * value for 2000 ms and returns it. */
int host_volume_adjust(int delta);

PSX_EXTERN_C_END

#endif
