/* The present ring: one record per presented frame, the last 4,096 kept, for the debug server.
 * Emulation thread. Plain C. */
#ifndef PSX_PRESENT_RING_H
#define PSX_PRESENT_RING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Kinds of presented frame. */
enum {
    PSX_PRESENT_BLANK = 0, /* display off */
    PSX_PRESENT_PLAIN = 1, /* plain 4:3 */
    PSX_PRESENT_WIDE = 2,  /* widescreen-capable frame after the game started */
    PSX_PRESENT_OTHER = 3  /* anything else, also a wide present that fell back */
};

typedef struct PsxPresentRecord {
    u32 frame;             /* host frame counter, low 32 bits */
    u16 display_width;
    u16 picture_height;    /* the 24-bit screen height or the display height */
    u16 presented_width;   /* wider with native-wide */
    u16 native_wide_extra; /* twice the native-wide offset; 0 when negative */
    u8 kind;
    u8 fallback;           /* a wide-surface present fell back to 4:3 */
    u8 ws_game_mode;
    u8 ws_native_43;
    s32 frames_since_ws_tag; /* 2,147,483,647 when out of range */
    u16 gte_vertices_prev;   /* clamped at 65,535 */
    u16 ovh_prev;            /* clamped at 65,535 */
    u8 backdrop_recent;      /* backdrop tracking armed with a stamp under 7 frames old */
    u8 reserved[3];
} PsxPresentRecord;

#define PSX_PRESENT_RING_SIZE 4096

/* Writes the next record (fallback 0) and returns it, for the caller to amend. */
PsxPresentRecord *present_ring_commit(u8 kind, u16 display_width, u16 picture_height, u16 presented_width);
/* Records written since start-up. */
u64 present_ring_total(void);
/* 1 and a copy of record seq when it is still kept (below the total and at most 4,096 behind it). */
int present_ring_get(u64 seq, PsxPresentRecord *out);
/* Empties the ring. */
void present_ring_reset(void);

PSX_EXTERN_C_END

#endif
