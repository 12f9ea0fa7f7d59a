// Stand-ins for guest-machine Parts that later work builds: interrupt delivery, BIOS call
// emulation and data shards. Each answers "nothing armed / not active / 0" and goes when its
// module lands.
#include "core/bios_hle.h"
#include "core/data_shards.h"
#include "core/interrupts.h"

int psx_get_in_exception(void) { return 0; }

void psx_bios_hle_configure(int, int) {}

u32 g_ds_recording = 0;
void ds_note_read(u32, u32) {}
void ds_note_write(u32, u32) {}
void ds_note_dma_write(void) {}
