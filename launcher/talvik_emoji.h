/* Emoji in player names and lobby chat: finding each emoji sequence in UTF-8 text, and the only
 * pictures this platform has for them, country flags cut from a flag sheet (a 26 x 26 grid of
 * cells, row = first regional-indicator letter, column = second). The back-end questions keep the
 * interface of platforms that have a system emoji renderer. Main thread only. Plain C. */
#ifndef TALVIK_EMOJI_H
#define TALVIK_EMOJI_H

#include <stdbool.h>
#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 8-bit RGBA, rows top to bottom; owned by the caller after a successful render. */
typedef struct EmojiImage {
    s32 width;
    s32 height;
    u8 *pixels;
} EmojiImage;

/* The first emoji sequence that begins at or after byte `start`: its offset and byte length.
 * False when there is none or a pointer is null. */
bool talvik_emoji_scan(const char *utf8, size_t length, size_t start, size_t *out_start, size_t *out_length);

/* Clears *out; true with a picture `height` pixels high when the bytes are exactly one flag (two
 * regional indicators) whose cell the loaded sheet has. */
bool talvik_emoji_render(const char *utf8, size_t length, s32 height, EmojiImage *out);
/* Frees the pixels and zeroes the record (null is ignored). */
void talvik_emoji_free(EmojiImage *image);

/* "none": this platform has no system emoji renderer. */
const char *talvik_emoji_backend_name(void);
bool talvik_emoji_backend_available(void);
/* The renderers of other platforms: never available here. */
bool talvik_emoji_render_win32(const char *utf8, size_t length, s32 height, EmojiImage *out);
bool talvik_emoji_render_freetype(const char *utf8, size_t length, s32 height, EmojiImage *out);
const char *talvik_emoji_freetype_name(void);

/* Loads a flag sheet image (PNG, sides at least 26 and multiples of 26, read as outside input);
 * on success it replaces the sheet loaded before, on failure the old sheet stays. */
bool talvik_emoji_flags_load(const char *path);
bool talvik_emoji_flags_available(void);
/* Whether the sheet has a visible pixel in the cell of region code a b (letters of either case). */
bool talvik_emoji_flags_has(char a, char b);
/* True when the bytes are exactly two regional indicators; the letters come out upper case. */
bool talvik_emoji_flags_code(const char *utf8, size_t length, char *out_a, char *out_b);
/* The flag of region a b scaled to `height` pixels, its width keeping the cell's aspect. */
bool talvik_emoji_flags_render(char a, char b, s32 height, EmojiImage *out);

PSX_EXTERN_C_END

#endif
