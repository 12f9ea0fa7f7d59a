/* Projects the same vertex from a listed sky-dome call site and from an unlisted one, near and
 * far, and leaves the screen positions in the mailbox for the host test. Before projecting it
 * publishes its call sites and waits (reading an I/O register, so that the machine keeps its
 * frames going) until the host has listed one. Returns 1 when the host never answered. */
#include "gte_dome.h"

#define I_STAT (*(volatile unsigned *)0x1F801070)
#define MAILBOX ((volatile unsigned *)GTE_DOME_MAILBOX)
/* A VBlank comes every 564,480 cycles; ten frames' worth of passes is ample. */
#define SPINS 4000000u

void gte_dome_setup(void);
unsigned gte_dome_listed(unsigned vxy, unsigned vz);
unsigned gte_dome_unlisted(unsigned vxy, unsigned vz);
extern const char gte_dome_listed_site[], gte_dome_unlisted_site[];

int main(void)
{
    for (int i = 0; i < GTE_DOME_WORDS; ++i)
        MAILBOX[i] = 0;
    MAILBOX[GTE_DOME_LISTED_SITE] = (unsigned)gte_dome_listed_site;
    MAILBOX[GTE_DOME_UNLISTED_SITE] = (unsigned)gte_dome_unlisted_site;
    unsigned spins = SPINS;
    while (!MAILBOX[GTE_DOME_GO] && --spins)
        (void)I_STAT;
    if (!MAILBOX[GTE_DOME_GO])
        return 1;

    gte_dome_setup();
    MAILBOX[GTE_DOME_LISTED_FAR] = gte_dome_listed(GTE_DOME_VX, GTE_DOME_FAR_DEPTH);
    MAILBOX[GTE_DOME_LISTED_NEAR] = gte_dome_listed(GTE_DOME_VX, GTE_DOME_NEAR_DEPTH);
    MAILBOX[GTE_DOME_UNLISTED_FAR] = gte_dome_unlisted(GTE_DOME_VX, GTE_DOME_FAR_DEPTH);
    MAILBOX[GTE_DOME_UNLISTED_NEAR] = gte_dome_unlisted(GTE_DOME_VX, GTE_DOME_NEAR_DEPTH);
    return 0;
}
