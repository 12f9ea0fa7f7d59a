/* What the programs the product boots to show a picture share (disc_demo.c, ws_scene.c): a
 * 320x240 15-bit display at VRAM (0,0), and VBlank interrupts taken through vblank.S's handler, as
 * games take them, with idle.S's wait for the next one (vblank_handler.h). */
#ifndef GUEST_SCREEN_FRAMES_H
#define GUEST_SCREEN_FRAMES_H

#include "vblank_handler.h"

#define SCREEN_GP1 (*(volatile unsigned *)0x1F801814)

unsigned idle_wait_flag(volatile unsigned *flag, unsigned seen);

static inline void set_display(void)
{
    SCREEN_GP1 = 0x00000000u;                           /* reset */
    SCREEN_GP1 = 0x08000001u;                           /* 320x240, NTSC, 15-bit, not interlaced */
    SCREEN_GP1 = 0x05000000u;                           /* display starts at VRAM (0,0) */
    SCREEN_GP1 = 0x06000000u | (0xC60u << 12) | 0x260u; /* 320 dots from the usual first one */
    SCREEN_GP1 = 0x07000000u | (256u << 10) | 16u;      /* lines 16..255 */
    SCREEN_GP1 = 0x03000000u;                           /* display on */
}

#endif
