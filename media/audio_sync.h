/* Audio-driven pacing switch: while on, the resampling buffer aims for a short fill. Plain C. */
#ifndef PSX_MEDIA_AUDIO_SYNC_H
#define PSX_MEDIA_AUDIO_SYNC_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void psx_audio_sync_set_enabled(int enabled);
int psx_audio_sync_enabled(void);
/* The fill target for the player's buffer setting ms: 80 while pacing is on, else ms. */
double psx_audio_sync_target(double ms);

PSX_EXTERN_C_END

#endif
