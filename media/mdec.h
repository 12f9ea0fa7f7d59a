/* The MDEC's two ports. Plain C. */
#ifndef PSX_MDEC_H
#define PSX_MDEC_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* address 0x1F801820 (data/response) or 0x1F801824 (status/control). */
u32 mdec_read(u32 address);
void mdec_write(u32 address, u32 value);

/* DMA ports: output ready / next output word; input accepted / one input word / a run of words
 * (answers the words accepted). */
int mdec_dma_read_ready(void);
u32 mdec_dma_read_word(void);
int mdec_dma_write_ready(void);
void mdec_dma_write_word(u32 word);
u32 mdec_dma_write_words(const u32 *words, u32 count);
/* Debug hooks around DMA transfers; the input end adds the words to the MDEC's input count. */
void mdec_debug_dma_in_start(u32 ram_address);
void mdec_debug_dma_out_start(u32 ram_address);
void mdec_debug_dma_out_end(void);
void mdec_debug_dma_in_end(void *context, u32 words);
/* 1 when the MDEC's last colour decode lies within frames * 338688 + 169344 cycles of now. */
int mdec_recently_active(u32 frames);

PSX_EXTERN_C_END

#endif
