// Stand-ins for guest-machine Parts that later work builds: DMA and data shards. Each answers "nothing armed / not active / 0" and goes when its
// module lands.
#include "core/data_shards.h"
#include "core/dma.h"
#include "core/interrupts.h"

u32 g_dma_exec_depth = 0;
u32 g_dma_cur_ch = 0;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;
u32 g_dma_initiator_pc = 0;
u32 dma_read(u32) { return 0; }
void dma_write(u32, u32) {}
void dma_write_masked(u32, u32, u32) {}

u32 g_ds_recording = 0;
void ds_note_read(u32, u32) {}
void ds_note_write(u32, u32) {}
void ds_note_dma_write(void) {}
