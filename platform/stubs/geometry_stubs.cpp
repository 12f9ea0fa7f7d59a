// Stand-ins for precision geometry until it is built: PGXP is off.
#include "geometry/pgxp.h"

void pgxp_invalidate_word(u32) {}
