/* The CD-ROM controller's register ports. Plain C. */
#ifndef PSX_CDROM_H
#define PSX_CDROM_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* address is one of 0x1F801800-0x1F801803; the low byte of the result is the register. */
u32 cdrom_read(u32 address);
void cdrom_write(u32 address, u32 value, u32 width);

PSX_EXTERN_C_END

#endif
