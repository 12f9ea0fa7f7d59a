/* What the programs the product boots to show a picture share (disc_demo.c, ws_scene.c): a
 * 320x240 15-bit display at VRAM (0,0), and VBlank interrupts taken through vblank.S's handler, as
 * games take them, with idle.S's wait for the next one. */
#ifndef GUEST_SCREEN_FRAMES_H
#define GUEST_SCREEN_FRAMES_H

#include "cop0_status.h"

#define SCREEN_GP1 (*(volatile unsigned *)0x1F801814)
#define SCREEN_I_STAT (*(volatile unsigned *)0x1F801070)
#define SCREEN_I_MASK (*(volatile unsigned *)0x1F801074)
#define SCREEN_EXCEPTION_VECTOR ((volatile unsigned *)0x80000080)
#define SCREEN_VBLANK_LINE 1u

extern volatile unsigned vblank_count, vblank_unexpected;
extern const unsigned vblank_vector[4];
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

static inline void take_vblank_interrupts(void)
{
    for (int i = 0; i < 4; ++i)
        SCREEN_EXCEPTION_VECTOR[i] = vblank_vector[i];
    const unsigned sr = read_sr() & ~(SR_IEC | SR_IM2 | SR_BEV);
    SCREEN_I_MASK = 0;
    SCREEN_I_STAT = ~SCREEN_VBLANK_LINE;
    vblank_count = 0;
    SCREEN_I_MASK = SCREEN_VBLANK_LINE;
    write_sr(sr | SR_IM2 | SR_IEC);
}

static inline void stop_vblank_interrupts(void)
{
    write_sr(read_sr() & ~(SR_IEC | SR_IM2));
    SCREEN_I_MASK = 0;
    SCREEN_I_STAT = ~SCREEN_VBLANK_LINE;
}

#endif
