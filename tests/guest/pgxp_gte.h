/* Shared between tests/guest/pgxp_gte.c and the host test that runs it: a mailbox in RAM, far
 * above the program, into which the guest stores a projected screen position (SWC2 of SXY2), a
 * copy of it made with LW/SW, the words of a constant chain, a copy made with SLL, and the GTE
 * registers from which the host recomputes the GTE's own 16.16 position. */
#ifndef PGXP_GTE_H
#define PGXP_GTE_H

#define PGXP_GTE_MAILBOX 0x80180200u
#define PGXP_GTE_P0 0  /* SWC2 of SXY2 */
#define PGXP_GTE_P1 1  /* LW of P0, SW here */
#define PGXP_GTE_P2 2  /* SH of the constant chain */
#define PGXP_GTE_P3 3  /* SW of the constant chain */
#define PGXP_GTE_P4 4  /* SLL t2, t1, 0 of P0's value, SW here */
#define PGXP_GTE_Q 5   /* MAC0: the projection quotient (DQA = 1, DQB = 0) */
#define PGXP_GTE_IR1 6
#define PGXP_GTE_IR2 7
#define PGXP_GTE_SZ3 8
#define PGXP_GTE_WORDS 9

/* RT = identity, TR = (0, 0, depth), H = distance = depth / 2: the quotient is 0.5 in 16.16, and V0 =
 * (101, 42) lands at (210.5, 141.25) with the offsets below; both fractions are within the
 * default tolerance of 0.5. */
#define PGXP_GTE_DEPTH 0x100
#define PGXP_GTE_DISTANCE 0x80
#define PGXP_GTE_VX 101
#define PGXP_GTE_VY 42
#define PGXP_GTE_OFX 0x00A00000
#define PGXP_GTE_OFY 0x00784000

#endif
