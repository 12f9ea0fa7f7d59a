/* Takes VBlank interrupts through a handler of its own: installs the exception vector, unmasks
 * VBlank in I_MASK, enables interrupts in SR (RAM exception vector) and waits until the handler has counted three of
 * them. Then checks that with interrupts disabled a VBlank is raised in I_STAT but not taken.
 * Every wait is bounded so a missing interrupt fails the program instead of hanging it. */

#define EXCEPTION_VECTOR ((volatile unsigned *)0x80000080)
#define I_STAT (*(volatile unsigned *)0x1F801070)
#define I_MASK (*(volatile unsigned *)0x1F801074)
#define IRQ_VBLANK 1u
#include "cop0_status.h"
#define VBLANKS_WANTED 3u

/* A VBlank comes every 564,480 CPU cycles; a wait loop pass costs far more than two cycles, so
 * this many passes per VBlank is ample. */
#define SPINS_PER_VBLANK 400000u

enum failure {
    TOO_FEW_VBLANKS = 1,
    UNEXPECTED_ENTRY = 2,
    NO_VBLANK_WHILE_DISABLED = 3,
    TAKEN_WHILE_DISABLED = 4,
};

extern volatile unsigned vblank_count, vblank_unexpected;
extern const unsigned vblank_vector[4];

static void install_vector(void)
{
    for (int i = 0; i < 4; ++i)
        EXCEPTION_VECTOR[i] = vblank_vector[i];
}

static void wait_for_count(unsigned count, unsigned spins)
{
    while (vblank_count < count && --spins)
        ;
}

static void wait_for_raised_vblank(unsigned spins)
{
    while (!(I_STAT & IRQ_VBLANK) && --spins)
        ;
}

int main(void)
{
    install_vector();
    unsigned sr_at_entry = read_sr();
    unsigned sr = sr_at_entry & ~(SR_IEC | SR_IM2 | SR_BEV);
    I_MASK = 0;
    I_STAT = ~IRQ_VBLANK;
    vblank_count = 0;
    vblank_unexpected = 0;

    I_MASK = IRQ_VBLANK;
    write_sr(sr | SR_IM2 | SR_IEC);
    wait_for_count(VBLANKS_WANTED, (VBLANKS_WANTED + 1) * SPINS_PER_VBLANK);
    write_sr(sr);
    unsigned taken = vblank_count;

    /* Interrupts off: the next VBlank must show in I_STAT and stay there. */
    I_STAT = ~IRQ_VBLANK;
    wait_for_raised_vblank(2 * SPINS_PER_VBLANK);
    unsigned raised = I_STAT & IRQ_VBLANK;
    I_MASK = 0;
    I_STAT = ~IRQ_VBLANK;
    write_sr(sr_at_entry & ~SR_IEC);

    if (taken < VBLANKS_WANTED)
        return TOO_FEW_VBLANKS;
    if (vblank_unexpected)
        return UNEXPECTED_ENTRY;
    if (!raised)
        return NO_VBLANK_WHILE_DISABLED;
    if (vblank_count != taken)
        return TAKEN_WHILE_DISABLED;
    return 0;
}
