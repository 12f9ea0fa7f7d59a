/* Waits (reading an I/O register, so that the machine keeps its frames going) until the host has
 * written the vertices, then runs the sequence of gte_nclip.S. Returns 1 when the host never
 * answered. */
#include "gte_nclip.h"

#define I_STAT (*(volatile unsigned *)0x1F801070)
#define MAILBOX ((volatile unsigned *)GTE_NCLIP_MAILBOX)
/* A VBlank comes every 564,480 cycles; ten frames' worth of passes is ample. */
#define SPINS 4000000u

void gte_nclip_sequence(volatile unsigned *mailbox);

int main(void)
{
    for (int i = 0; i < GTE_NCLIP_WORDS; ++i)
        MAILBOX[i] = 0;
    MAILBOX[GTE_NCLIP_READY] = 1;
    unsigned spins = SPINS;
    while (!MAILBOX[GTE_NCLIP_GO] && --spins)
        (void)I_STAT;
    if (!MAILBOX[GTE_NCLIP_GO])
        return 1;
    gte_nclip_sequence(MAILBOX);
    return 0;
}
