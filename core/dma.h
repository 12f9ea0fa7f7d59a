/* The DMA controller. Plain C. */
#ifndef PSX_DMA_H
#define PSX_DMA_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Execution context of the transfer that is moving words right now. */
extern u32 g_dma_exec_depth;
extern u32 g_dma_cur_ch;
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
/* PC that started the running transfer, 0 when unknown. */
extern u32 g_dma_initiator_pc;
/* Extra cycles a CPU read pays while a DMA timing model holds the bus. */
extern u32 g_dma_cpu_read_wait;


u32 dma_read(u32 address);
void dma_write(u32 address, u32 value);
/* Writes only the bytes selected by byte_mask (a lane mask such as 0x0000FF00). */
void dma_write_masked(u32 address, u32 value, u32 byte_mask);

PSX_EXTERN_C_END

#endif
