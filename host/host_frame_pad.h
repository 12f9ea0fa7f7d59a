/* Player 1's gamepad as the host frame reads it each frame before the guest: the buttons direct
 * pad shortcuts claim, the runtime-menu chord (Back + Left stick), the save-state and rewind
 * shortcuts, and fast forward from the keyboard and the pad. Emulation thread only. Plain C. */
#ifndef PSX_HOST_FRAME_PAD_H
#define PSX_HOST_FRAME_PAD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Buttons (bit n = SDL gamepad button n) a claim took and that are still held since it took them;
 * g_p1_claimed_buttons (input/host_input_needs.h) adds the buttons claimed this frame. */
extern u32 g_p1_claim_latched;

/* The single buttons of the direct pad shortcuts (codes 1000 + one bit) allowed to fire without
 * Back, in the order rewind, save-state panel, fast forward, fast-forward toggle. */
u32 host_frame_direct_claim_mask(void);
/* Updates the claim latch and the claimed buttons from player 1's held buttons. Every frame. */
void host_frame_claim_pad_shortcuts(void);
/* Whether Back + Left stick was held at the last look (the frame's, or the runtime-menu loop's as it
 * closed the menu): one press of the chord opens or closes the menu once. */
extern int runtime_menu_chord_was;
/* Opens the runtime menu on the press edge of Back + Left stick, when the window has focus (or
 * there is none) and neither the save-state panel nor the rewind overlay is open. */
void host_frame_menu_chord(void);
/* The save-state panel and rewind shortcuts on their press edges, while the rewind overlay is
 * closed. */
void host_frame_pad_shortcut_edges(void);
/* The keyboard's fast-forward key (with focus) and the pad shortcuts: flips the latch on the
 * edges of toggle mode and of the toggle shortcut; answers 1 while fast forward is held (the key
 * in hold mode, or the pad's fast-forward shortcut). */
int fast_forward_toggle_poll_buttons(void);
/* Edges, latch and claims back to the start. */
void host_frame_pad_reset(void);

PSX_EXTERN_C_END

#endif
