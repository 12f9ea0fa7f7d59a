/* Hash-keyed texture packs: a folder of PNG replacements named by the CRC-32 of the texture the
 * game uploads and of its palette, loaded once and then read-only. Plain C. Every operation takes
 * the pack first and accepts a null pack with a fixed neutral answer. */
#ifndef PSX_HD_TEXTURE_PACK_H
#define PSX_HD_TEXTURE_PACK_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct HdTexturePack HdTexturePack;

/* A key's palette hash that stands for any palette (the key text "index"). */
#define HD_TEXTURE_ANY_PALETTE 0xFFFFFFFFu

/* The pack's summary; the two texts belong to the pack and live as long as it. */
typedef struct HdTexturePackInfo {
    const char *root;
    const char *replacement_dir;
    u64 png_files;         /* key-named PNG files seen, duplicates included */
    u64 usable_keys;       /* entries that are not ambiguous */
    u64 ambiguous_keys;    /* keys that two or more files gave */
    u64 hashes_ini_entries; /* distinct keys that Hashes.ini labels */
} HdTexturePackInfo;

/* One entry; the texts belong to the pack (label is "" when Hashes.ini gives none). */
typedef struct HdTextureLookup {
    u32 texture_hash;
    u32 palette_hash;
    const char *image_path;
    const char *label;
} HdTextureLookup;

/* Loads the pack under root (or, when root is null or empty, under $QUILLFERN_HD_TEXTURE_ROOT).
 * 1 with *out_pack set; 0 with *out_pack null and the reason in error (when error and error_size
 * are nonzero; cut to error_size including the terminator). */
int hd_texture_pack_create(const char *root, HdTexturePack **out_pack, char *error, size_t error_size);
void hd_texture_pack_destroy(HdTexturePack *pack);
/* Zeroes *out, then fills it when there is a pack. */
void hd_texture_pack_get_info(const HdTexturePack *pack, HdTexturePackInfo *out);
/* -1 null pack, 0 unknown key, 1 found (*out filled when given), 2 ambiguous. *out is zeroed first. */
int hd_texture_pack_lookup(const HdTexturePack *pack, u32 texture_hash, u32 palette_hash, HdTextureLookup *out);
/* A fingerprint of the pack's set of keys, never 0 for a pack; 0 for a null pack. */
u32 hd_texture_pack_identity(const HdTexturePack *pack);
/* 1 when some entry (ambiguous or any-palette ones included) has this texture hash. */
int hd_texture_pack_has_texture(const HdTexturePack *pack, u32 texture_hash);

PSX_EXTERN_C_END

#endif
