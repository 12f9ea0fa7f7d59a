/* Guest memory for mods outside the console's RAM: the 1 MiB mod arena in expansion region 1 and
 * the 8 MiB GPU-DMA arena right after the largest RAM. Plain C. */
#ifndef PSX_MOD_ARENA_H
#define PSX_MOD_ARENA_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_MOD_ARENA_BYTES 0x100000u
#define PSX_MOD_ARENA_PHYS 0x1F000000u
#define PSX_GPU_DMA_ARENA_BYTES 0x800000u
#define PSX_GPU_DMA_ARENA_PHYS 0x00800000u

/* Pages journaled during render passes so that a pass can be undone. */
extern u64 g_rp_mod_journal_pages;

u32 psx_mod_memory_alloc(u32 length, u32 alignment);
u32 psx_mod_gpu_dma_memory_alloc(u32 length, u32 alignment);
int psx_mod_gpu_dma_memory_contains(u32 address, u32 length);
u32 psx_mod_gpu_dma_resolve_address(u32 address);
u32 psx_gpu_packet_key(u32 address);
int psx_mod_memory_begin_session(int flag);
int psx_mod_memory_reset_session(void);
u32 psx_mod_memory_snapshot_bytes(void);
void psx_mod_memory_snapshot_write(u8 *buffer);
int psx_mod_memory_snapshot_validate(const u8 *buffer, u32 size);
int psx_mod_memory_snapshot_read(const u8 *buffer, u32 size);
u32 psx_mod_memory_layout_cookie(void);
int rp_mod_journal(u8 *arena_base, u32 bit_base, u32 offset, u32 length);
void render_pass_mod_arenas_rollback(void);
u64 render_pass_mod_arenas_hash(void);

/* ---- Used by the bus ---- */
/* Host pointer to `size` arena bytes at physical address `phys` when they all lie inside an
 * arena's used part, else null. */
u8 *mod_arena_resolve(u32 phys, u32 size);
/* The same for render-pass stores: journals the touched pages first; sets *journal_failed when
 * the journal could not grow. */
u8 *mod_arena_resolve_for_render_pass_store(u32 phys, u32 size, int *journal_failed);

PSX_EXTERN_C_END

#endif
