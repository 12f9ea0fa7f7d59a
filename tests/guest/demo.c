/* The demo the README's run command shows: a guest program doing a little real work on the
 * emulated console (a prime sieve, a checksum, and waiting out one second of video frames by
 * polling the interrupt controller) and printing through the BIOS. */
#include "bios_calls.h"
#include "guest.h"

#define I_STAT (*(volatile unsigned *)0x1F801070)
#define VBLANK_LINE 1u

static unsigned char composite[20000];

static unsigned count_primes(unsigned limit)
{
    unsigned count = 0;
    for (unsigned i = 2; i < limit; ++i) {
        if (composite[i])
            continue;
        ++count;
        for (unsigned j = i * i; j < limit; j += i)
            composite[j] = 1;
    }
    return count;
}

static unsigned wait_frames(unsigned frames)
{
    unsigned seen = 0, spins = 0;
    I_STAT = ~VBLANK_LINE;
    while (seen < frames && spins < 50000000u) {
        ++spins;
        if (I_STAT & VBLANK_LINE) {
            I_STAT = ~VBLANK_LINE;
            ++seen;
        }
    }
    return seen;
}

int main(void)
{
    bios_printf("quillfern demo: hello from the guest CPU\n");
    const unsigned primes = count_primes(sizeof composite);
    bios_printf("primes below %u: %u\n", (unsigned)sizeof composite, primes);
    const unsigned frames = wait_frames(60);
    bios_printf("waited %u video frames\n", frames);
    return primes == 2262 && frames == 60 ? 0 : 1;
}
