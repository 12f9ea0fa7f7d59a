/* Data shards: memoised guest functions that compute data from memory. Generated code brackets a
 * function with psx_datashard_enter / psx_datashard_ret; the first call with a key and argument
 * registers is recorded (bytes read before written, bytes written, result registers, cycles), and
 * a later call whose inputs are byte-identical is replayed instead of run. Plain C: compiled guest
 * code calls the two entry points. */
#ifndef PSX_DATA_SHARDS_H
#define PSX_DATA_SHARDS_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while a capture is armed; the bus reports accesses then. */
extern u32 g_ds_recording;

/* Sets the folder data shards are kept in: "<cache_dir>/<game id made path-safe>/datashards".
 * Either text null or empty means no files are written. */
void ds_init(const char *cache_dir, const char *game_id);
/* Off at start; the debug server turns it on. */
void ds_set_enabled(int enabled);

/* 1 = replayed (the body is skipped, PC = r31), 0 = run the body. */
int psx_datashard_enter(CPUState *cpu, u32 key);
void psx_datashard_ret(CPUState *cpu);

void ds_note_read(u32 address, u32 bytes);
void ds_note_write(u32 address, u32 bytes);
void ds_note_dma_write(void);
void ds_note_mmio(void);
void ds_note_thread_switch(void);

/* The statistics members (no braces) written into buf; answers the length written. */
int ds_stats_json(char *buf, int size);

/* Shards are kept for the whole run, but their inputs and outputs together never grow past this
 * many bytes: once they reach it no new capture is armed, and each refusal is counted. */
#define DS_SHARD_MEMORY_CAP (256u * 1024u * 1024u)
u64 ds_capture_memory_refusals(void);
/* Bytes of inputs and outputs the kept shards hold. */
u64 ds_shard_memory_bytes(void);

/* Back to the state at process start (disabled, no shards, counters zero, no directory), for
 * tests that count from a known state. */
void ds_reset(void);

PSX_EXTERN_C_END

#endif
