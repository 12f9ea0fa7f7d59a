/* The 8 x 8 bitmap font of the host's own overlays ("FONT8"): characters 32 to 90; lower-case
 * letters are drawn as capitals and every other character as "?". Plain C. */
#ifndef PSX_FONT8_H
#define PSX_FONT8_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define FONT8_FIRST 32
#define FONT8_LAST 90
#define FONT8_GLYPHS (FONT8_LAST - FONT8_FIRST + 1)

/* Eight row bytes, top first, bit 0 the leftmost pixel. */
const u8 *font8_glyph(char c);
/* Draws text 8 pixels per character with its top-left at (x, y), clipped at the image edges. */
void font8_draw_text(u32 *pixels, int width, int height, int x, int y, const char *text, u32 color);

PSX_EXTERN_C_END

#endif
