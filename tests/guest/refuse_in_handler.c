/* Takes one VBlank interrupt through a handler that is cut short by an unsupported instruction,
 * then returns on its own: the run ends with the program's return, not at the refusal. main
 * returns 0 when the handler ran, 1 when no interrupt came within the wait. */

#define EXCEPTION_VECTOR ((volatile unsigned *)0x80000080)
#define I_STAT (*(volatile unsigned *)0x1F801070)
#define I_MASK (*(volatile unsigned *)0x1F801074)
#define IRQ_VBLANK 1u
#include "cop0_status.h"

/* Two VBlank periods' worth of wait-loop passes (see vblank.c). */
#define SPINS 800000u

extern volatile unsigned handler_entered;
extern const unsigned refusing_vector[4];

int main(void)
{
    for (int i = 0; i < 4; ++i)
        EXCEPTION_VECTOR[i] = refusing_vector[i];
    const unsigned sr = read_sr() & ~(SR_IEC | SR_IM2 | SR_BEV);
    I_MASK = 0;
    I_STAT = 0;
    I_MASK = IRQ_VBLANK;
    write_sr(sr | SR_IM2 | SR_IEC);
    unsigned spins = SPINS;
    while (!handler_entered && --spins)
        ;
    write_sr(sr);
    I_MASK = 0;
    return handler_entered ? 0 : 1;
}
