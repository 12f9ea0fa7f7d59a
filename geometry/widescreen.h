/* The widescreen machinery beside the GPU device: what it learns from the GTE. Plain C. */
#ifndef PSX_WIDESCREEN_H
#define PSX_WIDESCREEN_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The widescreen layer's debug figures, as the host's present ring records them. Frame numbers
 * count host frames. */
typedef struct GpuWsDebug {
    s32 nw_offset;         /* native-wide offset of the presented surface, in columns */
    u8 game_mode;          /* the layer's game mode */
    u8 native_43;          /* this scene presents native 4:3 */
    u8 backdrop_armed;     /* backdrop tracking is armed */
    u8 reserved;
    u64 last_tag_stamp;    /* frame of the last tag stamp */
    u64 backdrop_stamp;    /* frame of the latest backdrop stamp */
    u32 gte_prev_verts;    /* GTE vertices of the previous frame */
    u32 ovh_prev;          /* the previous frame's overhead counter */
} GpuWsDebug;

void gpu_ws_get_debug(GpuWsDebug *out);

/* The GTE projected n vertices (1 for RTPS, 3 for RTPT); feeds the 3D-scene detection. */
void psx_ws_note_gte_project(u32 n);

PSX_EXTERN_C_END

#endif
