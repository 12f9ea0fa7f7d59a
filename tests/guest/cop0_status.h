/* The guest's access to the COP0 status register, for programs that take interrupts themselves. */
#ifndef GUEST_COP0_STATUS_H
#define GUEST_COP0_STATUS_H

#define SR_IEC 0x001u
#define SR_IM2 0x400u
#define SR_BEV 0x400000u /* exceptions through the ROM vector */

static inline unsigned read_sr(void)
{
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    return sr;
}

static inline void write_sr(unsigned sr)
{
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr) : "memory");
}

#endif
