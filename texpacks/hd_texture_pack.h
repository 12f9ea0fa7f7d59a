/* Hash-keyed texture packs: a folder of PNG replacements named by the CRC-32 of the texture the
 * game uploads and of its palette, loaded once and then read-only. Plain C. Every operation takes
 * the pack first and accepts a null pack with a fixed neutral answer. */
#ifndef PSX_HD_TEXTURE_PACK_H
#define PSX_HD_TEXTURE_PACK_H

#include <stddef.h>

#include "core/psx_types.h"
#include "texpacks/gpu_hd_textures.h"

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

/* Upload tracking. VRAM is 1024 x 512 words and wraps on both axes; coordinates are in words. The
 * caller serialises every tracking, invalidation, listing and state call on one pack. */

/* The texture hash: CRC-32 of the words, each as two bytes, low byte first; 0 for no words or a
 * null pointer. */
u32 hd_texture_crc32_words_le(const u16 *words, u64 count);
/* Records an upload of w x h words (row after row) at (x, y), cutting its area out of older
 * uploads. 1 when tracked; 0 when refused (null pack or words, w outside 1..1024, h outside 1..512,
 * fewer than w x h words). *out_hash (optional) is the texture hash, 0 when refused. */
int hd_texture_pack_track_upload(HdTexturePack *pack, u16 x, u16 y, u16 w, u16 h, const u16 *words,
                                 u64 word_count, u32 *out_hash);
/* A VRAM write: the rectangle is cut out of every tracked upload; uploads left empty are dropped. */
void hd_texture_pack_invalidate(HdTexturePack *pack, u16 x, u16 y, u16 w, u16 h);
/* Forgets every upload; serials keep growing across resets. */
void hd_texture_pack_reset_tracking(HdTexturePack *pack);
u64 hd_texture_pack_tracking_upload_count(const HdTexturePack *pack);
/* JSON objects, one per upload holding VRAM point (x, y), newest first, separated by "," and not
 * bracketed; stops before the first that does not fit. Returns the number written; 0 and nothing
 * written without a buffer. */
int hd_texture_pack_debug_uploads_at(const HdTexturePack *pack, u32 x, u32 y, char *out, size_t size);
/* The "HDT1" tracking block, in a buffer from malloc the caller frees. 1 when made; 0 (with *state
 * null and *length 0) when the tracking cannot be written as a valid block. A null pack gives the
 * header of an empty block. */
int hd_texture_pack_tracking_state_save(const HdTexturePack *pack, u8 **state, size_t *length);
/* 1 when the block is a valid "HDT1" block. */
int hd_texture_pack_tracking_state_check(const u8 *state, size_t length);
/* 1 when the block is valid, and then (with a pack) its tracking replaces the pack's; an invalid
 * block changes nothing. */
int hd_texture_pack_tracking_state_load(HdTexturePack *pack, const u8 *state, size_t length);

/* Matching textured draws against the tracked uploads; serialised with tracking by the caller. */

/* The one replacement of a draw; the texts belong to the pack. 40 bytes. */
typedef struct HdTextureMatch {
    u32 texture_hash;
    u32 palette_hash; /* HD_TEXTURE_ANY_PALETTE for an any-palette entry */
    const char *image_path;
    const char *label;
    u64 upload_serial;
    u16 upload_width, upload_height; /* words */
    u16 origin_u, origin_v;          /* the draw's first sampled word inside the upload */
} HdTextureMatch;

/* The palette hash: CRC-32 (words low byte first) of the 16 (mode 0) or 256 (mode 1) palette
 * entries from row clut_y mod 512, columns wrapping at 1024. 0 for other modes, a null VRAM or one
 * of fewer than 1024 x 512 words. */
u32 hd_texture_hash_clut(const u16 *vram, u64 vram_words, u16 clut_x, u16 clut_y, u8 mode);
/* -1 invalid query (null pack or query, mode above 2, null or short VRAM), 0 no replacement,
 * 1 one replacement (*match filled), 2 ambiguous. *match (optional) is zeroed first. */
int hd_texture_pack_match(const HdTexturePack *pack, const HdTextureDrawQuery *query, HdTextureMatch *match);
/* The same, the query built from the GPU's texture-page attribute. */
int hd_texture_pack_match_draw(const HdTexturePack *pack, u16 texpage, u16 clut_x, u16 clut_y, u8 u_min, u8 u_max,
                               u8 v_min, u8 v_max, const u16 *vram, u64 vram_words, HdTextureMatch *match);

/* Decoded replacement images. One worker thread per pack, started by the first request, reads and
 * decodes the requested files in order; the decoded images sit in a cache of limited bytes from
 * which the least recently used one goes first. Any thread may call these. */

typedef struct HdTexturePixelsHolder HdTexturePixelsHolder;

/* Borrowed pixels: RGBA8, rows top to bottom, stride bytes apart. They stay valid until
 * hd_texture_pixels_release, even when the image leaves the cache or the pack is destroyed. */
typedef struct HdTexturePixels {
    const u8 *pixels;
    u32 width;
    u32 height;
    u32 stride;
    HdTexturePixelsHolder *holder;
} HdTexturePixels;

/* 1 ready, 0 pending (queued, decoding, or the queue is full: ask again later), -1 not possible
 * (null pack, unknown or ambiguous key, an image that failed, no budget). Never waits for a decode. */
int hd_texture_pack_request_decode(HdTexturePack *pack, u32 texture_hash, u32 palette_hash);
/* 1 with *out filled, 0 not ready, -1 failed or no record. *out is zeroed first. */
int hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_hash, u32 palette_hash, HdTexturePixels *out);
/* Gives back borrowed pixels and zeroes the record; a null record is ignored. */
void hd_texture_pixels_release(HdTexturePixels *pixels);
/* The byte limit of cached images (64 MiB from creation); images over it leave the cache at once.
 * 0 stops decoding of images not yet requested. */
void hd_texture_pack_set_decode_budget(HdTexturePack *pack, u64 budget);

/* Decodes the images not yet preloaded ahead of use with up to workers threads and keeps them in the
 * cache pinned: never evicted, outside the decode budget's count, for the life of the pack.
 * byte_cap bounds the bytes of all pinned images, earlier preloads' included. 1 when every
 * unambiguous entry is pinned, 0 when some are not, -1 for a null pack, a byte_cap below the bytes
 * already pinned or a failure. stats (optional) is zeroed first, then filled. */
int hd_texture_pack_preload(HdTexturePack *pack, u64 byte_cap, u32 workers, TexturePreloadStats *stats);
/* Why the last preload could not load an image: "file name: reason" for the index-th such image, in
 * the work list's order; null past the last one or for a null pack. Valid until the next preload or
 * the pack's destruction. Images left out by the byte cap are not failures. */
const char *hd_texture_pack_preload_failure(const HdTexturePack *pack, u64 index);

PSX_EXTERN_C_END

#endif
