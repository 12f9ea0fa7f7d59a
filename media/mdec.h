/* The MDEC movie decoder as the rest of the machine sees it: the command/data port at 0x1F801820,
 * the control/status port at 0x1F801824, the word interface of DMA channels 0 (in) and 1 (out),
 * and the activity queries through which presentation recognises movie playback. Plain C. */
#ifndef PSX_MDEC_H
#define PSX_MDEC_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Resets the MDEC and chooses its timing model from PSX_MDEC_SOURCE_MODEL. Unset or empty: the
 * default model (commands execute when their last word arrives), after the start-up check of the
 * fast decoding paths. "octoshock-2.3" (474 cycles per block), "nymashock-1.29.0",
 * "nymashock-1.32.1", "octoshock-2.4.2" or "octoshock-2.6.2" (512): the cycle-timed reference
 * model. Any other value ends the process with status 2. Call once, before any other MDEC call. */
void mdec_init(void);

/* address 0x1F801820 (data on read, command/parameter on write) or 0x1F801824 (status on read,
 * control on write); an address whose low three bits are 0 is the first port. */
u32 mdec_read(u32 address);
void mdec_write(u32 address, u32 value);

/* DMA channel 0: 1 while the MDEC takes input words; one word, exactly as a command-port write;
 * a block of words, of which it takes as many as it can now (answers how many). */
int mdec_dma_write_ready(void);
void mdec_dma_write_word(u32 word);
u32 mdec_dma_write_words(const u32 *words, u32 count);
/* DMA channel 1: 1 while output is pending; the next output word (0 when none, counted as an
 * underflow); up to count words, stopping when the output is drained (answers how many). */
int mdec_dma_read_ready(void);
u32 mdec_dma_read_word(void);
u32 mdec_dma_read_words(u32 *out, u32 count);

/* Notifications of the DMA controller around MDEC transfers; the input end adds the transferred
 * words to the MDEC's input count. */
void mdec_debug_dma_in_start(u32 ram_address);
void mdec_debug_dma_out_start(u32 ram_address);
void mdec_debug_dma_out_end(void);
void mdec_debug_dma_in_end(void *context, u32 words);

/* 1 when the cycle-timed reference model runs in place of the default one. */
int mdec_source_active(void);
/* The reference model: runs it for elapsed guest cycles (nothing while it is off; more than
 * 1,000,000 in one call stops the process with status 2), and hands DMA channel 1 the oldest
 * output word with, in *offset, the words to add to its RAM address so that 8x8 blocks land in
 * their macroblock (0 and 0 when the output FIFO is empty). Reading with the model off is a
 * programming error and stops the process. */
void mdec_source_advance(u32 cycles);
u32 mdec_source_dma_read(s32 *offset);

/* Decode commands executed so far. */
u32 mdec_get_decode_count(void);
/* 1 when the last colour decode lies at most n * 338688 + 169344 cycles before now (n tens of
 * milliseconds plus five at 33,868,800 Hz); 0 before any colour decode. */
int mdec_recently_active(u32 n);
/* Guest cycles since the last colour decode; all ones when there was none. */
u64 mdec_color_age_cycles(void);

PSX_EXTERN_C_END

#endif
