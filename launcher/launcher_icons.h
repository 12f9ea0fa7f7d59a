/* Desktop icons for a game: a picture (the cover, or the save icon the game keeps on a memory card)
 * fitted into a square with transparent margins, written as a Windows .ico of four sizes (16, 32,
 * 48, 256) or as a PNG of one size. Both writers build the whole file, write it to "<path>.part"
 * and rename that over the path, so a failed write leaves the old file as it was. Pictures are
 * 8-bit RGBA, rows top to bottom, packed. Main thread; no state. Plain C. */
#ifndef LAUNCHER_ICONS_H
#define LAUNCHER_ICONS_H

#include <stdbool.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define LAUNCHER_ICON_PNG_MAX_SIDE 1024
#define LAUNCHER_ICON_SAVE_SIDE 16

/* Fits the picture into out (side x side RGBA), centred, aspect kept: `nearest` copies source pixels
 * (pixel art), otherwise colours are averaged with alpha as their weight. Nothing is done for a
 * null out or a side below 1; a picture without pixels leaves out fully transparent. */
void launcher_icon_square(const u8 *rgba, s32 width, s32 height, s32 side, bool nearest, u8 *out);

/* False for a null or empty path, a null picture, a size below 1, or a failed allocation or
 * write. */
bool launcher_icon_write_ico(const char *path, const u8 *rgba, s32 width, s32 height, bool nearest);
/* The same, and false for a side outside 1..LAUNCHER_ICON_PNG_MAX_SIDE. */
bool launcher_icon_write_png(const char *path, const u8 *rgba, s32 width, s32 height, s32 side, bool nearest);

/* The 16 x 16 icon of the first save on a memory-card image (raw, or behind a 64- or 3,904-byte
 * header) whose product code equals one of the serials (letter case and anything but letters and
 * digits ignored); its first block number in *out_block (when given). False when none matches or
 * the file is not a card image. */
bool launcher_icon_from_memcard(const char *card_path, const char *const *serials, s32 count, u8 *out_rgba,
                                s32 *out_block);

PSX_EXTERN_C_END

#endif
