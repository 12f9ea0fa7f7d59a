/* The widescreen machinery beside the GPU device: what it learns from the GTE. Plain C. */
#ifndef PSX_WIDESCREEN_H
#define PSX_WIDESCREEN_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The GTE projected n vertices (1 for RTPS, 3 for RTPT); feeds the 3D-scene detection. */
void psx_ws_note_gte_project(u32 n);

PSX_EXTERN_C_END

#endif
