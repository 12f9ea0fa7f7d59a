/* What precise geometry knows about a GP0 vertex word, asked by the GPU's triangle set-up. The
 * address is the word's guest address, 0xFFFFFFFF when the command did not come from guest
 * memory. Plain C. */
#ifndef PSX_PRECISION_LOOKUP_H
#define PSX_PRECISION_LOOKUP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 0 integer, 1 from the geometry-correction table, 2 from the word shadow; x16, y16 in 16.16 and
 * a depth (0xFFFF: clamped). */
int pgxp_get_precise_vertex(u32 address, u32 word, s32 x, s32 y, s32 *x16, s32 *y16, u16 *z);
/* The same decision without outputs or counters (whether a rectangle-shaped quad must be drawn as
 * a polygon). */
int pgxp_probe_precise_vertex(u32 address, u32 word, s32 x, s32 y);
/* The unclamped depth of an unclamped vertex, else 0. */
float pgxp_get_unclamped_depth(u32 address, u32 word);
/* The projection record of the word at `address` (homogeneous x, y, view depth w, near limit). */
int pgxp_load_projection(u32 address, u32 word, float rec[4]);
int gte_geometry_correction_enabled(void);
/* Non-zero when the GTE stored this word at this address with a precise value; outs may be null. */
int gte_precision_load_word(u32 address, u32 word, s32 *x16, s32 *y16, u16 *z);

/* The triangle set-up's diagnostics record, handed to pgxp_note_triangle_detail (geometry/pgxp.h),
 * which keeps all 80 bytes and stamps the sequence and the pass flag into them. */
typedef struct PgxpTriangleVertex {
    u32 word;     /* the command's vertex word */
    s32 x16, y16; /* the sub-pixel position drawn (16 fractional bits) */
    s16 x, y;     /* the screen position of the word */
    u16 depth;    /* the depth drawn, whole units, saturated */
    u8 precise;   /* 1 when a precise shadow gave the position */
    u8 index;     /* 0, 1 or 2 */
} PgxpTriangleVertex;
typedef struct PgxpTriangleDetail {
    u64 sequence; /* stamped by the ring */
    u32 frame;
    u32 source; /* the GP0 source address of the command */
    u8 opcode;  /* the command byte */
    u8 pass;    /* stamped by the ring: 1 inside a depth pass */
    u16 reserved;
    PgxpTriangleVertex v[3];
} PgxpTriangleDetail;

PSX_EXTERN_C_END

#endif
