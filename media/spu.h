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

/* DMA ports: one word to / from the SPU transfer address, which then advances by 4. */
void spu_dma_write(u32 word);
u32 spu_dma_read(void);
/* Empties the SPU's CD-audio input ring (positions and counters included). */
void spu_cd_audio_reset(void);
/* Appends an audio trace record (DMA: type 8 RAM to SPU, 11 SPU to RAM). */
void audio_trace_event(u32 type, u32 value, u32 extra);

PSX_EXTERN_C_END

#endif
