/* Draw-distance clamp sites: instructions at which compiled code may clamp a register to a
 * maximum, so that a mod can limit the game's draw distance. Plain C. */
#ifndef PSX_DRAW_DISTANCE_H
#define PSX_DRAW_DISTANCE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct PSXDrawDistanceClampSite {
    u32 address;
    u32 expected; /* the instruction word expected at the address */
    u32 reg;
    u32 max;
} PSXDrawDistanceClampSite;

/* Installs the sites (at most 256); a null list or a negative count installs none. Answers the
 * number kept. */
int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count);

PSX_EXTERN_C_END

#endif
