/* DuckStation-style texture packs: replacement images found by file names that state what VRAM
 * content they replace and the XXH3-64 hashes of it. Plain C. */
#ifndef PSX_DUCKSTATION_TEXTURE_PACK_H
#define PSX_DUCKSTATION_TEXTURE_PACK_H

#include <stddef.h>

#include "core/psx_types.h"
#include "texpacks/gpu_hd_textures.h"

PSX_EXTERN_C_BEGIN

enum { DUCK_TEXTURE_TEXUPLOAD = 0, DUCK_TEXTURE_TEXPAGE = 1 };
enum { DUCK_TEXTURE_P4 = 0, DUCK_TEXTURE_P8 = 1, DUCK_TEXTURE_C16 = 2 };

/* One replacement name, parsed. The hashed area is width VRAM words (each 4, 2 or 1 texels for P4,
 * P8, C16) by height lines; x, y, w, h is the replaced part of it in texels and lines. */
typedef struct DuckTextureKey {
    u64 texture_hash;
    u64 palette_hash; /* 0 for C16 */
    u16 width;
    u16 height;
    u16 x;
    u16 y;
    u16 w;
    u16 h;
    u8 kind;             /* DUCK_TEXTURE_TEXUPLOAD or DUCK_TEXTURE_TEXPAGE */
    u8 mode;             /* DUCK_TEXTURE_P4, _P8 or _C16 */
    u8 semi_transparent; /* 0 or 1 */
    u8 palette_min;      /* lowest palette index used; 0 for C16 */
    u8 palette_max;      /* highest palette index used; 0 for C16 */
} DuckTextureKey;

/* A file name (with or without an image extension) into *key: 1 when it is a valid replacement
 * name, else 0 with *key untouched. */
int duck_texture_parse_name(const char *name, DuckTextureKey *key);
/* The key's canonical name (no extension): 1 when it was written in full; 0 when cut short, and 0
 * without writing for a null buffer, a size of 0 or an invalid key. */
int duck_texture_format_name(const DuckTextureKey *key, char *buffer, size_t size);
/* XXH3-64 (seed 0) of the words as little-endian byte pairs; 0 for more than a whole VRAM of words
 * or a null pointer with a nonzero count. */
u64 duck_texture_hash_words_le(const u16 *words, size_t count);
/* XXH3-64 of a VRAM rectangle's lines laid end to end (x, y, w, h taken as 16-bit values); 0 when
 * vram is null or shorter than a whole VRAM, or the rectangle is empty or leaves VRAM. */
u64 duck_texture_hash_rect(const u16 *vram, size_t vram_words, u32 x, u32 y, u32 w, u32 h);

/* One replacement part of a draw: an entry's image placed on the draw's texture page (page texels;
 * origins may lie outside the page, the covered part never does). */
typedef struct DuckTextureMatch {
    DuckTextureKey key;
    u64 entry;        /* the entry's number (position + 1) */
    const char *path; /* owned by the pack */
    s32 origin_u;
    s32 origin_v;
    u16 width;
    u16 height;
    s32 part_u;
    s32 part_v;
    u16 part_w;
    u16 part_h;
} DuckTextureMatch;

/* A loaded pack: a folder with a "replacements" tree, an optional "config.yaml" and a "dumps"
 * folder. */
typedef struct DuckTexturePack DuckTexturePack;

/* The replacement parts of a draw (semi nonzero for a semi-transparent one) into parts: 1 parts
 * written in order, 0 an invalid query or nothing matched, 2 parts written unordered as one of them
 * is ambiguous, -1 failure (null count, pack or query, null parts with a capacity, too many parts,
 * a search limit, too little capacity: then nothing is written). *count gets the parts written. */
int duck_texture_pack_match_parts(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                  DuckTextureMatch *parts, u64 capacity, u64 *count);
/* The one part covering the draw's whole texel range into *out (zeroed first): 1 found, 0 none, 2
 * several, or the failure or ambiguity of duck_texture_pack_match_parts. */
int duck_texture_pack_match_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi, DuckTextureMatch *out);
/* duck_texture_pack_match_draw for an opaque draw. */
int duck_texture_pack_match(DuckTexturePack *pack, const HdTextureDrawQuery *query, DuckTextureMatch *out);

/* The pack's summary. root and message belong to the pack: root lives as long as the pack, message
 * until the next duck_texture_pack_get_info on it. */
typedef struct DuckTexturePackInfo {
    const char *root;
    const char *message; /* the loading notes, then "; " + dump failure, then "; " + worker failure */
    u64 entries;         /* ambiguous entries included */
    u64 ambiguous;
    u64 notes; /* every note, also those no longer joined into the text */
    u64 dumped_textures;
    u64 pending_dump_sources;
    u64 pending_usage_records;
    u64 snapshot_bytes;
    u64 decoded_images;
    u64 decode_evictions;
    u64 decoded_bytes;
} DuckTexturePackInfo;

/* The options of config.yaml (the cache limits aside), each a one-byte flag after the sizes. */
typedef struct DuckTextureConfig {
    u16 max_vram_write_splits;
    u16 max_vram_write_coalesce_width;
    u16 max_vram_write_coalesce_height;
    u16 dump_texture_width_threshold;
    u16 dump_texture_height_threshold;
    u16 dump_vram_write_width_threshold;
    u16 dump_vram_write_height_threshold;
    u8 dump_texture_pages;
    u8 dump_full_texture_pages;
    u8 dump_texture_force_alpha_channel;
    u8 dump_vram_write_force_alpha_channel;
    u8 dump_c16_textures;
    u8 reduce_palette_range;
    u8 convert_copies_to_writes;
    u8 replacement_scale_linear_filter;
} DuckTextureConfig;

/* Loads the pack under root (the pack folder or its "replacements" folder): 1 with *out_pack set;
 * 0 with *out_pack null and the reason copied into error (cut to error_size) when it is given. */
int duck_texture_pack_create(const char *root, DuckTexturePack **out_pack, char *error, size_t error_size);
/* Writes the dumps still owed, stops the pack's worker and frees the pack; a null pack is ignored. */
void duck_texture_pack_destroy(DuckTexturePack *pack);
/* Zeroes *info and fills it from the pack; nothing for a null info. Not for two threads at once on
 * one pack: it rebuilds the pack's message text. */
void duck_texture_pack_get_info(DuckTexturePack *pack, DuckTexturePackInfo *info);
/* The pack's options, or zeroes for a null pack; nothing for a null config. */
void duck_texture_pack_get_config(const DuckTexturePack *pack, DuckTextureConfig *config);
/* 1 when replacements are to be scaled with linear filtering; 0 otherwise and for a null pack. */
int duck_texture_pack_linear_filter(const DuckTexturePack *pack);
/* Grows whenever the tracking state changes; starts at 1, 0 for a null pack. */
u64 duck_texture_pack_revision(const DuckTexturePack *pack);
/* Writes the dumps still owed and forgets which names were dumped, and the last dump failures. */
void duck_texture_pack_reset_dump(DuckTexturePack *pack);
/* Makes the "dumps" folder before dumping starts, as the dumps themselves would: 1 when it is there,
 * -1 with the reason ("cannot create texture dump directory: ...") copied into error when it is
 * given. */
int duck_texture_pack_prepare_dumps(DuckTexturePack *pack, char *error, size_t error_size);
/* Queues the dumps still owed and waits until every queued dump is written: 1 done, negative on
 * failure with the reason copied into error when it is given. */
int duck_texture_pack_flush_dumps(DuckTexturePack *pack, char *error, size_t error_size);
/* Records the draw's sampling of the tracked sources for dumping (semi nonzero for a
 * semi-transparent draw): 1 a record was added or grown, 0 nothing new or nothing to dump, -1 failed
 * with the reason copied into error when it is given. */
int duck_texture_pack_dump_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi, char *error,
                                size_t error_size);
/* Queues the dumps of every source whose records changed since it was last written, keeping the
 * records: 1 done, -1 failed with the reason copied into error when it is given. */
int duck_texture_pack_checkpoint_dumps(DuckTexturePack *pack, char *error, size_t error_size);

/* Decoded replacement pixels borrowed from a pack: RGBA8, rows top to bottom, stride bytes apart.
 * They stay valid until duck_texture_pixels_release, even when the pack drops the image or is
 * destroyed meanwhile. */
typedef struct DuckTexturePixels {
    const u8 *pixels;
    u32 width;
    u32 height;
    u32 stride; /* width x 4 */
    void *holder;
} DuckTexturePixels;

/* Asks for the entry's image (entry numbers are 1-based) without waiting: 1 ready, 0 pending or not
 * accepted now (ask again later), -1 failed or impossible. */
int duck_texture_pack_request_decode(DuckTexturePack *pack, u64 entry);
/* Zeroes *pixels and borrows the entry's decoded image into it: 1 filled, 0 not ready, -1 failed or
 * impossible (also for a null record, which is left alone). */
int duck_texture_pack_acquire_decoded(DuckTexturePack *pack, u64 entry, DuckTexturePixels *pixels);
/* Gives the borrowed image back and zeroes the record; a null record is ignored. */
void duck_texture_pixels_release(DuckTexturePixels *pixels);
/* Bytes the decoded images may take (0 turns decoding off); ready images are dropped, least recently
 * used first, until the cache fits. A null pack is ignored. */
void duck_texture_pack_set_decode_budget(DuckTexturePack *pack, u64 bytes);

/* Decodes the pack's images ahead of use, as hd_texture_pack_preload. */
int duck_texture_pack_preload(DuckTexturePack *pack, u64 byte_cap, u32 workers, TexturePreloadStats *stats);
/* As hd_texture_pack_preload_failure. */
const char *duck_texture_pack_preload_failure(const DuckTexturePack *pack, u64 index);
/* Tracks a CPU-to-VRAM write of the rectangle (each value taken as 16 bits), read from vram, the
 * whole 1024 x 512 VRAM of vram_words words: 1 tracked, 0 not. The rectangle is invalidated first
 * either way, so a write that cannot be tracked leaves nothing stale behind. */
int duck_texture_pack_track_upload(DuckTexturePack *pack, u32 x, u32 y, u32 w, u32 h, const u16 *vram, u64 vram_words);
/* Forgets what the tracking knows of an overwritten rectangle (w and h taken as 16 bits; it wraps at
 * the VRAM edges). A rectangle wider or taller than VRAM resets all tracking. */
void duck_texture_pack_invalidate(DuckTexturePack *pack, u32 x, u32 y, u32 w, u32 h);
/* Carries the upload tracking of from into to, a pack loaded again from the same folder: 1 done
 * (also when both are the same pack), 0 failed with to unchanged. */
int duck_texture_pack_copy_tracking(DuckTexturePack *to, const DuckTexturePack *from);
/* Writes the dumps still owed and forgets every tracked upload and copy. */
void duck_texture_pack_reset_tracking(DuckTexturePack *pack);
/* Before a VRAM-to-VRAM copy: 1 when the pack carries its tracking to the destination and expects
 * duck_texture_pack_end_copy after the copy; 0 when the caller invalidates the destination. */
int duck_texture_pack_begin_copy(DuckTexturePack *pack, u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 w, u32 h,
                                 const u16 *vram, u64 vram_words);
/* After the copy: 1 when the tracking now describes the copied VRAM; 0 without a begun copy, for a
 * null or short VRAM (the copy stays begun) or when what the copy overwrote could not be captured. */
int duck_texture_pack_end_copy(DuckTexturePack *pack, const u16 *vram, u64 vram_words);

PSX_EXTERN_C_END

#endif
