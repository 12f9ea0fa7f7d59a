/* The 8 x 8 bitmap font of the host's own overlays: one table of 95 glyphs for the characters 32 to
 * 126 (the public-domain font8x8 "basic" shapes), eight row bytes each, top row first, bit 0 the
 * leftmost pixel. Two ways of reading it: "FONT8" (the rewind panel) draws characters 32 to 90,
 * lower-case letters as capitals and every other character as "?"; "FONT8X8" (the on-screen
 * display) draws 32 to 126 and every other byte as "?". Plain C. */
#ifndef PSX_FONT8_H
#define PSX_FONT8_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define FONT8_FIRST 32
#define FONT8_LAST 90
#define FONT8_GLYPHS (FONT8_LAST - FONT8_FIRST + 1)
#define FONT8X8_FIRST 32
#define FONT8X8_LAST 126
#define FONT8X8_GLYPHS (FONT8X8_LAST - FONT8X8_FIRST + 1)

/* Eight row bytes, top first, bit 0 the leftmost pixel. */
const u8 *font8_glyph(char c);
const u8 *font8x8_glyph(unsigned char c);
/* Draws FONT8 text 8 pixels per character with its top-left at (x, y), clipped at the image edges. */
void font8_draw_text(u32 *pixels, int width, int height, int x, int y, const char *text, u32 color);

PSX_EXTERN_C_END

#endif
