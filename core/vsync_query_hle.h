/* The VSync-query fast path: guest PCs that mark the event horizon. Plain C. */
#ifndef PSX_VSYNC_QUERY_HLE_H
#define PSX_VSYNC_QUERY_HLE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Each appends one site; 0, a duplicate or a 49th site is ignored. */
void psx_vsync_query_hle_add_event_horizon_site(u32 pc);
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 pc);

PSX_EXTERN_C_END

#endif
