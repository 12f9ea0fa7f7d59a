/* The CD-ROM controller's register ports. Plain C. */
#ifndef PSX_CDROM_H
#define PSX_CDROM_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* address is one of 0x1F801800-0x1F801803; the low byte of the result is the register. */
u32 cdrom_read(u32 address);
void cdrom_write(u32 address, u32 value, u32 width);

/* Advances the controller by the elapsed guest cycles. */
void cdrom_advance(u32 cycles);
/* Cycles until the controller next needs service (0xFFFFFFFF when none or bit 2 of the mask is
 * clear). */
u32 cdrom_cycles_to_irq(u32 irq_mask);

PSX_EXTERN_C_END

#endif
