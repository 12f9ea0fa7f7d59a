/* The registry of compiled BIOS backends; the active backend and the dispatch entry points into
 * compiled guest code are the machine's (core/bios_backend.h). Plain C: the generated BIOS and
 * game code and BIOS modules fill these records. */
#ifndef PSX_BIOS_BACKEND_H
#define PSX_BIOS_BACKEND_H

#include "core/bios_backend.h"
#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

#define PSX_BIOS_REGISTRY_MAX 8u

/* The build's built-in backends (empty where no BIOS code is linked). */
extern const PsxBiosBackend *const psx_bios_builtin_registry[];
extern const u32 psx_bios_builtin_registry_count;

int psx_bios_register(const PsxBiosBackend *backend);
u32 psx_bios_registry_seeded_count(void);
/* The registered backends in registration order (psx_bios_registry_seeded_count of them). */
const PsxBiosBackend *const *psx_bios_registry(void);
const PsxBiosBackend *psx_bios_find(const char *image_id);
/* The first registered backend whose image description has this size and CRC-32, or null. */
const PsxBiosBackend *psx_bios_find_image(u64 size, u32 crc32);
const PsxBiosBackend *psx_bios_bundled(void);
int psx_bios_has_selectable(void);

/* Dispatches served by the static translation's own table (the generated dispatch counts them). */
extern u64 g_dispatch_static_hits;

/* Empties the registry and seeds it again from `table` (tests use their own tables). */
void psx_bios_registry_reseed(const PsxBiosBackend *const *table, u32 count);

PSX_EXTERN_C_END

#endif
