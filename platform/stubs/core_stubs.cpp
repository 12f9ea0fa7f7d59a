// Stand-ins for guest-machine Parts that later work builds: cycle catch-up, the instruction cache,
// the interrupt controller, root counters, DMA, BIOS call emulation and data shards. Each answers
// "nothing armed / not active / 0" and goes when its module lands.
#include "core/data_shards.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"

s32 g_psx_render_pass_active = 0;
void psx_devices_mmio_sync(void) {}

void psx_icache_isc_store(u32, u32, u32) {}
void psx_icache_attach_ram(const u8 *, u32) {}

u32 i_stat = 0;
u32 i_mask = 0;
void psx_irq_raise(int line, int) { i_stat |= 1u << (line & 31); }
void psx_irq_refresh_cause_ip2(void) {}

u32 timers_read(u32) { return 0; }
void timers_write(u32, u32) {}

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
