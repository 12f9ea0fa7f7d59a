// Stand-ins for precise geometry's answers to the GPU's triangle set-up, until precise geometry
// is built: no word is known precisely. Weak, so that the module's own definitions take their place
// symbol by symbol as they land.
#include "geometry/precision_lookup.h"

#define PRECISION_STANDIN __attribute__((weak))

PRECISION_STANDIN int pgxp_get_precise_vertex(u32, u32, s32 x, s32 y, s32 *x16, s32 *y16, u16 *z)
{
    *x16 = x * 65536;
    *y16 = y * 65536;
    *z = 0;
    return 0;
}
PRECISION_STANDIN float pgxp_get_unclamped_depth(u32, u32) { return 0.0f; }
