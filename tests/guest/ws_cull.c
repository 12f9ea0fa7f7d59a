/* Asks the culling routines of ws_cull.S about points just off the 320-pixel screen and leaves
 * their answers in the mailbox; the host lists some of the routines' instructions as cull sites. */
#include "ws_cull.h"

#define MAILBOX ((volatile int *)WS_CULL_MAILBOX)

int ws_cull_slti(int x);
int ws_cull_sltiu(int x);
int ws_cull_bltz(int x);
int ws_cull_blez(int x);
int ws_cull_slti_far(int x);
int ws_cull_slti_near(int x);

int main(void)
{
    for (int i = 0; i < WS_CULL_WORDS; ++i)
        MAILBOX[i] = -1;
    MAILBOX[WS_CULL_SLTI] = ws_cull_slti(350);
    MAILBOX[WS_CULL_SLTIU] = ws_cull_sltiu(-40);
    MAILBOX[WS_CULL_BLTZ] = ws_cull_bltz(-30);
    MAILBOX[WS_CULL_BLEZ] = ws_cull_blez(-5);
    MAILBOX[WS_CULL_SLTI_FAR] = ws_cull_slti_far(350);
    MAILBOX[WS_CULL_SLTI_NEAR] = ws_cull_slti_near(350);
    return 0;
}
