// Registry of compiled BIOS backends. Seeding reads only the build's constant table, so it is
// safe from any static initialiser; every entry point seeds first.
#include "exec/psx_bios_backend.h"

#include <cstring>

// Keeps compiled BIOS backends as pointers in a fixed array, in registration order, and answers
// each lookup with a linear scan, so the first match wins. Built-in backends enter through seeding
// and later ones through registration; both share the array, its count and the seeded flag. The
// records themselves are not copied, so they must outlive their entry.
u64 g_dispatch_static_hits = 0;

static const PsxBiosBackend *s_registry[PSX_BIOS_REGISTRY_MAX];
static u32 s_registry_count = 0;
static int s_seeded = 0;

static void seed_from(const PsxBiosBackend *const *table, u32 count)
{
    // Set even when the table is empty, so that a reseed with no entries is not undone by the next
    // lookup seeding the built-in table.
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
    // The scans stop at the count, so stale pointers beyond it need no clearing.
    s_registry_count = 0;
    psx_bios_deactivate();
    seed_from(table, count);
}

int psx_bios_register(const PsxBiosBackend *backend)
{
    ensure_seeded();
    if (!backend || !backend->image)
        return 0;
    // Compared by address: registering the same record again succeeds without using a second slot,
    // even when the array is full.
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
