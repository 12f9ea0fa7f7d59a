/* The local mouse policy: a mod lets player 1 steer the pad's right stick with the host mouse.
 * The records a mod registers and receives, the mod API, and the host glue that the device
 * refresh, the event pump and the pad chain call. Times are nanoseconds of SDL's tick clock.
 * Emulation thread. Plain C. */
#ifndef PSX_LOCAL_MOUSE_SDL_H
#define PSX_LOCAL_MOUSE_SDL_H

#include <SDL2/SDL.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Event kinds: 0 capture ended or state reset, 1 capture started (click time), 2 motion while
 * captured (relative x, y), 3 hold control pressed, 4 hold control released, 5 wheel while
 * captured (wheel x, y). */
typedef struct ZIDOviMouseEvent {
    u32 struct_size; /* 32 */
    u32 kind;
    u64 time;        /* event time in ns, 0 where it does not apply */
    double x, y;
} ZIDOviMouseEvent;

/* The right-stick sample, handed to the mod pre-filled with {16, 0, 0x80, 0x80}. */
typedef struct ZIDOviMouseSample {
    u32 struct_size; /* 16 */
    u32 active;      /* 0 or 1: the stick below replaces player 1's right stick */
    u32 x, y;        /* 0..255 */
} ZIDOviMouseSample;

/* What a mod registers (32 bytes); all three callbacks are required. */
typedef struct ZIDOviMousePolicy {
    u32 struct_size; /* 32 */
    u32 hold_mode;   /* 0 none, 1 right mouse button, 2 left Alt key */
    int (*allowed)(u32 pad_word);
    void (*event)(const ZIDOviMouseEvent *event);
    void (*sample)(u64 now, ZIDOviMouseSample *sample);
} ZIDOviMousePolicy;

/* ---- Mod API ---- */
/* Installs the policy (copied); 0 (reported on standard error) for a null or invalid record or
 * when one is installed already. */
int psx_mod_set_local_mouse_policy(const ZIDOviMousePolicy *policy);
/* A released left button keeps the capture (on 1) or ends it (0). 0 for other values or without a
 * policy. */
int psx_mod_set_local_mouse_persistent_capture(u32 on);
/* The capture survives menus and other moments the mod refuses (suspended, not ended). */
int psx_mod_set_local_mouse_capture_across_transitions(u32 on);

/* ---- Host glue ---- */
/* Ends any mouse capture of the policy and resets its state. */
void psx_local_mouse_reset(void);
/* Uninstalls the policy and forgets the window (session start and end). */
void psx_local_mouse_clear(void);
/* Non-zero while a policy is installed. */
int psx_local_mouse_installed(void);
/* Once per host frame before the event pump: binds the window and whether the mouse may drive
 * the guest this frame. */
void psx_local_mouse_begin(SDL_Window *window, int live);
/* Offered every event first; non-zero when the policy consumed it. */
int psx_local_mouse_event(const SDL_Event *event);
/* Player 1's pad as the chain resolved it; the policy may overwrite the right stick. */
void psx_local_mouse_pad(int valid, int analog, u16 buttons, u8 *right_x, u8 *right_y);

PSX_EXTERN_C_END

#endif
