/* The GPU's section of the whole-machine state blob, the co-simulation snapshot and dump of its
 * registers, and the render-pass checkpoint. Plain C. */
#ifndef PSX_GPU_SNAPSHOT_H
#define PSX_GPU_SNAPSHOT_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Bytes of the 296-byte register core; its bytes 276-287 are the 24-bit present helpers. */
enum { GPU_SNAPSHOT_CORE_BYTES = 296 };

/* The section size for the current configuration: the core, then with the FIFO timing model its
 * queue part ("GSQ1", 236 bytes), the reference service's part and, while that service is active,
 * the texture-cache image; last the reference raster's part. */
u32 gpu_snapshot_bytes(void);
/* Writes the section; dst holds gpu_snapshot_bytes() bytes. */
void gpu_snapshot_write(u8 *dst);
/* 1 when the section can be applied (checks only). */
int gpu_snapshot_validate(const u8 *section, u32 size);
/* Checks the whole section, nested parts included, then applies it; 1 on success, 0 and nothing
 * changed otherwise. */
int gpu_snapshot_read(const u8 *section, u32 size);
/* Zeroes the present helpers of a written section of at least the core's size; null does nothing. */
void gpu_snapshot_mask_present_helpers(u8 *section, u32 size);

/* The same size and bytes as the section, for co-simulation tools. */
u32 gpu_cosim_snapshot_bytes(void);
void gpu_cosim_snapshot_write(u8 *dst);
/* One line of " name hexvalue" items, cut at the buffer's end and always zero-terminated. */
void gpu_cosim_dump(char *buf, int size);

/* Render-pass checkpoint: 1 when saved (0 while the section is larger than 512 bytes); restore
 * puts the GPU back once and consumes the checkpoint; the hash identifies the register state. */
int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
u64 gpu_pass_state_hash(void);

/* The checkpoint keeps the widescreen tag tables (gpu/gpu_widescreen.h, all but the repeat
 * rectangles) copy-on-write: every writer of a table calls this before it changes bytes in one, and
 * the earlier contents of the blocks touched are kept until the next save. Bytes outside the
 * guarded tables, or no checkpoint saved, cost one test. */
void gpu_ws_tables_will_change(const void *at, size_t bytes);

PSX_EXTERN_C_END

#endif
