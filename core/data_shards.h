/* Data-shard recording of guest accesses. Plain C. */
#ifndef PSX_DATA_SHARDS_H
#define PSX_DATA_SHARDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while a capture is armed; the bus reports accesses then. */
extern u32 g_ds_recording;

/* Sets the folder data shards are kept in (the overlay cache and the game id). */
void ds_init(const char *cache_dir, const char *game_id);
void ds_note_read(u32 address, u32 bytes);
void ds_note_write(u32 address, u32 bytes);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);

PSX_EXTERN_C_END

#endif
