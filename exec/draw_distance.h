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

#define PSX_DRAW_DISTANCE_MAX_SITES 256

/* Set by a mod; live only while requested and at least one site exists. */
extern int g_psx_draw_distance_clamp;
extern int g_psx_draw_distance_clamp_live;

/* Installs the sites (at most 256, stored by physical address and sorted); a null list or a
 * negative count installs none. Answers the number kept. */
int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count);
int psx_draw_distance_clamp_site_count(void);
/* The first site at the physical address, when its expected word is word; else null. */
const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(u32 address, u32 word);
/* Requests the clamp (or drops the request); answers whether any site exists. */
int psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);

PSX_EXTERN_C_END

#endif
