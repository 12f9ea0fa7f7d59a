/* The overlay loader's start-up, its kept configuration and its message buffers. The loader does
 * not print: every message goes to the last-message buffer, which the debug server reads. Plain C. */
#ifndef PSX_OVERLAY_LOADER_STATE_H
#define PSX_OVERLAY_LOADER_STATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define OVERLAY_LOADER_MSG_SIZE 256
#define OVERLAY_LOADER_CACHE_DIR_MAX 511
#define OVERLAY_LOADER_GAME_ID_MAX 63

/* Start-up, once, before guest code can dispatch: keeps the cache directory, the game id (made
 * safe for a path component) and the configuration hash, fills the callback table, scans the cache,
 * admits the BIOS-resident shards, reads the environment switches and marks the loader active. */
void overlay_loader_init(const char *cache_dir, const char *game_id, u32 codegen_config_hash);

/* Kept configuration (empty strings before start-up). */
const char *overlay_loader_cache_dir(void);
const char *overlay_loader_game_id(void);
u32 overlay_loader_config_hash(void);
/* Only the kept configuration, without the scan (the scan and tests use it). */
void overlay_loader_set_config(const char *cache_dir, const char *game_id, u32 codegen_config_hash);

/* Formats one message into the last-message buffer (truncated to 255 characters). */
void overlay_loader_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Copies the last message into the stale-cache message unless one is already set. */
void overlay_loader_keep_stale_cache_msg(void);
/* Counts one library refused for its ABI tag. */
void overlay_loader_count_abi_rejection(void);

const char *overlay_loader_last_msg(void);
const char *overlay_loader_stale_cache_msg(void);
u64 overlay_loader_abi_rejected(void);

/* Empties both message buffers and forgets the kept configuration (tests). The ABI rejection
 * count is a diagnostic counter and is never reset. */
void overlay_loader_reset_state(void);

PSX_EXTERN_C_END

#endif
