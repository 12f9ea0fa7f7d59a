/* Has the host load a routine by CD transfer, calls it by JAL for some rounds, asks the host to
 * compile what it captured, and calls it for as many rounds again. Prints every round's value:
 * the same program interpreted throughout prints the same lines. Returns 0 when the host answered
 * every step. */
#include "bios_calls.h"
#include "overlay_loop.h"

#define I_STAT (*(volatile unsigned *)0x1F801070)
#define IRQ_VBLANK 1u
#define SPINS_PER_VBLANK 400000u
/* Root counter 2 counting the system clock, free-running from 0 to 0xFFFF. */
#define T2_COUNT (*(volatile unsigned *)0x1F801120)
#define T2_MODE (*(volatile unsigned *)0x1F801124)

extern unsigned call_mix(unsigned *words, unsigned count, unsigned seed);

#define words ((unsigned *)OVERLAY_LOOP_DATA)

/* Waits, frame by frame, for the host's answer to step (the runner's frame limit bounds it). */
static void wait_for_host(unsigned step)
{
    volatile unsigned *mailbox = (volatile unsigned *)OVERLAY_LOOP_MAILBOX;
    mailbox[0] = step;
    for (;;) {
        for (unsigned spin = 0; spin < SPINS_PER_VBLANK && !(I_STAT & IRQ_VBLANK); ++spin)
            if (mailbox[1] == step)
                return;
        I_STAT = ~IRQ_VBLANK;
        if (mailbox[1] == step)
            return;
    }
}

static unsigned rounds(unsigned first, unsigned value)
{
    for (unsigned round = first; round < first + OVERLAY_LOOP_ROUNDS; ++round) {
        const unsigned start = T2_COUNT;
        value = call_mix(words, OVERLAY_LOOP_WORDS, value);
        const unsigned cycles = (T2_COUNT - start) & 0xFFFFu;
        bios_printf("round %u: %x in %u cycles\n", round, value, cycles);
    }
    return value;
}

int main(void)
{
    T2_MODE = 0;
    for (unsigned i = 0; i < OVERLAY_LOOP_WORDS; ++i)
        words[i] = i * 0x01000193u + 0x811C9DC5u;
    wait_for_host(OVERLAY_LOOP_STEP_WANT_LOAD);
    unsigned value = rounds(0, 1);
    wait_for_host(OVERLAY_LOOP_STEP_WANT_COMPILE);
    value = rounds(OVERLAY_LOOP_ROUNDS, value);
    bios_printf("final %x\n", value);
    wait_for_host(OVERLAY_LOOP_STEP_DONE);
    return 0;
}
