/* The display colour table: 15-bit colours to 8-bit RGB through a model of a consumer CRT, a
 * composite signal or a Trinitron tube. Plain C. */
#ifndef PSX_COLOR_LUT_H
#define PSX_COLOR_LUT_H

#include <stdbool.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum { SCREEN_KIND_RAW = 0, SCREEN_KIND_CRT = 1, SCREEN_KIND_COMPOSITE = 2, SCREEN_KIND_TRINITRON = 3 };
enum { COLOR_LUT_TARGET_SRGB = 0, COLOR_LUT_TARGET_DISPLAY_P3 = 1 };

typedef struct ColorLutParams {
    s32 kind;
    double strength; /* negative: the kind's default */
    s32 target;      /* 1 Display P3, anything else sRGB */
} ColorLutParams;

/* 32768 entries of red, green, blue indexed by the 15-bit colour, then a pass-through flag. */
typedef struct ColorLut ColorLut;
enum { COLOR_LUT_BYTES = 98305 };

/* Null only when the memory cannot be had; the caller frees it with color_lut_destroy. */
ColorLut *color_lut_create(const ColorLutParams *params);
void color_lut_destroy(ColorLut *table);
bool color_lut_is_passthrough(const ColorLut *table);
void color_lut_map555(const ColorLut *table, u16 colour, u8 *r, u8 *g, u8 *b);
/* Exact names "raw", "crt", "composite", "trinitron". */
bool screen_kind_from_name(const char *name, s32 *kind);

PSX_EXTERN_C_END

#endif
