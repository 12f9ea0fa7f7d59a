// Stand-ins for the memory module's services that the DMA controller uses (RAM size and mask,
// word access, the RAM pointer, GPU-DMA address resolution, executable-range marking, open-bus
// counters): an empty 2 MiB address space. This whole file goes when the memory module lands.
#include "core/dma_media_jobs.h"

u32 g_psx_ram_mask = 0x1FFFFF;
u32 g_psx_ram_size = 0x200000;
u64 g_io_openbus_reads = 0;
u64 g_io_openbus_writes = 0;
u32 psx_read_word(u32) { return 0; }
void psx_write_word(u32, u32) {}
u8 *memory_get_ram_ptr(void) { return nullptr; }
u32 psx_mod_gpu_dma_resolve_address(u32 address) { return address & 0xFFFFFC & g_psx_ram_mask & 0x7FFFFF; }
void dirty_ram_mark_executable_range(u32, u32) {}
