/* The registry of compiled BIOS backends and the dispatch entry points into compiled guest code.
 * Plain C: the generated BIOS and game code and BIOS modules fill these records. */
#ifndef PSX_BIOS_BACKEND_H
#define PSX_BIOS_BACKEND_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

#define PSX_BIOS_REGISTRY_MAX 8u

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

/* The build's built-in backends (empty where no BIOS code is linked). */
extern const PsxBiosBackend *const psx_bios_builtin_registry[];
extern const u32 psx_bios_builtin_registry_count;

/* The active backend's image, by value, and its kernel tables. */
extern PsxBiosImageInfo psx_bios_image;
extern const PsxKernelBody *psx_bios_kernel_bodies;
extern u32 psx_bios_kernel_body_count;
extern const PsxKernelPatchRange *psx_bios_kernel_patch_ranges;
extern u32 psx_bios_kernel_patch_range_count;

int psx_bios_register(const PsxBiosBackend *backend);
u32 psx_bios_registry_seeded_count(void);
/* The registered backends in registration order (psx_bios_registry_seeded_count of them). */
const PsxBiosBackend *const *psx_bios_registry(void);
const PsxBiosBackend *psx_bios_find(const char *image_id);
/* The first registered backend whose image description has this size and CRC-32, or null. */
const PsxBiosBackend *psx_bios_find_image(u64 size, u32 crc32);
const PsxBiosBackend *psx_bios_bundled(void);
int psx_bios_has_selectable(void);
int psx_bios_activate(const PsxBiosBackend *backend);
const PsxBiosBackend *psx_bios_active(void);

void psx_dispatch(CPUState *cpu, u32 pc);
/* Dispatches served by the static translation's own table (the generated dispatch counts them). */
extern u64 g_dispatch_static_hits;
void psx_dispatch_call(CPUState *cpu, u32 target, u32 return_address);
int psx_bios_is_entry(u32 address);

/* CRC-32 of the SCPH-1001 retail dump: a few store filters apply only to that image. */
#define PSX_BIOS_SCPH1001_CRC32 0x37157331u
int psx_bios_image_is_scph1001(void);

/* Empties the registry and seeds it again from `table` (tests use their own tables). */
void psx_bios_registry_reseed(const PsxBiosBackend *const *table, u32 count);

PSX_EXTERN_C_END

#endif
