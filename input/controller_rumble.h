/* The emulated pads' motors on the host: DualShock rumble on SDL gamepads and JogCon force
 * feedback on steering wheels, plus the rumble mods may add. Emulation thread. Plain C. */
#ifndef PSX_CONTROLLER_RUMBLE_H
#define PSX_CONTROLLER_RUMBLE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A mod's rumble for one port: holds for 8 rumble frames after the mod's call (stamp). */
typedef struct PsxModRumble {
    u8 force_small; /* small motor on */
    u8 large_floor; /* the large motor runs at least this strong (0..255) */
    u8 active;
    u32 stamp;      /* g_rumble_vblank when the mod last called */
} PsxModRumble;

extern PsxModRumble g_mod_rumble[2];
/* Counts update_controller_rumble calls: the mods' rumble frame clock. */
extern u32 g_rumble_vblank;

/* Once per guest frame: both ports' motors to their host devices. */
void update_controller_rumble(void);

/* Non-zero when PSX_RUMBLE_TRACE asks for the motors to be traced (headless runs trace them too). */
int controller_rumble_traced(void);

/* The player's wheel force-feedback setting; turning it off stops running wheel effects. */
void psx_jogcon_ffb_set_player_enabled(int on);
int psx_jogcon_ffb_player_enabled(void);

/* Back to the start: no mod rumble, frame clock 0, PSX_RUMBLE_TRACE read again at next use. */
void controller_rumble_reset(void);

PSX_EXTERN_C_END

#endif
