/* The player's master volume, as the audio output reads it. Plain C. */
#ifndef PSX_UI_HOST_VOLUME_H
#define PSX_UI_HOST_VOLUME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Percent, 0-100. */
int host_volume_get(void);
/* Sets it (the launcher's choice), clamped to 0-100. */
void host_volume_set(int percent);

PSX_EXTERN_C_END

#endif
