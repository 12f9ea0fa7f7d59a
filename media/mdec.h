/* The MDEC's two ports. Plain C. */
#ifndef PSX_MDEC_H
#define PSX_MDEC_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* address 0x1F801820 (data/response) or 0x1F801824 (status/control). */
u32 mdec_read(u32 address);
void mdec_write(u32 address, u32 value);

/* 1 when the MDEC's last colour decode lies within frames * 338688 + 169344 cycles of now. */
int mdec_recently_active(u32 frames);

PSX_EXTERN_C_END

#endif
