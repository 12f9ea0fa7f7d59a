/* Shared between tests/guest/pgxp_cpu.c and the host test that runs it: a mailbox in RAM, far
 * above the program. The guest says it is ready, waits until the host has written SXY2 and seeded
 * its precision shadow, then moves the value through registers and memory into the words A to E,
 * whose shadows the host reads afterwards. */
#ifndef PGXP_CPU_H
#define PGXP_CPU_H

#define PGXP_CPU_MAILBOX 0x80180100u
#define PGXP_CPU_READY 0 /* word: nonzero once the guest waits */
#define PGXP_CPU_GO 1    /* word: nonzero once the host has seeded SXY2 */
#define PGXP_CPU_A 4     /* words the sequence stores to */
#define PGXP_CPU_B 5
#define PGXP_CPU_C 6
#define PGXP_CPU_D 7
#define PGXP_CPU_E 8
#define PGXP_CPU_WORDS 9

/* The constant the sequence builds with LUI/ORI and stores to D. */
#define PGXP_CPU_LUI 0x1234
#define PGXP_CPU_ORI 0x5678

#endif
