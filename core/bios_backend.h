/* The active compiled BIOS backend: the records a backend fills, the active backend's image and
 * kernel tables, and the dispatch entry points into compiled guest code. The registry of the
 * build's backends is above (exec/psx_bios_backend.h). Plain C: the generated BIOS and game code
 * and BIOS modules fill these records. */
#ifndef PSX_CORE_BIOS_BACKEND_H
#define PSX_CORE_BIOS_BACKEND_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

typedef struct PsxBiosImageInfo {
    u32 kbless_ram_lo;
    u32 kbless_ram_hi;
    u32 kbless_rom_off;
    u32 shell_entry_phys;
    u32 deliver_event_ret;
    u32 size;
    u32 crc32;
    u32 image_wordsum;
    const char *sha256;
    const char *image_id;
    const u8 *bundled;
} PsxBiosImageInfo;

typedef struct PsxKernelBody {
    u32 key;
    u32 start;
    u32 end;
} PsxKernelBody;

typedef struct PsxKernelPatchRange {
    u32 start;
    u32 end;
} PsxKernelPatchRange;

typedef struct PsxBiosBackend {
    const PsxBiosImageInfo *image;
    void (*dispatch)(CPUState *cpu, u32 pc);
    void (*dispatch_call)(CPUState *cpu, u32 target, u32 return_address);
    const PsxKernelBody *kernel_bodies;
    u32 kernel_body_count;
    const PsxKernelPatchRange *kernel_patch_ranges;
    u32 kernel_patch_range_count;
    int (*is_entry)(u32 address);
} PsxBiosBackend;

/* The active backend's image, by value, and its kernel tables. */
extern PsxBiosImageInfo psx_bios_image;
extern const PsxKernelBody *psx_bios_kernel_bodies;
extern u32 psx_bios_kernel_body_count;
extern const PsxKernelPatchRange *psx_bios_kernel_patch_ranges;
extern u32 psx_bios_kernel_patch_range_count;

int psx_bios_activate(const PsxBiosBackend *backend);
const PsxBiosBackend *psx_bios_active(void);
/* No backend active and an empty image (the registry's reseed). */
void psx_bios_deactivate(void);

void psx_dispatch(CPUState *cpu, u32 pc);
void psx_dispatch_call(CPUState *cpu, u32 target, u32 return_address);
int psx_bios_is_entry(u32 address);

/* CRC-32 of the SCPH-1001 retail dump: a few store filters apply only to that image. */
#define PSX_BIOS_SCPH1001_CRC32 0x37157331u
int psx_bios_image_is_scph1001(void);

PSX_EXTERN_C_END

#endif
