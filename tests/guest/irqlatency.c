/* An interrupt that is pending and enabled is taken at the next taken branch, not at some later
 * poll: with the VBlank already raised, interrupts are enabled and a loop spins on the handler's
 * counter. The handler (vblank.S) must have run within a few passes; without the poll at taken
 * branches the loop would spin until the dispatcher's instruction guard, hundreds of thousands
 * of passes later. Status 1: the VBlank never came while waiting with interrupts off; 2: the
 * handler was not taken at once. */

#define EXCEPTION_VECTOR ((volatile unsigned *)0x80000080)
#define I_STAT (*(volatile unsigned *)0x1F801070)
#define I_MASK (*(volatile unsigned *)0x1F801074)
#define IRQ_VBLANK 1u
#include "cop0_status.h"
#define MAX_PASSES 4u
#define SPINS_PER_VBLANK 400000u

extern volatile unsigned vblank_count;
extern const unsigned vblank_vector[4];
unsigned spin_until_changed(volatile unsigned *word, unsigned value);

int main(void)
{
    for (int i = 0; i < 4; ++i)
        EXCEPTION_VECTOR[i] = vblank_vector[i];
    const unsigned sr = read_sr() & ~(SR_IEC | SR_IM2 | SR_BEV);
    write_sr(sr);
    I_MASK = IRQ_VBLANK;
    I_STAT = ~IRQ_VBLANK;
    unsigned spins = 2 * SPINS_PER_VBLANK;
    while (!(I_STAT & IRQ_VBLANK) && --spins)
        ;
    if (!spins)
        return 1;
    const unsigned before = vblank_count;
    write_sr(sr | SR_IM2 | SR_IEC);
    const unsigned passes = spin_until_changed(&vblank_count, before);
    write_sr(sr);
    I_MASK = 0;
    return passes <= MAX_PASSES ? 0 : 2;
}
