/* The SPU's register file. Plain C. */
#ifndef PSX_SPU_H
#define PSX_SPU_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* address 0x1F801C00-0x1F801FFF; the low 16 bits of the result are the register. */
u32 spu_read(u32 address);
void spu_write(u32 address, u32 value);

/* The SPU control register SPUCNT; bit 6 is the SPU interrupt enable. */
u16 spu_ctrl_read(void);

PSX_EXTERN_C_END

#endif
