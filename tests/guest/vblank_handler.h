/* The VBlank handler of vblank.S as guest programs take VBlank interrupts with it, as games do: the
 * vector it installs at 0x80000080, the count it raises and the count of exceptions that were no
 * VBlank. */
#ifndef GUEST_VBLANK_HANDLER_H
#define GUEST_VBLANK_HANDLER_H

#include "cop0_status.h"

extern volatile unsigned vblank_count, vblank_unexpected;
extern const unsigned vblank_vector[4];

/* The handler's vector installed, the count cleared, VBlank the one interrupt line enabled, IM2
 * and IEc set (BEV cleared). */
static inline void take_vblank_interrupts(void)
{
    volatile unsigned *const vector = (volatile unsigned *)0x80000080;
    volatile unsigned *const i_stat = (volatile unsigned *)0x1F801070;
    volatile unsigned *const i_mask = (volatile unsigned *)0x1F801074;
    for (int i = 0; i < 4; ++i)
        vector[i] = vblank_vector[i];
    const unsigned sr = read_sr() & ~(SR_IEC | SR_IM2 | SR_BEV);
    *i_mask = 0;
    *i_stat = ~1u;
    vblank_count = 0;
    *i_mask = 1u;
    write_sr(sr | SR_IM2 | SR_IEC);
}

static inline void stop_vblank_interrupts(void)
{
    write_sr(read_sr() & ~(SR_IEC | SR_IM2));
    *(volatile unsigned *)0x1F801074 = 0;
    *(volatile unsigned *)0x1F801070 = ~1u;
}

#endif
