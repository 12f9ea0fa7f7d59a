/* Asks the view-cone test of ws_cone.S about an object just outside the 4:3 view cone and reads a
 * field-of-view angle; leaves both in the mailbox. The host lists the cone test's SLT as an aspect
 * cone site (its camera forward vector is ws_cone_forward) and the angle's ADDIU as an angle site. */
#include "ws_cone.h"

#define MAILBOX ((volatile int *)WS_CONE_MAILBOX)
#define GP1 (*(volatile unsigned *)0x1F801814)

int ws_cone_test(unsigned object, int x, int z, int y);
int ws_cone_angle(void);

int main(void)
{
    for (int i = 0; i < WS_CONE_WORDS; ++i)
        MAILBOX[i] = -1;
    /* A 320-pixel picture: GP1(08h) 320 wide, GP1(06h) 2560 dots from 608. */
    GP1 = 0x08000001u;
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u;
    MAILBOX[WS_CONE_RESULT] = ws_cone_test(WS_CONE_OBJECT, 5000, 4096, 0);
    MAILBOX[WS_CONE_ANGLE] = ws_cone_angle();
    return 0;
}
