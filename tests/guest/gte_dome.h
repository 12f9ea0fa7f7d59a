/* Shared between tests/guest/gte_dome.c and the host test that runs it: a mailbox in RAM, far
 * above the program, through which the guest tells the test where its call sites are, waits for
 * the test to list one of them as a dome site, and leaves the screen positions it projected. */
#ifndef GTE_DOME_H
#define GTE_DOME_H

#define GTE_DOME_MAILBOX 0x80180000u
#define GTE_DOME_LISTED_SITE 0   /* word: address of the listed JAL */
#define GTE_DOME_UNLISTED_SITE 1 /* word: address of the unlisted JAL */
#define GTE_DOME_GO 2            /* word: nonzero once the test has listed the site */
#define GTE_DOME_LISTED_FAR 4    /* words: SXY2 of each projection */
#define GTE_DOME_LISTED_NEAR 5
#define GTE_DOME_UNLISTED_FAR 6
#define GTE_DOME_UNLISTED_NEAR 7
#define GTE_DOME_WORDS 8

/* Every projection: V0 = (GTE_DOME_VX, 0, depth) with RT = identity, TR = 0 and H = depth, so the
 * quotient is 0x10000 and x0 = GTE_DOME_VX << 16 before the horizontal scale. */
#define GTE_DOME_VX 30
#define GTE_DOME_FAR_DEPTH 1000
#define GTE_DOME_NEAR_DEPTH 800

#endif
