/* Draws a two-player split screen (a draw area for each half of a 320-pixel picture) for a few
 * frames, then reads its viewport's width through the load of ws_local.S and leaves what it read
 * in the mailbox. */
#include "ws_local.h"

#define MAILBOX ((volatile int *)WS_LOCAL_MAILBOX)
#define GP0 (*(volatile unsigned *)0x1F801810)
#define GP1 (*(volatile unsigned *)0x1F801814)
#define I_STAT (*(volatile unsigned *)0x1F801070)
#define VBLANK_LINE 1u

int ws_local_width_load(const volatile int *width);

static void draw_area(unsigned left, unsigned top, unsigned right, unsigned bottom)
{
    GP0 = 0xE3000000u | left | (top << 10);
    GP0 = 0xE4000000u | right | (bottom << 10);
}

static void wait_vblank(void)
{
    I_STAT = ~VBLANK_LINE;
    while (!(I_STAT & VBLANK_LINE)) {
    }
}

int main(void)
{
    static volatile int half = 160, other = 100;
    for (int i = 0; i < WS_LOCAL_WORDS; ++i)
        MAILBOX[i] = -1;
    /* A 320-pixel picture: GP1(08h) 320 wide, GP1(06h) 2560 dots from 608; display on. */
    GP1 = 0x08000001u;
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u;
    GP1 = 0x03000000u;
    for (int frame = 0; frame < 3; ++frame) {
        draw_area(0, 0, 159, 239);
        draw_area(160, 0, 319, 239);
        wait_vblank();
    }
    MAILBOX[WS_LOCAL_HALF] = ws_local_width_load(&half);
    MAILBOX[WS_LOCAL_OTHER] = ws_local_width_load(&other);
    return 0;
}
