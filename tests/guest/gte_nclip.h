/* Shared between tests/guest/gte_nclip.c and the host test that runs it: a mailbox in RAM, far
 * above the program. The guest says it is ready and waits; the host writes the three vertices its
 * search found (RT = identity, TR = 0, H = GTE_NCLIP_DISTANCE, so the quotient is 0.5 at depth
 * GTE_NCLIP_DEPTH) and says go; the guest projects them with RTPT, runs NCLIP, leaves MAC0 and
 * tests it with BLEZ, leaving 1 when the branch was taken (a back face), else 0. */
#ifndef GTE_NCLIP_GUEST_H
#define GTE_NCLIP_GUEST_H

#define GTE_NCLIP_MAILBOX 0x80180300u
#define GTE_NCLIP_READY 0 /* word: nonzero once the guest waits */
#define GTE_NCLIP_GO 1    /* word: nonzero once the host has written the vertices */
#define GTE_NCLIP_V0 2    /* words: VXY0, VZ0, VXY1, VZ1, VXY2, VZ2 */
#define GTE_NCLIP_MAC0 8
#define GTE_NCLIP_TAKEN 9
#define GTE_NCLIP_WORDS 10

#define GTE_NCLIP_DEPTH 0x100
#define GTE_NCLIP_DISTANCE 0x80

#endif
