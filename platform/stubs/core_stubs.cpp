// Stand-ins for the data-shard recorder until it lands: nothing is ever recorded.
#include "core/data_shards.h"

u32 g_ds_recording = 0;
void ds_init(const char *, const char *) {}
void ds_note_read(u32, u32) {}
void ds_note_write(u32, u32) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}
