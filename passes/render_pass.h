/* Render-pass isolation of guest stores and device reads. Plain C. */
#ifndef PSX_RENDER_PASS_H
#define PSX_RENDER_PASS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct RenderPassStoreDesc {
    u8 *ram;
    u32 ram_size;
    u8 *scratchpad;
    u32 scratchpad_size;
    int isolated;
    void (*io_sink)(u32 address, u32 value, u32 width);
} RenderPassStoreDesc;

int render_pass_mmio_read_allowed(u32 physical, u32 width);
/* -1 when stored, else the drop reason 0-5 (SPU, CD-ROM, root counters, DMA, GPU, other). */
int render_pass_store_to(const RenderPassStoreDesc *desc, u32 address, u32 value, u32 width);

PSX_EXTERN_C_END

#endif
