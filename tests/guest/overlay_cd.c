/* Asks the host to load a routine by CD transfer, calls it where it landed and hands the result to
 * the host. The routine's bytes are part of this program (oc_begin .. oc_end), but the program
 * never copies them: they arrive only through the host's transfer. Returns 0 when the routine
 * summed the words correctly. */
#include "overlay_cd.h"

#define I_STAT (*(volatile unsigned *)0x1F801070)
#define IRQ_VBLANK 1u
#define SPINS_PER_VBLANK 400000u
#define FRAMES_TO_WAIT 120u

typedef unsigned (*sum_fn)(const unsigned *words, unsigned count);

static unsigned words[OVERLAY_CD_WORDS] = {1u, 20u, 300u, 4000u, 50000u};

/* Waits up to FRAMES_TO_WAIT VBlanks for the host's answer to step. */
static int wait_for_host(unsigned step)
{
    volatile unsigned *mailbox = (volatile unsigned *)OVERLAY_CD_MAILBOX;
    mailbox[0] = step;
    for (unsigned frame = 0; frame < FRAMES_TO_WAIT; ++frame) {
        for (unsigned spin = 0; spin < SPINS_PER_VBLANK && !(I_STAT & IRQ_VBLANK); ++spin)
            if (mailbox[1] == step)
                return 1;
        I_STAT = ~IRQ_VBLANK;
        if (mailbox[1] == step)
            return 1;
    }
    return 0;
}

int main(void)
{
    if (!wait_for_host(OVERLAY_CD_STEP_WANT_LOAD))
        return 10;
    const sum_fn sum = (sum_fn)OVERLAY_CD_ADDRESS;
    const unsigned result = sum(words, OVERLAY_CD_WORDS);
    ((volatile unsigned *)OVERLAY_CD_MAILBOX)[2] = result;
    if (!wait_for_host(OVERLAY_CD_STEP_RAN))
        return 11;
    return result == 54321u ? 0 : 12;
}
