/* The host's hotkeys: the event pump that drains SDL's queue once per guest frame (local mouse
 * policy and host UI first, then the keyboard hotkeys, gamepad hot-plug and the window-close
 * request), the gamepad shortcut codes, the fast-forward speed and its latch, and the JogCon
 * force-feedback choice. Emulation thread. Plain C. */
#ifndef PSX_HOST_HOTKEYS_H
#define PSX_HOST_HOTKEYS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Drains the event queue: 1 when emptied, 0 when netplay was asked to end softly. A quit request
 * without netplay shuts the session down and ends the process with status 0. */
int drain_host_events(void);

/* Gamepad shortcuts on player 1's gamepad. */
#define HOTKEY_SHORTCUT_REWIND 0
#define HOTKEY_SHORTCUT_SAVE_STATE_MENU 1
#define HOTKEY_SHORTCUT_FAST_FORWARD 2
#define HOTKEY_SHORTCUT_FAST_FORWARD_TOGGLE 3
/* Whether the shortcut's code is held now: 1..26 a button with Back, 100..111 a stick or trigger
 * axis past half with Back, above 1000 a chord of buttons (a single button needs Back too unless
 * the shortcut is allowed as direct). */
int hotkey_shortcut_down(int shortcut, int code);
/* Whether the shortcut may fire from its single button without Back (a mod allowed it, or the
 * game's direct shortcut; rewind also needs rewind on and not blocked by the title). */
int hotkey_shortcut_direct_allowed(int shortcut);
/* Mod API: lets the shortcut (0..3) fire from its single button without Back. */
void psx_mod_allow_direct_shortcut(int shortcut);

/* The TurboToggle latch. */
extern int g_manual_turbo_latched;
/* Fast-forward speed: PSX_FAST_FORWARD_SPEED, else the preference; -1 unlimited. */
double manual_fast_forward_multiplier(void);
/* The TurboToggle action: flips the latch and says so on screen. */
void fast_forward_toggle_flip(void);
/* A stored fast-forward speed clamped to 1..5 and rounded to the nearest tenth. */
double psx_fast_forward_preference(double speed);

/* The FPS readout: -1 until first used, then 0 or 1. */
extern int s_fps_telemetry_enabled;

/* Back to the state at start: latch off, readout unread, no direct shortcuts. */
void host_hotkeys_reset(void);

PSX_EXTERN_C_END

#endif
