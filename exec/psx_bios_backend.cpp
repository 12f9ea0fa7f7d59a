// Registry of compiled BIOS backends. Seeding reads only the build's constant table, so it is
// safe from any static initialiser; every entry point seeds first.
#include "exec/psx_bios_backend.h"

#include <cstring>

#include "core/bios_hle.h"

PsxBiosImageInfo psx_bios_image;
const PsxKernelBody *psx_bios_kernel_bodies = nullptr;
u32 psx_bios_kernel_body_count = 0;
const PsxKernelPatchRange *psx_bios_kernel_patch_ranges = nullptr;
u32 psx_bios_kernel_patch_range_count = 0;
u64 g_dispatch_static_hits = 0;

static const PsxBiosBackend *s_registry[PSX_BIOS_REGISTRY_MAX];
static u32 s_registry_count = 0;
static int s_seeded = 0;
static const PsxBiosBackend *s_active = nullptr;

static void seed_from(const PsxBiosBackend *const *table, u32 count)
{
    s_seeded = 1;
    for (u32 i = 0; i < count && s_registry_count < PSX_BIOS_REGISTRY_MAX; ++i) {
        if (table[i])
            s_registry[s_registry_count++] = table[i];
    }
}

static void ensure_seeded(void)
{
    if (!s_seeded)
        seed_from(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
}

__attribute__((constructor)) static void seed_at_start(void) { ensure_seeded(); }

void psx_bios_registry_reseed(const PsxBiosBackend *const *table, u32 count)
{
    s_registry_count = 0;
    s_active = nullptr;
    std::memset(&psx_bios_image, 0, sizeof psx_bios_image);
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
    seed_from(table, count);
}

int psx_bios_register(const PsxBiosBackend *backend)
{
    ensure_seeded();
    if (!backend || !backend->image)
        return 0;
    for (u32 i = 0; i < s_registry_count; ++i) {
        if (s_registry[i] == backend)
            return 1;
    }
    if (s_registry_count >= PSX_BIOS_REGISTRY_MAX)
        return 0;
    s_registry[s_registry_count++] = backend;
    return 1;
}

u32 psx_bios_registry_seeded_count(void)
{
    ensure_seeded();
    return s_registry_count;
}

const PsxBiosBackend *const *psx_bios_registry(void)
{
    ensure_seeded();
    return s_registry;
}

const PsxBiosBackend *psx_bios_find(const char *image_id)
{
    ensure_seeded();
    if (!image_id)
        return nullptr;
    for (u32 i = 0; i < s_registry_count; ++i) {
        const char *id = s_registry[i]->image->image_id;
        if (id && std::strcmp(id, image_id) == 0)
            return s_registry[i];
    }
    return nullptr;
}

const PsxBiosBackend *psx_bios_find_image(u64 size, u32 crc32)
{
    ensure_seeded();
    for (u32 i = 0; i < s_registry_count; ++i) {
        const PsxBiosImageInfo *image = s_registry[i]->image;
        if (image && image->size == size && image->crc32 == crc32)
            return s_registry[i];
    }
    return nullptr;
}

const PsxBiosBackend *psx_bios_bundled(void)
{
    ensure_seeded();
    for (u32 i = 0; i < s_registry_count; ++i) {
        if (s_registry[i]->image->bundled)
            return s_registry[i];
    }
    return nullptr;
}

int psx_bios_has_selectable(void)
{
    ensure_seeded();
    for (u32 i = 0; i < s_registry_count; ++i) {
        if (!s_registry[i]->image->bundled)
            return 1;
    }
    return 0;
}

int psx_bios_activate(const PsxBiosBackend *backend)
{
    ensure_seeded();
    if (!backend || !backend->image)
        return 0;
    s_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
    // The host shell configures the call emulation from its plan after choosing the backend.
    psx_bios_hle_configure(0, 0);
    return 1;
}

const PsxBiosBackend *psx_bios_active(void) { return s_active; }

void psx_dispatch(CPUState *cpu, u32 pc)
{
    if (s_active && s_active->dispatch)
        s_active->dispatch(cpu, pc);
}

void psx_dispatch_call(CPUState *cpu, u32 target, u32 return_address)
{
    if (s_active && s_active->dispatch_call)
        s_active->dispatch_call(cpu, target, return_address);
}

int psx_bios_is_entry(u32 address)
{
    if (!s_active || !s_active->is_entry)
        return 0;
    return s_active->is_entry(address);
}

int psx_bios_image_is_scph1001(void) { return psx_bios_image.crc32 == PSX_BIOS_SCPH1001_CRC32; }
