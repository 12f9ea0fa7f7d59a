/* Host-side player preferences that the input subsystem owns: the fast-forward speed and the
 * JogCon force-feedback choice. Plain C. */
#ifndef PSX_HOST_HOTKEYS_H
#define PSX_HOST_HOTKEYS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A stored fast-forward speed clamped to 1..5 and rounded to the nearest tenth. */
double psx_fast_forward_preference(double speed);

/* The player's JogCon force-feedback choice. */
void psx_jogcon_ffb_set_player_enabled(int on);

PSX_EXTERN_C_END

#endif
