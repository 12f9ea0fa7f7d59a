/* DuckStation-style texture packs: replacement images found by file names that state what VRAM
 * content they replace and the XXH3-64 hashes of it. Plain C. */
#ifndef PSX_DUCKSTATION_TEXTURE_PACK_H
#define PSX_DUCKSTATION_TEXTURE_PACK_H

#include <stddef.h>

#include "core/psx_types.h"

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

PSX_EXTERN_C_END

#endif
