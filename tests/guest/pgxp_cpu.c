/* Waits (reading an I/O register, so that the machine keeps its frames going) until the host has
 * written SXY2 and seeded its precision shadow, then runs the sequence of pgxp_cpu.S. Returns 1
 * when the host never answered. */
#include "pgxp_cpu.h"

#define I_STAT (*(volatile unsigned *)0x1F801070)
#define MAILBOX ((volatile unsigned *)PGXP_CPU_MAILBOX)
/* A VBlank comes every 564,480 cycles; ten frames' worth of passes is ample. */
#define SPINS 4000000u

void pgxp_cpu_sequence(volatile unsigned *mailbox);

int main(void)
{
    for (int i = 0; i < PGXP_CPU_WORDS; ++i)
        MAILBOX[i] = 0;
    MAILBOX[PGXP_CPU_READY] = 1;
    unsigned spins = SPINS;
    while (!MAILBOX[PGXP_CPU_GO] && --spins)
        (void)I_STAT;
    if (!MAILBOX[PGXP_CPU_GO])
        return 1;
    pgxp_cpu_sequence(MAILBOX);
    return 0;
}
