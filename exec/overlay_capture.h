/* Overlay capture: what CD-ROM DMA into RAM reports. Plain C. */
#ifndef PSX_OVERLAY_CAPTURE_H
#define PSX_OVERLAY_CAPTURE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Before the first word of a CD-ROM transfer into RAM moves. */
void overlay_capture_before_dma(u32 address, u32 length);
/* After the transfer completed; host points at the RAM start. */
void overlay_capture_on_dma(u32 address, u32 length, const u8 *host);

PSX_EXTERN_C_END

#endif
