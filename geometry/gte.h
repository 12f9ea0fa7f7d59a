/* The GTE's frame-generation source table, as the GPU's triangle set-up asks it. Plain C. */
#ifndef PSX_GTE_H
#define PSX_GTE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Where a projected vertex came from: a hash of the source, its identity, the view-space
 * position and the projection-plane distance. */
typedef struct GteFgSourceCandidate {
    s32 hash;
    s32 identity;
    s32 x, y, z;
    s32 distance;
} GteFgSourceCandidate;

int gte_fg_source_enabled(void);
/* Creates (non-zero) or frees the table. */
void gte_fg_source_set(int on);
/* The candidates of a screen word: 0, 1 or 2 written to out[0..1]. */
int gte_fg_source_lookup(u32 screen_word, GteFgSourceCandidate out[2]);

PSX_EXTERN_C_END

#endif
