/* Kernel bless: compiled BIOS kernel functions run natively only while their RAM bytes still
 * equal the ROM bytes the BIOS copied them from. Plain C. */
#ifndef PSX_KERNEL_BLESS_H
#define PSX_KERNEL_BLESS_H

#include "core/bios_backend.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_KBLESS_MAX_ENTRIES 16384u

int psx_kernel_bless_dispatchable(u32 key);
int psx_kernel_patch_cmp(const PsxKernelPatchRange *ranges, u32 count, const u8 *ram, const u8 *rom,
                         u32 window_lo, u32 rom_off, u32 start, u32 end, u32 *out_skips);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange *ranges, u32 count, u32 address);
int psx_kernel_patch_range_ends_at(u32 address);
void psx_kernel_bless_note_range(u32 address, u32 length);
void memory_clear_low_boot_scratch(void);
/* out: table entries, clean, mismatch, native hits, verifies, invalidations, patch ranges, skips. */
void psx_kernel_bless_stats(u64 out[8]);
/* out: paranoid flag, checks, bytes compared, stale clean, stale mismatch. */
void psx_kernel_bless_paranoid_stats(u64 out[5]);
int psx_kernel_bless_table_fits(u32 *out_rows, u32 *out_capacity);
int psx_kernel_bless_state(void);
const char *psx_kernel_bless_off_reason(void);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);

/* Store-side invalidation: a RAM store at offset p inside the window. */
void psx_kernel_bless_note_store(u32 p);

PSX_EXTERN_C_END

#endif
